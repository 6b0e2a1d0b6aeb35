#pragma once
// The document database as the app sees it, over the engine's channels:
//
//   CloudDatabase db = CloudDatabase::instance();
//   QuerySnapshot s = co_await db.collection("urunler").where("uid", "==", id).limit(1).get();
//   co_await db.collection("urunler").doc(id).update({{"stok", FieldValue::increment(1)}});
//   WriteBatch b = db.batch(); b.set(ref, map); co_await b.commit();
//   ListenerRegistration r = query.snapshots([](const QuerySnapshot& s) { ... });
//   co_await db.runTransaction([&](Transaction& t) -> QCoro::Task<void> {
//       const DocumentSnapshot p = co_await t.get(ref);
//       t.update(ref, {{"stok", p.get("stok").toLongLong() + 1}});
//   });
//
// References and queries are plain values; every call may outlive them.
// Failures are thrown as CloudException("cloud_firestore", code, message),
// e.g. code "permission-denied", "not-found", "already-exists". Listener
// callbacks run on the UI thread until the registration is removed or
// destroyed. Field values beside the plain ones (timestamps, write
// sentinels) are the channels' own types, which come with this header.

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

#include "cloud_call.h"
#include "engine/cloud_types.h"

enum class Source { Server, Cache }; // the same here: the cloud is on this machine

struct SnapshotMetadata {
    bool fromCache = false;
    bool hasPendingWrites = false;
};

struct DocumentSnapshot {
    QString id;
    QString path; // "collection/id"
    bool exists = false;
    QVariantMap data; // empty when the document does not exist
    SnapshotMetadata metadata;
    // When it exists: the time of the commit that last changed it.
    std::optional<CloudTimestamp> updateTime = std::nullopt;

    QVariant get(const QString& field) const { return data.value(field); }
};

struct DocumentChange {
    enum class Type { Added, Modified, Removed };
    Type type = Type::Added;
    DocumentSnapshot doc;
    int oldIndex = -1; // in the previous snapshot; -1 when added
    int newIndex = -1; // in this snapshot; -1 when removed
};

struct QuerySnapshot {
    QList<DocumentSnapshot> docs;
    QList<DocumentChange> docChanges; // every document as added in a listener's first snapshot
    SnapshotMetadata metadata;
    int size() const { return int(docs.size()); }
    bool empty() const { return docs.isEmpty(); }
};

struct SetOptions {
    bool merging = false;
    static SetOptions merge() { return SetOptions{true}; }
};

// What the stored document must be for a write of a batch to go ahead: the
// whole batch fails otherwise, with "failed-precondition" (changed since the
// update time), "not-found" (should exist) or "already-exists" (should not).
struct Precondition {
    std::optional<bool> exists;
    std::optional<CloudTimestamp> updateTime;
    static Precondition existing(bool exists) { return Precondition{exists, std::nullopt}; }
    // The document exists and has not changed since a read that gave this time.
    static Precondition updatedAt(const CloudTimestamp& time) { return Precondition{std::nullopt, time}; }
};

// Write instructions in place of a field's value.
struct FieldValue {
    static QVariant increment(int by);
    static QVariant increment(qint64 by);
    static QVariant increment(double by);
    static QVariant serverTimestamp();
    static QVariant deleteField();
};

// A live listener; removing or destroying it stops the callbacks at once.
class ListenerRegistration {
public:
    ListenerRegistration() = default;
    ~ListenerRegistration();
    ListenerRegistration(ListenerRegistration&& other) noexcept = default;
    ListenerRegistration& operator=(ListenerRegistration&& other) noexcept;
    ListenerRegistration(const ListenerRegistration&) = delete;
    ListenerRegistration& operator=(const ListenerRegistration&) = delete;

    void remove();
    bool active() const;

    struct State;
    explicit ListenerRegistration(std::shared_ptr<State> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<State> state_;
};

using QuerySnapshotCallback = std::function<void(const QuerySnapshot&)>;
using DocumentSnapshotCallback = std::function<void(const DocumentSnapshot&)>;
using SnapshotErrorCallback = std::function<void(const CloudException&)>;
using CountCallback = std::function<void(qint64)>;

class Query {
public:
    // op: "==", "in", "not-in", "<", "<=", ">", ">=" ("in" and "not-in" take a QVariantList).
    Query where(const QString& field, const QString& op, const QVariant& value) const;
    Query orderBy(const QString& field, bool descending = false) const;
    Query limit(qint64 count) const;
    // Resumes after a document of an earlier result of the same query.
    Query startAfterDocument(const DocumentSnapshot& snapshot) const;

    QCoro::Task<QuerySnapshot> get(Source source = Source::Server) const;
    QCoro::Task<qint64> count() const;
    QCoro::Task<double> sum(const QString& field) const;
    [[nodiscard]] ListenerRegistration snapshots(QuerySnapshotCallback onSnapshot,
                                                 SnapshotErrorCallback onError = {}) const;
    // The number of documents the query finds, first and after each change
    // of it; no document crosses the channel.
    [[nodiscard]] ListenerRegistration countSnapshots(CountCallback onCount, SnapshotErrorCallback onError = {}) const;

