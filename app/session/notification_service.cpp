/*
 * Writes, marks, deletes and lists notification documents, each found by the account id in its
 * toUid field. The bulk operations first read the matching documents and then pass them to
 * commitInChunks, which writes them in batches; a registration notice first looks up a platform
 * owner and then goes through the ordinary send. Exceptions end in the catch block of the public
 * operation and become a text, false or nothing. Since the service may be destroyed while an
 * operation waits, the longer operations work on a copy of it or on collections taken beforehand.
 */
#include "notification_service.h"

#include <QVariantList>

#include "collections.h"
#include "core/cloud_errors.h"
#include "core/dev_log.h"

namespace {

// These two names are shared by the writing code and the queries: documents written under another
// name would no longer be found.
const QString kToUid = QStringLiteral("toUid");
const QString kIsRead = QStringLiteral("isRead");

} // namespace

// The texts are taken by value because they are used after waits, when a reference to the caller's
// string could already dangle.
QCoro::Task<std::optional<QString>> NotificationService::sendNotification(QString toUid, QString type, QString title,
                                                                          QString message, QString fromEmail)
{
    if (toUid.isEmpty()) {
        devLog(QStringLiteral("Bildirim gönderilemedi: toUid boş"));
        co_return QStringLiteral("Bildirim alıcısı belirtilmedi.");
    }
    // Taken before the first wait, so the write further down no longer needs this object.
    const CollectionReference notifications = this->notifications();
    try {
        const DocumentSnapshot recipient = co_await users().doc(toUid).get();
        // Checked first, so that no notification is stored for an account without a users
        // document.
        if (!recipient.exists) {
            devLog(QStringLiteral("Bildirim gönderilemedi: toUid=") + toUid
                   + QStringLiteral(" kullanıcısı bulunamadı"));
            co_return QStringLiteral("Bildirim alıcısı bulunamadı.");
        }
        QVariantMap document;
        document.insert(kToUid, toUid);
        document.insert(QStringLiteral("type"), type);
        document.insert(QStringLiteral("title"), title);
        document.insert(QStringLiteral("message"), message);
        document.insert(QStringLiteral("fromEmail"), fromEmail);
        document.insert(kIsRead, false);
        // listenToNotifications sorts by this field; the server's time keeps that order
        // independent of the clocks of the sending devices.
        document.insert(QStringLiteral("createdAt"), FieldValue::serverTimestamp());
        co_await notifications.add(document);
        co_return std::nullopt;
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Bildirim gönderme hatası: ") + errorText(e));
    }
    co_return QStringLiteral("Bildirim gönderilemedi.");
}

QCoro::Task<bool> NotificationService::markNotificationRead(QString notificationId)
{
    try {
        QVariantMap read;
        read.insert(kIsRead, true);
        co_await notifications().doc(notificationId).update(read);
        co_return true;
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Okundu işaretleme hatası: ") + errorText(e));
    }
    co_return false;
}

QCoro::Task<bool> NotificationService::deleteNotification(QString notificationId)
{
    try {
        co_await notifications().doc(notificationId).remove();
        co_return true;
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Bildirim silme hatası: ") + errorText(e));
    }
    co_return false;
}

ListenerRegistration NotificationService::listenToNotifications(const QString& accountId, int limit,
                                                                QuerySnapshotCallback onSnapshot,
                                                                SnapshotErrorCallback onError) const
{
    // The true asks for descending order, so the limit cuts off the oldest notifications and not
    // the newest.
    return notifications()
        .where(kToUid, QStringLiteral("=="), accountId)
        .orderBy(QStringLiteral("createdAt"), true)
        .limit(limit)
        .snapshots(std::move(onSnapshot), std::move(onError));
}

// Works through the list in slices of 450: 1000 documents make batches of 450, 450 and 100, and an
// empty list commits nothing. A batch that fails throws to the caller and ends the loop, but the
// batches before it stay written, so a false from the caller can mean that part of the work is
// done. Repeating the operation reads again and picks up what is left.
QCoro::Task<void> NotificationService::commitInChunks(QList<DocumentSnapshot> docs, bool remove) const
{
    // Taken before the first wait: the service may be gone after it.
    const CloudDatabase db = database();
    const CollectionReference notifications = db.collection(collections::kNotifications);
    // One batch holds at most 500 writes; an account may hold more.
    for (qsizetype start = 0; start < docs.size(); start += kBatchChunk) {
        WriteBatch batch = db.batch();
        const qsizetype end = qMin(docs.size(), start + kBatchChunk);
        for (qsizetype i = start; i < end; ++i) {
            const DocumentReference ref = notifications.doc(docs[i].id);
            if (remove)
                batch.remove(ref);
            else
                batch.update(ref, QVariantMap{{kIsRead, true}});
        }
        co_await batch.commit();
    }
}

QCoro::Task<bool> NotificationService::markAllNotificationsRead(QString accountId)
{
    const NotificationService self = *this; // lives in this call, whatever happens to *this
    try {
        // The collection is reached through this only up to the first wait; from then on the copy
        // is used.
        const QuerySnapshot unread = co_await notifications()
                                         .where(kToUid, QStringLiteral("=="), accountId)
                                         .where(kIsRead, QStringLiteral("=="), false)
                                         .get();
        co_await self.commitInChunks(unread.docs, false);
        co_return true;
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Toplu okundu hatası: ") + errorText(e));
    }
    co_return false;
}

QCoro::Task<bool> NotificationService::deleteAllNotifications(QString accountId)
{
    // The same copy as in markAllNotificationsRead, for the same reason: the chunked deletion
    // starts after a wait.
    const NotificationService self = *this;
    try {
        const QuerySnapshot all = co_await notifications().where(kToUid, QStringLiteral("=="), accountId).get();
        co_await self.commitInChunks(all.docs, true);
        co_return true;
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Toplu bildirim silme hatası: ") + errorText(e));
    }
    co_return false;
}

QCoro::Task<std::optional<QString>> NotificationService::findSuperAdminUid()
{
    try {
        // Three spellings of the role are accepted. With several matching accounts only one is
        // returned, and no order is asked for, so callers must not count on which.
        const QVariantList roles{QStringLiteral("superadmin"), QStringLiteral("super"), QStringLiteral("super_admin")};
        const QuerySnapshot found =
            co_await users().where(QStringLiteral("role"), QStringLiteral("in"), roles).limit(1).get();
        if (found.empty()) co_return std::nullopt;
        co_return found.docs.first().id;
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Süper admin arama hatası: ") + errorText(e));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> NotificationService::notifySuperAdminOfRegistration(QString email)
{
    // Both calls below run on this copy, which lives until they are finished even when the caller
    // drops the service.
    NotificationService self = *this;
    try {
        const std::optional<QString> owner = co_await self.findSuperAdminUid();
        // A failed lookup also arrives here as no owner, since findSuperAdminUid catches its own
        // errors.
        if (!owner) {
            devLog(QStringLiteral("Süper admin bulunamadı!"));
            co_return QStringLiteral("Süper admin bulunamadı.");
        }
        // The send reports its own failures as a text, which is passed on unchanged.
        co_return co_await self.sendNotification(
            *owner, notification_kinds::kNewRegistration, QStringLiteral("🆕 Yeni Kayıt Talebi"),
            email + QStringLiteral(" yeni hesap oluşturdu. Onay bekliyor."), email);
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Süper admin bildirim hatası: ") + errorText(e));
    }
    co_return QStringLiteral("Bildirim gönderilemedi.");
}
