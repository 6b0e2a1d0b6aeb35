/*
 * Keeps the state of a running session and feeds it from several listeners. Product snapshots
 * become an index in memory, built on a pool thread when large and taken over only if its load
 * number is still the current one. The queue's count and the connection's answers decide when
 * scans stored offline are replayed. Changes are announced through notify, texts through the
 * onMessage hook. startController comes first, and disposeController ends everything by setting
 * disposed, which late callbacks and resumed coroutines check before they touch state.
 */
#include "inventory_controller.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentMap>
#include <utility>

#include "collections.h"
#include "core/cloud_errors.h"
#include "core/dev_log.h"
#include "core/preferences.h"
#include "core/status_colors.h"
#include "core/translations.h"
#include "session_model.h"

namespace {

// Limits only the message: the stream is reopened after each error, however often errors come.
constexpr auto kProductErrorMessageEvery = std::chrono::seconds(30);
constexpr int kProductErrorMessageMs = 4000;
constexpr int kOfflineMessageMs = 3000;
constexpr int kOnlineMessageMs = 2000;
constexpr int kQueueFailedMessageMs = 6000;
constexpr int kSyncDoneMessageMs = 3000;

} // namespace

InventoryController::InventoryController(QObject* parent)
    : QObject(parent),
      warehouseInput(new TextFieldModel(QStringLiteral("MERKEZ"), this)),
      documentNoInput(new TextFieldModel(QString(), this)),
      targetWarehouseInput(new TextFieldModel(QString(), this)),
      scanInput(new TextFieldModel(QString(), this)),
      scanFocus(new FocusNode(this)),
      offlineQueue(new OfflineTransactionQueue(this)),
      sessionWatchdog(new SessionWatchdog(DeviceSessionPlace{}, this)),
      notificationsSubscription(new UnreadNotificationsListener(this)),
      registrationsSubscription(new RegistrationListener(this))
{
    // onMessage is looked up at each call, so it may be set after construction.
    const auto message = [this](const QString& text, const QColor& color, int durationMs) {
        showMessage(text, color, durationMs);
    };
    notificationsSubscription->setOnMessage(message);
    registrationsSubscription->setOnMessage(message);
    connect(notificationsSubscription, &UnreadNotificationsListener::unreadCountUpdated, this, [this](int count) {
        unreadNotificationCount = count;
        notify();
    });
}

InventoryController::~InventoryController()
{
    // Returns at once when the owner has already disposed of the controller.
    disposeController();
    // A catalogue of 100,000 products takes hundreds of milliseconds to free:
    // let it go off the UI thread, as a replaced index is.
    if (!productIndex_.isEmpty()) {
        auto old = std::make_shared<ProductIndex>();
        // The swap leaves the member empty, so its own destruction costs little; the task then
        // holds the only reference and frees the products on its thread.
        std::swap(*old, productIndex_);
        QThreadPool::globalInstance()->start([old = std::move(old)]() mutable { old.reset(); });
    }
}

void InventoryController::startController(SessionModel* session)
{
    currentUser = CloudAuth::instance().currentUser();
    processTypeLabel = QStringLiteral("type_count");
    processType = QStringLiteral("type_count");
    connect(scanFocus, &FocusNode::focusGained, this, &InventoryController::onScanFieldFocused);
    applyScanSettings();
    // Without a session no owner is given to the queue here, so no count is started and the
    // start-up sync stays undecided.
    if (session) {
        session_ = session;
        connect(session, &SessionModel::changed, this, &InventoryController::followQueueOwner);
        // Called once by hand, because the profile may already be loaded and no further change
        // would announce it.
        followQueueOwner();
    }
}

// The queue counts and replays the entries of the signed-in user only, so
// nothing is counted before the profile is known.
void InventoryController::followQueueOwner()
{
    if (disposed || !session_) return;
    std::optional<QueueOwner> owner;
    if (const std::optional<UserRecord>& profile = session_->profile())
        owner = QueueOwner{recordingEmail(currentUser, profile), profile->companyId};
    // The session's signal can come with the owner unchanged; without this check each one would
    // count the queue again.
    if (owner == offlineQueue->owner()) return;
    // Also set when empty, so that a profile that goes away takes its owner from the queue.
    offlineQueue->setOwner(owner);
    if (owner) countQueue();
}

