#pragma once
// In-app notifications: documents of `notifications`, each addressed to one
// account. The service writes them, marks them read and deletes them. Its
// operations never throw: failures are logged, and the ones a caller has to
// know about come back as a user-facing text (send) or as false (the rest).

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

#include "collections.h"
#include "core/cloud_database.h"

class NotificationService {
public:
    // Writes per batch when marking or deleting all: below the store's 500.
    static constexpr int kBatchChunk = 450;

    NotificationService() = default;
    explicit NotificationService(CloudDatabase db) : db_(std::move(db)) {}

    // Nothing on success, else the text to show.
    QCoro::Task<std::optional<QString>> sendNotification(QString toUid, QString type, QString title, QString message,
                                                         QString fromEmail = QString());
    QCoro::Task<bool> markNotificationRead(QString notificationId);
    QCoro::Task<bool> deleteNotification(QString notificationId);
    // Every unread notification of the account, however many.
    QCoro::Task<bool> markAllNotificationsRead(QString accountId);
    // Every notification of the account, read or not, however many.
    QCoro::Task<bool> deleteAllNotifications(QString accountId);

    // The account's newest notifications (at most limit), live: the list
    // first, then after every change, until the registration goes.
    [[nodiscard]] ListenerRegistration listenToNotifications(const QString& accountId, int limit,
                                                             QuerySnapshotCallback onSnapshot,
                                                             SnapshotErrorCallback onError) const;

    QCoro::Task<std::optional<QString>> notifySuperAdminOfRegistration(QString email);
    // The account id of a platform owner, or none (also on a failed read).
    QCoro::Task<std::optional<QString>> findSuperAdminUid();

private:
    CollectionReference users() const { return database().collection(collections::kUsers); }
    CollectionReference notifications() const { return database().collection(collections::kNotifications); }
    CloudDatabase database() const { return db_ ? *db_ : CloudDatabase::instance(); }
    // Runs one write per document, committed in batches of kBatchChunk.
    QCoro::Task<void> commitInChunks(QList<DocumentSnapshot> docs, bool remove) const;

    std::optional<CloudDatabase> db_;
};

// The kinds and fixed texts of the notifications the system writes.
namespace notification_kinds {
inline const QString kNewRegistration = QStringLiteral("new_registration");
inline const QString kAccountApproved = QStringLiteral("account_approved");
inline const QString kLowStock = QStringLiteral("low_stock");
inline const QString kDailyReport = QStringLiteral("daily_report");
} // namespace notification_kinds
