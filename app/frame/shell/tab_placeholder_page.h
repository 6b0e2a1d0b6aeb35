#pragma once
// The page of a shell tab whose screen does not exist yet: its title and
// nothing else.

#include <QWidget>

class QLabel;

class TabPlaceholderPage : public QWidget {
    Q_OBJECT
public:
    explicit TabPlaceholderPage(const QString& title, QWidget* parent = nullptr);
    QString title() const;

private:
    QLabel* title_;
};
