/*
 * Turns queries, document reads and writes, batches, transactions and live listeners into calls on
 * the database plug-in's channel, and the answers into snapshots. Queries and references are
 * values that gather parameters; free coroutines taking copies do the sending. A listener first
 * asks for a channel name and then subscribes to that channel, with the registration's shared
 * state linking the two steps. Transactions are worked out on this side: reads record the version
 * seen, writes are held back, and the commit sends them as one batch with preconditions, starting
 * over on a conflict.
 */
#include "cloud_database.h"

#include <QCoreApplication>
#include <QSet>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>

#include "app_context.h"
#include "engine/cloud_types.h"
#include "engine/event_channel.h"
#include "protocol/cloud_database_protocol.h"
#include "protocol/document_ids.h"
#include "query_stream.h"

using namespace cloud_database_protocol;

namespace {

CloudException noChannels()
{
    return CloudException(kPlugin, kUnavailable, QStringLiteral("The engine's channels are not available."));
}

// A coroutine of its own, taking everything by value, so that the reference
// or query that started it may be gone before it ends.
QCoro::Task<QVariant> call(QString method, QVariantMap args)
{
    BinaryMessenger* messenger = AppContext::instance().messenger;
    if (!messenger) throw noChannels();
    // The temporary channel lives until the end of the full expression, so it outlasts the
    // suspension and is still there when the answer comes.
    co_return co_await callChannel(MethodChannel(messenger, kChannel), method, args, kPlugin);
}

QuerySnapshot decodeQuery(const QVariant& v)
{
    const QVariantMap m = v.toMap();
    QuerySnapshot s;
    for (const QVariant& d : m.value(kDocs).toList()) s.docs.append(decodeDocument(d));
    s.docChanges = decodeChanges(m);
    return s;
}

// Results this large take long enough to free to keep it off the UI thread.
constexpr qsizetype kReleasedOffThreadFrom = QueryStream::kReleasedOffThreadFrom;

// Drops the UI's hold of a snapshot. Its list of documents is most often the
// stream's too, which brings it up to date for a later change instead of
// copying a large list, once no one else holds it: that hold goes at once,
// not when a busy pool gets to it. What the snapshot alone holds, when large,
// is freed on a pool thread, so that the UI thread never waits for it.
void releaseOffThread(std::shared_ptr<QuerySnapshot> snapshot)
{
    if (snapshot.use_count() > 1) return; // never changed under another holder
    // A list that is not detached is shared with another holder, so assigning an empty one drops a
    // reference and frees no documents here. The size is then 0, and unless the list of changes is
    // large the next line returns without using the pool.
    if (!snapshot->docs.isDetached()) snapshot->docs = {};
    if (snapshot->docs.size() < kReleasedOffThreadFrom && snapshot->docChanges.size() < kReleasedOffThreadFrom) return;
    // The empty body is enough: the closure owns the last hold, and the snapshot is freed when the
    // pool destroys the closure after running it.
    QThreadPool::globalInstance()->start([held = std::move(snapshot)] {});
}

// Built outside the coroutines: braced maps inside them trip the compiler.
QVariantMap mapOf(const QString& k1, const QVariant& v1, const QString& k2, const QVariant& v2,
                  const QString& k3 = QString(), const QVariant& v3 = QVariant())
{
    QVariantMap m;
    m.insert(k1, v1);
    m.insert(k2, v2);
    // An empty third key stands for "two pairs only", so callers without a third value add no
    // nameless entry.
    if (!k3.isEmpty()) m.insert(k3, v3);
    return m;
}

QCoro::Task<DocumentSnapshot> getDocument(QString app, QString path)
{
    co_return decodeDocument(co_await call(kDocumentGet, mapOf(kApp, app, kPath, path)));
}

QCoro::Task<void> writeDocument(QString method, QVariantMap args) { co_await call(method, args); }

QCoro::Task<QuerySnapshot> getQuery(QString app, QVariantMap query)
{
    co_return decodeQuery(co_await call(kQueryGet, mapOf(kApp, app, kQuery, query)));
}

QCoro::Task<qint64> countQuery(QString app, QVariantMap query)
{
    co_return (co_await call(kQueryCount, mapOf(kApp, app, kQuery, query))).toLongLong();
}

QCoro::Task<double> sumQuery(QString app, QVariantMap query, QString field)
{
    co_return (co_await call(kQuerySum, mapOf(kApp, app, kQuery, query, kField, field))).toDouble();
}

QCoro::Task<DocumentReference> addDocument(QString app, QString collection, QVariantMap data)
{
    const QString path =
        (co_await call(kCollectionAdd, mapOf(kApp, app, kCollection, collection, kData, data))).toString();
    // The answer is the full path, and the id is what follows the collection and its slash: for
    // collection "notes" and answer "notes/a1", mid(6) gives "a1".
    co_return DocumentReference(app, collection, path.mid(collection.size() + 1));
}

} // namespace

