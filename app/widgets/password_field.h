#pragma once
// A password input: a lock mark in front, the text hidden as dots, and an
// eye button at the end that shows or hides the text.

#include <QColor>
#include <QLineEdit>

class QAction;

class PasswordField : public QLineEdit {
    Q_OBJECT
public:
    explicit PasswordField(const QColor& markColor, QWidget* parent = nullptr);

    bool textHidden() const { return hidden_; }
    void setTextHidden(bool hidden);
    QAction* eyeAction() const { return eye_; }

private:
    QColor markColor_;
    QAction* eye_;
    bool hidden_ = true;
};
