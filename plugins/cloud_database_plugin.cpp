/*
 * Serves the database channel and the listener channels that it hands out. A call's arguments are
 * parsed at once, and a StoreError thrown on the way becomes its error answer; a one-time
 * operation then goes through run to the worker, which calls the DocumentBackend and answers. A
 * snapshots call only registers a ListenerEntry and returns a channel name; the back end's
 * listener starts when the client listens on that channel. Its events arrive on the store's
 * threads, and the entry's mutex and open flag decide whether they still reach the sink. A
 * listener also ends when the sign-in it was opened under does.
 */
#include "cloud_database_plugin.h"

#include <QHash>
#include <QObject>
#include <QThread>
#include <QThreadPool>
#include <QVariantMap>
#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>

#include "cloud/auth_service.h"
#include "cloud/document_query.h"
#include "cloud/document_store.h"
#include "cloud/local_cloud.h"
#include "cloud_backend.h"
#include "cloud_client_state.h"
#include "cloud_plugin_calls.h"
#include "cloud_plugin_worker.h"
#include "cloud_values.h"
#include "engine/event_channel.h"
#include "engine/method_channel.h"
#include "engine/plugin_registrar.h"
#include "protocol/cloud_database_protocol.h"

namespace {

using namespace cloud_database_protocol;
using Result = std::shared_ptr<MethodResult>;

// The parsers report bad input by throwing, so that nested ones need no error paths. handle
// catches it; a call from outside its try block would go unanswered.
[[noreturn]] void malformed(const QString& message) { throw cloud::StoreError(kInvalidArgument, message); }

// ---- requests -------------------------------------------------------------

QVariantMap asMap(const QVariant& v, const QString& what)
{
    // An absent value is refused as well. Callers for which the map is optional test for that
    // first.
    if (v.typeId() != QMetaType::QVariantMap) malformed(QStringLiteral("%1 must be a map").arg(what));
    return v.toMap();
}

QVariantList asList(const QVariant& v, const QString& what)
{
    // Unlike a map, an absent list is taken as empty, so a query may leave out its filters and
    // orders.
    if (!v.isValid() || v.isNull()) return {};
    if (v.typeId() != QMetaType::QVariantList) malformed(QStringLiteral("%1 must be a list").arg(what));
    return v.toList();
}

QString text(const QVariantMap& m, const QString& key)
{
    const QVariant v = m.value(key);
    // A missing key gives an invalid value, which is not text either, so this makes the key
    // mandatory. Empty text passes.
    if (v.typeId() != QMetaType::QString) malformed(QStringLiteral("\"%1\" must be text").arg(key));
    return v.toString();
}

bool flag(const QVariantMap& m, const QString& key)
{
    const QVariant v = m.value(key);
    if (!v.isValid() || v.isNull()) return false;
    // Only a real boolean passes: 1 or "true" is refused, while an absent flag is false.
    if (v.typeId() != QMetaType::Bool) malformed(QStringLiteral("\"%1\" must be true or false").arg(key));
    return v.toBool();
}

// A document's fields, in the cloud's values.
QVariantMap data(const QVariantMap& m)
{
    const QVariant v = m.value(kData);
    if (!v.isValid() || v.isNull()) return {};
    return cloud_plugin::toCloud(asMap(v, QStringLiteral("\"data\"")));
}

cloud::FilterOp parseOp(const QString& op)
{
    static const QHash<QString, cloud::FilterOp> ops{
        {QStringLiteral("=="), cloud::FilterOp::Equal},          {QStringLiteral("in"), cloud::FilterOp::In},
        {QStringLiteral("not-in"), cloud::FilterOp::NotIn},      {QStringLiteral("<"), cloud::FilterOp::Less},
        {QStringLiteral("<="), cloud::FilterOp::LessOrEqual},    {QStringLiteral(">"), cloud::FilterOp::Greater},
        {QStringLiteral(">="), cloud::FilterOp::GreaterOrEqual},
    };
    // The operator must match literally, so "=" is refused where "==" is known.
    const auto it = ops.constFind(op);
    if (it == ops.cend()) malformed(QStringLiteral("unknown filter operator \"%1\"").arg(op));
    return it.value();
}

cloud::Query parseQuery(const QVariant& v)
{
    const QVariantMap m = asMap(v, QStringLiteral("\"query\""));
    cloud::Query q;
    q.collection = text(m, kCollection);
    for (const QVariant& f : asList(m.value(kFilters), QStringLiteral("\"filters\""))) {
        const QVariantMap fm = asMap(f, QStringLiteral("a filter"));
        q.filters.append(
            cloud::Filter{text(fm, kField), parseOp(text(fm, kOp)), cloud_plugin::toCloud(fm.value(kValue))});
    }
    for (const QVariant& o : asList(m.value(kOrderBy), QStringLiteral("\"orderBy\""))) {
        const QVariantMap om = asMap(o, QStringLiteral("an order"));
        q.orderBy.append(cloud::Order{text(om, kField), flag(om, kDescending)});
    }
    const QVariant limit = m.value(kLimit);
    if (limit.isValid() && !limit.isNull()) {
        // A whole number sent as a double, such as 20.0, is refused too. An absent limit leaves
        // the default of Query.
        if (limit.typeId() != QMetaType::LongLong && limit.typeId() != QMetaType::Int)
            malformed(QStringLiteral("\"limit\" must be an integer"));
        q.limit = limit.toLongLong();
    }
    const QVariant after = m.value(kStartAfter);
    if (after.isValid() && !after.isNull()) {
        const QVariantMap am = asMap(after, QStringLiteral("\"startAfter\""));
        // The cursor is a document's path with its field values; the path is mandatory, while
        // absent data gives an empty map.
        q.startAfter = cloud::Cursor{text(am, kPath), data(am)};
    }
    // The result is not needed. It is called for the StoreError it throws, which at this point
    // still reaches handle and is answered before anything is queued or any listener registered.
    cloud::query::prepare(q); // refuses a bad query before any work
    return q;
}

// {"exists": bool} or {"updateTime": timestamp}; absent: none.
std::optional<cloud::Precondition> parsePrecondition(const QVariant& v)
{
    if (!v.isValid() || v.isNull()) return std::nullopt;
    const QVariantMap m = asMap(v, QStringLiteral("\"precondition\""));
    cloud::Precondition pre;
    // The size test makes the two forms exclude each other: a map with both keys, an empty one, or
    // one with an extra key falls through to the error.
    if (m.size() == 1 && m.contains(kExists)) {
        pre.exists = flag(m, kExists);
    } else if (m.size() == 1 && m.contains(kUpdateTime)) {
        // Converted first, because the timestamp arrives in the channel's form and the test below
        // knows only the cloud's.
        const QVariant t = cloud_plugin::toCloud(m.value(kUpdateTime));
        if (!cloud::value::isTimestamp(t)) malformed(QStringLiteral("\"updateTime\" must be a timestamp"));
        pre.updateTime = t.value<cloud::Timestamp>();
    } else {
        malformed(QStringLiteral("a precondition names either \"exists\" or \"updateTime\""));
    }
    return pre;
}

QList<cloud::Write> parseWrites(const QVariant& v)
{
    const QVariantList list = asList(v, QStringLiteral("\"writes\""));
    // Checked before any write is parsed. A batch of exactly the maximum passes, and an empty or
    // absent list gives an empty batch.
    if (list.size() > cloud::DocumentStore::kMaxBatchWrites)
        malformed(QStringLiteral("a write batch holds at most %1 writes, this one %2")
                      .arg(cloud::DocumentStore::kMaxBatchWrites)
                      .arg(list.size()));
    QList<cloud::Write> writes;
    for (const QVariant& w : list) {
        const QVariantMap wm = asMap(w, QStringLiteral("a write"));
        const QString type = text(wm, kType);
        cloud::Write write;
        write.path = text(wm, kPath);
        if (type == kWriteSet) {
            write.kind = cloud::WriteKind::Set;
            write.merge = flag(wm, kMerge);
        } else if (type == kWriteUpdate) {
            write.kind = cloud::WriteKind::Update;
        } else if (type == kWriteCreate) {
            write.kind = cloud::WriteKind::Create;
        } else if (type == kWriteDelete) {
            write.kind = cloud::WriteKind::Delete;
        } else if (type == kWriteVerify) {
            write.kind = cloud::WriteKind::Verify;
        } else {
            malformed(QStringLiteral("unknown write type \"%1\"").arg(type));
        }
        // A delete or a verify has no fields, so "data" sent with one is ignored rather than
        // checked.
        if (write.kind != cloud::WriteKind::Delete && write.kind != cloud::WriteKind::Verify) write.data = data(wm);
        write.precondition = parsePrecondition(wm.value(kPrecondition));
        writes.append(write);
    }
    return writes;
}

// ---- answers --------------------------------------------------------------

QVariantMap encode(const cloud::Document& doc)
{
    QVariantMap m{
        {kPath, doc.path()}, {kId, doc.id}, {kExists, doc.exists}, {kData, cloud_plugin::toChannel(doc.data)}};
    // Left out when the document has no update time, so the client must not count on the key.
    if (doc.updateTime) m.insert(kUpdateTime, cloud_plugin::toChannel(QVariant::fromValue(*doc.updateTime)));
    return m;
}

QVariantList encodeChanges(const cloud::QuerySnapshot& snap)
{
    QVariantList changes;
    for (const cloud::DocumentChange& c : snap.changes) {
        // Whatever is neither added nor modified is sent as removed.
        const QString type = c.type == cloud::DocumentChange::Type::Added      ? kAdded
                             : c.type == cloud::DocumentChange::Type::Modified ? kModified
                                                                               : kRemoved;
        changes.append(
            QVariantMap{{kType, type}, {kDoc, encode(c.doc)}, {kOldIndex, c.oldIndex}, {kNewIndex, c.newIndex}});
    }
    return changes;
}

// Encodes the half-open range from `from` up to but not including `to`, so that neighbouring parts
// share no document; equal bounds give an empty list.
QVariantList encode(const QList<cloud::Document>& docs, qsizetype from, qsizetype to)
{
    QVariantList encoded;
    encoded.reserve(to - from);
    for (qsizetype i = from; i < to; ++i) encoded.append(encode(docs[i]));
    return encoded;
}

QVariantMap encode(const cloud::QuerySnapshot& snap)
{
    // For a one-time query only docs was filled in, so its changes go out as an empty list.
    return {{kDocs, encode(snap.docs, 0, snap.docs.size())}, {kChanges, encodeChanges(snap)}};
}

// A listener's first event, in parts of at most kFirstPart documents, so
// that none is large to encode, send or decode; its changes are implied.
// The parts are encoded to the channel's bytes on a few threads and sent in
// their order as each is ready, so that the client decodes the first while
// the rest are encoded.
constexpr qsizetype kFirstPart = 2000;

QThreadPool& partEncoders()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool; // lives as long as the process, like the listeners' threads
        // One core is left free, within limits: 8 cores give 3 threads, 2 give 1, and a single
        // core gives 0, which is raised to 1.
        p->setMaxThreadCount(std::clamp(QThread::idealThreadCount() - 1, 1, 3));
        return p;
    }();
    return *pool;
}

