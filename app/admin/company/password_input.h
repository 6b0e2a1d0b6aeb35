#pragma once
// The masked password input of the company dialogs: the shared password
// field. One maker, so that every dialog here gets the same field.

#include <QLineEdit>

class QLabel;

// Shown while a company job runs.
inline const QString kStayInAppNotice = QStringLiteral("Lütfen uygulamadan çıkmayın...");

QLineEdit* makePasswordInput(QWidget* parent);
// Shows (or hides again) the typed text; the eye follows.
void setPasswordShown(QLineEdit* input, bool shown);
bool passwordShown(const QLineEdit* input);

// The re-check's password page: its message, the captioned field and a red
// error line under it.
struct PasswordPage {
    QWidget* page;
    QLineEdit* password;
    QLabel* error;
};
PasswordPage makePasswordPage(QWidget* parent);

// A company job's waiting page: a red spinner, the status line, and the
// notice to stay in the application.
struct WaitingPage {
    QWidget* page;
    QLabel* status;
};
WaitingPage makeWaitingPage(QWidget* parent);
