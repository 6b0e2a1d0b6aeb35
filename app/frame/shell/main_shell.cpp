/*
 * Builds the signed-in screen, a stack of tab pages framed by bars, and runs the session behind it
 * from start to sign-out. start() creates the controller and wires its callbacks; build() then
 * derives what is shown from the controller and the session, and runs again when either changes.
 * Logout, account deletion and the session watchdog each have a coroutine that signs out and ends
 * in returnToSignIn(), with loggingOut_ keeping them from overlapping. Much of the work finishes
 * later, so callbacks check a QPointer to the shell, disposed_ or both before they touch it.
 */
#include "main_shell.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "catalogue/documents/daily_report.h"
#include "core/async.h"
#include "core/cloud_errors.h"
#include "core/dev_log.h"
#include "core/query_cache.h"
#include "core/status_colors.h"
#include "core/translations.h"
#include "frame/notifications/notifications_dialog.h"
#include "frame/startup/stage_pages.h"
#include "frame/update/update_actions.h"
#include "frame/update/version_control.h"
#include "offline_banner.h"
#include "scanning/qt_camera_scanner.h"
#include "scanning/scan_handler.h"
#include "scanning/transaction_poster.h"
#include "session/inventory_controller.h"
#include "session/logout.h"
#include "session/profile_sync.h"
#include "session/provided_models.h"
#include "session/session_model.h"
#include "session/sign_out.h"
#include "session/user_record.h"
#include "shell_bars.h"
#include "shell_side_bar.h"
#include "widgets/app_theme.h"
#include "widgets/busy_overlay.h"
#include "widgets/message_bar.h"
#include "widgets/navigator.h"
#include "widgets/progress_spinner.h"
#include "widgets/routes.h"

MainShell::MainShell(SessionModel* session, QWidget* parent) : MainShell(session, &buildShellPage, parent) {}