class FirstEventSender {
public:
    using Send = std::function<void(const QByteArray& encoded)>;
    // The encoders may finish in any order, so the order is kept by the queue of futures: only its
    // front is ever sent, and from the thread that calls add, not from the pool.
    explicit FirstEventSender(Send send) : send_(std::move(send)) {}

    // Until the first result is sent: later events go as they come.
    bool sending() const { return sending_; }

    // The first result's next documents (in parts of the store's own size,
    // or all of them); one call at a time. Once a call without `more`
    // returns, every part has been sent.
    void add(const QList<cloud::Document>& docs, bool more)
    {
        // Cleared by the last call, after which the listener sends changes instead of parts. There
        // is no lock, which relies on the calls coming one at a time.
        sending_ = more;
        // An empty piece in the middle has nothing to send. An empty last piece must go on: the
        // loop runs once and sends a part without documents and without the "more" mark, which
        // tells the client that the first result is complete.
        if (docs.isEmpty() && more) return;
        qsizetype at = 0;
        do {
            // With 4500 documents and no more to come, the parts are 0 to 2000, 2000 to 4000 and
            // 4000 to 4500; the first two are marked "more" and the last is not.
            const qsizetype end = std::min(docs.size(), at + kFirstPart);
            // Shared, because a packaged_task cannot be copied while the pool's function has to
            // be. The task holds its own copy of the list, which is shared and not duplicated, so
            // it may run after add has returned.
            auto encoding = std::make_shared<std::packaged_task<QByteArray()>>(
                [docs, at, end, partMore = more || end < docs.size()] {
                    QVariantMap part{{kDocs, encode(docs, at, end)}};
                    if (partMore) part.insert(kMore, true);
                    return MethodChannel::encodeSuccess(part);
                });
            inFlight_.push_back(encoding->get_future());
            partEncoders().start([encoding] { (*encoding)(); });
            at = end;
        } while (at < docs.size());
        // Sent as they are ready; a few at most wait, and the last part
        // waits for all.
        const size_t mostWaiting = more ? size_t(2 * partEncoders().maxThreadCount()) : 0;
        // With 3 threads up to 6 parts may stay in the queue while more documents are coming.
        // Above that, get() blocks until the front part is ready, which holds back the reading
        // store and bounds the memory. After the last piece the limit is 0, so the loop empties
        // the queue.
        while (!inFlight_.empty()
               && (inFlight_.size() > mostWaiting
                   || inFlight_.front().wait_for(std::chrono::seconds(0)) == std::future_status::ready)) {
            const QByteArray bytes = inFlight_.front().get();
            inFlight_.pop_front();
            send_(bytes);
        }
    }

private:
    Send send_;
    bool sending_ = true;
    std::deque<std::future<QByteArray>> inFlight_;
};

