/*
 * Rounds scan intervals to the slider's steps, formats a time as text and stores a new company
 * name. The store is a coroutine: it updates the signed-in account's document, waits for that
 * write, then changes the session and reports the outcome on the screen. Its own checks throw, so
 * they end in the same catch as a failed write and are logged and shown the same way.
 */
#include "settings_actions.h"

#include <QPointer>
#include <QStringList>
#include <QVariantMap>
#include <stdexcept>

#include "core/cloud_database.h"
#include "core/cloud_errors.h"
#include "core/dev_log.h"
#include "core/status_colors.h"
#include "core/translations.h"
#include "session/collections.h"
#include "session/inventory_controller.h"
#include "session/session_model.h"
#include "widgets/message_bar.h"
#include "widgets/navigator.h"

int nearestScanDebounceStep(int ms)
{
    const int clamped = std::clamp(ms, kMinScanDebounceMs, kMaxScanDebounceMs);
    // Adding half a step makes the truncating division round to the nearest step, halves going up:
    // 700 gives (100 + 100) / 200 = 1, so 800, while 699 gives 600.
    const int steps = (clamped - kMinScanDebounceMs + kScanDebounceStepMs / 2) / kScanDebounceStepMs;
    return kMinScanDebounceMs + steps * kScanDebounceStepMs;
}

QString dailyReportTimeText(const QTime& time) { return time.toString(QStringLiteral("HH:mm")); }

namespace {
// Built outside the coroutine: GCC 12 cannot keep an initializer list in a coroutine frame.
QVariantMap companyNameChange(const QString& name) { return {{QStringLiteral("companyName"), name}}; }
} // namespace

QCoro::Task<void> saveCompanyName(InventoryController* controller, SessionModel* session, QWidget* screen, QString name)
{
    // The screen and the session may be destroyed during the await, so both are checked again
    // through guarded pointers; the controller is used only before it.
    QPointer<QWidget> shown(screen);
    QPointer<SessionModel> model(session);
    try {
        if (!controller || !controller->currentUser) throw std::runtime_error(std::string("no signed-in account"));
        const QVariantMap change = companyNameChange(name);
        const DocumentReference account =
            CloudDatabase::instance().collection(collections::kUsers).doc(controller->currentUser->uid);
        co_await account.update(change);
        if (!model) throw std::runtime_error(std::string("the session has ended"));
        model->setCompanyName(name);
        if (shown && isScreenPresent(shown))
            showMessage(shown, translate(QStringLiteral("success_add")), StatusColors::success(),
                        kCompanyNameMessageMs);
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Şirket adı kaydedilemedi: ") + errorText(e));
        if (shown && isScreenPresent(shown))
            showMessage(shown, translate(QStringLiteral("err_unknown")) + QStringLiteral(": ") + errorText(e),
                        StatusColors::error(), kCompanyNameMessageMs);
    }
}
