#include "encrypted_store.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QPointer>
#include <QPromise>
#include <QSaveFile>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <deque>
#include <exception>
#include <optional>
#include <qt6keychain/keychain.h>
#include <sodium.h>
#include <utility>
#include <vector>

#include "cloud_call.h"
#include "dev_log.h"
#include "preferences.h"

namespace {

const QString kPlugin = QStringLiteral("encrypted_store");
// The store's own failures besides "unavailable".
const QString kReadFailed = QStringLiteral("read-failed");
const QString kWriteFailed = QStringLiteral("write-failed");
constexpr char kMagic[] = "KVES1";
constexpr int kMagicBytes = 5;

bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

QFileDevice::Permissions ownerOnly() { return QFileDevice::ReadOwner | QFileDevice::WriteOwner; }

// Writes bytes through a temporary file and a rename, readable only by the user.
bool writeAtomically(const QString& path, const QByteArray& bytes, QString* error)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) {
        *error = QStringLiteral("cannot create the folder %1").arg(info.absolutePath());
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    file.setPermissions(ownerOnly());
    if (file.write(bytes) != bytes.size()) {
        *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    QFile::setPermissions(path, ownerOnly());
    return true;
}

CloudException storeError(const QString& code, const QString& message)
{
    return CloudException(kPlugin, code, message);
}

// Ends a wait on a keyring job at its answer or at the time limit, whichever
// comes first, and keeps the answer: the job deletes itself once done.
class KeyringWait : public QObject {
    Q_OBJECT
public:
    KeyringWait(QKeychain::Job* job, int timeoutMs)
    {
        connect(job, &QKeychain::Job::finished, this, [this](QKeychain::Job* j) {
            error = j->error();
            errorText = j->errorString();
            if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(j)) data = read->binaryData();
            end(true);
        });
        QTimer::singleShot(timeoutMs, this, [this] { end(false); });
    }
    bool done = false;
    bool answered = false;
    QKeychain::Error error = QKeychain::OtherError;
    QString errorText;
    QByteArray data;
signals:
    void ended();

private:
    void end(bool byJob)
    {
        if (done) return;
        done = true;
        answered = byJob;
        emit ended();
    }
};

} // namespace

namespace encrypted_store_format {

namespace {

// One text as a JSON string, UTF-8.
void appendJsonText(QByteArray& out, const QString& text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    out.append('"');
    const char* run = utf8.constData();
    const char* const end = run + utf8.size();
    for (const char* p = run; p != end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(run, p - run);
        run = p + 1;
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default:
            out.append("\\u00");
            out.append(kHex[c >> 4]);
            out.append(kHex[c & 15]);
        }
    }
    out.append(run, end - run);
    out.append('"');
}

} // namespace

QByteArray seal(const QMap<QString, QString>& entries, const QByteArray& key)
{
    if (!sodiumReady() || key.size() != crypto_secretbox_KEYBYTES) return {};
    // The JSON object of texts is written here rather than by QJsonDocument:
    // the map holds the offline queue, megabytes at times, and the JSON
    // types' detour costs many times the encryption.
    qsizetype estimate = 2;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) estimate += it.key().size() + it.value().size() + 8;
    QByteArray plain;
    plain.reserve(estimate + estimate / 8);
    plain.append('{');
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (it != entries.cbegin()) plain.append(',');
        appendJsonText(plain, it.key());
        plain.append(':');
        appendJsonText(plain, it.value());
    }
    plain.append('}');

    QByteArray out(kMagicBytes + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    memcpy(out.data(), kMagic, kMagicBytes);
    auto* nonce = reinterpret_cast<unsigned char*>(out.data() + kMagicBytes);
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.constData()), quint64(plain.size()), nonce,
                          reinterpret_cast<const unsigned char*>(key.constData()));
    sodium_memzero(plain.data(), size_t(plain.size()));
    return out;
}

