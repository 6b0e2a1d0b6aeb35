#include "encrypted_store.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QFutureWatcher>
#include <QHash>
#include <QMutex>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>
#include <deque>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "cloud_call.h"
#include "dev_log.h"
#include "preferences.h"
#include "secure_store/store_key.h"

namespace {

const QString kPlugin = QStringLiteral("encrypted_store");
// The store's own failures besides "unavailable".
const QString kReadFailed = QStringLiteral("read-failed");
const QString kWriteFailed = QStringLiteral("write-failed");

CloudException storeError(const QString& code, const QString& message)
{
    return CloudException(kPlugin, code, message);
}

} // namespace

struct EncryptedStore::WorkResult {
    bool ok = true;
    QString error;
    std::exception_ptr failure; // thrown by an update's change
    QString movedAside;
    QMap<QString, QString> entries;
};

// Touched only on the worker thread, except the key, which is set on the UI
// thread before any work that needs it is queued.
struct EncryptedStore::State {
    explicit State(const QString& path) : file(path) {}

    secure_store::SealedFile file; // the sealed map, its atomic writes and what was moved aside
    QMap<QString, QString> entries;
    QString movedAside; // logged by the UI thread, then cleared

    bool load(QString* error)
    {
        const auto loaded = file.load(error);
        if (const QString aside = file.takeMovedAside(); !aside.isEmpty()) movedAside = aside;
        if (!loaded) return false;
        entries = *loaded;
        return true;
    }

    bool save(const QMap<QString, QString>& next, QString* error)
    {
        if (!file.save(next, error)) return false;
        entries = next;
        return true;
    }

    // Steps asked for and not run yet. The worker takes all that are waiting
    // at once: each is applied in its turn to what the steps before it left,
    // and one atomic write stores them together before any of them is
    // answered (under a burst of steps the disk is written once per burst,
    // not once per step).
    struct Pending {
        Change change;
        std::shared_ptr<QPromise<WorkResult>> promise;
    };
    QMutex pendingMutex; // the only field both threads touch
    std::deque<Pending> pending;

    void runPending()
    {
        std::deque<Pending> batch;
        {
            QMutexLocker lock(&pendingMutex);
            batch.swap(pending);
        }
        if (batch.empty()) return;
        std::vector<WorkResult> results(batch.size());
        QString loadError;
        const bool opened = load(&loadError);
        results.front().movedAside = std::exchange(movedAside, QString());
        if (!opened) {
            for (WorkResult& r : results) {
                r.ok = false;
                r.error = loadError;
            }
        } else {
            QMap<QString, QString> next = entries;
            std::optional<size_t> firstChange;
            for (size_t i = 0; i < batch.size(); ++i) {
                // A change that throws leaves nothing of itself behind.
                QMap<QString, QString> trial = next;
                try {
                    if (batch[i].change(trial)) {
                        next = std::move(trial);
                        if (!firstChange) firstChange = i;
                    }
                    results[i].entries = next;
                } catch (...) {
                    results[i].ok = false;
                    results[i].failure = std::current_exception();
                }
            }
            QString error;
            if (firstChange && !save(next, &error)) {
                // Every step from the first change on saw what was not stored.
                for (size_t i = *firstChange; i < batch.size(); ++i) {
                    if (!results[i].ok) continue;
                    results[i].ok = false;
                    results[i].error = error;
                    results[i].entries.clear();
                }
            }
        }
        for (size_t i = 0; i < batch.size(); ++i) {
            batch[i].promise->addResult(results[i]);
            batch[i].promise->finish();
        }
    }
};

namespace {

using WorkResult = EncryptedStore::WorkResult;

// Worker lines are written from the UI thread, where the log lives.
void logWork(const WorkResult& result)
{
    if (!result.movedAside.isEmpty())
        devLog(QStringLiteral("Encrypted store could not be opened; kept aside as ") + result.movedAside);
}

} // namespace

EncryptedStore& EncryptedStore::device()
{
    // One store per device folder (tests move the folder); kept for the process.
    static QHash<QString, EncryptedStore*> stores;
    const QString folder = Preferences::deviceFolder();
    EncryptedStore*& store = stores[folder];
    if (!store) {
        Options options;
        options.filePath = folder + QLatin1Char('/') + QLatin1String(kFileName);
        options.keyFilePath = folder + QLatin1Char('/') + QLatin1String(kKeyFileName);
        store = new EncryptedStore(options);
    }
    return *store;
}