// A listener's later events: the changes only, which the client applies.
QVariantMap encodeChangeEvent(const cloud::QuerySnapshot& snap)
{
    // The size counts the whole result after the changes: one document added to 299 gives one
    // change and size 300.
    return {{kChanges, encodeChanges(snap)}, {kSize, qint64(snap.docs.size())}};
}

// ---- the plug-in ----------------------------------------------------------

// A listener channel: made by a snapshots call, started by a listen on it,
// ended by its cancel (or a dispose, or the plug-in going away).
struct ListenerEntry {
    QString app;
    // Both texts are taken when the client listens, not when the channel is made.
    QString uid;   // the account it was opened under (empty: nobody signed in)
    QString token; // and that account's sign-in
    enum class Kind { Document, Query, Count };
    Kind kind = Kind::Query;
    QString path;
    cloud::Query query;

    // Guards the sink against the store's listener thread.
    std::mutex mutex;
    // The store's thread clears this too, after delivering an error. Whoever reads the sink looks
    // at it first, under the mutex.
    bool open = false;
    std::unique_ptr<EventSink> sink;
    // Held while the listener runs, so that the back end is still there to remove it even if the
    // app instance was deleted meanwhile.
    std::shared_ptr<CloudBackend> backend;
    // 0 stands for no listener registered with the back end.
    cloud::ListenerId id = 0;

