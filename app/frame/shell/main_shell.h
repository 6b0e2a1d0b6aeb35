#pragma once
// The page a signed-in, active user works in. It creates the session's one
// InventoryController, starts it and the session's live listeners, shows
// the tabs of the user's role and frames them: a side rail on windows of at
// least 600 logical pixels, an app bar with a bottom bar on narrower ones,
// the offline strip above the pages and the busy layer over everything.
//
// Wide, a tab's page is built when the tab is first shown; narrow, every
// page of the role is built at once. Pages once built are kept when the
// window crosses the line, so their start actions never run twice.

#include <QColor>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QVariantMap>
#include <QWidget>
#include <optional>

#include "shell_tabs.h"

class BusyOverlay;
class InventoryController;
class OfflineBanner;
class ProgressSpinner;
class QStackedWidget;
class SessionModel;
class ShellAppBar;
class ShellBottomBar;
class ShellSideBar;

class MainShell : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWideMinWidth = 600;
    static constexpr int kProductStreamDelayMs = 100;
    static constexpr int kSessionEndedMessageMs = 5000;
    static constexpr int kCameraResumeDelayMs = 500;
    static constexpr int kCameraRestartFailedMessageMs = 2000;

    explicit MainShell(SessionModel* session, QWidget* parent = nullptr);
    // Tests and tools choose the pages.
    MainShell(SessionModel* session, ShellPageFactory pages, QWidget* parent = nullptr);
    ~MainShell() override;

    InventoryController* controller() const { return controller_; }
    SessionModel* session() const { return session_; }

    bool isWideLayout() const { return width() >= kWideMinWidth; }
    QList<ShellTab> tabs() const { return tabs_; }
    int selectedIndex() const;
    // The page of a tab, or null while it has not been built.
    QWidget* pageAt(int index) const;
    QWidget* currentPage() const;
    bool showsProgressOnly() const;

    // Switches tabs (the rail and the bottom bar call it); a running camera
    // scanner stops when another tab than the process tab is chosen.
    void selectTab(int index);
    // Brings every part up to date with the session and the controller.
    void build();
    // The language callback of the settings pages: switch, then rebuild.
    void changeLanguage(const QString& code);
    // The logout callback of the settings pages: the session is ended and
    // cleaned up, then the sign-in screen replaces every page.
    void logout();
    // The bell.
    void openNotifications();

    // The settings screen's QR-code switch: the setting is stored and the
    // camera scanner made again with its formats; a scanner that was
    // running is started again.
    QCoro::Task<void> applyQrSupportSetting(bool on);
    // Turns a torch that is on off.
    void resetTorch();
    // Qt::ApplicationActive resumes (a running scanner is restarted after
    // 500 ms, err_unknown when that fails, then the torch is reset); every
    // other state pauses (a running scanner is stopped).
    void handleAppLifecycleChange(Qt::ApplicationState state);

    ShellSideBar* sideBar() const { return sideBar_; }
    ShellAppBar* appBar() const { return appBar_; }
    ShellBottomBar* bottomBar() const { return bottomBar_; }
    OfflineBanner* offlineBanner() const { return offlineBanner_; }
    BusyOverlay* busyOverlay() const { return busy_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void start();
    void dispose();
    void scheduleRebuild();
    void setTabSet(const QList<ShellTab>& tabs);
    void ensurePage(int index);
    void showMessageOnShell(const QString& text, std::optional<QColor> color, int durationMs);

    // Steps that other parts of the session take over as they arrive.
    void startHomeProfile();
    void startSessionWatch();
    void endSessionFromWatchdog();
    QCoro::Task<void> runSessionEnd();
    QCoro::Task<void> runLogout();
    QCoro::Task<void> runAccountDeletionEnd();
    void returnToSignIn();
    void startVersionWatch();
    void versionStamp();
    void wireScanning();
    QCoro::Task<void> resumeCamera();

    SessionModel* session_;
    ShellPageFactory pageFactory_;
    InventoryController* controller_ = nullptr;
    bool rebuildScheduled_ = false;
    QSet<int> visitedTabs_{0};
    QList<ShellTab> tabs_;
    QList<QWidget*> slots_; // one holder per tab in the stack
    QList<QPointer<QWidget>> pages_;
    bool disposed_ = false;
    bool loggingOut_ = false; // a logout or a session end runs: one of them, once

    QStackedWidget* root_ = nullptr; // progress page | framed pages
    QWidget* progressPage_ = nullptr;
    BusyOverlay* busy_ = nullptr;
    ShellSideBar* sideBar_ = nullptr;
    ShellAppBar* appBar_ = nullptr;
    ShellBottomBar* bottomBar_ = nullptr;
    OfflineBanner* offlineBanner_ = nullptr;
    QStackedWidget* stack_ = nullptr;
};