// ---- values ---------------------------------------------------------------

QVariant FieldValue::increment(int by) { return cloudvalue::increment(qint64(by)); }
// Without the int overload above, a plain increment(1) would be ambiguous between this one and the
// double one, as both need a conversion of the same rank.
QVariant FieldValue::increment(qint64 by) { return cloudvalue::increment(by); }
QVariant FieldValue::increment(double by) { return cloudvalue::increment(by); }
QVariant FieldValue::serverTimestamp() { return cloudvalue::serverTimestamp(); }
QVariant FieldValue::deleteField() { return cloudvalue::deleteField(); }

// ---- listeners ------------------------------------------------------------

struct ListenerRegistration::State {
    bool removed = false;
    EventSubscription subscription;
};

// The registration owns the listening, so a caller has to keep the returned object for as long as
// it wants events; a discarded result stops at once.
ListenerRegistration::~ListenerRegistration() { remove(); }

ListenerRegistration& ListenerRegistration::operator=(ListenerRegistration&& other) noexcept
{
    // On self-assignment remove() would end the very listener that is to be kept. Otherwise the
    // old listener ends before the new state is taken over, and the moved-from object is left with
    // none, so its destructor does nothing.
    if (this != &other) {
        remove();
        state_ = std::move(other.state_);
    }
    return *this;
}

void ListenerRegistration::remove()
{
    if (!state_) return;
    // Marked before cancel(), so that a callback running during the cancellation already sees the
    // listener as removed. Dropping the state afterwards makes the weak pointers held by pending
    // callbacks expire. A second call finds no state and returns.
    state_->removed = true;
    state_->subscription.cancel();
    state_.reset();
}

bool ListenerRegistration::active() const { return state_ && !state_->removed; }

namespace {

// Starts listening on a listener channel, with the guarded error callback.
using Subscribe = std::function<EventSubscription(const EventChannel& channel, EventChannel::ErrorCallback fail)>;

// Asks the plug-in for a listener channel, then listens on it. A
// registration removed before the channel's name arrives gives it back.
ListenerRegistration listenWith(const QString& method, const QVariantMap& args, Subscribe subscribe,
                                SnapshotErrorCallback onError)
{
    auto state = std::make_shared<ListenerRegistration::State>();
    // The callbacks hold the state weakly, so a pending answer does not keep a dropped listener
    // alive. Each one locks the pointer first and treats a null as removed.
    std::weak_ptr<ListenerRegistration::State> weak = state;
    auto fail = [weak, onError](const MethodError& e) {
        auto s = weak.lock();
        if (!s || s->removed || !onError) return;
        onError(CloudException(kPlugin, e.code, e.message));
    };
    BinaryMessenger* messenger = AppContext::instance().messenger;
    if (!messenger) {
        const CloudException error = noChannels();
        // Reported from the event loop rather than from inside this call, so the caller has its
        // registration before onError runs. If it drops the registration before then, fail() stays
        // silent.
        QTimer::singleShot(0, QCoreApplication::instance(), [fail, error] {
            fail({error.code(), error.message(), {}});
        });
        return ListenerRegistration(state);
    }
    MethodChannel(messenger, kChannel)
        .invokeMethod(
            method, args,
            [weak, messenger, subscribe, fail](const QVariant& v) {
                const QString name = v.toString();
                auto s = weak.lock();
                if (!s || s->removed) {
                    // No subscription was made for this name, so the cancel() in remove() had
                    // nothing to close. The channel has to be disposed of by name here, and no one
                    // waits for the answer.
                    MethodChannel(messenger, kChannel)
                        .invokeMethod(kListenerDispose, QVariantMap{{kName, name}}, {}, {});
                    return;
                }
                // Stored in the shared state, where remove() finds it. From here on cancelling the
                // subscription ends the listener.
                s->subscription = subscribe(EventChannel(messenger, name), fail);
            },
            fail);
    return ListenerRegistration(state);
}

// The plain form, used for single documents and counts: onEvent gets the raw value and does its
// own decoding. Query::snapshots() goes to listenWith() directly because it needs a different way
// of subscribing.
ListenerRegistration listen(const QString& method, const QVariantMap& args,
                            std::function<void(const QVariant&)> onEvent, SnapshotErrorCallback onError)
{
    auto subscribe = [onEvent](const EventChannel& channel, EventChannel::ErrorCallback fail) {
        return channel.listen(QVariant(), onEvent, std::move(fail));
    };
    return listenWith(method, args, subscribe, std::move(onError));
}

} // namespace