    // Stops the back end's listener; once this returns no event is sent.
    void stop()
    {
        {
            // The lock is held only to clear the flag. Were it kept during removeListener, an
            // event waiting for the mutex could not finish, and the two would block each other if
            // removeListener waits for that event.
            std::lock_guard lock(mutex);
            open = false;
        }
        // Skipped when listening never started or its start threw, which makes stop harmless to
        // call again.
        if (backend && id) backend->documents->removeListener(id);
        id = 0;
        // No lock is needed: an event that comes late finds open false and does not look at the
        // sink.
        sink.reset();
        backend.reset();
    }
};

class DatabasePlugin : public std::enable_shared_from_this<DatabasePlugin> {
public:
    DatabasePlugin(BinaryMessenger* messenger, std::shared_ptr<CloudClientState> state)
        : messenger_(messenger),
          state_(std::move(state))
    {}

    ~DatabasePlugin()
    {
        // By now the weak pointers to this plug-in have expired, so a watcher that still fires
        // does nothing.
        if (signInWatch_) state_->unwatchSignIns(signInWatch_);
        // A cloud that is already gone took its watcher along, and its weak pointer gives null.
        for (const auto& [cloud, watch] : watched_)
            if (auto c = watch.cloud.lock()) c->auth().unwatchSessionEnds(watch.id);
        for (auto& entry : listeners_) entry->stop();
    }

