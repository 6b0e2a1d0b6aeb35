#pragma once
// The platform owner's dialogs: password checks before dangerous actions,
// the approval's company name, a new company's three fields and the age of
// the log cleanup. Each holds widgets only; the actions await them with
// awaitDialog.

#include <QCoro/QCoroTask>
#include <functional>

#include "widgets/app_dialog.h"
#include "widgets/confirm_dialog.h"

class QLineEdit;
class QPushButton;
class QToolButton;

// Opens the dialog and waits for its answer (the dialog's result code). The
// dialog is deleted afterwards; a dialog gone meanwhile answers 0.
QCoro::Task<int> awaitDialog(QDialog* dialog);

// The whole panel's masked password field: cleared whenever its dialog closes.
class PasswordDialogBase : public AppDialog {
    Q_OBJECT
public:
    QLineEdit* passwordField() const { return password_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* confirmButton() const { return confirm_; }
    QString password() const { return typed_; }

protected:
    PasswordDialogBase(QWidget* parent);
    void done(int result) override;
    QLineEdit* password_;
    QPushButton* cancel_;
    QPushButton* confirm_;
    QString typed_; // what was typed when the dialog answered
};

// "Şifre Doğrulama" before a company is deleted; an empty field may answer.
class DeletionPasswordDialog : public PasswordDialogBase {
    Q_OBJECT
public:
    explicit DeletionPasswordDialog(QWidget* parent);
};

// "Güvenlik Doğrulama" with the action's description; an empty field does not
// answer but asks through onEmpty.
class PasswordReauthDialog : public PasswordDialogBase {
    Q_OBJECT
public:
    PasswordReauthDialog(const QString& description, std::function<void()> onEmpty, QWidget* parent);
    QToolButton* revealButton() const { return reveal_; }

private:
    void tryConfirm();
    std::function<void()> onEmpty_;
    QToolButton* reveal_;
};

class ApproveRegistrationDialog : public AppDialog {
    Q_OBJECT
public:
    ApproveRegistrationDialog(const QString& email, QWidget* parent);
    QLineEdit* companyNameField() const { return name_; }
    QPushButton* approveButton() const { return approve_; }

private:
    QLineEdit* name_;
    QPushButton* approve_;
};

class CreateCompanyDialog : public AppDialog {
    Q_OBJECT
public:
    explicit CreateCompanyDialog(QWidget* parent);
    QLineEdit* nameField() const { return name_; }
    QLineEdit* emailField() const { return email_; }
    QLineEdit* passwordField() const { return password_; }
    QPushButton* createButton() const { return create_; }

    std::function<void()> onCreate;

protected:
    void done(int result) override;

private:
    QLineEdit* name_;
    QLineEdit* email_;
    QLineEdit* password_;
    QPushButton* create_;
};

// Answers the number of days (14, 30 or 90) as its result; 0 for none.
class LogCleanupDialog : public AppDialog {
    Q_OBJECT
public:
    explicit LogCleanupDialog(QWidget* parent);
    QPushButton* buttonFor(int days) const;
};

ConfirmDialog* deleteCompanyDialog(const QString& name, QWidget* parent);
ConfirmDialog* grantAdminDialog(const QString& email, QWidget* parent);
ConfirmDialog* rejectRegistrationDialog(QWidget* parent);
