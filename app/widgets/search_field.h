#pragma once
// A search box: a text field with a search mark, an outlined border, a label
// and an optional trailing button; every change of the text goes to the
// change callback.

#include <QWidget>
#include <functional>

class QLineEdit;

class SearchField : public QWidget {
    Q_OBJECT
public:
    SearchField(const QString& label, std::function<void(const QString&)> onChanged, QWidget* trailing = nullptr,
                QWidget* parent = nullptr);

    QLineEdit* input() const { return input_; }
    QWidget* trailing() const { return trailing_; }
    QString text() const;

signals:
    void textChanged(const QString& text);

private:
    QLineEdit* input_;
    QWidget* trailing_;
};