    void handle(const MethodCall& call, const Result& result)
    {
        try {
            // Absent arguments are let through as an empty map, and the method's own parser then
            // complains about the key it misses.
            if (!call.arguments.isNull() && call.arguments.isValid()
                && call.arguments.typeId() != QMetaType::QVariantMap)
                malformed(QStringLiteral("the arguments of %1 must be a map").arg(call.method));
            const QVariantMap args = call.arguments.toMap();
            QString app;
            if (!cloud_plugin::appArg(args, &app)) malformed(QStringLiteral("the app name must be text"));
            // The try block covers parsing and the setting up of listeners only. What an operation
            // throws later, on the worker, is caught in run.
            dispatch(call.method, app, args, result);
        } catch (const cloud::StoreError& e) {
            result->error(e.code(), e.message());
        }
    }

private:
    using Operation = std::function<QVariant(DocumentBackend& db, const cloud::Actor& actor)>;

    void dispatch(const QString& m, const QString& app, const QVariantMap& args, const Result& result)
    {
        if (m == kDocumentGet) {
            const QString path = text(args, kPath);
            // The parts are not used: a path that splitPath refuses by throwing is answered here,
            // before the call is queued.
            cloud::query::splitPath(path);
            run(app, result,
                [path](DocumentBackend& s, const cloud::Actor& a) { return QVariant(encode(s.get(path, a))); });
        } else if (m == kDocumentSet || m == kDocumentUpdate || m == kDocumentCreate || m == kDocumentDelete) {
            cloud::Write w;
            w.path = text(args, kPath);
            w.kind = m == kDocumentSet      ? cloud::WriteKind::Set
                     : m == kDocumentUpdate ? cloud::WriteKind::Update
                     : m == kDocumentCreate ? cloud::WriteKind::Create
                                            : cloud::WriteKind::Delete;
            if (w.kind != cloud::WriteKind::Delete) w.data = data(args);
            // The flag is read for a set only; with the other kinds a "merge" argument is neither
            // used nor checked.
            w.merge = w.kind == cloud::WriteKind::Set && flag(args, kMerge);
            run(app, result, [w](DocumentBackend& s, const cloud::Actor& a) {
                // A single write is committed as a batch of one and so takes the same way through
                // the back end as a batch.
                s.commit({w}, a);
                return QVariant();
            });
        } else if (m == kCollectionAdd) {
            const QString collection = text(args, kCollection);
            const QVariantMap fields = data(args);
            run(app, result, [collection, fields](DocumentBackend& s, const cloud::Actor& a) {
                // The store gives back the new document's id, and the client gets its path: id
                // "x1" in "users" becomes "users/x1".
                return QVariant(collection + QLatin1Char('/') + s.add(collection, fields, a));
            });
        } else if (m == kQueryGet) {
            const cloud::Query q = parseQuery(args.value(kQuery));
            run(app, result, [q](DocumentBackend& s, const cloud::Actor& a) {
                cloud::QuerySnapshot snap;
                snap.docs = s.query(q, a);
                return QVariant(encode(snap));
            });
        } else if (m == kQueryCount) {
            const cloud::Query q = parseQuery(args.value(kQuery));
            run(app, result, [q](DocumentBackend& s, const cloud::Actor& a) { return QVariant(s.count(q, a)); });
        } else if (m == kQuerySum) {
            const cloud::Query q = parseQuery(args.value(kQuery));
            const QString field = text(args, kField);
            run(app, result,
                [q, field](DocumentBackend& s, const cloud::Actor& a) { return QVariant(s.sum(q, field, a)); });
        } else if (m == kBatchCommit) {
            // The limits and types of all the writes are checked before any of them is queued, so
            // a bad tenth write keeps the first nine from being made.
            const QList<cloud::Write> writes = parseWrites(args.value(kWrites));
            run(app, result, [writes](DocumentBackend& s, const cloud::Actor& a) {
                s.commit(writes, a);
                return QVariant();
            });
        } else if (m == kDocumentSnapshots || m == kQuerySnapshots || m == kCountSnapshots) {
            auto entry = std::make_shared<ListenerEntry>();
            entry->app = app;
            entry->kind = m == kDocumentSnapshots ? ListenerEntry::Kind::Document
                          : m == kCountSnapshots  ? ListenerEntry::Kind::Count
                                                  : ListenerEntry::Kind::Query;
            if (entry->kind == ListenerEntry::Kind::Document) {
                entry->path = text(args, kPath);
                cloud::query::splitPath(entry->path);
            } else {
                entry->query = parseQuery(args.value(kQuery));
            }
            // Whether the app instance exists is not looked at yet; startListener does so when the
            // client listens.
            result->success(addListener(entry));
        } else if (m == kListenerDispose) {
            // A name that is unknown or already dropped succeeds as well, so a dispose after a
            // cancel does no harm.
            dropListener(text(args, kName));
            result->success();
        } else {
            result->notImplemented();
        }
    }