QCoro::Task<void> InventoryController::countQueue()
{
    // The controller may be destroyed while the count is awaited, so after the co_await members
    // are reached through this pointer, which is then null.
    QPointer<InventoryController> self(this);
    try {
        co_await offlineQueue->refreshQueueCounts();
    } catch (const std::exception& e) {
        // A failed count does not end the method: it goes on with the count the queue holds, and
        // the start-up sync can still be decided.
        devLog(QStringLiteral("Offline queue process error: ") + errorText(e));
    }
    if (!self || self->disposed) co_return;
    // This method runs again for each new owner; a second connection would notify twice for every
    // change of the count.
    if (!self->queueFollowed_) {
        self->queueFollowed_ = true;
        self->pendingCountSubscription =
            connect(self->offlineQueue, &OfflineTransactionQueue::pendingCountChanged, self, [self](int count) {
                if (!self) return;
                self->pendingOfflineCount = count;
                self->notify();
            });
    }
    // Read directly as well, since changes made before the connection existed were not delivered.
    self->pendingOfflineCount = self->offlineQueue->pendingCount();
    self->notify();
    self->queueCounted_ = true;
    self->decideStartupSync();
}

// The start-up pass needs both the queue's count and the connection's first
// answer, whichever comes last; it is decided once.
void InventoryController::decideStartupSync()
{
    if (startupSyncDecided_ || !queueCounted_ || !firstOnline_) return;
    startupSyncDecided_ = true;
    const int pending = offlineQueue->pendingCount();
    // Starting offline or with an empty queue settles the matter too. With 4 entries waiting and
    // no connection nothing is sent now; onConnectivityChanged starts the pass when the connection
    // returns.
    if (!*firstOnline_ || pending <= 0) return;
    devLog(QStringLiteral("[OfflineSync] Başlangıç: %1 bekleyen işlem, sync başlıyor...").arg(pending));
    syncOfflineQueue();
}

void InventoryController::onScanFieldFocused()
{
    // Putting the cursor in the scan field turns a running camera off, so typed and camera input
    // do not run together.
    if (!scannerActive) return;
    stopCameraScanner();
    notify();
}

void InventoryController::stopCameraScanner()
{
    if (scannerController) scannerController->stop();
    scannerActive = false;
    torchOn = false;
}

void InventoryController::applyScanSettings()
{
    const ScanSettings s = loadScanSettings(Preferences());
    soundOn = s.soundOn;
    vibrationOn = s.vibrationOn;
    blockDuplicates = s.blockDuplicates;
    qrSupport = s.qrSupport;
    debounceMs = s.debounceMs;
    dailyReportOn = s.dailyReportOn;
    dailyReportTime = s.dailyReportTime;
    notify();
}

ScanSettings InventoryController::scanSettings() const
{
    // The values are matched to the fields by position, so this order must follow the declaration
    // of ScanSettings; two swapped booleans would compile without a word.
    return ScanSettings{soundOn, vibrationOn, blockDuplicates, qrSupport, debounceMs, dailyReportOn, dailyReportTime};
}

bool InventoryController::saveScanSettings()
{
    Preferences prefs;
    // The leading :: picks the free function; the bare name would find this method, which takes no
    // arguments.
    return ::saveScanSettings(scanSettings(), prefs);
}

void InventoryController::disposeController()
{
    if (disposed) return;
    // Set before anything is stopped, so that a notify caused by the steps below emits nothing.
    disposed = true;
    if (dailyReportTimer) dailyReportTimer->stop();
    // The pointer may be null, which delete accepts.
    delete dailyReportTimer.data();
    productStream_.stop();
    versionWatch.stop();
    disconnect(pendingCountSubscription);
    connectivityWatcher.stop();
    // Lets go of the callback along with whatever it captured.
    connectivityRefresh_ = {};
    sessionWatchdog->stop();
    profileSync.stop();
    registrationsSubscription->stop();
    notificationsSubscription->stop();
    offlineQueue->closeStream();
    scannerController.reset();
    cameraHelper.disposeScannerController();
    if (session_) disconnect(session_, nullptr, this, nullptr);
    disconnect(scanFocus, nullptr, this, nullptr);
    // Listeners of the notifier go last: nothing is told after this.
    disconnect(this, &InventoryController::changed, nullptr, nullptr);
}

