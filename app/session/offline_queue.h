#pragma once
// Scans made while the device is offline wait on the device, in the
// encrypted store: "offline_transaction_queue" holds them in the order they
// were made, "offline_transaction_failed" the last 100 that three passes
// could not post. A pass replays the queued scans one after another.
//
// Every change is one step of the store (EncryptedStore::update): an entry
// is appended together with its duplicate test, and leaves the queue (or
// has its retries raised, or moves to the failed store) in its own step
// right after its replay, so a crash at any point loses no scan and a scan
// replayed again is recognised by its queueId. The decoding and encoding
// of the lists run on the store's worker, never on the UI thread.
//
// Only the signed-in user's entries count, replay and are cleared from the
// failed store: those whose userEmail is the owner's recording e-mail and
// whose companyId is the owner's company or empty. Entries of other users
// stay as stored. Nothing counts or replays before the owner is known.

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class EncryptedStore;

// One queued scan. Members of another type than written read as missing.
struct QueuedTransaction {
    QString barkod;
    QString urunAdi;
    std::optional<QString> urunIdForLog;
    QString formSecilenIslem = QStringLiteral("type_count");
    QString aktifEvrak;
    QString aktifDepo;
    QString targetDefDpo;
    QString companyId;
    QString userEmail;
    QString userRole;
    std::optional<QString> iadeSebebi;
    std::optional<QString> gorsel;
    std::optional<QString> hedefDepo; // written as null; the target warehouse when present
    QString queueId;
    QString enqueuedAt;
    qint64 retries = 0; // a whole number >= 0, else 0
    std::optional<QString> failedAt;

    static QueuedTransaction fromJson(const QJsonObject& object);
    // The members as a new entry writes them (hedefDepo null).
    QJsonObject toJson() const;
};

// The JSON text of an entry: its members in the order they are written,
// members this version does not know after them.
QString queuedEntryText(const QJsonObject& entry);

struct SyncResult {
    int synced = 0;
    int failed = 0; // moved to the failed store in this pass
};

// What the replay of one entry came to.
enum class ReplayOutcome {
    Posted,
    AlreadyPosted, // an earlier pass posted it: it leaves the queue as synced
    Failed,        // counted as a failed attempt
    Unreachable,   // the cloud could not be reached: the pass ends, nothing is counted
};
using ReplayAction = std::function<QCoro::Task<ReplayOutcome>(QueuedTransaction entry)>;

// Whose entries count: the recording e-mail (lower case) and the company.
struct QueueOwner {
    QString email;
    QString companyId;
    bool owns(const QueuedTransaction& entry) const;
    bool operator==(const QueueOwner&) const = default;
};

// The scan a duplicate test looks for among the owner's entries; for
// staff also the recorder.
struct QueuedScanKey {
    QString code;
    QString companyId;
    QString document;
    QString type;
    std::optional<QString> email;
    bool matches(const QueuedTransaction& entry) const;
};

class OfflineTransactionQueue : public QObject {
    Q_OBJECT
public:
    static inline const QString kQueueKey = QStringLiteral("offline_transaction_queue");
    static inline const QString kFailedKey = QStringLiteral("offline_transaction_failed");
    // Where an unreadable value is copied before a write replaces it.
    static inline const QString kUnreadableSuffix = QStringLiteral(".unreadable");
    static constexpr int kUnreadableKept = 3;
    static constexpr int kMaxFailed = 100;
    static constexpr int kMaxAttempts = 3;

    // On the device's store unless another is given.
    explicit OfflineTransactionQueue(QObject* parent = nullptr);
    OfflineTransactionQueue(EncryptedStore* store, QObject* parent);
    ~OfflineTransactionQueue() override;

    // Whose entries count and replay; none until the profile is known.
    void setOwner(std::optional<QueueOwner> owner);
    const std::optional<QueueOwner>& owner() const { return owner_; }

    struct Enqueued {
        bool duplicate = false; // nothing was appended
        QString queueId;
    };
    // Appends the entry with a new queueId, the time and retries 0. With a
    // key, an entry of the same user (the entry's e-mail and company)
    // matching it is looked for in the same step, and nothing is appended
    // when there is one.
    QCoro::Task<Enqueued> enqueue(QueuedTransaction entry, std::optional<QueuedScanKey> unlessQueued = std::nullopt);

    // The whole queue as stored, in order (every user's).
    QCoro::Task<QList<QueuedTransaction>> readQueue();
    // The owner's failed entries, oldest first.
    QCoro::Task<QList<QueuedTransaction>> readFailedStore();
    // Whether one of the owner's entries matches.
    QCoro::Task<bool> hasQueuedDuplicate(QString code, QString companyId, QString document, QString type,
                                         std::optional<QString> email);

    // One pass over the owner's entries in queue order, each tried once. A
    // pass asked for while one runs gives {0, 0} at once, and the running
    // pass reads the queue once more before it ends. A storage failure ends
    // the pass and is thrown.
    QCoro::Task<SyncResult> processQueue(ReplayAction replay);
    // Takes the entry out of the queue (when there) and appends it to the
    // failed store with failedAt, in one step; the store keeps the last 100.
    QCoro::Task<void> moveToFailedStore(QueuedTransaction entry);
    QCoro::Task<void> refreshQueueCounts();
    // Removes the owner's failed entries.
    QCoro::Task<void> clearFailedStore();
    // Logout: the owner's queued and failed entries go, another account's
    // stay. Runs at once: a running pass stops after its entry, and no step
    // asked for before this one writes any more.
    QCoro::Task<void> clearOfflineQueue();

    int pendingCount() const { return pendingCount_; }
    int failedCount() const { return failedCount_; }
    bool processing() const { return processing_; }

    // The stream ends (disposal): no more counts are pushed, and a running
    // pass ends silently after its current entry.
    void closeStream();
    bool isClosed() const { return closed_; }

    struct Shared; // what the store's steps share with this object

signals:
    // Every change of the pending count.
    void pendingCountChanged(int count);

private:
    EncryptedStore& store();
    void setCounts(int pending, int failed);

    EncryptedStore* store_ = nullptr;
    std::shared_ptr<Shared> shared_;
    std::optional<QueueOwner> owner_;
    int pendingCount_ = 0;
    int failedCount_ = 0;
    bool processing_ = false;
    bool readAgain_ = false;
    bool closed_ = false;
};
