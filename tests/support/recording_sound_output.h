#pragma once
// The sound device cannot run here: the audio plug-in on an output that
// records what it was asked to load and play, with the shipped assets.

#include <QStringList>
#include <memory>

#include "engine/asset_bundle.h"
#include "engine/binary_messenger.h"
#include "engine/plugin_registrar.h"
#include "plugins/audio_plugin.h"

namespace testing_support {

class RecordingSoundOutput : public SoundOutput {
public:
    bool device = true;
    QStringList loaded; // file paths, in call order
    QStringList played;

    bool hasDevice() const override { return device; }
    void load(const QString& file) override { loaded << file; }
    void play(const QString& file) override { played << file; }
    void fail(const QString& file, const QString& reason) { emit failed(file, reason); }
};

// The assets as the bundle ships them (the source tree's asset folder).
inline const AssetBundle& shippedAssetBundle()
{
    static const AssetBundle bundle(qEnvironmentVariable("KORVANE_SOURCE_DIR") + QStringLiteral("/assets"));
    return bundle;
}

// The audio plug-in on the host end of the messenger; the recorder stays
// valid while the messenger lives.
struct RecordingAudio {
    std::unique_ptr<PluginRegistrar> registrar;
    RecordingSoundOutput* output = nullptr;

    // The file names played, without folders ("sound_1.mp3").
    QStringList playedNames() const
    {
        QStringList names;
        for (const QString& file : output->played) names << file.section(QLatin1Char('/'), -1);
        return names;
    }
};

inline RecordingAudio registerRecordingAudio(BinaryMessenger& hostEnd,
                                             const AssetBundle* assets = &shippedAssetBundle())
{
    RecordingAudio audio;
    audio.registrar = std::make_unique<PluginRegistrar>(QStringLiteral("audio_player"), &hostEnd, assets, nullptr);
    auto output = std::make_unique<RecordingSoundOutput>();
    audio.output = output.get();
    registerAudioPluginWithOutput(audio.registrar.get(), std::move(output));
    return audio;
}

} // namespace testing_support