// An empty factory falls back to buildShellPage, so ensurePage() can call pageFactory_ without a
// check.
MainShell::MainShell(SessionModel* session, ShellPageFactory pages, QWidget* parent)
    : QWidget(parent),
      session_(session),
      pageFactory_(pages ? std::move(pages) : ShellPageFactory(&buildShellPage))
{
    setObjectName(QStringLiteral("MainShell"));

    // The progress page (no profile yet) and the framed pages.
    root_ = new QStackedWidget;
    progressPage_ = new QWidget;
    auto* centre = new QVBoxLayout(progressPage_);
    centre->addStretch(1);
    centre->addWidget(new ProgressSpinner(AppTheme::current().scheme.primary, 36, progressPage_), 0, Qt::AlignCenter);
    centre->addStretch(1);
    root_->addWidget(progressPage_);

    auto* framed = new QWidget;
    auto* row = new QHBoxLayout(framed);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    sideBar_ = new ShellSideBar(framed);
    row->addWidget(sideBar_);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    appBar_ = new ShellAppBar(framed);
    offlineBanner_ = new OfflineBanner(framed);
    stack_ = new QStackedWidget(framed);
    bottomBar_ = new ShellBottomBar(framed);
    column->addWidget(appBar_);
    column->addWidget(offlineBanner_);
    column->addWidget(stack_, 1);
    column->addWidget(bottomBar_);
    row->addLayout(column, 1);
    // Index 1 of root_, after the progress page at 0: build() selects it by that number.
    root_->addWidget(framed);

    busy_ = new BusyOverlay(root_, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(busy_);

    connect(sideBar_, &ShellSideBar::tabSelected, this, &MainShell::selectTab);
    connect(bottomBar_, &ShellBottomBar::tabSelected, this, &MainShell::selectTab);
    connect(sideBar_, &ShellSideBar::bellClicked, this, &MainShell::openNotifications);
    connect(appBar_, &ShellAppBar::bellClicked, this, &MainShell::openNotifications);

    // start() creates the controller that build() reads, so it must come first.
    start();
    build();
}

MainShell::~MainShell() { dispose(); }

void MainShell::start()
{
    controller_ = new InventoryController(this);
    provideInventoryController(this, controller_);
    provideSessionModel(this, session_);
    wireScanning();
    controller_->startController(session_);

    // Three cases meet here. With a profile, the product stream starts, and for a signed-in user
    // also the listeners the role calls for; with no signed-in user and no profile, only the
    // product stream; with a user whose profile is not there yet, startHomeProfile() runs and
    // build() shows the progress page meanwhile.
    const bool hasProfile = session_ && session_->profile();
    if (hasProfile || !controller_->currentUser) {
        QTimer::singleShot(kProductStreamDelayMs, this, [this] {
            if (!disposed_) controller_->startProductStream(session_);
        });
        if (hasProfile && controller_->currentUser) {
            controller_->startNotificationListener(controller_->currentUser->uid);
            if (roles::isShellSuperAdmin(session_->profile()->role)) controller_->startRegistrationListener();
            if (roles::isExactAdmin(session_->profile()->role))
                DailyReportScheduler::of(controller_)->restartDailyReport(session_->profile()->companyId);
        }
    } else {
        startHomeProfile();
    }

    // The callbacks below that use the shell hold this guarded pointer instead of a bare this, so
    // a call that comes after the shell is gone does nothing.
    QPointer<MainShell> self(this);
    controller_->startConnectivitySync([self] {
        if (self && !self->disposed_) self->build();
    });
    startSessionWatch();
    controller_->onMessage = [self](const QString& text, std::optional<QColor> color, int durationMs) {
        if (self) self->showMessageOnShell(text, color, durationMs);
    };
    controller_->onSessionEnded = [self] {
        if (self) self->endSessionFromWatchdog();
    };
    controller_->onAccountDeleted = [self] {
        if (self && !self->disposed_ && !self->loggingOut_) {
            // Set before the task starts, so that a logout or the watchdog's ending does not begin
            // a second sign-out meanwhile.
            self->loggingOut_ = true;
            startDetached(self->runAccountDeletionEnd());
        }
    };
    controller_->onOpenNotifications = [](QWidget* parent, const QString& accountId, int unreadCount) {
        NotificationsDialog::openFor(parent, accountId, unreadCount);
    };
    startVersionWatch();
    connect(controller_, &InventoryController::changed, this, &MainShell::scheduleRebuild);
    versionStamp();
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &MainShell::handleAppLifecycleChange);
    if (session_) connect(session_, &SessionModel::changed, this, &MainShell::build);
}

// The parts of the session that the scanning subsystem supplies: the replay
// of queued scans and the camera scanner, whose detections are scans.
void MainShell::wireScanning()
{
    controller_->replayQueuedScan = [](QueuedTransaction entry) { return syncQueuedTransaction(std::move(entry)); };
    QPointer<MainShell> self(this);
    controller_->cameraHelper.create = [self](bool qrSupport) {
        std::shared_ptr<CameraScanner> scanner = createScannerController(qrSupport);
        scanner->onDetect = [self](const QString& code) {
            if (self && !self->disposed_) onBarcodeScanned(self->controller_, code, self, true);
        };
        return scanner;
    };
}

void MainShell::dispose()
{
    if (disposed_) return;
    // Set first: from here build(), scheduleRebuild() and the callbacks that check the flag return
    // at once, whatever the teardown below sets off. The check above lets the destructor run this
    // again harmlessly after an earlier call.
    disposed_ = true;
    disconnect(controller_, &InventoryController::changed, this, nullptr);
    controller_->disposeController();
    disconnect(qApp, &QGuiApplication::applicationStateChanged, this, nullptr);
    if (session_) disconnect(session_, nullptr, this, nullptr);
}

// Any number of notifications within one pass of the event loop give one
// rebuild.
void MainShell::scheduleRebuild()
{
    if (disposed_ || rebuildScheduled_) return;
    rebuildScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before build(), so a change raised during the build schedules another pass
        // instead of being lost.
        rebuildScheduled_ = false;
        build();
    });
}

