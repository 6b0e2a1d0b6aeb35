#pragma once
// The working state of one signed-in session: the running process, the
// scan settings, the live product index, the scan guards, the counters the
// shell shows, the filters of the catalogue and history screens, the busy
// state of long operations, and the listeners and services it owns.
//
// The main shell creates one, starts it, hands it to every tab page and
// disposes of it when the session's shell closes. Screens listen to
// changed() and rebuild. Plain state is public, as screens read and set it
// directly; whoever changes it calls notify(). Everything runs on the UI
// thread.

#include <QColor>
#include <QDate>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "camera_scanner.h"
#include "core/cloud_auth.h"
#include "core/cloud_database.h"
#include "core/connectivity.h"
#include "core/resubscribing_listener.h"
#include "core/text_field_model.h"
#include "notification_listeners.h"
#include "offline_queue.h"
#include "product_index.h"
#include "scan_settings.h"
#include "session_watchdog.h"

class QTimer;
class QWidget;
class SessionModel;

class InventoryController : public QObject {
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;
    // text, colour (none: the bar's default), duration in milliseconds
    using MessageCallback = std::function<void(const QString& text, std::optional<QColor> color, int durationMs)>;

    static constexpr int kDefaultMessageMs = 2000;

    explicit InventoryController(QObject* parent = nullptr);
    ~InventoryController() override;

    // ---- lifecycle ---------------------------------------------------------
    // Called once by the shell right after creation. With the session's
    // model, the offline queue follows its profile: once the profile is
    // known the queue is counted and its pending count followed.
    void startController(SessionModel* session = nullptr);
    // The logout's part: the product, version and notification listeners
    // and the product retry stop, and the product index is emptied. The
    // watchdog and the profile listener run on until disposal.
    void stopSessionListeners();
    // Stops every listener and timer, releases what the controller owns and
    // drops the listeners of changed(); idempotent. Also run on destruction.
    void disposeController();
    bool isDisposed() const { return disposed; }

    // Tells the screens of a change; nothing once disposed.
    void notify();
    // Through onMessage; dropped when the shell has not set it.
    void showMessage(const QString& text, std::optional<QColor> color = std::nullopt,
                     int durationMs = kDefaultMessageMs) const;

    // The scan settings from the device's preferences, copied in; notifies.
    void applyScanSettings();
    // The seven values held now, and their writing to the preferences.
    ScanSettings scanSettings() const;
    bool saveScanSettings();
    // Stops a running camera scanner: typing or another tab takes its place.
    void stopCameraScanner();

    // ---- product index -----------------------------------------------------
    // Listens to the company's products (nothing without a profile); every
    // earlier listener and pending retry is dropped, and the index is built
    // again from the next first snapshot.
    void startProductStream(SessionModel* session);
    // A large first snapshot is made into the index off the UI thread (the
    // products are loaded once it is in); changes that come meanwhile follow
    // it in order.
    void applyProductSnapshot(const QuerySnapshot& snapshot);
    static constexpr int kBuildOffThreadFrom = 2000;
    void onProductStreamError(const CloudException& error);
    void upsertProduct(const ProductRecord& product);
    void removeProduct(const QString& id);

    ProductRef findProductByBarcode(const QString& code) const { return productIndex_.findByBarcode(code); }
    ProductRef findProductById(const QString& id) const { return productIndex_.findById(id); }
    QList<ProductRef> productList() const { return productIndex_.products(); }
    const ProductIndex& productIndex() const { return productIndex_; }
    bool productsLoaded() const { return productsLoaded_; }
    int productStreamErrors() const { return productStream_.errors(); }
    // The delay in milliseconds after which the product listener is opened
    // again; -1 when no retry is pending.
    int productRetryDelayMs() const { return productStream_.retryDelayMs(); }

    // ---- connectivity ------------------------------------------------------
    // Follows the connection; refresh runs first on every change (the shell
    // rebuilds its offline strip).
    void startConnectivitySync(std::function<void()> refresh);
    void onInitialConnectivity(bool online);
    void onConnectivityChanged(bool online, bool wasOffline);
    bool isOnline() const { return connectivityWatcher.online(); }

    // ---- offline queue -------------------------------------------------------
    // A pass over the scans queued on this device (nothing when none are
    // pending), then the user is told how it went. Never throws; a pass
    // asked for while one runs makes that pass read the queue once more.
    QCoro::Task<SyncResult> syncOfflineQueue();
    // Whether the start-up pass has been decided (both the queue's count
    // and the first connectivity answer are in).
    bool startupSyncDecided() const { return startupSyncDecided_; }
    bool queueCounted() const { return queueCounted_; }
    std::optional<bool> firstConnectivityAnswer() const { return firstOnline_; }

