#pragma once
// Asks for the six-digit e-mail code, with a resend button that unlocks after
// a 60 s countdown. Closes with true (accepted) only after a successful
// check; cancel closes with false. It is not closed by clicking outside or by
// the Escape key: cancelling a registration removes the new account.

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>

#include "email_verification_service.h"
#include "widgets/app_dialog.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class ProgressSpinner;

class EmailVerificationDialog : public AppDialog {
    Q_OBJECT
public:
    static constexpr int kCountdownSeconds = 60;
    static constexpr int kCodeLength = 6;

    // tickMs: one countdown step (tests shorten it).
    EmailVerificationDialog(QString email, QString uid, EmailVerificationService* service, QWidget* parent = nullptr,
                            int tickMs = 1000);

    QLineEdit* codeInput() const { return input_; }
    QPushButton* confirmButton() const { return confirm_; }
    QPushButton* resendButton() const { return resend_; }
    QPushButton* cancelButton() const { return cancel_; }
    QString errorText() const;
    int countdown() const { return countdown_; }
    bool canResend() const { return canResend_; }
    bool isVerifying() const { return verifying_; }

    // The confirm action: only with exactly six characters in the input.
    void confirm();
    void resendCode();

    void reject() override; // closes with false (the cancel button)

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void startCountdown();
    void tick();
    void refresh();
    QCoro::Task<void> runCheck(QString code);
    QCoro::Task<void> runResend();

    QString email_;
    QString uid_;
    EmailVerificationService* service_;
    QLineEdit* input_;
    QLabel* error_;
    QPushButton* resend_;
    QPushButton* confirm_;
    QPushButton* cancel_;
    ProgressSpinner* spinner_;
    QTimer* timer_;
    int countdown_ = kCountdownSeconds;
    bool canResend_ = false;
    bool verifying_ = false;
};

// Shows the dialog over the parent and gives true only when the code was confirmed.
QCoro::Task<bool> openEmailVerification(QWidget* parent, QString email, QString uid, EmailVerificationService* service);