void MainShell::build()
{
    if (disposed_) return;
    if (!session_ || !session_->profile()) {
        busy_->setBusy(false);
        root_->setCurrentWidget(progressPage_);
        return;
    }
    const QString role = session_->profile()->role;
    setTabSet(shellTabsForRole(role));

    int selected = controller_->selectedTabIndex;
    // A role with fewer tabs can leave the index out of range: 4 with three tabs falls back to 0.
    // The check needs tabs_ to be this role's set, so setTabSet() comes before it.
    if (selected < 0 || selected >= tabs_.size()) {
        controller_->selectedTabIndex = 0; // no notification: this is the rebuild
        selected = 0;
    }
    visitedTabs_.insert(selected);

    const bool wide = isWideLayout();
    // A wide layout makes a page when its tab is first selected, a narrow one makes them all at
    // once. Pages stay once made, so going from narrow to wide drops none.
    if (wide) {
        ensurePage(selected);
    } else {
        for (int i = 0; i < tabs_.size(); ++i) ensurePage(i);
    }
    stack_->setCurrentIndex(selected);

    sideBar_->setVisible(wide);
    appBar_->setVisible(!wide);
    bottomBar_->setVisible(!wide);

    const RoleBadge badge = roleBadgeFor(role);
    sideBar_->setSelectedIndex(selected);
    sideBar_->setCompanyName(session_->companyName());
    sideBar_->setRoleBadge(badge);
    sideBar_->setUnreadCount(controller_->unreadNotificationCount);
    appBar_->setTitle(session_->companyName());
    appBar_->setUnreadCount(controller_->unreadNotificationCount);
    bottomBar_->setSelectedIndex(selected);
    offlineBanner_->setOffline(!controller_->isOnline());

    root_->setCurrentIndex(1);
    busy_->setBusy(controller_->busy, controller_->busyText);
}

void MainShell::setTabSet(const QList<ShellTab>& tabs)
{
    // The same tabs keep their pages and whatever state these hold; a different set rebuilds the
    // stack.
    if (tabs == tabs_) return;
    // Another role: the pages of the old tab set go.
    for (QWidget* slot : std::as_const(slots_)) {
        stack_->removeWidget(slot);
        // Deleted later, as the rebuild may have been set off from within one of these pages. The
        // page in the slot is its child and goes with it.
        slot->deleteLater();
    }
    slots_.clear();
    pages_.clear();
    visitedTabs_.clear();
    tabs_ = tabs;
    // tabs_, slots_, pages_ and the entries of stack_ share one index. The slots are empty holders
    // at first and ensurePage() fills them, so the stack's order is fixed before a page exists.
    for (int i = 0; i < tabs_.size(); ++i) {
        auto* slot = new QWidget;
        auto* layout = new QVBoxLayout(slot);
        layout->setContentsMargins(0, 0, 0, 0);
        stack_->addWidget(slot);
        slots_ << slot;
        pages_ << QPointer<QWidget>();
    }
    sideBar_->setTabs(tabs_);
    bottomBar_->setTabs(tabs_);
}

void MainShell::ensurePage(int index)
{
    // pages_ holds QPointers, so a page that was deleted reads as null and is made anew when next
    // asked for.
    if (index < 0 || index >= tabs_.size() || pages_[index]) return;
    QPointer<MainShell> self(this);
    ShellPageContext context;
    context.controller = controller_;
    context.session = session_;
    context.logout = [self] {
        if (self) self->logout();
    };
    context.changeLanguage = [self](const QString& code) {
        if (self) self->changeLanguage(code);
    };
    context.applyQrSupport = [self](bool on) {
        if (self) startDetached(self->applyQrSupportSetting(on));
    };
    QWidget* page = pageFactory_(tabs_[index], context);
    // An empty widget takes the place when the factory gives null; otherwise later builds would
    // call the factory for this tab again.
    if (!page) page = new QWidget;
    slots_[index]->layout()->addWidget(page);
    pages_[index] = page;
}

int MainShell::selectedIndex() const { return stack_->currentIndex(); }

QWidget* MainShell::pageAt(int index) const
{
    return index >= 0 && index < pages_.size() ? pages_[index].data() : nullptr;
}

QWidget* MainShell::currentPage() const { return pageAt(selectedIndex()); }

