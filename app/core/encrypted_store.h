#pragma once
// The device's encrypted key-value store of texts ("session_id",
// "saved_email", the offline queue): one file in the device folder holding
// the whole map, sealed with libsodium's secretbox. The key lives in the
// desktop keyring where one runs, else in a key file readable only by the
// user. Every read and write goes through one serial worker, and a write
// replaces the file atomically (temporary file, then rename), so a crash
// leaves either the old or the new map, never half of one.
//
// Failures throw CloudException with the plug-in name "encrypted_store".

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QMap>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <optional>

class EncryptedStore : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kFileName = "encrypted_store.bin";
    static constexpr const char* kKeyFileName = "encrypted_store.key";
    static constexpr const char* kKeyringService = "Korvane";
    static constexpr const char* kKeyringEntry = "encrypted_store_key";

    struct Options {
        QString filePath;
        QString keyFilePath;
        // Ask the desktop keyring first (where one runs).
        bool useKeyring = true;
        QString keyringService = QString::fromLatin1(kKeyringService);
        // How long to wait for the keyring before using the key file.
        int keyringTimeoutMs = 3000;
    };

    // The store of the device folder (Preferences::deviceFolder()). UI thread only.
    static EncryptedStore& device();

    explicit EncryptedStore(Options options, QObject* parent = nullptr);
    ~EncryptedStore() override; // waits for the queued work

    const Options& options() const { return options_; }

    // The value of a key; nullopt when absent.
    QCoro::Task<std::optional<QString>> read(QString key);
    QCoro::Task<QMap<QString, QString>> readAll();
    QCoro::Task<void> write(QString key, QString value);
    QCoro::Task<void> remove(QString key);
    QCoro::Task<void> removeAll();

    // One step over any number of keys: change runs on the store's worker
    // between the read of the map and its atomic write, and nothing else
    // reaches the store in between. It edits the map and gives whether to
    // write it. It runs on the worker thread, so it touches only what it
    // was given, and never waits on anything outside the store. A change
    // that throws writes nothing; its exception is thrown here.
    using Change = std::function<bool(QMap<QString, QString>& entries)>;
    QCoro::Task<void> update(Change change);

    // Where the key came from once it is known: "keyring" or "file".
    QString keySource() const { return keySource_; }

    struct State;      // worker-side state
    struct WorkResult; // one worker step's outcome

private:
    QFuture<WorkResult> startRead();
    QFuture<WorkResult> startWrite(const QString& key, const QString& value);
    QFuture<WorkResult> startRemove(const QString& key);
    QFuture<WorkResult> startRemoveAll();
    QFuture<WorkResult> startUpdate(Change change);
    // Resolves the key, then runs the step start() queues and waits for it.
    QCoro::Task<WorkResult> runStep(std::function<QFuture<WorkResult>()> start);
    QCoro::Task<void> ensureKey();
    QCoro::Task<std::optional<QByteArray>> keyFromKeyring(bool* unavailable);
    QCoro::Task<bool> storeInKeyring(QByteArray key);

    Options options_;
    QThreadPool worker_;
    std::shared_ptr<State> state_;
    QString keySource_;
    bool resolvingKey_ = false;
};

// The sealed file format, for tests and tools: "KVES1" + nonce + secretbox
// of the JSON object of all entries. Empty on a wrong key or damaged data.
namespace encrypted_store_format {
inline constexpr int kKeyBytes = 32;
QByteArray seal(const QMap<QString, QString>& entries, const QByteArray& key);
std::optional<QMap<QString, QString>> open(const QByteArray& sealed, const QByteArray& key);
} // namespace encrypted_store_format