    // Reads the client state here, on the UI thread; the store's work runs
    // on the worker and answers from there (the answer is thread-safe).
    void run(const QString& app, const Result& result, Operation op)
    {
        // This outer function runs when the call's turn has come, so it sees the app instances and
        // the sign-in as they are then, not as they were when the call arrived.
        worker_.enqueue([this, app, result, op = std::move(op)]() -> CloudPluginWorker::Work {
            if (!cloud_plugin::requireApp(*state_, app, *result)) return {};
            auto backend = state_->backendFor(app);
            if (!backend) {
                result->error(kUnavailable, cloud_plugin::unreachableMessage());
                return {};
            }
            // Fixed before the work starts: a sign-out during the operation does not change the
            // account it acts as.
            const cloud::Actor actor = cloud::Actor::client(state_->currentUser(app));
            // Holds the back end and the result but not the plug-in, so the operation does not
            // depend on the app instance still existing.
            return [backend, actor, result, op]() -> CloudPluginWorker::Finish {
                try {
                    result->success(op(*backend->documents, actor));
                } catch (const cloud::StoreError& e) {
                    result->error(e.code(), e.message());
                } catch (const std::exception& e) {
                    // Other exceptions are reported as an unavailable service, so that the call
                    // still gets its answer.
                    result->error(kUnavailable, QString::fromUtf8(e.what()));
                }
                // The answer is out, and nothing is left to do on the UI thread.
                return {};
            };
        });
    }

    QString addListener(const std::shared_ptr<ListenerEntry>& entry)
    {
        // The number is not used twice, so a late cancel of an old channel cannot hit a newer
        // listener.
        const QString name = kListenerChannelPrefix + QString::number(nextListener_++);
        listeners_.insert(name, entry);
        std::weak_ptr<DatabasePlugin> weak = weak_from_this();
        StreamHandler handler;
        // The messenger keeps these handlers. A strong pointer in them would keep the plug-in
        // alive for as long as the channel is registered.
        handler.onListen = [weak, name](const QVariant&,
                                        std::unique_ptr<EventSink> sink) -> std::optional<MethodError> {
            auto self = weak.lock();
            if (!self) return MethodError{kUnavailable, QStringLiteral("The database has gone away."), {}};
            return self->startListener(name, std::move(sink));
        };
        handler.onCancel = [weak, name](const QVariant&) -> std::optional<MethodError> {
            if (auto self = weak.lock()) self->dropListener(name);
            return std::nullopt;
        };
        EventChannel(messenger_, name).setStreamHandler(std::move(handler));
        return name;
    }

