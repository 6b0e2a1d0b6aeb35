#pragma once
// The two scan sounds of a controller: success and error. Both are loaded
// when the sounds are made, so a scan's sound starts at once. Playing never
// waits and never fails a scan: problems are only logged.

#include <QCoro/QCoroTask>
#include <QObject>

#include "core/audio_player.h"

class InventoryController;

class FeedbackSounds : public QObject {
    Q_OBJECT
public:
    static inline const QString kSuccessSound = QStringLiteral("sounds/sound_1.mp3");
    static inline const QString kErrorSound = QStringLiteral("sounds/sound_2.mp3");

    // Starts loading both sounds.
    explicit FeedbackSounds(QObject* parent = nullptr);

    // The controller's sounds, made with it on first use and gone with it.
    static FeedbackSounds* of(InventoryController* controller);

    // Nothing with sound off. The vibration setting is carried for devices
    // that vibrate; the desktop does not.
    void play(bool isError, bool soundOn, bool vibrationOn);

private:
    QCoro::Task<void> preload();
    QCoro::Task<void> playSound(bool isError);

    AudioPlayer errorPlayer_;
    AudioPlayer successPlayer_;
    bool preloaded_ = false;
};