// ---- queries --------------------------------------------------------------

Query Query::where(const QString& field, const QString& op, const QVariant& value) const
{
    // Each builder method changes a copy, so a base query can be kept and extended in several
    // ways. Filters and orderings add up in the order of the calls, whereas a second limit() or
    // startAfterDocument() replaces the first.
    Query q = *this;
    q.filters_.append(QVariantMap{{kField, field}, {kOp, op}, {kValue, value}});
    return q;
}

Query Query::orderBy(const QString& field, bool descending) const
{
    Query q = *this;
    q.orderBy_.append(QVariantMap{{kField, field}, {kDescending, descending}});
    return q;
}

Query Query::limit(qint64 count) const
{
    Query q = *this;
    q.limit_ = count;
    return q;
}

Query Query::startAfterDocument(const DocumentSnapshot& snapshot) const
{
    Query q = *this;
    q.startAfter_ = QVariantMap{{kPath, snapshot.path}, {kData, snapshot.data}};
    return q;
}

QVariantMap Query::toMap() const
{
    QVariantMap m{{kCollection, collection_}, {kFilters, filters_}, {kOrderBy, orderBy_}};
    // The limit is invalid until limit() is called, so limit(0) is still sent as 0 and differs
    // from having no limit at all.
    if (limit_.isValid()) m.insert(kLimit, limit_);
    if (startAfter_.isValid()) m.insert(kStartAfter, startAfter_);
    return m;
}

QCoro::Task<QuerySnapshot> Query::get(Source) const { return getQuery(app_, toMap()); }
QCoro::Task<qint64> Query::count() const { return countQuery(app_, toMap()); }
QCoro::Task<double> Query::sum(const QString& field) const { return sumQuery(app_, toMap(), field); }

// Query events are decoded and applied off the UI thread, where the
// listener's documents are kept; the UI thread gets the finished snapshot.
ListenerRegistration Query::snapshots(QuerySnapshotCallback onSnapshot, SnapshotErrorCallback onError) const
{
    auto stream = std::make_shared<QueryStream>(); // the decoding thread's only
    auto subscribe = [onSnapshot, stream](const EventChannel& channel, EventChannel::ErrorCallback fail) {
        return channel.listenOffThread(
            QVariant(),
            [onSnapshot, stream](const QVariant& v) -> std::function<void()> {
                // An event for which apply() returns false yields an empty function, so it has no
                // UI step and the callback is not called for it.
                if (!stream->apply(v)) return {};
                return [onSnapshot, stream] {
                    // Fetched at delivery instead of being captured when the event was applied.
                    // The pointer can therefore be null, and such a delivery is passed over.
                    auto snapshot = stream->take();
                    if (!snapshot) return;
                    // The callback gets a reference that it must not keep beyond the call. Copying
                    // the snapshot's document list is cheap, since Qt lists are shared; the
                    // release below then drops just this hold of it.
                    onSnapshot(*snapshot);
                    // The last hold of a large result is let go of off the UI thread.
                    releaseOffThread(std::move(snapshot));
                };
            },
            std::move(fail));
    };
    return listenWith(kQuerySnapshots, {{kApp, app_}, {kQuery, toMap()}}, subscribe, std::move(onError));
}