bool MainShell::showsProgressOnly() const { return root_->currentWidget() == progressPage_; }

void MainShell::selectTab(int index)
{
    if (disposed_ || index == controller_->selectedTabIndex) return;
    const QString role = session_ && session_->profile() ? session_->profile()->role : QString();
    // The camera keeps running when the target is the tab processTabIndexForRole() names; a switch
    // to another tab stops it first, while the old index is still set.
    if (controller_->scannerActive && index != processTabIndexForRole(role)) controller_->stopCameraScanner();
    controller_->selectedTabIndex = index;
    controller_->notify();
    build();
}

void MainShell::resizeEvent(QResizeEvent* event)
{
    // The first resize event has an old width of -1 and always builds; later ones build only when
    // the layout changes between wide and narrow, so dragging an edge does not rebuild at each
    // step.
    const bool wasWide = event->oldSize().width() >= kWideMinWidth;
    QWidget::resizeEvent(event);
    if (wasWide != isWideLayout() || event->oldSize().width() < 0) build();
}

void MainShell::changeLanguage(const QString& code)
{
    // With this as context the continuation is not run if the shell is destroyed before the
    // language is set. build() does not renew the bars' own texts, hence the retranslate() calls.
    QCoro::connect(setLanguage(code), this, [this] {
        if (disposed_) return;
        sideBar_->retranslate();
        bottomBar_->retranslate();
        offlineBanner_->retranslate();
        build();
        controller_->notify(); // the pages show the new language too
    });
}

void MainShell::showMessageOnShell(const QString& text, std::optional<QColor> color, int durationMs)
{
    ::showMessage(this, text, color, durationMs);
}

void MainShell::openNotifications() { controller_->openNotifications(this); }

// ---- the session's own steps ------------------------------------------------

void MainShell::logout()
{
    if (disposed_ || loggingOut_) return;
    loggingOut_ = true;
    startDetached(runLogout());
}

QCoro::Task<void> MainShell::runLogout()
{
    QPointer<MainShell> self(this);
    // The shell may be destroyed during this wait, so self is checked before a member is used
    // again.
    co_await signOutAndCleanup(controller_, session_);
    if (self) returnToSignIn();
}

QCoro::Task<void> MainShell::runAccountDeletionEnd()
{
    QPointer<MainShell> self(this);
    co_await signOutAndCleanup(controller_, session_, LogoutWrites::None);
    if (self) returnToSignIn();
}

void MainShell::startHomeProfile() { startDetached(::startHomeProfile(controller_, session_)); }

void MainShell::startSessionWatch()
{
    if (!controller_->currentUser) return;
    QPointer<InventoryController> controller(controller_);
    startDetached(
        controller_->sessionWatchdog->start(controller_->currentUser->uid, [controller](SessionEvent, const QString&) {
            // onSessionEnded is read when an event comes, not captured beforehand: start() sets it
            // only after calling startSessionWatch().
            if (controller && controller->onSessionEnded) controller->onSessionEnded();
        }));
}

void MainShell::endSessionFromWatchdog() { startDetached(runSessionEnd()); }

QCoro::Task<void> MainShell::runSessionEnd()
{
    QPointer<MainShell> self(this);
    // Stopped before the checks, so the watchdog ends even when a logout is already under way and
    // the rest is skipped.
    controller_->sessionWatchdog->stop();
    if (!isScreenPresent(this) || loggingOut_) co_return;
    loggingOut_ = true;
    // On the window, not the shell: the bar stays over the sign-in screen.
    if (QWidget* frame = window())
        MessageBarHost::of(frame, true)
            ->show({translate(QStringLiteral("session_overridden_msg")), StatusColors::warning(),
                    kSessionEndedMessageMs, false},
                   false);
    // The listeners end with the sign-in: their errors must not cover the bar.
    controller_->onMessage = {};
    controller_->stopSessionListeners();
    // Queued scans stay for the next sign-in of this account; a running
    // replay pass stops now, or its entries would fail without an account.
    controller_->offlineQueue->closeStream();
    clearQueryCache();
    // The first wait of this coroutine: the bar is up and the listeners have been told to stop
    // before the sign-out begins.
    co_await signOutQuietly();
    if (self) returnToSignIn();
}

