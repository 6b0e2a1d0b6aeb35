#pragma once
// Sounds of the assets ("sounds/sound_1.mp3"), played through the audio
// plug-in. A play is answered as soon as the sound has started (or, on a
// device without sound output, at once and silently), never at its end.
// Failures are thrown as CloudException (plug-in "audio_player").

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

class AudioPlayer {
public:
    // Loads the sound so that resume() starts it at once. The player may
    // go before the answer comes.
    QCoro::Task<void> setSource(QString asset);
    const QString& source() const { return source_; }
    // Plays the source from its start (throws "no-source" before setSource).
    QCoro::Task<void> resume() const;

    // Plays any sound of the assets from its start.
    static QCoro::Task<void> play(QString asset);

private:
    QString source_;
};

// Starts the sound and returns at once; a failure goes to onError (on the
// UI thread), never to the caller.
void playInBackground(const QString& asset, std::function<void(const QString& error)> onError = {});
