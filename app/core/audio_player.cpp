/*
 * Sends preload and play requests to the host's audio plug-in. setSource, resume and play all go
 * through ask, which throws when there is no messenger; playInBackground wraps play in a detached
 * task that passes a CloudException to a callback.
 */
#include "audio_player.h"

#include "app_context.h"
#include "async.h"
#include "cloud_call.h"
#include "protocol/audio_protocol.h"

namespace {

using namespace audio_protocol;

// Asked to play before a sound was loaded.
const QString kNoSource = QStringLiteral("no-source");

QVariantMap assetArgument(const QString& asset) { return QVariantMap{{kAsset, asset}}; }

// Takes its texts by value, because the coroutine's frame must own them after the caller's are
// gone.
QCoro::Task<void> ask(QString method, QString asset)
{
    BinaryMessenger* messenger = AppContext::instance().messenger;
    if (!messenger)
        throw CloudException(kPlugin, error_codes::kUnavailable, QStringLiteral("No channels to the host."));
    const MethodChannel channel(messenger, QString::fromLatin1(plugin_channels::kAudioPlayer));
    co_await callChannel(channel, method, assetArgument(asset), kPlugin);
}

QCoro::Task<void> playReporting(QString asset, std::function<void(const QString&)> onError)
{
    try {
        co_await AudioPlayer::play(asset);
    } catch (const CloudException& e) {
        // Caught here because nobody awaits the detached task, so an exception leaving it would be
        // lost.
        if (onError) onError(e.text());
    }
}

} // namespace

QCoro::Task<void> AudioPlayer::setSource(QString asset)
{
    // Taken before the answer: nothing of the player is touched after it.
    source_ = asset;
    // If this throws, source_ stays set, so resume() still asks for that sound.
    co_await ask(kPreload, asset);
}

QCoro::Task<void> AudioPlayer::resume() const
{
    if (source_.isEmpty()) throw CloudException(kPlugin, kNoSource, QStringLiteral("No sound loaded."));
    co_await ask(kPlay, source_);
}

QCoro::Task<void> AudioPlayer::play(QString asset) { co_await ask(kPlay, asset); }

void playInBackground(const QString& asset, std::function<void(const QString& error)> onError)
{
    // The request is on its way when this returns.
    startDetached(playReporting(asset, std::move(onError)));
}