ListenerRegistration Query::countSnapshots(CountCallback onCount, SnapshotErrorCallback onError) const
{
    return listen(
        kCountSnapshots, {{kApp, app_}, {kQuery, toMap()}}, [onCount](const QVariant& v) { onCount(v.toLongLong()); },
        std::move(onError));
}

// ---- documents ------------------------------------------------------------

DocumentReference::DocumentReference(QString app, QString collection, QString id)
    : app_(std::move(app)),
      collection_(std::move(collection)),
      id_(std::move(id))
{}

QCoro::Task<DocumentSnapshot> DocumentReference::get(Source) const { return getDocument(app_, path()); }

// This and the other writes hand their arguments by value to writeDocument(), so a temporary
// reference, as in db.doc(path).set(data), may be gone before the answer arrives.
QCoro::Task<void> DocumentReference::set(const QVariantMap& data, SetOptions options) const
{
    return writeDocument(kDocumentSet, {{kApp, app_}, {kPath, path()}, {kData, data}, {kMerge, options.merging}});
}

QCoro::Task<void> DocumentReference::update(const QVariantMap& data) const
{
    return writeDocument(kDocumentUpdate, {{kApp, app_}, {kPath, path()}, {kData, data}});
}

QCoro::Task<void> DocumentReference::create(const QVariantMap& data) const
{
    return writeDocument(kDocumentCreate, {{kApp, app_}, {kPath, path()}, {kData, data}});
}

QCoro::Task<void> DocumentReference::remove() const
{
    return writeDocument(kDocumentDelete, {{kApp, app_}, {kPath, path()}});
}

ListenerRegistration DocumentReference::snapshots(DocumentSnapshotCallback onSnapshot,
                                                  SnapshotErrorCallback onError) const
{
    return listen(
        kDocumentSnapshots, {{kApp, app_}, {kPath, path()}},
        [onSnapshot](const QVariant& v) { onSnapshot(decodeDocument(v)); }, std::move(onError));
}

DocumentReference CollectionReference::doc(const QString& id) const { return DocumentReference(app_, collection_, id); }

// The id is chosen before anything is written, so the caller can use it in other documents of the
// same batch. add() learns its id only from the answer.
DocumentReference CollectionReference::doc() const
{
    return DocumentReference(app_, collection_, CloudDatabase::newDocumentId());
}

QCoro::Task<DocumentReference> CollectionReference::add(const QVariantMap& data) const
{
    return addDocument(app_, collection_, data);
}

// ---- batches --------------------------------------------------------------

namespace {

// A precondition carries one test. An update time wins over the exists flag, and with neither set
// the document is required to exist. For example, exists = false without a time gives just
// {kExists: false}.
QVariantMap preconditionMap(const Precondition& p)
{
    if (p.updateTime) return {{kUpdateTime, QVariant::fromValue(*p.updateTime)}};
    return {{kExists, p.exists.value_or(true)}};
}

} // namespace

// All the batch methods end here. A write without a precondition gets no such key, and the writes
// keep the order in which they were added.
WriteBatch& WriteBatch::add(QVariantMap write, const std::optional<Precondition>& precondition)
{
    if (precondition) write.insert(kPrecondition, preconditionMap(*precondition));
    writes_.append(write);
    return *this;
}

WriteBatch& WriteBatch::set(const DocumentReference& ref, const QVariantMap& data, SetOptions options,
                            const std::optional<Precondition>& precondition)
{
    return add({{kType, kWriteSet}, {kPath, ref.path()}, {kData, data}, {kMerge, options.merging}}, precondition);
}

WriteBatch& WriteBatch::update(const DocumentReference& ref, const QVariantMap& data,
                               const std::optional<Precondition>& precondition)
{
    return add({{kType, kWriteUpdate}, {kPath, ref.path()}, {kData, data}}, precondition);
}