// Unlike disposal this leaves the controller usable: disposed stays false, and startProductStream
// can fill the index again for the next profile.
void InventoryController::stopSessionListeners()
{
    productStream_.stop();
    versionWatch.stop();
    notificationsSubscription->stop();
    registrationsSubscription->stop();
    productIndex_.clear();
    productsLoaded_ = false;
    // Makes a build still running on the pool out of date. Otherwise it would finish later and put
    // the old products back into the index just cleared.
    ++productLoad_;
    productsBuilding_ = false;
    productChangesWaiting_.clear();
}

void InventoryController::notify()
{
    if (!disposed) emit changed();
}

void InventoryController::showMessage(const QString& text, std::optional<QColor> color, int durationMs) const
{
    if (onMessage) onMessage(text, color, durationMs);
}

// ---- product index --------------------------------------------------------

void InventoryController::startProductStream(SessionModel* session)
{
    if (disposed || !session || !session->profile()) return;
    // Kept for the retries: each reopening reads the profile from it anew, so the query uses the
    // company id of that moment.
    productSession_ = session;
    productStream_.start([this] { return openProductListener(); });
}

// Run again for every retry: each listener builds the index anew from its
// first snapshot.
ListenerRegistration InventoryController::openProductListener()
{
    // The profile can have gone between two attempts; an empty registration then stands for no
    // listener.
    if (disposed || !productSession_ || !productSession_->profile()) return {};
    productsLoaded_ = false;
    // If load 4 is still being built when the stream reopens, the number becomes 5 and the late
    // result, which carries 4, is dropped in finishProductLoad. The changes that waited for load 4
    // are dropped with it below.
    ++productLoad_;
    productsBuilding_ = false;
    productChangesWaiting_.clear();
    QPointer<InventoryController> self(this);
    return CloudDatabase::instance()
        .collection(collections::kProducts)
        .where(QStringLiteral("uid"), QStringLiteral("=="), productSession_->profile()->companyId)
        .snapshots(
            [self](const QuerySnapshot& snapshot) {
                if (self) self->applyProductSnapshot(snapshot);
            },
            [self](const CloudException& error) {
                if (self) self->onProductStreamError(error);
            });
}

namespace {

// Documents are made into records one by one: a document the record cannot
// take is left out (its reason kept for the log), never the whole snapshot.
std::optional<ProductRecord> productRecord(const DocumentSnapshot& doc, QStringList* unreadable)
{
    QString why;
    std::optional<ProductRecord> p = productFromDocument(doc.data, doc.id, &why);
    if (!p) unreadable->append(QStringLiteral("Error processing products: %1: %2").arg(doc.id, why));
    return p;
}

std::shared_ptr<ProductIndex> buildProductIndex(const QList<DocumentSnapshot>& docs, QStringList* unreadable)
{
    // Records are made in parallel (most of a large catalogue's first load
    // waits for them), then indexed in the snapshot's order.
    struct Job {
        // Points into the caller's list, which must stay unchanged until the parallel step is
        // over; blockingMap returns only then.
        const DocumentSnapshot* doc;
        ProductRef record;
        QString why;
    };
    std::vector<Job> jobs;
    jobs.reserve(size_t(docs.size()));
    for (const DocumentSnapshot& doc : docs) jobs.push_back({&doc, nullptr, {}});
    // Each call writes to its own job alone, so no lock is needed, and the jobs keep the order of
    // the documents whichever finishes first.
    QtConcurrent::blockingMap(jobs, [](Job& job) {
        // A list of its own for each call, because appending to the shared one from several
        // threads would be a data race.
        QStringList why;
        if (auto p = productRecord(*job.doc, &why))
            job.record = std::make_shared<const ProductRecord>(std::move(*p));
        else
            job.why = why.value(0);
    });
    QList<ProductRef> records;
    records.reserve(docs.size());
    // Back on one thread: of three documents with the second unreadable, the first and third are
    // indexed in that order and one line is added for the log.
    for (Job& job : jobs) {
        if (job.record)
            records.append(std::move(job.record));
        else
            unreadable->append(job.why);
    }
    auto index = std::make_shared<ProductIndex>();
    index->reset(records);
    return index;
}

} // namespace