EncryptedStore::EncryptedStore(Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      state_(std::make_shared<State>(options_.filePath))
{
    worker_.setMaxThreadCount(1); // the one writer
    worker_.setExpiryTimeout(-1);
}

EncryptedStore::~EncryptedStore() { worker_.waitForDone(); }

QCoro::Task<void> EncryptedStore::ensureKey()
{
    while (resolvingKey_) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    if (state_->file.hasKey()) co_return;
    resolvingKey_ = true;
    struct Done {
        bool* flag;
        ~Done() { *flag = false; }
    } done{&resolvingKey_};

    secure_store::KeyOptions keyOptions;
    keyOptions.keyFilePath = options_.keyFilePath;
    keyOptions.sealedFilePath = options_.filePath;
    keyOptions.useKeyring = options_.useKeyring;
    keyOptions.keyringService = options_.keyringService;
    keyOptions.keyringEntry = QString::fromLatin1(kKeyringEntry);
    keyOptions.keyringTimeoutMs = options_.keyringTimeoutMs;
    secure_store::KeyLookup lookup(keyOptions, [](const QString& line) { devLog(line); });
    lookup.start();
    if (!lookup.isDone()) co_await qCoro(&lookup, &secure_store::KeyLookup::finished);
    const secure_store::KeyResult& key = lookup.result();
    if (!key.ok()) throw storeError(error_codes::kUnavailable, key.error);
    state_->file.setKey(key.key);
    keySource_ = key.source;
}

namespace {

// Queues one step for the store's worker.
QFuture<WorkResult> onWorker(QThreadPool* pool, std::shared_ptr<EncryptedStore::State> state,
                             EncryptedStore::Change change)
{
    auto promise = std::make_shared<QPromise<WorkResult>>();
    QFuture<WorkResult> future = promise->future();
    promise->start();
    {
        QMutexLocker lock(&state->pendingMutex);
        state->pending.push_back({std::move(change), std::move(promise)});
    }
    // One run per step; a run that finds the steps taken by an earlier one
    // does nothing.
    QtConcurrent::run(pool, [state] { state->runPending(); });
    return future;
}

// Waits for the worker's answer on the UI thread. Takes a pointer: the
// compiler mishandles temporaries with destructors in co_await expressions.
QCoro::Task<WorkResult> finished(QFuture<WorkResult>* future)
{
    if (!future->isFinished()) {
        QFutureWatcher<WorkResult> watcher;
        watcher.setFuture(*future);
        if (!future->isFinished()) co_await qCoro(&watcher, &QFutureWatcherBase::finished);
    }
    co_return future->result();
}

} // namespace

QFuture<WorkResult> EncryptedStore::startRead()
{
    return onWorker(&worker_, state_, [](QMap<QString, QString>&) { return false; });
}

QFuture<WorkResult> EncryptedStore::startWrite(const QString& key, const QString& value)
{
    return onWorker(&worker_, state_, [key, value](QMap<QString, QString>& entries) {
        entries.insert(key, value);
        return true;
    });
}

QFuture<WorkResult> EncryptedStore::startRemove(const QString& key)
{
    return onWorker(&worker_, state_, [key](QMap<QString, QString>& entries) { return entries.remove(key) > 0; });
}

QFuture<WorkResult> EncryptedStore::startRemoveAll()
{
    return onWorker(&worker_, state_, [](QMap<QString, QString>& entries) {
        const bool had = !entries.isEmpty();
        entries.clear();
        return had;
    });
}

QFuture<WorkResult> EncryptedStore::startUpdate(Change change) { return onWorker(&worker_, state_, std::move(change)); }

QCoro::Task<WorkResult> EncryptedStore::runStep(std::function<QFuture<WorkResult>()> start)
{
    co_await ensureKey();
    QFuture<WorkResult> future = start();
    WorkResult result = co_await finished(&future);
    logWork(result);
    co_return result;
}

// (The steps are named before each co_await: GCC 12 mishandles temporaries
// with destructors inside a co_await expression.)

QCoro::Task<QMap<QString, QString>> EncryptedStore::readAll()
{
    std::function<QFuture<WorkResult>()> step = [this] { return startRead(); };
    const WorkResult result = co_await runStep(std::move(step));
    if (!result.ok) throw storeError(kReadFailed, result.error);
    co_return result.entries;
}

QCoro::Task<std::optional<QString>> EncryptedStore::read(QString key)
{
    const QMap<QString, QString> entries = co_await readAll();
    const auto it = entries.constFind(key);
    if (it == entries.constEnd()) co_return std::nullopt;
    co_return *it;
}

QCoro::Task<void> EncryptedStore::write(QString key, QString value)
{
    std::function<QFuture<WorkResult>()> step = [this, key, value] { return startWrite(key, value); };
    const WorkResult result = co_await runStep(std::move(step));
    if (!result.ok) throw storeError(kWriteFailed, result.error);
}

QCoro::Task<void> EncryptedStore::remove(QString key)
{
    std::function<QFuture<WorkResult>()> step = [this, key] { return startRemove(key); };
    const WorkResult result = co_await runStep(std::move(step));
    if (!result.ok) throw storeError(kWriteFailed, result.error);
}

QCoro::Task<void> EncryptedStore::removeAll()
{
    std::function<QFuture<WorkResult>()> step = [this] { return startRemoveAll(); };
    const WorkResult result = co_await runStep(std::move(step));
    if (!result.ok) throw storeError(kWriteFailed, result.error);
}

QCoro::Task<void> EncryptedStore::update(Change change)
{
    std::function<QFuture<WorkResult>()> step = [this, &change] { return startUpdate(std::move(change)); };
    const WorkResult result = co_await runStep(std::move(step));
    if (result.failure) std::rethrow_exception(result.failure);
    if (!result.ok) throw storeError(kWriteFailed, result.error);
}
