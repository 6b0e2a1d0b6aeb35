#pragma once
// The page of a signed-in account that is not active yet: the registration
// was received, the account awaits approval. It follows the account's users
// document and moves on by itself: to the main shell once approved (after a
// notice of 2 s), or to a refusal that leads back to the sign-in screen. An
// approval notification is shown as it arrives. None of its dialogs closes
// on an outside click or Escape.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include "widgets/app_dialog.h"

class PendingApprovalWatch;
class QLabel;
class QPushButton;
class SessionModel;
struct UserRecord;

// A dialog that only its own buttons close (none: only its owner).
class PendingNoticeDialog : public AppDialog {
    Q_OBJECT
public:
    enum class Kind { Approved, Rejected, Notification };

    PendingNoticeDialog(Kind kind, const QString& title, const QString& message, QWidget* parent);

    Kind kind() const { return kind_; }
    QString title() const;
    QString message() const;
    QPushButton* button() const { return button_; } // null for the approval notice

    void reject() override {}

private:
    Kind kind_;
    QLabel* title_ = nullptr;
    QLabel* message_ = nullptr;
    QPushButton* button_ = nullptr;
};

class PendingApprovalScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kApprovedDelayMs = 2000;

    explicit PendingApprovalScreen(SessionModel* session, QWidget* parent = nullptr);
    ~PendingApprovalScreen() override;

    PendingApprovalWatch* watch() const { return watch_; }
    QPushButton* logoutButton() const { return logout_; }
    QLabel* messageLabel() const { return message_; }

    // The logout button and the refusal's button: back to the sign-in screen.
    void pendingApprovalLogout();

private:
    void onApproved(const UserRecord& profile);
    void onRefused();
    void onApprovalNotice(const QString& title, const QString& message);
    QCoro::Task<void> runLogout();
    QCoro::Task<void> enterShell(UserRecord profile);

    SessionModel* session_;
    PendingApprovalWatch* watch_;
    QLabel* message_ = nullptr;
    QPushButton* logout_ = nullptr;
    bool leaving_ = false;
};
