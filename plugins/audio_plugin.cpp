#include "audio_plugin.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QHash>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QSet>
#include <QUrl>

#include "engine/asset_bundle.h"
#include "engine/method_channel.h"
#include "engine/plugin_registrar.h"
#include "plugin_log.h"
#include "protocol/audio_protocol.h"

namespace {

using namespace audio_protocol;

class MultimediaSoundOutput : public SoundOutput {
public:
    bool hasDevice() const override { return !QMediaDevices::audioOutputs().isEmpty(); }

    void load(const QString& file) override { playerFor(file); }

    void play(const QString& file) override
    {
        QMediaPlayer* player = playerFor(file);
        player->setPosition(0);
        player->play();
    }

private:
    QMediaPlayer* playerFor(const QString& file)
    {
        if (QMediaPlayer* known = players_.value(file)) return known;
        auto* player = new QMediaPlayer(this);
        player->setAudioOutput(new QAudioOutput(player));
        connect(player, &QMediaPlayer::errorOccurred, this,
                [this, file](QMediaPlayer::Error, const QString& reason) { emit failed(file, reason); });
        player->setSource(QUrl::fromLocalFile(file));
        players_.insert(file, player);
        return player;
    }

    QHash<QString, QMediaPlayer*> players_;
};

// One per registration, kept alive by the channel's handler.
class AudioPlugin {
public:
    AudioPlugin(const AssetBundle* assets, std::unique_ptr<SoundOutput> output)
        : assets_(assets),
          output_(std::move(output))
    {
        if (!output_) return;
        QObject::connect(output_.get(), &SoundOutput::failed, output_.get(),
                         [this](const QString& file, const QString& reason) {
                             logOnce(file + QLatin1Char('\n') + reason,
                                     QStringLiteral("Audio: %1 cannot be played: %2").arg(file, reason));
                         });
    }

    void handle(const MethodCall& call, const std::shared_ptr<MethodResult>& result)
    {
        if (call.method != kPreload && call.method != kPlay) {
            result->notImplemented();
            return;
        }
        const QVariant name = call.arg(kAsset);
        if (name.typeId() != QMetaType::QString || name.toString().isEmpty()) {
            result->error(kInvalidArgument, QStringLiteral("The call needs a text \"asset\"."));
            return;
        }
        // The bundle refuses names that leave the asset folder.
        const QString file = assets_ ? assets_->filePath(assetPath(name.toString())) : QString();
        if (file.isEmpty()) {
            result->error(kNotFound, QStringLiteral("No sound \"%1\" among the assets.").arg(name.toString()));
            return;
        }
        if (!output_ || !output_->hasDevice()) {
            logOnce(QStringLiteral("no-device"), QStringLiteral("Audio: no sound output device; sounds stay silent"));
            result->success(false);
            return;
        }
        if (call.method == kPreload)
            output_->load(file);
        else
            output_->play(file);
        result->success(true);
    }

private:
    // Each problem once: a scan every second must not fill the log.
    void logOnce(const QString& key, const QString& line)
    {
        if (logged_.contains(key)) return;
        logged_.insert(key);
        qCInfo(lcPlugins, "%s", qUtf8Printable(line));
    }

    const AssetBundle* assets_;
    std::unique_ptr<SoundOutput> output_;
    QSet<QString> logged_;
};

} // namespace

std::unique_ptr<SoundOutput> createPlatformSoundOutput() { return std::make_unique<MultimediaSoundOutput>(); }

void registerAudioPlugin(PluginRegistrar* registrar)
{
    registerAudioPluginWithOutput(registrar, createPlatformSoundOutput());
}

void registerAudioPluginWithOutput(PluginRegistrar* registrar, std::unique_ptr<SoundOutput> output)
{
    if (!registrar || !registrar->messenger()) return;
    auto plugin = std::make_shared<AudioPlugin>(registrar->assets(), std::move(output));
    MethodChannel(registrar->messenger(), QString::fromLatin1(plugin_channels::kAudioPlayer))
        .setMethodCallHandler(
            [plugin](const MethodCall& call, std::shared_ptr<MethodResult> result) { plugin->handle(call, result); });
}