std::optional<QMap<QString, QString>> open(const QByteArray& sealed, const QByteArray& key)
{
    if (!sodiumReady() || key.size() != crypto_secretbox_KEYBYTES) return std::nullopt;
    const qsizetype header = kMagicBytes + crypto_secretbox_NONCEBYTES;
    if (sealed.size() < header + qsizetype(crypto_secretbox_MACBYTES) || !sealed.startsWith(kMagic))
        return std::nullopt;
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.constData() + kMagicBytes);
    const qsizetype cipherSize = sealed.size() - header;
    QByteArray plain(cipherSize - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                   reinterpret_cast<const unsigned char*>(sealed.constData() + header),
                                   quint64(cipherSize), nonce, reinterpret_cast<const unsigned char*>(key.constData()))
        != 0)
        return std::nullopt;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(plain, &parseError);
    sodium_memzero(plain.data(), size_t(plain.size()));
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    QMap<QString, QString> entries;
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString()) return std::nullopt;
        entries.insert(it.key(), it.value().toString());
    }
    return entries;
}

} // namespace encrypted_store_format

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
    QString filePath;
    QByteArray key;
    bool loaded = false;
    QMap<QString, QString> entries;
    QString movedAside; // logged by the UI thread, then cleared

    // Loads the map once. A file that cannot be opened with this key is moved
    // aside rather than overwritten, so that nothing is destroyed by a key
    // that went missing.
    bool load(QString* error)
    {
        if (loaded) return true;
        QFile file(filePath);
        if (!file.exists()) {
            loaded = true;
            return true;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            *error = file.errorString();
            return false;
        }
        const QByteArray sealed = file.readAll();
        file.close();
        if (auto opened = encrypted_store_format::open(sealed, key)) {
            entries = std::move(*opened);
        } else {
            const QString aside = filePath + QStringLiteral(".unreadable-")
                                  + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
            if (!QFile::rename(filePath, aside)) {
                *error = QStringLiteral("the store cannot be opened and cannot be moved aside");
                return false;
            }
            movedAside = aside;
            entries.clear();
        }
        loaded = true;
        return true;
    }

    bool save(const QMap<QString, QString>& next, QString* error)
    {
        if (!writeAtomically(filePath, encrypted_store_format::seal(next, key), error)) return false;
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
      state_(std::make_shared<State>())
{
    worker_.setMaxThreadCount(1); // the one writer
    worker_.setExpiryTimeout(-1);
    state_->filePath = options_.filePath;
}

EncryptedStore::~EncryptedStore() { worker_.waitForDone(); }

QCoro::Task<std::optional<QByteArray>> EncryptedStore::keyFromKeyring(bool* unavailable)
{
    *unavailable = false;
    auto* job = new QKeychain::ReadPasswordJob(options_.keyringService);
    job->setAutoDelete(true);
    job->setKey(QString::fromLatin1(kKeyringEntry));
    KeyringWait wait(job, options_.keyringTimeoutMs);
    job->start();
    if (!wait.done) co_await qCoro(&wait, &KeyringWait::ended);
    if (!wait.answered) {
        devLog(QStringLiteral("Keyring read error: no answer in time"));
        *unavailable = true;
        co_return std::nullopt;
    }
    if (wait.error == QKeychain::NoError) {
        if (wait.data.size() == encrypted_store_format::kKeyBytes) co_return wait.data;
        devLog(QStringLiteral("Keyring read error: the stored key has the wrong size"));
        *unavailable = true; // something else lives under our name
        co_return std::nullopt;
    }
    if (wait.error != QKeychain::EntryNotFound) {
        devLog(QStringLiteral("Keyring read error: ") + wait.errorText);
        *unavailable = true;
    }
    co_return std::nullopt;
}

QCoro::Task<bool> EncryptedStore::storeInKeyring(QByteArray key)
{
    auto* job = new QKeychain::WritePasswordJob(options_.keyringService);
    job->setAutoDelete(true);
    job->setKey(QString::fromLatin1(kKeyringEntry));
    job->setBinaryData(key);
    KeyringWait wait(job, options_.keyringTimeoutMs);
    job->start();
    if (!wait.done) co_await qCoro(&wait, &KeyringWait::ended);
    if (wait.answered && wait.error != QKeychain::NoError)
        devLog(QStringLiteral("Keyring write error: ") + wait.errorText);
    co_return wait.answered&& wait.error == QKeychain::NoError;
}

QCoro::Task<void> EncryptedStore::ensureKey()
{
    while (resolvingKey_) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    if (!state_->key.isEmpty()) co_return;
    if (!sodiumReady())
        throw storeError(error_codes::kUnavailable, QStringLiteral("libsodium could not be initialised"));
    resolvingKey_ = true;
    struct Done {
        bool* flag;
        ~Done() { *flag = false; }
    } done{&resolvingKey_};

    // A key file from an earlier run wins: the store was sealed with it.
    QFile keyFile(options_.keyFilePath);
    if (keyFile.exists()) {
        if (!keyFile.open(QIODevice::ReadOnly))
            throw storeError(error_codes::kUnavailable,
                             QStringLiteral("the key file cannot be read: ") + keyFile.errorString());
        const QByteArray key = keyFile.readAll();
        if (key.size() != encrypted_store_format::kKeyBytes)
            throw storeError(error_codes::kUnavailable, QStringLiteral("the key file is damaged"));
        state_->key = key;
        keySource_ = QStringLiteral("file");
        co_return;
    }

    QByteArray fresh(encrypted_store_format::kKeyBytes, '\0');
    randombytes_buf(fresh.data(), size_t(fresh.size()));
    // A desktop keyring is reached over the session bus; without one there is
    // no keyring to ask (and nothing should be started to find one).
    if (options_.useKeyring && !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        bool unavailable = false;
        if (auto key = co_await keyFromKeyring(&unavailable)) {
            state_->key = *key;
            keySource_ = QStringLiteral("keyring");
            co_return;
        }
        // A keyring that does not answer now may hold the key of the stored
        // map: a new key would make that map unreadable, so try again later.
        if (unavailable && QFile::exists(options_.filePath))
            throw storeError(error_codes::kUnavailable, QStringLiteral("the desktop keyring does not answer"));
        if (!unavailable && co_await storeInKeyring(fresh)) {
            state_->key = fresh;
            keySource_ = QStringLiteral("keyring");
            co_return;
        }
    }
    QString error;
    if (!writeAtomically(options_.keyFilePath, fresh, &error))
        throw storeError(error_codes::kUnavailable, QStringLiteral("the key file cannot be written: ") + error);
    state_->key = fresh;
    keySource_ = QStringLiteral("file");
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

#include "encrypted_store.moc"