    std::optional<MethodError> startListener(const QString& name, std::unique_ptr<EventSink> sink)
    {
        const auto entry = listeners_.value(name);
        if (!entry) return MethodError{kInvalidArgument, QStringLiteral("No listener %1.").arg(name), {}};
        entry->stop(); // a second listen replaces the first stream
        if (!state_->isInitialized(entry->app)) return MethodError{kNoApp, cloud_plugin::noAppMessage(entry->app), {}};
        auto backend = state_->backendFor(entry->app);
        if (!backend) return MethodError{kUnavailable, cloud_plugin::unreachableMessage(), {}};
        // currentUser may drop a sign-in that has ended, so it has to come before the token is
        // read below; otherwise the entry could keep a token without its account.
        const cloud::Actor actor = cloud::Actor::client(state_->currentUser(entry->app));
        // For nobody both stay empty, and the two watches below then leave the listener alone.
        entry->uid = actor.caller.signedIn() ? actor.caller.uid : QString();
        entry->token = actor.caller.signedIn() ? state_->sessionToken(entry->app) : QString();
        // Set up before the listener starts, so that a sign-in ending during the start is not
        // missed. The check for ended sessions is posted to the UI thread and so runs after this
        // method.
        watchSignIns();
        if (backend->local) watchSessionEnds(backend->local);
        entry->sink = std::move(sink);
        entry->backend = backend;
        // Set before the back end is asked, because the first event may arrive on its thread
        // before the listen call returns, and deliver would drop it.
        entry->open = true;
        // The entry holds the back end, and the back end holds the callbacks. A strong pointer in
        // them would close a circle that nothing frees.
        std::weak_ptr<ListenerEntry> weak = entry;
        try {
            if (entry->kind == ListenerEntry::Kind::Document) {
                entry->id = backend->documents->listenDocument(
                    entry->path, actor, [weak](const cloud::Document* doc, const cloud::StoreError* error) {
                        deliver(weak, doc ? QVariant(encode(*doc)) : QVariant(), error);
                    });
            } else if (entry->kind == ListenerEntry::Kind::Count) {
                entry->id = backend->documents->listenCount(
                    entry->query, actor, [weak](const qint64* count, const cloud::StoreError* error) {
                        deliver(weak, count ? QVariant(*count) : QVariant(), error);
                    });
            } else {
                // Called on a thread of the store, one call at a time; the
                // first result in parts as the store reads it.
                auto sender = std::make_shared<FirstEventSender>(
                    [weak](const QByteArray& encoded) { deliverEncoded(weak, encoded); });
                entry->id = backend->documents->listenQuery(
                    entry->query, actor,
                    [weak, sender](const cloud::QuerySnapshot* snap, const cloud::StoreError* error) {
                        // An error during the first result comes without a snapshot and so goes to
                        // deliver, which ends the stream.
                        if (snap && sender->sending()) {
                            sender->add(snap->docs, snap->more);
                            return;
                        }
                        deliver(weak, snap ? QVariant(encodeChangeEvent(*snap)) : QVariant(), error);
                    },
                    cloud::FirstResult::InParts);
            }
        } catch (const cloud::StoreError& e) {
            // Clears the sink and the back end again. The entry and its channel stay, so the
            // client can listen once more or dispose of it.
            entry->stop();
            return MethodError{e.code(), e.message(), {}};
        }
        return std::nullopt;
    }

    // On a thread of the store.
    static void deliverEncoded(const std::weak_ptr<ListenerEntry>& weak, const QByteArray& encoded)
    {
        auto entry = weak.lock();
        if (!entry) return;
        std::lock_guard lock(entry->mutex);
        // The bytes are already a complete success message, so they must not go through success,
        // which would encode them again.
        if (entry->open && entry->sink) entry->sink->successEncoded(encoded);
    }

    // On a thread of the store.
    static void deliver(const std::weak_ptr<ListenerEntry>& weak, const QVariant& event, const cloud::StoreError* error)
    {
        // Keeps the entry alive until the event is delivered, even if the UI thread drops it from
        // the table meanwhile.
        auto entry = weak.lock();
        if (!entry) return;
        std::lock_guard lock(entry->mutex);
        if (!entry->open || !entry->sink) return;
        if (error) {
            entry->sink->error(error->code(), error->message());
            // Nothing follows an error on the stream. Only the flag is cleared here; the back
            // end's listener is removed by the next stop.
            entry->open = false;
        } else {
            entry->sink->success(event);
        }
    }

    // A listener is opened under a sign-in and stays that account's: once
    // the sign-in ends its stream ends with "unauthenticated", whichever back
    // end answers. On this device: signed out, or another account signed in
    // on the instance (a sign-in that ends when its token cannot be renewed
    // on the hosted service comes here too).
    void watchSignIns()
    {
        // One watch serves all listeners, and 0 means that it is not set up yet, since the ids
        // start at 1.
        if (signInWatch_) return;
        std::weak_ptr<DatabasePlugin> weak = weak_from_this();
        signInWatch_ = state_->watchSignIns([weak](const QString& app, const cloud::Caller& now) {
            auto self = weak.lock();
            if (!self) return;
            for (const std::shared_ptr<ListenerEntry>& entry : self->listeners_) {
                // Opened by account "a": a renewed token for "a" leaves the stream running, while
                // "b" or nobody ends it. A listener opened by nobody is not bound to a sign-in.
                if (entry->app != app || entry->uid.isEmpty() || entry->uid == now.uid) continue;
                // The entry is stopped but stays in the table, so this loop over the table is not
                // disturbed.
                endUnauthenticated(*entry);
            }
        });
    }