void InventoryController::applyProductSnapshot(const QuerySnapshot& snapshot)
{
    // Counted before the contents are looked at, so unreadable documents are no failure of the
    // stream.
    productStream_.succeeded();
    // From the second snapshot on only the differences are applied, which spares a rebuild of the
    // whole index.
    if (productsLoaded_) {
        applyProductChanges(snapshot.docChanges);
        notify();
        return;
    }
    if (productsBuilding_) {
        // The index under construction does not know these changes, and the present one is about
        // to be swapped out, so they wait, in order of arrival, for finishProductLoad.
        productChangesWaiting_.append(snapshot.docChanges);
        return;
    }
    const quint64 load = productLoad_;
    // A small snapshot is indexed at once on the calling thread, so nothing can arrive in between
    // and productsBuilding_ stays false.
    if (snapshot.docs.size() < kBuildOffThreadFrom) {
        QStringList unreadable;
        finishProductLoad(load, buildProductIndex(snapshot.docs, &unreadable), unreadable);
        return;
    }
    productsBuilding_ = true;
    QPointer<InventoryController> self(this);
    // The documents are captured by value because the snapshot is only borrowed for the callback,
    // while the task may run after it has returned.
    QThreadPool::globalInstance()->start([self, load, docs = snapshot.docs] {
        QStringList unreadable;
        std::shared_ptr<ProductIndex> built = buildProductIndex(docs, &unreadable);
        // Sent to the application object to get back to the main thread. The controller is tested
        // only there, as a test on the pool thread could be outdated before the call was made.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, load, built = std::move(built), unreadable]() mutable {
                if (self) self->finishProductLoad(load, std::move(built), unreadable);
            },
            Qt::QueuedConnection);
    });
}

void InventoryController::finishProductLoad(quint64 load, std::shared_ptr<ProductIndex> built,
                                            const QStringList& unreadable)
{
    // Leaves the flags and waiting changes alone too, since they now belong to a newer load.
    if (load != productLoad_ || disposed) return;
    for (const QString& line : unreadable) devLog(line);
    // After the swap, built holds the previous index, empty on a first load.
    std::swap(productIndex_, *built);
    // The index it replaces is let go of off the UI thread.
    if (!built->isEmpty()) QThreadPool::globalInstance()->start([old = std::move(built)] {});
    productsBuilding_ = false;
    // Loaded only once the first snapshot is in the index.
    productsLoaded_ = true;
    // Applied in order of arrival, so a product added and then removed during the build ends up
    // removed. The exchange empties the member first, leaving nothing to be applied twice.
    for (const QList<DocumentChange>& changes : std::exchange(productChangesWaiting_, {})) applyProductChanges(changes);
    notify();
}

void InventoryController::applyProductChanges(const QList<DocumentChange>& changes)
{
    QStringList unreadable;
    for (const DocumentChange& change : changes) {
        // A removal needs only the id, so it works even when the document's fields cannot be read;
        // additions and modifications both go through upsert.
        if (change.type == DocumentChange::Type::Removed) {
            productIndex_.remove(change.doc.id);
        } else if (auto p = productRecord(change.doc, &unreadable)) {
            productIndex_.upsert(*p);
        }
        // An unreadable change leaves the product as last applied: scans
        // still find it rather than take its code for an unknown one.
    }
    for (const QString& line : unreadable) devLog(line);
}

// Changes the index in memory only; nothing is written to the cloud here, and no change is
// announced.
void InventoryController::upsertProduct(const ProductRecord& product) { productIndex_.upsert(product); }

void InventoryController::removeProduct(const QString& id) { productIndex_.remove(id); }

