#include "encrypted_store.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QFutureWatcher>
#include <QHash>
#include <QtConcurrent/QtConcurrentRun>
#include <utility>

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

// Touched only on the worker thread, except the key, which is set on the UI
// thread before any work that needs it is queued.
struct EncryptedStore::State {
    explicit State(const QString& path) : file(path) {}
    secure_store::SealedFile file;
};

struct EncryptedStore::WorkResult {
    bool ok = true;
    QString error;
    QString movedAside;
    QMap<QString, QString> entries;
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

// Runs one step on the store's worker and waits for it.
template <typename Step>
QFuture<WorkResult> onWorker(QThreadPool* pool, std::shared_ptr<EncryptedStore::State> state, Step step)
{
    return QtConcurrent::run(pool, [state, step]() {
        WorkResult result;
        const auto loaded = state->file.load(&result.error);
        result.movedAside = state->file.takeMovedAside();
        if (!loaded) {
            result.ok = false;
            return result;
        }
        QMap<QString, QString> next = *loaded;
        if (step(next)) {
            if (!state->file.save(next, &result.error)) {
                result.ok = false;
                return result;
            }
        }
        result.entries = next;
        return result;
    });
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

QCoro::Task<QMap<QString, QString>> EncryptedStore::readAll()
{
    co_await ensureKey();
    QFuture<WorkResult> future = startRead();
    const WorkResult result = co_await finished(&future);
    logWork(result);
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
    co_await ensureKey();
    QFuture<WorkResult> future = startWrite(key, value);
    const WorkResult result = co_await finished(&future);
    logWork(result);
    if (!result.ok) throw storeError(kWriteFailed, result.error);
}

QCoro::Task<void> EncryptedStore::remove(QString key)
{
    co_await ensureKey();
    QFuture<WorkResult> future = startRemove(key);
    const WorkResult result = co_await finished(&future);
    logWork(result);
    if (!result.ok) throw storeError(kWriteFailed, result.error);
}

QCoro::Task<void> EncryptedStore::removeAll()
{
    co_await ensureKey();
    QFuture<WorkResult> future = startRemoveAll();
    const WorkResult result = co_await finished(&future);
    logWork(result);
    if (!result.ok) throw storeError(kWriteFailed, result.error);
}