    static void endUnauthenticated(ListenerEntry& entry)
    {
        {
            std::lock_guard lock(entry.mutex);
            // Testing the flag and clearing it below under one lock means that the client is told
            // once, however many watchers notice the end.
            if (entry.open && entry.sink)
                entry.sink->error(kUnauthenticated,
                                  QStringLiteral("The sign-in this listener was opened under has ended."));
            entry.open = false;
        }
        // Outside the block above because stop takes the same mutex, which cannot be locked twice
        // by one thread.
        entry.stop();
    }

    // Elsewhere, with the embedded store, which goes on judging a listener
    // as the account it was opened under: a password changed on another
    // device, or the account deleted, ends the sign-in's session.
    void watchSessionEnds(const std::shared_ptr<cloud::LocalCloud>& cloud)
    {
        // Several listeners, also those of different instances, may use the same cloud, and one
        // watch for it is enough.
        if (watched_.count(cloud.get())) return;
        std::weak_ptr<DatabasePlugin> weak = weak_from_this();
        QObject* context = &uiContext_;
        // Runs on the thread that ended the sessions; the check runs here.
        const int id = cloud->auth().watchSessionEnds([weak, context] {
            // The queued call runs on the thread of the context object, where the table may be
            // read. Qt discards it if that object is destroyed first.
            QMetaObject::invokeMethod(
                context,
                [weak] {
                    if (auto self = weak.lock()) self->endRevokedListeners();
                },
                Qt::QueuedConnection);
        });
        // The watch keeps a weak pointer, so it does not hold the cloud open after its last user
        // has gone.
        watched_.emplace(cloud.get(), Watch{cloud, id});
    }

    void endRevokedListeners()
    {
        // The signal does not say whose session ended, so the token of each open listener is
        // checked.
        for (auto it = listeners_.cbegin(); it != listeners_.cend(); ++it) {
            const std::shared_ptr<ListenerEntry>& entry = it.value();
            std::shared_ptr<CloudBackend> backend;
            {
                // Only the reading is done under the lock; the session check runs without it, so
                // that events are not held up meanwhile.
                std::lock_guard lock(entry->mutex);
                if (!entry->open || entry->token.isEmpty()) continue;
                backend = entry->backend;
            }
            if (!backend || !backend->local) continue;
            const cloud::AuthResult check = backend->local->auth().checkSession(entry->token);
            // A session that still holds, or a check that failed for another reason, leaves the
            // listener running.
            if (check.code != cloud::auth_error::kUserNotFound && check.code != cloud::auth_error::kUserTokenExpired)
                continue;
            endUnauthenticated(*entry);
        }
    }

    void dropListener(const QString& name)
    {
        // Taken out of the table first, so that a cancel and a dispose for the same name stop it
        // once.
        const auto entry = listeners_.take(name);
        if (!entry) return;
        entry->stop();
        // Replaces the handlers set in addListener with empty ones, so a later listen on this
        // channel no longer reaches the plug-in.
        EventChannel(messenger_, name).setStreamHandler({});
    }

    // Not owned: it has to outlive the plug-in, which uses it for each listener channel it opens
    // or closes.
    BinaryMessenger* messenger_;
    std::shared_ptr<CloudClientState> state_;
    QHash<QString, std::shared_ptr<ListenerEntry>> listeners_; // UI thread only
    quint64 nextListener_ = 1;
    struct Watch {
        std::weak_ptr<cloud::LocalCloud> cloud;
        int id = 0;
    };
    // Keyed by the bare address, which is only compared; the cloud itself is reached through the
    // weak pointer in the Watch.
    std::map<const cloud::LocalCloud*, Watch> watched_; // UI thread only
    int signInWatch_ = 0;
    QObject uiContext_; // what the session watchers post to (they are unwatched first in the destructor)
    // Declared last and so destroyed first, because calls still queued use state_ through this.
    CloudPluginWorker worker_;
};

} // namespace

void registerCloudDatabasePlugin(PluginRegistrar* registrar)
{
    BinaryMessenger* messenger = registrar->messenger();
    // It has to be made as a shared pointer: weak_from_this would otherwise give an empty pointer,
    // and the listener channels could not find the plug-in.
    cloud_plugin::serve(messenger, kChannel,
                        std::make_shared<DatabasePlugin>(messenger, CloudClientState::forMessenger(messenger)));
}
