#pragma once
// The audio plug-in: plays the sounds of the asset folder (see
// audio_protocol.h). Sounds go to a SoundOutput: on the desktop, Qt
// Multimedia's default output. Where the device has no sound output the
// plug-in says so once in the log and answers every call as silent; it
// never fails a caller for it.

#include <QObject>
#include <QString>
#include <memory>

class PluginRegistrar;

// Where the sounds are played. Everything runs on the UI thread.
class SoundOutput : public QObject {
    Q_OBJECT
public:
    // Whether a device can play a sound now.
    virtual bool hasDevice() const = 0;
    // Loads the file and keeps it ready for later plays.
    virtual void load(const QString& file) = 0;
    // Plays the file from its start, loading it first when needed; a sound
    // that is still playing starts again.
    virtual void play(const QString& file) = 0;

signals:
    // A problem noticed after the call had been answered (e.g. no decoder).
    void failed(const QString& file, const QString& reason);
};

// Qt Multimedia's default audio output: one media player per file.
std::unique_ptr<SoundOutput> createPlatformSoundOutput();

void registerAudioPlugin(PluginRegistrar* registrar);
// The same plug-in on a given output (tests); a null output is a device
// without sound.
void registerAudioPluginWithOutput(PluginRegistrar* registrar, std::unique_ptr<SoundOutput> output);
