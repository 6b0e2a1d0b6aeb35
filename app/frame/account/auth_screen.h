#pragma once
// The sign-in and registration form: signs an existing account in, or
// registers a new company administrator whose e-mail is confirmed with a
// code before anything is kept (the steps are sign_in's); both end in
// completeSignIn, which loads the profile and opens the main shell or the
// pending-approval screen.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "active_session_dialog.h"
#include "email_verification_service.h"
#include "session/device_session.h"
#include "widgets/password_field.h"

class BusyOverlay;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class SessionModel;

class AuthScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMessageMs = 4000;

    explicit AuthScreen(SessionModel* session, QWidget* parent = nullptr);
    ~AuthScreen() override;

    // The e-mail code service (tests give one with a shorter mail-job limit).
    void setVerificationService(std::shared_ptr<EmailVerificationService> service);
    // Where the device session lives (tests move the clock and shorten the
    // rule's limit).
    void setDeviceSessionPlace(DeviceSessionPlace place) { place_ = std::move(place); }

    bool registerMode() const { return registerMode_; }
    bool isBusy() const { return busy_; }
    bool passwordHidden() const;
    bool rememberMe() const;
    bool privacyAccepted() const;

    QLineEdit* emailInput() const { return email_; }
    QLineEdit* passwordInput() const { return password_; }
    // The fields' labels over them, shown while a field holds text (the
    // empty field shows its label inside).
    QLabel* emailCaption() const { return emailCaption_; }
    QLabel* passwordCaption() const { return passwordCaption_; }
    QCheckBox* rememberMeBox() const { return remember_; }
    QCheckBox* privacyBox() const { return privacy_; }
    QPushButton* submitButton() const { return submit_; }
    QPushButton* forgotPasswordButton() const { return forgot_; }
    QPushButton* createAccountButton() const { return createAccount_; }
    QPushButton* switchToLoginButton() const { return switchLogin_; }
    QToolButton* languageButton() const { return language_; }
    QLabel* titleLabel() const { return title_; }
    // The refusal of the one-device rule while it is shown.
    ActiveSessionDialog* activeSessionDialog() const { return activeSession_; }

    // The actions of the buttons.
    void submitAuthForm();
    void sendPasswordResetEmail();
    void switchToRegister();
    void switchToLogin();
    void chooseLanguage(const QString& code);
    void openPrivacyPolicy();
    // Takes the session over from the other device with the form's e-mail
    // and password (the refusal's reset button).
    void sessionReset();

    // Loads the signed-in account's profile and opens the next page.
    QCoro::Task<void> completeSignIn();

    // The e-mail code dialog over this screen; true when the code was confirmed.
    QCoro::Task<bool> openEmailVerification(QString email, QString uid);

signals:
    // A message bar was shown (text, colour).
    void messageShown(const QString& text, const QColor& color);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void build();
    void retranslate();
    void setBusy(bool busy);
    void refreshSubmit();
    void show(const QString& text, const QColor& color);
    bool present() const;

    QCoro::Task<void> restoreSavedEmail();
    QCoro::Task<void> runSubmit(QString email, QString password, bool registering, bool remember);
    QCoro::Task<void> registerAccount(QString email, QString password, bool remember);
    QCoro::Task<void> signIn(QString email, QString password, bool remember);
    QCoro::Task<void> runPasswordReset(QString email);
    QCoro::Task<void> runSessionReset(QString email, QString password, bool remember);
    // Runs the code dialog for an unconfirmed address; false: not confirmed
    // (signed out again).
    QCoro::Task<bool> confirmAddress(QString email, QString uid);
    void refuseSignIn();
    void failSubmit(const std::exception& error);

    SessionModel* session_;
    std::shared_ptr<EmailVerificationService> verification_;
    DeviceSessionPlace place_;
    QPointer<ActiveSessionDialog> activeSession_;

    bool registerMode_ = false;
    bool busy_ = false;

    BusyOverlay* overlay_ = nullptr;
    QWidget* page_ = nullptr;
    QFrame* card_ = nullptr;
    QLabel* title_ = nullptr;
    QLineEdit* email_ = nullptr;
    PasswordField* password_ = nullptr;
    QLabel* emailCaption_ = nullptr;
    QLabel* passwordCaption_ = nullptr;
    QWidget* rememberRow_ = nullptr;
    QCheckBox* remember_ = nullptr;
    QPushButton* forgot_ = nullptr;
    QWidget* consentRow_ = nullptr;
    QCheckBox* privacy_ = nullptr;
    QLabel* consent_ = nullptr;
    QString hoveredLink_;
    QPushButton* submit_ = nullptr;
    QFrame* invitation_ = nullptr;
    QLabel* invitationTitle_ = nullptr;
    QLabel* invitationSubtitle_ = nullptr;
    QList<QLabel*> features_;
    QPushButton* createAccount_ = nullptr;
    QPushButton* switchLogin_ = nullptr;
    QToolButton* language_ = nullptr;
};
