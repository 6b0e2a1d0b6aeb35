/*
 * Ends a session in a fixed order. The watchdog is quieted first, the cloud writes follow while
 * the account is still signed in, then the device's session id, the listeners, the query cache and
 * the queued scans are cleared, and the sign-out comes last. Failures of the cloud writes, the
 * id's removal and the queue's clean-up are caught one by one, so one that fails does not hold up
 * the steps after it.
 */
#include "logout.h"

#include <QPointer>

#include "activity_log_entry.h"
#include "collections.h"
#include "core/cloud_errors.h"
#include "core/dev_log.h"
#include "core/encrypted_store.h"
#include "core/query_cache.h"
#include "core/translations.h"
#include "device_session.h"
#include "inventory_controller.h"
#include "session_model.h"
#include "sign_out.h"

namespace {

// deleteField takes the activeSession field itself out of the document; no null is left in its
// place.
QVariantMap withoutSession() { return {{QStringLiteral("activeSession"), FieldValue::deleteField()}}; }

} // namespace

QCoro::Task<void> signOutAndCleanup(InventoryController* controller, SessionModel* session, LogoutWrites writes)
{
    // The controller may be destroyed during any wait below, so each use after one goes through
    // this guarded pointer.
    QPointer<InventoryController> self(controller);
    // Company and account are copied out before the first wait; session is not read again after
    // this.
    const std::optional<QString> companyId =
        session && session->profile() ? std::optional(session->profile()->companyId) : std::nullopt;
    const std::optional<AuthUser> user = controller ? controller->currentUser : std::nullopt;

    // The watchdog would take the deleted activeSession for the end of the
    // session; and a device-session start in flight must not write after us.
    if (controller) {
        controller->sessionWatchdog->beginLogout();
        co_await controller->sessionWatchdog->waitForDeviceSession();
    }

    const CloudDatabase db = CloudDatabase::instance();
    if (user && writes == LogoutWrites::Cloud) {
        try {
            co_await db.collection(collections::kUsers).doc(user->uid).update(withoutSession());
        } catch (const std::exception& e) {
            devLog(QStringLiteral("Session silme hatası: ") + errorText(e));
        }
        if (companyId) {
            ActivityLogEntry entry;
            entry.islem = translate(QStringLiteral("log_logout"));
            entry.detay = QStringLiteral("Oturum kapatıldı");
            entry.kullanici = user->email.isEmpty() ? QStringLiteral("Bilinmiyor") : user->email;
            // The entry's uid carries the company id, not the account's own uid.
            entry.uid = *companyId;
            try {
                co_await db.collection(collections::kLogs).add(activityLogEntryToMap(entry));
            } catch (const std::exception&) {
                // The entry is not worth holding the logout for.
            }
        }
    }
    try {
        co_await EncryptedStore::device().remove(device_session::kSessionIdKey);
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Local session temizleme hatası: ") + errorText(e));
    }
    if (self) self->stopSessionListeners();
    clearQueryCache();
    // This user's queued and failed scans go; another account's stay.
    if (self) {
        try {
            co_await self->offlineQueue->clearOfflineQueue();
        } catch (const std::exception& e) {
            devLog(QStringLiteral("Offline kuyruk temizleme hatası: ") + errorText(e));
        }
    }
    co_await signOutQuietly();
}