void MainShell::returnToSignIn()
{
    if (!isScreenPresent(this)) return;
    Navigator* navigator = Navigator::of(this);
    if (!navigator) return;
    // The session's end bar stays over the sign-in card the navigator brings in.
    MessageBarHost* host = MessageBarHost::of(window());
    // Held by a QPointer, as the bar can be deleted while the connections below still matter. Only
    // the bar showing now is carried over; with none, the function ends after the push.
    QPointer<MessageBar> bar = host ? host->current() : nullptr;
    // The push replaces the pages, this shell among them, so the lines after it use locals and no
    // members.
    navigator->pushAndRemoveAll(std::make_unique<FadeRoute>(makeAuthPage(session_)));
    if (!bar) return;
    bar->raise();
    // The incoming page can cover the bar at several moments, so it is raised at once, when the
    // top page changes, when the transition ends and once more on the next pass of the event loop.
    // With bar as the context, the connections end with it.
    connect(navigator, &Navigator::topPageChanged, bar, [bar] { bar->raise(); });
    connect(navigator, &Navigator::transitionFinished, bar, [bar] { bar->raise(); });
    QTimer::singleShot(0, bar, [bar] { bar->raise(); });
}

void MainShell::startVersionWatch()
{
    QPointer<MainShell> self(this);
    ::startVersionWatch(controller_->versionWatch, [self](const UpdateInfo& info) {
        if (self) openNewVersionPage(self, info);
    });
}

void MainShell::versionStamp() { startDetached(::versionStamp()); }

QCoro::Task<void> MainShell::applyQrSupportSetting(bool on)
{
    if (disposed_) co_return;
    QPointer<MainShell> self(this);
    controller_->qrSupport = on;
    controller_->saveScanSettings();
    // Read before the scanner is replaced: only a camera that was running is started again below.
    const bool wasActive = controller_->scannerActive;
    controller_->scannerController = controller_->cameraHelper.recreateScannerController(on);
    controller_->notify();
    // This shared copy keeps the scanner alive through the await, even if the controller takes
    // another one meanwhile.
    const std::shared_ptr<CameraScanner> scanner = controller_->scannerController;
    if (!wasActive || !scanner) co_return;
    try {
        co_await scanner->start();
        if (self && !self->disposed_) self->controller_->scannerActive = true;
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Kamera başlatma hatası: ") + errorText(e));
    }
}

void MainShell::resetTorch()
{
    if (disposed_ || !controller_->torchOn) return;
    if (controller_->scannerController) {
        try {
            controller_->scannerController->toggleTorch();
        } catch (const std::exception&) {
            // The flag goes off whatever the camera says.
        }
    }
    controller_->torchOn = false;
    controller_->notify();
}

void MainShell::handleAppLifecycleChange(Qt::ApplicationState state)
{
    if (disposed_ || !controller_->scannerController || !controller_->scannerActive) return;
    if (state == Qt::ApplicationActive) {
        QPointer<MainShell> self(this);
        QTimer::singleShot(kCameraResumeDelayMs, this, [self] {
            // Checked again after the delay: the scanner may have been stopped, or the shell
            // disposed of, in the meantime.
            if (self && !self->disposed_ && self->controller_->scannerActive) startDetached(self->resumeCamera());
        });
        return;
    }
    try {
        // Reached for each state other than Active. scannerActive is not cleared here, which is
        // how a later return to Active knows that the camera should resume.
        controller_->scannerController->stop();
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Kamera durdurma hatası: ") + errorText(e));
    }
}

QCoro::Task<void> MainShell::resumeCamera()
{
    QPointer<MainShell> self(this);
    const bool restarted = co_await controller_->cameraHelper.restartCamera();
    if (!self || self->disposed_) co_return;
    if (!restarted)
        self->controller_->showMessage(translate(QStringLiteral("err_unknown")), StatusColors::error(),
                                       kCameraRestartFailedMessageMs);
    // Done whether or not the restart worked, so a torch flag from before the pause is not left
    // on.
    self->resetTorch();
}