WriteBatch& WriteBatch::create(const DocumentReference& ref, const QVariantMap& data)
{
    return add({{kType, kWriteCreate}, {kPath, ref.path()}, {kData, data}}, std::nullopt);
}

WriteBatch& WriteBatch::remove(const DocumentReference& ref, const std::optional<Precondition>& precondition)
{
    return add({{kType, kWriteDelete}, {kPath, ref.path()}}, precondition);
}

// An entry with a path and a precondition but no data, which lets a batch depend on a document it
// does not write. Transaction::commit() adds one for each document that was read and not written.
WriteBatch& WriteBatch::verify(const DocumentReference& ref, const Precondition& precondition)
{
    return add({{kType, kWriteVerify}, {kPath, ref.path()}}, precondition);
}

QCoro::Task<void> WriteBatch::commit() const { return writeDocument(kBatchCommit, {{kApp, app_}, {kWrites, writes_}}); }

// ---- transactions ---------------------------------------------------------

namespace {

CloudException readAfterWrite()
{
    return CloudException(kPlugin, kInvalidArgument,
                          QStringLiteral("A transaction's reads must come before its writes."));
}

CloudException changedBetweenReads(const QString& path)
{
    return CloudException(kPlugin, kFailedPrecondition,
                          QStringLiteral("The document %1 changed between two reads of one transaction.").arg(path));
}

} // namespace

// Reads go to the database at once and are not served from earlier reads. Each one notes whether
// the document existed and its update time, which commit() later turns into a precondition.
QCoro::Task<DocumentSnapshot> Transaction::get(const DocumentReference& ref)
{
    // Refused before any call is sent. This does not mark the transaction as conflicted, so
    // runTransactionOn() passes the error to the caller instead of trying again.
    if (!writes_.isEmpty()) throw readAfterWrite();
    // Copied before the co_await: ref is only a reference and may be gone once the coroutine
    // resumes, so nothing after the suspension touches it.
    const QString path = ref.path();
    DocumentSnapshot snap = co_await getDocument(ref.app(), path);
    const Read read{snap.exists, snap.updateTime};
    if (const auto it = reads_.constFind(path); it != reads_.cend()) {
        // If the first read saw update time T1 and this one sees T2, no commit could match both.
        // The throw comes before the insert, so reads_ keeps T1, and a function that swallows the
        // exception still commits against the first version.
        if (it->exists != read.exists || it->updateTime != read.updateTime) {
            conflicted_ = true;
            throw changedBetweenReads(path);
        }
    }
    reads_.insert(path, read);
    co_return snap;
}

Transaction& Transaction::set(const DocumentReference& ref, const QVariantMap& data, SetOptions options)
{
    // Only queued: nothing is sent until commit(), so an attempt that is given up leaves no trace
    // in the database. The first queued write also closes the transaction to further reads.
    writes_.append(PendingWrite{PendingWrite::Kind::Set, ref, data, options});
    return *this;
}

Transaction& Transaction::update(const DocumentReference& ref, const QVariantMap& data)
{
    writes_.append(PendingWrite{PendingWrite::Kind::Update, ref, data, {}});
    return *this;
}

Transaction& Transaction::remove(const DocumentReference& ref)
{
    writes_.append(PendingWrite{PendingWrite::Kind::Remove, ref, {}, {}});
    return *this;
}

// Three outcomes: a path that was not read has no precondition, one read as existing with an
// update time must still have that time, and one read as missing must still be missing. A document
// that exists but came without a time is only required to exist.
std::optional<Precondition> Transaction::readPrecondition(const QString& path) const
{
    const auto it = reads_.constFind(path);
    if (it == reads_.cend()) return std::nullopt;
    if (it->exists && it->updateTime) return Precondition::updatedAt(*it->updateTime);
    return Precondition::existing(it->exists);
}