void InventoryController::onProductStreamError(const CloudException& error)
{
    devLog(QStringLiteral("Ürün stream hatası: ") + error.text());
    const Clock::time_point now = monotonicNow();
    // Errors at 0, 10 and 31 seconds show the message at 0 and 31; the one at 10 is only logged.
    if (!lastProductErrorShownAt_ || now - *lastProductErrorShownAt_ >= kProductErrorMessageEvery) {
        lastProductErrorShownAt_ = now;
        showMessage(translate(QStringLiteral("msg_product_sync_error")), StatusColors::error(), kProductErrorMessageMs);
    }
    // Opened again after every error, or the index would stay as it is for
    // the rest of the session.
    if (!disposed) productStream_.failed();
}

// ---- connectivity ---------------------------------------------------------

void InventoryController::startConnectivitySync(std::function<void()> refresh)
{
    if (disposed) return;
    // Stored before the watcher starts, so that a change reported straight away already finds it.
    connectivityRefresh_ = std::move(refresh);
    connectivityWatcher.start([this](bool online) { onInitialConnectivity(online); },
                              [this](bool online, bool wasOffline) { onConnectivityChanged(online, wasOffline); });
}

void InventoryController::onInitialConnectivity(bool online)
{
    // Only the first answer counts for the start-up decision; later ones are left to
    // onConnectivityChanged.
    if (firstOnline_) return;
    firstOnline_ = online;
    decideStartupSync();
}

void InventoryController::onConnectivityChanged(bool online, bool wasOffline)
{
    // Runs for both directions, before any message is shown.
    if (connectivityRefresh_) connectivityRefresh_();
    if (!online) {
        showMessage(translate(QStringLiteral("msg_offline_saving")), StatusColors::warning(), kOfflineMessageMs);
    } else if (wasOffline) {
        // Needs a preceding offline state: a report that goes from online to online shows nothing
        // and starts no sync.
        showMessage(translate(QStringLiteral("msg_online_syncing")), StatusColors::success(), kOnlineMessageMs);
        syncOfflineQueue();
    }
}

QCoro::Task<SyncResult> InventoryController::syncOfflineQueue()
{
    // Without the replay hook the entries stay queued, and the caller gets an empty result, the
    // same as for an empty queue.
    if (disposed || offlineQueue->pendingCount() == 0 || !replayQueuedScan) co_return SyncResult{};
    QPointer<InventoryController> self(this);
    SyncResult result;
    try {
        result = co_await offlineQueue->processQueue(replayQueuedScan);
    } catch (const std::exception& e) {
        // The caller cannot tell this from a pass with nothing to do: both give zero synced and
        // zero failed, and the user sees no message.
        devLog(QStringLiteral("Offline queue process error: ") + errorText(e));
        co_return SyncResult{};
    }
    // A pass ended by disposal tells nobody.
    if (!self || self->disposed) co_return result;
    // Both messages can follow one pass: with 3 entries synced and 2 failed, the error naming 2
    // comes first, then the success naming 3.
    if (result.failed > 0) {
        QString text = translate(QStringLiteral("msg_queue_failed"));
        text.replace(QStringLiteral("{count}"), QString::number(result.failed));
        self->showMessage(text, StatusColors::error(), kQueueFailedMessageMs);
    }
    if (result.synced > 0)
        self->showMessage(QStringLiteral("✓ %1 ").arg(result.synced) + translate(QStringLiteral("offline_sync_done")),
                          StatusColors::success(), kSyncDoneMessageMs);
    co_return result;
}

// ---- notifications --------------------------------------------------------

void InventoryController::startNotificationListener(const QString& accountId)
{
    if (!disposed) notificationsSubscription->start(accountId);
}

void InventoryController::startRegistrationListener()
{
    if (!disposed) registrationsSubscription->start();
}

void InventoryController::openNotifications(QWidget* parent)
{
    // The user is dereferenced below, so without one, or without a parent or the hook, the call
    // does nothing.
    if (!currentUser || !parent || !onOpenNotifications) return;
    onOpenNotifications(parent, currentUser->uid, unreadNotificationCount);
}
