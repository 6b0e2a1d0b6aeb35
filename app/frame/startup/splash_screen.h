#pragma once
// The first page: fades in with the opening sound, and meanwhile decides
// where the user goes: the sign-in screen, the pending-approval screen or
// the main shell. It stays on screen for at least 700 ms; with a compulsory
// update it stays, behind the update dialog.

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "core/audio_player.h"
#include "frame/update/update_available_dialog.h"

struct AuthUser;
class QGraphicsOpacityEffect;
class SessionModel;

class SplashScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinimumMs = 700;
    static constexpr int kFadeDelayMs = 100;
    static constexpr int kFadeMs = 2000;
    static constexpr const char* kSound = "sounds/sound_3.mp3";

    explicit SplashScreen(SessionModel* session, QWidget* parent = nullptr);

    qreal opacity() const;
    // The update dialog while it is shown.
    UpdateAvailableDialog* updateDialog() const { return updateDialog_; }

    // Whether the start may go on (false: a compulsory update is shown).
    QCoro::Task<bool> splashVersionCheck();

signals:
    void opacityStarted();

private:
    QCoro::Task<void> startSplash();
    QCoro::Task<void> playOpeningSound();
    QCoro::Task<void> checkSignedInUser(AuthUser user);
    QCoro::Task<void> waitMinimumTime();
    // Replaces the splash once the minimum time has passed.
    QCoro::Task<void> routeTo(QWidget* (*makePage)(SessionModel*));
    bool present() const;

    SessionModel* session_;
    QGraphicsOpacityEffect* fade_ = nullptr;
    QElapsedTimer shown_;
    QPointer<UpdateAvailableDialog> updateDialog_;
    // Kept with the splash; the sound plays on to its end when the splash goes.
    std::shared_ptr<AudioPlayer> player_;
};
