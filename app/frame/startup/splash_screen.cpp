/*
 * Shows the logo while it decides which page comes next: login, pending approval or the main
 * shell. The constructor starts startSplash, which launches the sound and the fade on the side,
 * settles whether a remembered user may stay and passes that user to checkSignedInUser. The ways
 * out go through routeTo, which holds the splash for its minimum time. A wait may outlive the
 * widget, so coroutines that use members afterwards test a QPointer to it first.
 */
#include "splash_screen.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>

#include "core/app_context.h"
#include "core/async.h"
#include "core/cloud_auth.h"
#include "core/cloud_errors.h"
#include "core/dev_log.h"
#include "core/preferences.h"
#include "core/translations.h"
#include "frame/update/update_available_dialog.h"
#include "frame/update/version_control.h"
#include "session/profile_loader.h"
#include "session/session_model.h"
#include "session/sign_out.h"
#include "session/user_record.h"
#include "stage_pages.h"
#include "widgets/app_logo.h"
#include "widgets/app_theme.h"
#include "widgets/navigator.h"
#include "widgets/progress_spinner.h"
#include "widgets/routes.h"

SplashScreen::SplashScreen(SessionModel* session, QWidget* parent) : QWidget(parent), session_(session)
{
    setObjectName(QStringLiteral("SplashScreen"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleRole(this, StyleRole::SplashPage);
    const QColor brand = BrandSwatch::primary();

    auto* outer = new QVBoxLayout(this);
    auto* column = new QWidget(this);
    auto* col = new QVBoxLayout(column);
    col->setAlignment(Qt::AlignCenter);
    col->addWidget(new AppLogo(180, column), 0, Qt::AlignHCenter);
    col->addSpacing(30);
    col->addWidget(new ProgressSpinner(brand, 36, column), 0, Qt::AlignHCenter);
    col->addSpacing(10);
    auto* name = new QLabel(translate(QStringLiteral("app_name")), column);
    name->setTextFormat(Qt::PlainText);
    name->setAlignment(Qt::AlignCenter);
    setStyleRole(name, StyleRole::SplashTitle);
    col->addWidget(name);
    outer->addStretch();
    outer->addWidget(column, 0, Qt::AlignCenter);
    outer->addStretch();

    fade_ = new QGraphicsOpacityEffect(column);
    fade_->setOpacity(0);
    column->setGraphicsEffect(fade_);

    // The clock has to start before startSplash, because the minimum time is measured from here.
    shown_.start();
    startDetached(startSplash());
}

qreal SplashScreen::opacity() const { return fade_->opacity(); }

bool SplashScreen::present() const { return isScreenPresent(this); }

QCoro::Task<void> SplashScreen::waitMinimumTime()
{
    // Only the rest of the minimum is waited for: were it 2000 ms with 1400 already gone, the
    // timer would get 600. If loading took longer than the minimum, there is no wait.
    const qint64 left = kMinimumMs - shown_.elapsed();
    if (left <= 0) co_return;
    // A precise timer: a coarse one may end a few percent early.
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(int(left));
    co_await qCoro(&timer, &QTimer::timeout);
}

// Takes a function instead of a finished page, so that no page is built if the splash vanishes
// during the wait.
QCoro::Task<void> SplashScreen::routeTo(QWidget* (*makePage)(SessionModel*))
{
    QPointer<SplashScreen> self(this);
    co_await waitMinimumTime();
    // The order matters: present() may be called only on a splash that still exists.
    if (!self || !present()) co_return;
    replaceScreen(this, makePage(session_));
}

QCoro::Task<void> SplashScreen::startSplash()
{
    QPointer<SplashScreen> self(this);
    startDetached(playOpeningSound());

    // With this as the context object, the timer is dropped if the splash is destroyed before the
    // fade begins.
    QTimer::singleShot(kFadeDelayMs, this, [this] {
        auto* animation = new QPropertyAnimation(fade_, "opacity", this);
        animation->setDuration(kFadeMs);
        animation->setStartValue(fade_->opacity());
        animation->setEndValue(1.0);
        animation->setEasingCurve(cubicCurve(0.42, 0, 1, 1));
        animation->start(QAbstractAnimation::DeleteWhenStopped);
        emit opacityStarted();
    });

    const bool keep = Preferences().getBool(QStringLiteral("keep_me_logged_in")).value_or(false);
    std::optional<AuthUser> user = CloudAuth::instance().currentUser();
    // Without a saved choice to stay logged in, a remembered user is signed out and treated as
    // absent.
    if (user && !keep) {
        co_await signOutQuietly();
        user.reset();
    }
    if (!self) co_return;
    if (!user) {
        co_await routeTo(&makeAuthPage);
        co_return;
    }
    co_await checkSignedInUser(*user);
}

QCoro::Task<void> SplashScreen::playOpeningSound()
{
    // The player outlives the splash if need be: the sound is never cut off.
    std::shared_ptr<AudioPlayer> player = std::make_shared<AudioPlayer>();
    player_ = player;
    QString failure;
    try {
        co_await player->setSource(QString::fromLatin1(kSound));
        co_await player->resume();
    } catch (const std::exception& e) {
        // A failing sound is only logged; start-up runs beside it and does not depend on it.
        failure = errorText(e);
    }
    if (!failure.isEmpty()) devLog(QStringLiteral("Açılış sesi hatası: ") + failure);
}

// An empty load result goes to login without a sign-out, an unconfirmed one is signed out first,
// and the remaining outcome goes on to the version check.
QCoro::Task<void> SplashScreen::checkSignedInUser(AuthUser user)
{
    QPointer<SplashScreen> self(this);
    bool failed = false;
    try {
        const LoadedProfile loaded = co_await loadProfile(user, startUpProfileLoad());
        if (loaded.outcome == LoadedProfile::Outcome::Empty) {
            if (self) co_await routeTo(&makeAuthPage);
            co_return;
        }
        if (loaded.outcome == LoadedProfile::Outcome::Unconfirmed) {
            co_await signOutQuietly();
            if (self) co_await routeTo(&makeAuthPage);
            co_return;
        }
        if (!self || !present()) co_return;
        // The session is filled before routing because the next page is constructed from it.
        session_->setProfile(loaded.profile);
        session_->setCompanyName(loaded.companyName);

        // Stamped in the background: an offline start must not wait for it.
        startDetached(versionStamp());

        const bool goOn = co_await splashVersionCheck();
        if (!goOn || !self || !present()) co_return;

        const auto& profile = session_->profile();
        // A missing profile counts like an inactive one and leads to pending approval.
        co_await routeTo(profile && profile->isActive ? &makeMainShellPage : &makePendingApprovalPage);
    } catch (const std::exception&) {
        // co_await is not allowed inside a catch block, so the failure is noted here and the login
        // page opened below.
        failed = true;
    }
    if (failed && self) co_await routeTo(&makeAuthPage);
}

// The answer tells whether start-up may go on. No update, a failed check or a closed optional
// dialog gives true; a closed required one gives false, and the caller then stays on the splash.
QCoro::Task<bool> SplashScreen::splashVersionCheck()
{
    QPointer<SplashScreen> self(this);
    try {
        const std::optional<UpdateInfo> info = co_await checkForUpdate();
        if (!info || !self || !present()) co_return true;
        const bool required = info->updateRequired;
        auto* dialog = new UpdateAvailableDialog(info->message(), info->downloadUrl, required, info->currentVersion,
                                                 info->latestVersion, this);
        updateDialog_ = dialog;
        dialog->open();
        co_await qCoro(dialog, &QDialog::finished);
        if (self && updateDialog_) updateDialog_->deleteLater();
        co_return !required;
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Version check error: ") + errorText(e));
        co_return true;
    }
}