QCoro::Task<void> Transaction::commit() const
{
    WriteBatch batch(app_);
    QSet<QString> written;
    // Say "a/1" was read at T1 and is then updated twice, and "b/2" is set without being read. The
    // first update requires T1, the second carries nothing, and the set of "b/2" carries nothing
    // either.
    for (const PendingWrite& w : writes_) {
        const QString path = w.ref.path();
        // A document's first write carries what its read saw; later writes
        // of it follow in the same commit.
        const std::optional<Precondition> pre = written.contains(path) ? std::nullopt : readPrecondition(path);
        written.insert(path);
        switch (w.kind) {
        case PendingWrite::Kind::Set:
            batch.set(w.ref, w.data, w.options, pre);
            break;
        case PendingWrite::Kind::Update:
            batch.update(w.ref, w.data, pre);
            break;
        case PendingWrite::Kind::Remove:
            batch.remove(w.ref, pre);
            break;
        }
    }
    // Documents that were read but not written still influenced the result, so they are checked in
    // the same commit. The dereference is sound because the key comes from reads_, for which
    // readPrecondition() has a value.
    for (auto it = reads_.cbegin(); it != reads_.cend(); ++it) {
        if (written.contains(it.key())) continue;
        batch.verify(CloudDatabase::forApp(app_).doc(it.key()), *readPrecondition(it.key()));
    }
    // Reached with an empty batch only when the function neither read nor wrote; no call is sent
    // then.
    if (batch.size() == 0) co_return;
    co_await batch.commit();
}

namespace {

// What a failed commit of a transaction says about the documents it read:
// one has changed ("failed-precondition"), one read as missing exists now
// ("already-exists": a transaction creates only what it read), or the hosted
// service gave up on transactions conflicting with it ("aborted").
bool isConflict(const QString& code)
{
    return code == kFailedPrecondition || code == kAlreadyExists || code == kAborted;
}

// Runs the function and commits, up to maxAttempts times and with no pause in between. The
// function may run more than once, so whatever it does outside the transaction is repeated too.
// The limit is tested after an attempt, so even 0 gives one run.
QCoro::Task<void> runTransactionOn(QString app, TransactionFunction fn, int maxAttempts)
{
    for (int attempt = 1;; ++attempt) {
        // New for each attempt, which discards the reads and queued writes of the one before. The
        // function gets it by reference and must not use it after its task has ended.
        Transaction transaction(app);
        // Keeps the function's failures apart from those of the commit. A conflict code thrown by
        // some other call inside the function goes to the caller, while the same code from
        // commit() leads to another attempt.
        bool ran = false;
        try {
            co_await fn(transaction);
            ran = true;
        } catch (const CloudException&) {
            // A document that changed between two reads runs it again;
            // anything else the function met is the caller's.
            if (!transaction.conflicted()) throw;
        }
        if (ran) {
            try {
                co_await transaction.commit();
                co_return;
            } catch (const CloudException& e) {
                // Other failures, such as a refused permission, would come back the same way, so
                // they end the loop at once with their own code.
                if (!isConflict(e.code())) throw;
            }
        }
        // With maxAttempts = 3, the third conflict arrives here with attempt = 3 and throws. The
        // caller sees kAborted, not the code of the last conflict.
        if (attempt >= maxAttempts)
            throw CloudException(
                kPlugin, kAborted,
                QStringLiteral("The transaction kept conflicting with other writes (%1 attempts).").arg(attempt));
    }
}

} // namespace

QCoro::Task<void> CloudDatabase::runTransaction(TransactionFunction fn, int maxAttempts) const
{
    // The name and function move into a coroutine of their own, so the database object may be a
    // temporary, as in CloudDatabase::instance().runTransaction(...).
    return runTransactionOn(app_, std::move(fn), maxAttempts);
}

// ---- the database ---------------------------------------------------------

QString CloudDatabase::pluginName() { return kPlugin; }

CloudDatabase CloudDatabase::instance() { return CloudDatabase(kDefaultApp); }

CloudDatabase CloudDatabase::forApp(const QString& app) { return CloudDatabase(app); }

DocumentReference CloudDatabase::doc(const QString& path) const
{
    // Split at the first slash only: "users/u1" gives collection "users" and id "u1", while
    // "a/b/c/d" gives "a" and "b/c/d".
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    // A malformed path is kept whole; the database refuses it on use.
    if (slash < 0) return DocumentReference(app_, path, QString());
    return DocumentReference(app_, path.left(slash), path.mid(slash + 1));
}

QString CloudDatabase::newDocumentId() { return document_ids::newId(); }