    // ---- notifications -------------------------------------------------------
    // The signed-in account's unread notifications (at most 100): their
    // count drives the bell (unreadNotificationCount), and a growing count
    // is announced through onMessage.
    void startNotificationListener(const QString& accountId);
    // New registrations from now on (platform owner only), each announced.
    void startRegistrationListener();
    // The bell: the notifications of the signed-in account, over parent
    // (through onOpenNotifications; nothing without an account).
    void openNotifications(QWidget* parent);

    // ---- state (names as the screens use them) ------------------------------
    bool disposed = false;
    std::optional<AuthUser> currentUser;
    int selectedTabIndex = 0;
    bool showStartForm = true;
    QString activeWarehouse = QStringLiteral("MERKEZ");
    QString processTypeLabel;
    QString activeDocument;
    QString processType = QStringLiteral("type_count");
    bool soundOn = true;
    bool vibrationOn = true;
    bool blockDuplicates = true;
    bool qrSupport = false;
    int debounceMs = 800;
    bool dailyReportOn = false;
    QString dailyReportTime = QStringLiteral("19:00");
    QString inventorySearchText;
    QString documentSearchText;
    std::optional<QDate> documentDateFilter;
    int documentPageLimit = 100;
    bool busy = false;
    QString busyText = QStringLiteral("...");
    bool scannerActive = false;
    bool torchOn = false;
    std::shared_ptr<CameraScanner> scannerController; // the one cameraHelper keeps, once made
    Clock::time_point lastScanAt = Clock::now();
    QSet<QString> inFlightScanKeys;
    int documentTotal = 0;
    int unreadNotificationCount = 0;
    int pendingOfflineCount = 0;
    QPointer<QTimer> dailyReportTimer;
    std::optional<bool> isTransferDocument;

    // Start form and barcode field; owned here so their text outlives the
    // process screen's widgets.
    TextFieldModel* const warehouseInput;
    TextFieldModel* const documentNoInput;
    TextFieldModel* const targetWarehouseInput;
    TextFieldModel* const scanInput;
    FocusNode* const scanFocus;

    ConnectivityWatcher connectivityWatcher;
    ScannerCameraHelper cameraHelper;
    OfflineTransactionQueue* const offlineQueue;
    QMetaObject::Connection pendingCountSubscription;

    // Live listeners held for the session; disposal removes each.
    SessionWatchdog* const sessionWatchdog;
    ResubscribingListener profileSync;  // the signed-in account's users document
    ResubscribingListener versionWatch; // the version record, opened again after an error
    // The notification listeners; stopping one cancels its subscription.
    UnreadNotificationsListener* const notificationsSubscription;
    RegistrationListener* const registrationsSubscription;

    // Set by the shell.
    MessageCallback onMessage;
    std::function<void()> onSessionEnded;
    // The company was deleted from this device: the session ends here.
    std::function<void()> onAccountDeleted;
    // Restarts the daily report of an administrator's company (set by the
    // daily report).
    std::function<void(const QString& companyId)> onRestartDailyReport;
    std::function<void(QWidget* parent, const QString& accountId, int unreadCount)> onOpenNotifications;
    // The replay of one queued scan (the scanning subsystem's); without it
    // nothing is replayed.
    ReplayAction replayQueuedScan;

    // The monotonic clock of the throttles (tests move it).
    std::function<Clock::time_point()> monotonicNow = [] { return Clock::now(); };

signals:
    void changed();

private:
    void onScanFieldFocused();
    ListenerRegistration openProductListener();
    void followQueueOwner();
    QCoro::Task<void> countQueue();
    void decideStartupSync();

    void applyProductChanges(const QList<DocumentChange>& changes);
    void finishProductLoad(quint64 load, std::shared_ptr<ProductIndex> built, const QStringList& unreadable);

    ProductIndex productIndex_;
    ResubscribingListener productStream_;
    bool productsLoaded_ = false;
    quint64 productLoad_ = 0; // one per listener opened: a build for an older one is dropped
    bool productsBuilding_ = false;
    QList<QList<DocumentChange>> productChangesWaiting_;
    std::optional<Clock::time_point> lastProductErrorShownAt_;
    QPointer<SessionModel> productSession_;
    std::function<void()> connectivityRefresh_;
    QPointer<SessionModel> session_;
    bool queueFollowed_ = false;
    bool queueCounted_ = false;
    std::optional<bool> firstOnline_;
    bool startupSyncDecided_ = false;
};
