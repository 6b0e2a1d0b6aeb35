/*
 * Plays the success or error sound of a scan without holding up the caller. The constructor starts
 * loading both sounds into their own players; play() then starts a detached coroutine that resumes
 * the matching player, or plays the asset by name when that is not possible. Errors end in the
 * log.
 */
#include "feedback_sounds.h"

#include <QPointer>

#include "core/async.h"
#include "core/cloud_errors.h"
#include "core/dev_log.h"
#include "session/inventory_controller.h"

FeedbackSounds::FeedbackSounds(QObject* parent) : QObject(parent)
{
    setObjectName(QStringLiteral("FeedbackSounds"));
    startDetached(preload());
}

FeedbackSounds* FeedbackSounds::of(InventoryController* controller)
{
    if (!controller) return nullptr;
    if (auto* sounds = controller->findChild<FeedbackSounds*>(QString(), Qt::FindDirectChildrenOnly)) return sounds;
    return new FeedbackSounds(controller);
}

QCoro::Task<void> FeedbackSounds::preload()
{
    QPointer<FeedbackSounds> self(this);
    try {
        co_await errorPlayer_.setSource(kErrorSound);
        if (!self) co_return;
        co_await successPlayer_.setSource(kSuccessSound);
        // Set only once both sources are loaded; until then, or after a failed load, playSound()
        // plays by name.
        if (self) preloaded_ = true;
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Ses ön yükleme hatası: ") + errorText(e));
    }
}

void FeedbackSounds::play(bool isError, bool soundOn, bool vibrationOn)
{
    Q_UNUSED(vibrationOn);
    if (!soundOn) return;
    startDetached(playSound(isError));
}

QCoro::Task<void> FeedbackSounds::playSound(bool isError)
{
    const QString asset = isError ? kErrorSound : kSuccessSound;
    try {
        if (!preloaded_) {
            co_await AudioPlayer::play(asset);
            co_return;
        }
        // The failure is carried out in a flag because C++ does not allow co_await inside a catch
        // handler.
        bool resumed = true;
        try {
            co_await (isError ? errorPlayer_ : successPlayer_).resume();
        } catch (const std::exception&) {
            resumed = false;
        }
        // Only the asset's name is used from here on: the sounds may be gone.
        if (!resumed) co_await AudioPlayer::play(asset);
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Ses çalma hatası: ") + errorText(e));
    }
}