    const QString& app() const { return app_; }
    const QString& collectionId() const { return collection_; }
    // The query in its channel form.
    QVariantMap toMap() const;

protected:
    Query(QString app, QString collection) : app_(std::move(app)), collection_(std::move(collection)) {}

    QString app_;
    QString collection_;
    QVariantList filters_;
    QVariantList orderBy_;
    QVariant limit_;
    QVariant startAfter_;
};

class DocumentReference {
public:
    DocumentReference() = default;
    DocumentReference(QString app, QString collection, QString id);

    const QString& id() const { return id_; }
    const QString& collectionId() const { return collection_; }
    QString path() const { return collection_ + QLatin1Char('/') + id_; }
    const QString& app() const { return app_; }

    QCoro::Task<DocumentSnapshot> get(Source source = Source::Server) const;
    QCoro::Task<void> set(const QVariantMap& data, SetOptions options = {}) const;
    QCoro::Task<void> update(const QVariantMap& data) const; // "not-found" when missing
    QCoro::Task<void> create(const QVariantMap& data) const; // "already-exists" when present
    QCoro::Task<void> remove() const;
    [[nodiscard]] ListenerRegistration snapshots(DocumentSnapshotCallback onSnapshot,
                                                 SnapshotErrorCallback onError = {}) const;

private:
    QString app_;
    QString collection_;
    QString id_;
};

class CollectionReference : public Query {
public:
    CollectionReference(QString app, QString collection) : Query(std::move(app), std::move(collection)) {}
    const QString& id() const { return collection_; }
    DocumentReference doc(const QString& id) const;
    // A reference under a new automatic id (20 letters and digits).
    DocumentReference doc() const;
    QCoro::Task<DocumentReference> add(const QVariantMap& data) const;
};

// All or nothing, at most 500 writes. Any write may carry a precondition.
class WriteBatch {
public:
    explicit WriteBatch(QString app) : app_(std::move(app)) {}
    WriteBatch& set(const DocumentReference& ref, const QVariantMap& data, SetOptions options = {},
                    const std::optional<Precondition>& precondition = std::nullopt);
    WriteBatch& update(const DocumentReference& ref, const QVariantMap& data,
                       const std::optional<Precondition>& precondition = std::nullopt);
    WriteBatch& create(const DocumentReference& ref, const QVariantMap& data);
    WriteBatch& remove(const DocumentReference& ref, const std::optional<Precondition>& precondition = std::nullopt);
    // Writes nothing; fails the batch unless the document meets the precondition.
    WriteBatch& verify(const DocumentReference& ref, const Precondition& precondition);
    int size() const { return int(writes_.size()); }
    QCoro::Task<void> commit() const;

private:
    WriteBatch& add(QVariantMap write, const std::optional<Precondition>& precondition);

    QString app_;
    QVariantList writes_;
};

// The reads and writes of one attempt of runTransaction. Reads come first:
// each is recorded, and the writes commit only if none of the documents read
// has changed since (each read document is checked at the commit, written or
// not). A document read twice must read the same both times.
class Transaction {
public:
    explicit Transaction(QString app) : app_(std::move(app)) {}
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // "invalid-argument" once a write was made.
    QCoro::Task<DocumentSnapshot> get(const DocumentReference& ref);
    Transaction& set(const DocumentReference& ref, const QVariantMap& data, SetOptions options = {});
    Transaction& update(const DocumentReference& ref, const QVariantMap& data);
    Transaction& remove(const DocumentReference& ref);

    // Used by runTransaction.
    QCoro::Task<void> commit() const;
    // A document changed between two reads of this attempt.
    bool conflicted() const { return conflicted_; }

private:
    struct Read {
        bool exists = false;
        std::optional<CloudTimestamp> updateTime;
    };
    struct PendingWrite {
        enum class Kind { Set, Update, Remove } kind;
        DocumentReference ref;
        QVariantMap data;
        SetOptions options;
    };
    std::optional<Precondition> readPrecondition(const QString& path) const;

    QString app_;
    QHash<QString, Read> reads_; // by path
    QList<PendingWrite> writes_;
    bool conflicted_ = false;
};

using TransactionFunction = std::function<QCoro::Task<void>(Transaction&)>;

class CloudDatabase {
public:
    // The plug-in name of the failures it throws.
    static QString pluginName();
    static CloudDatabase instance(); // the default app instance
    static CloudDatabase forApp(const QString& app);

    CollectionReference collection(const QString& name) const { return CollectionReference(app_, name); }
    // "collection/id"
    DocumentReference doc(const QString& path) const;
    WriteBatch batch() const { return WriteBatch(app_); }
    const QString& app() const { return app_; }

    static constexpr int kMaxTransactionAttempts = 5;
    // Runs fn and commits its writes; when a document it read changed before
    // the commit, runs it again with fresh reads, at most maxAttempts times
    // in all, then fails with "aborted". Any other failure, fn's own
    // included, ends it at once.
    QCoro::Task<void> runTransaction(TransactionFunction fn, int maxAttempts = kMaxTransactionAttempts) const;

    // 20 characters of [A-Za-z0-9]: the time of making, then random ones
    // (protocol/document_ids.h).
    static QString newDocumentId();

private:
    explicit CloudDatabase(QString app) : app_(std::move(app)) {}
    QString app_;
};
