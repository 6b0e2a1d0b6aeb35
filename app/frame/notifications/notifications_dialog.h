#pragma once
// The bell's dialog: the account's newest notifications, live (through
// the notification service). A tap marks an unread one read; a swipe
// towards the start (or the row's bin) deletes one; "Tümünü Oku" marks all
// read and closes at once; "Tümünü Temizle" deletes all after a
// confirmation.

#include <QHash>
#include <QSet>

#include "core/cloud_database.h"
#include "session/notification_service.h"
#include "widgets/app_dialog.h"

class NotificationRow;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

class NotificationsDialog : public AppDialog {
    Q_OBJECT
public:
    static constexpr int kListLimit = 50;
    enum class State { Loading, Empty, Error, List };

    NotificationsDialog(QString accountId, int unreadCount, QWidget* parent = nullptr,
                        NotificationService service = NotificationService());
    ~NotificationsDialog() override;

    // Opens a dialog that deletes itself when closed, and starts its list.
    static NotificationsDialog* openFor(QWidget* parent, const QString& accountId, int unreadCount);

    // Follows the account's newest notifications (at most kListLimit).
    void startLiveList();

    State state() const { return state_; }
    QStringList rowIds() const; // in the order shown
    NotificationRow* row(const QString& id) const { return rows_.value(id); }
    QPushButton* markAllButton() const { return markAll_; } // null when nothing was unread
    QToolButton* clearAllButton() const { return clearAll_; }
    QPushButton* closeButton() const { return close_; }
    QString errorText() const;

protected:
    void fitContent(const QSize& room) override;

private:
    void onSnapshot(const QuerySnapshot& snapshot);
    void onError(const CloudException& error);
    void render();
    void setState(State state);
    void onRowTapped(const QString& id);
    void onRowDismissed(const QString& id);
    void onMarkAll();
    void onClearAll();
    QCoro::Task<void> deleteRow(QString id);
    QCoro::Task<void> deleteAllThenClose();

    QString accountId_;
    int unreadCount_;
    NotificationService service_;
    ListenerRegistration subscription_;
    State state_ = State::Loading;
    QList<DocumentSnapshot> docs_;
    QSet<QString> dismissed_; // swiped away, still in the last snapshot
    QHash<QString, NotificationRow*> rows_;

    QStackedWidget* body_;
    QWidget* listContainer_;
    QVBoxLayout* listLayout_;
    QLabel* errorDetail_;
    QPushButton* markAll_ = nullptr;
    QToolButton* clearAll_;
    QPushButton* close_;
};
