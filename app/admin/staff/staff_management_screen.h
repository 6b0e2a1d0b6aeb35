/*
 * Splits the work so that the card and the dialog only report what the user did, the card through
 * signals and the dialog through a callback. StaffManagementScreen holds the service and the
 * listener and decides what follows.
 */
#pragma once
// The administrator's staff tab: every other user of the company, live, each
// on a card with its active switch and delete button, and the dialog that
// adds a staff account.

#include <QFrame>
#include <QPointer>
#include <QVariantMap>
#include <QWidget>
#include <functional>

#include "core/resubscribing_listener.h"
#include "staff_service.h"
#include "widgets/app_dialog.h"

class SwitchButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;
class SessionModel;

// Its signals carry the member's id, so a receiver need not keep a pointer to a card that the next
// snapshot may delete.
class StaffCard : public QFrame {
    Q_OBJECT
public:
    StaffCard(const QString& id, const QVariantMap& data, QWidget* parent = nullptr);
    const QString& staffId() const { return id_; }
    // The state the card was built with; moving the switch doesn't change it.
    bool isActive() const { return active_; }
    QLabel* badge() const { return badge_; }
    SwitchButton* activeSwitch() const { return switch_; }
    QToolButton* deleteButton() const { return delete_; }

signals:
    void activeToggled(const QString& id, bool value);
    void deleteRequested(const QString& id);

private:
    QString id_;
    bool active_;
    QLabel* badge_;
    SwitchButton* switch_;
    QToolButton* delete_;
};

class AddStaffDialog : public AppDialog {
    Q_OBJECT
public:
    explicit AddStaffDialog(QWidget* parent = nullptr);
    QLineEdit* emailField() const { return email_; }
    QLineEdit* passwordField() const { return password_; }
    QPushButton* saveButton() const { return save_; }

    // Called on each click of Save. While it is empty, Save does nothing.
    std::function<void()> onSave;

private:
    QLineEdit* email_;
    QLineEdit* password_;
    QPushButton* save_;
};

class StaffManagementScreen : public QWidget {
    Q_OBJECT
public:
    explicit StaffManagementScreen(SessionModel* session, QWidget* parent = nullptr);

    bool loading() const;
    QPushButton* addButton() const { return add_; }
    QList<StaffCard*> cards() const;
    StaffCard* cardFor(const QString& id) const;

    void openAddStaff();
    // Validates the dialog's fields; when they pass, closes it and creates
    // the account.
    void submitAddStaff(AddStaffDialog* dialog);
    void confirmDeleteStaff(const QString& id);

private:
    void follow();
    void showList(const QuerySnapshot& snapshot);
    void message(const QString& text, const QColor& color);

    // Not owned by the screen; it turns null if the session is destroyed first, so it is tested
    // before use.
    QPointer<SessionModel> session_;
    StaffService service_;
    ResubscribingListener listener_;
    // The company and user of the latest follow call. A session change is compared with both to
    // decide whether to subscribe again.
    QString listenedCompany_;
    QString ownId_;
    bool arrived_ = false;
    QStackedLayout* stack_;
    QWidget* spinnerPage_;
    QPushButton* add_;
    // Holds nothing but the cards, in snapshot order; cards() and cardFor() read from it, so there
    // is no separate list to keep in step.
    QVBoxLayout* cardColumn_;
};
