/*
 * Serves many document and query listeners over one gRPC stream, using two threads. The thread of
 * run() opens the stream, reads responses into the targets' state and calls the listeners back;
 * the thread of writeLoop() sends the queued requests, because a write may block. m_ guards the
 * shared state and is let go around network calls and callbacks. dispatch_ is held while callbacks
 * run, and writing_ keeps a write apart from the closing of its stream. Both are taken before m_,
 * never while holding it.
 */
#include "listen_stream.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "cloud/cloud_log.h"

namespace hosted {

namespace v1 = google::firestore::v1;
using cloud::StoreError;

// One listener: what it asked for and how far the service has got with it. It outlives the stream,
// so a new stream can carry on from it. Once it is in targets_, it is read and changed with m_
// held.
struct ListenStream::Target {
    qint32 id = 0;
    bool isDocument = false;
    QString path; // a document target's
    cloud::query::Prepared prepared;
    cloud::Query query;
    DocumentCallback onDocument;
    QueryCallback onQuery;

    std::string resumeToken;
    bool current = false; // the service has sent all of it
    bool dirty = false;   // changed since the last snapshot
    // Set with the first snapshot. Until then a target is reported even if nothing matched, so a
    // listener on an empty query still hears once.
    bool delivered = false;
    bool failed = false;                 // ended by an error, which is being delivered
    QMap<QString, cloud::Document> docs; // what the service says it holds now, by path
    QList<cloud::Document> last;         // the last snapshot given
};

// One callback to make, with one of doc, snapshot and error set. It names its target by id and not
// by pointer, since the listener may be removed before its turn comes.
struct ListenStream::Delivery {
    qint32 target = 0;
    std::optional<cloud::Document> doc;
    std::optional<cloud::QuerySnapshot> snapshot;
    std::optional<StoreError> error;
};

namespace {

// Tells a passing failure, after which run() opens the stream again, from one that ends the
// listeners. CANCELLED belongs to the first kind because finish() itself cancels a call whose
// reading broke off.
bool retryable(grpc::StatusCode code)
{
    switch (code) {
    case grpc::StatusCode::UNAVAILABLE:
    case grpc::StatusCode::UNAUTHENTICATED: // an expired token: the next opening fetches a fresh one
    case grpc::StatusCode::DEADLINE_EXCEEDED:
    case grpc::StatusCode::INTERNAL:
    case grpc::StatusCode::UNKNOWN:
    case grpc::StatusCode::RESOURCE_EXHAUSTED:
    case grpc::StatusCode::ABORTED:
    case grpc::StatusCode::CANCELLED:
        return true;
    default:
        return false;
    }
}

bool sameDocument(const cloud::Document& a, const cloud::Document& b)
{
    return a.exists == b.exists && cloud::query::fingerprint(a.data) == cloud::query::fingerprint(b.data);
}

} // namespace

ListenStream::ListenStream(Setup setup) : setup_(std::move(setup))
{
    thread_ = std::thread([this] { run(); });
    writer_ = std::thread([this] { writeLoop(); });
}

// Cancelling the context ends a blocked read or write, and the two notifications wake a thread
// that is waiting. Both threads use the members, so they are joined before anything is destroyed.
ListenStream::~ListenStream()
{
    {
        std::lock_guard lock(m_);
        stopping_ = true;
        if (context_) context_->TryCancel();
    }
    wake_.notify_all();
    outboxWake_.notify_all();
    thread_.join();
    writer_.join();
}

// Counts the openings begun, whether or not the connection came up.
int ListenStream::connections() const
{
    std::lock_guard lock(m_);
    return connections_;
}

cloud::ListenerId ListenStream::addDocument(const QString& path, DocumentCallback callback)
{
    auto t = std::make_unique<Target>();
    t->isDocument = true;
    t->path = path;
    t->onDocument = std::move(callback);
    return add(std::move(t));
}

cloud::ListenerId ListenStream::addQuery(const cloud::Query& q, QueryCallback callback)
{
    auto t = std::make_unique<Target>();
    t->query = q;
    // Preparing and converting come before add(), so a query that is refused throws with nothing
    // registered.
    t->prepared = cloud::query::prepare(q);
    convert::toStructuredQuery(q, *setup_.names); // refuses what the service could not take
    t->onQuery = std::move(callback);
    return add(std::move(t));
}

cloud::ListenerId ListenStream::add(std::unique_ptr<Target> target)
{
    std::lock_guard lock(m_);
    const qint32 id = nextId_++;
    target->id = id;
    Target& t = *target;
    targets_.emplace(id, std::move(target));
    // Without an open stream nothing is queued: run() sends every target that has not failed as
    // soon as it has one.
    if (stream_) sendAdd(t);
    wake_.notify_all();
    return cloud::ListenerId(id);
}

void ListenStream::remove(cloud::ListenerId id)
{
    {
        std::lock_guard lock(m_);
        const auto it = targets_.find(qint32(id));
        if (it == targets_.end()) return;
        // A failed target was already ended by the service, so there is nothing left to take off
        // the stream.
        const bool wasSent = !it->second->failed;
        targets_.erase(it);
        if (stream_ && wasSent) sendRemove(qint32(id));
    }
    // Waits for a callback running now on the stream's thread (or passes at
    // once when called from inside one).
    std::lock_guard wait(dispatch_);
}

void ListenStream::reconnect()
{
    std::lock_guard lock(m_);
    // Makes run() skip the wait and the error handling that the cancelled call would otherwise
    // lead to.
    reconnectAsked_ = true;
    if (context_) context_->TryCancel();
    wake_.notify_all();
}

void ListenStream::sendAdd(const Target& t)
{
    v1::ListenRequest request;
    request.set_database(setup_.database);
    v1::Target* target = request.mutable_add_target();
    target->set_target_id(t.id);
    // With a token the service sends what changed since then, which handle() applies to the
    // documents already in t.docs.
    if (!t.resumeToken.empty()) target->set_resume_token(t.resumeToken);
    if (t.isDocument) {
        target->mutable_documents()->add_documents(setup_.names->document(t.path));
    } else {
        target->mutable_query()->set_parent(setup_.names->root().toStdString());
        *target->mutable_query()->mutable_structured_query() = convert::toStructuredQuery(t.query, *setup_.names);
    }
    outbox_.push_back(std::move(request));
    outboxWake_.notify_all();
}

void ListenStream::sendRemove(qint32 targetId)
{
    v1::ListenRequest request;
    request.set_database(setup_.database);
    request.set_remove_target(targetId);
    outbox_.push_back(std::move(request));
    outboxWake_.notify_all();
}

void ListenStream::writeLoop()
{
    std::unique_lock lock(m_);
    while (true) {
        // Requests are taken out while a stream is open; run() clears leftovers when it opens the
        // next one.
        outboxWake_.wait(lock, [&] { return stopping_ || (stream_ && !outbox_.empty()); });
        if (stopping_) return;
        const v1::ListenRequest request = std::move(outbox_.front());
        outbox_.pop_front();
        const std::shared_ptr<Stream> stream = stream_;
        // Write may block for a long time, so it runs without m_. Listeners can be added and
        // responses handled meanwhile.
        lock.unlock();
        {
            // A failed write means the stream is ending; its successor adds
            // every target again. A stream that ended meanwhile is not
            // written: once finished, its call goes with its context.
            std::lock_guard write(writing_);
            bool open;
            {
                // Checked again under writing_: run() resets stream_ first and then takes writing_
                // to finish, so a stream found open here cannot be finished during the write.
                std::lock_guard check(m_);
                open = stream_ == stream && !stopping_;
            }
            if (open) stream->Write(request);
        }
        lock.lock();
    }
}

void ListenStream::run()
{
    int waitMs = kFirstWaitMs;
    std::unique_lock lock(m_);
    while (!stopping_) {
        wake_.wait(lock, [&] { return stopping_ || !targets_.empty(); });
        if (stopping_) break;

        auto context = std::make_shared<grpc::ClientContext>();
        lock.unlock();
        // Called without m_, as it may take a while; stopping_ is therefore looked at again
        // afterwards.
        setup_.prepare(*context); // may refresh the sign-in's token
        lock.lock();
        if (stopping_) break;
        context_ = context; // from here on, stopping cancels it
        // Opens once the connection is up rather than failing while it is
        // down; the wait holds no lock, so listeners come and go meanwhile.
        context->set_wait_for_ready(true);
        ++connections_;
        // A reconnect asked for before this point is met by the opening that follows.
        reconnectAsked_ = false;
        lock.unlock();
        std::shared_ptr<Stream> stream = setup_.stub->Listen(context.get());
        lock.lock();
        if (stopping_) {
            lock.unlock();
            // context_ was set before the call began, so the destructor has cancelled it and
            // Finish does not wait for the service.
            stream->Finish();
            lock.lock();
            break;
        }
        stream_ = stream;
        outbox_.clear(); // what was queued for the stream before
        for (auto& [id, t] : targets_) {
            if (t->failed) continue;
            // Without a resume token the service sends everything again.
            if (t->resumeToken.empty()) t->docs.clear();
            t->current = false;
            // stream_ is set and the targets are queued under one hold of m_, so a listener added
            // at this moment is sent once, either here or by add().
            sendAdd(*t);
        }
        lock.unlock();

        bool heard = false;
        v1::ListenResponse response;
        while (stream->Read(&response)) {
            heard = true;
            QList<Delivery> out;
            {
                std::lock_guard handling(m_);
                out = handle(response);
            }
            // Outside m_, so that callbacks may add and remove listeners.
            deliver(out);
        }
        {
            // No write starts on the ended stream from here on.
            std::lock_guard ended(m_);
            stream_.reset();
        }
        grpc::Status status;
        {
            // A write still waiting on the ended stream is told to give up.
            std::unique_lock write(writing_, std::try_to_lock);
            // Failing to get the mutex means that a write is in progress. Cancelling makes it
            // return; the lock is then held through Finish, so no write overlaps it.
            if (!write.owns_lock()) {
                context->TryCancel();
                write.lock();
            }
            status = finish(*stream, *context);
        }

        lock.lock();
        context_.reset();
        if (stopping_) break;
        // One response is enough to count as a working connection. Without any, the waits run
        // 1000, 1500, 2250 ms and so on up to 60000.
        if (heard) waitMs = kFirstWaitMs;
        if (reconnectAsked_) continue;
        if (!retryable(status.error_code())) {
            // The failed targets are erased in deliver(). The loop then sleeps at its top until a
            // new listener arrives.
            const QList<Delivery> out = failAll(convert::errorOf(status));
            lock.unlock();
            deliver(out);
            lock.lock();
            continue;
        }
        wake_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return stopping_ || reconnectAsked_; });
        waitMs = std::min(waitMs * 3 / 2, kLongestWaitMs);
    }
}

grpc::Status ListenStream::finish(Stream& stream, grpc::ClientContext& context)
{
    // A read also fails on a message that cannot be parsed (the emulator,
    // answering two changes at once on one stream, now and then garbles
    // one); the service then goes on with a call nobody reads, and Finish
    // would wait for its end for ever. A call the service ended has its
    // status here at once; one still open after a short wait is cancelled.
    std::mutex m;
    std::condition_variable done;
    bool finished = false;
    bool cancelled = false;
    // The guard uses this function's locals by reference, so it must be joined before returning.
    // The join also makes it fine to read cancelled below without the lock.
    std::thread guard([&] {
        std::unique_lock lock(m);
        if (done.wait_for(lock, std::chrono::milliseconds(kFinishWaitMs), [&] { return finished; })) return;
        cancelled = true;
        context.TryCancel();
    });
    const grpc::Status status = stream.Finish();
    {
        std::lock_guard lock(m);
        finished = true;
    }
    done.notify_all();
    guard.join();
    if (cancelled)
        qCWarning(cloud::lcCloud).noquote()
            << "listen stream: a read failed while the call went on (a message that cannot be parsed);"
               " opening the stream again";
    return status;
}

// Applies one response to the targets, with m_ held by the caller. Document changes merely update
// the stored documents and mark them dirty; callbacks result from a consistent point or from a
// target ended with an error. The caller makes them after letting m_ go.
QList<ListenStream::Delivery> ListenStream::handle(const v1::ListenResponse& response)
{
    QList<Delivery> out;
    // An empty list of ids stands for every target that has not failed. Ids no longer in targets_
    // are passed over, since a response may cross a removal on its way.
    auto each = [&](const google::protobuf::RepeatedField<qint32>& ids, const std::function<void(Target&)>& fn) {
        if (ids.empty()) {
            for (auto& [id, t] : targets_)
                if (!t->failed) fn(*t);
            return;
        }
        for (const qint32 id : ids) {
            const auto it = targets_.find(id);
            if (it != targets_.end() && !it->second->failed) fn(*it->second);
        }
    };

    switch (response.response_type_case()) {
    case v1::ListenResponse::kTargetChange: {
        const v1::TargetChange& tc = response.target_change();
        const std::string& token = tc.resume_token();
        auto keepToken = [&](Target& t) {
            if (!token.empty()) t.resumeToken = token;
        };
        switch (tc.target_change_type()) {
        case v1::TargetChange::NO_CHANGE:
            each(tc.target_ids(), keepToken);
            // No ids but a read time: the targets are now consistent with each other, so this is
            // where snapshots are made. CURRENT alone does not produce one.
            if (tc.target_ids().empty() && tc.has_read_time()) out = consistentPoint();
            break;
        case v1::TargetChange::CURRENT:
            each(tc.target_ids(), [&](Target& t) {
                t.current = true;
                keepToken(t);
            });
            break;
        case v1::TargetChange::RESET:
            each(tc.target_ids(), [&](Target& t) {
                // t.last is kept, so the next snapshot is compared with what the listener has and
                // does not report every document as added.
                t.docs.clear();
                t.current = false;
                t.dirty = true;
            });
            break;
        case v1::TargetChange::REMOVE:
            // Without a cause it answers our own removal.
            if (tc.has_cause() && tc.cause().code() != 0) {
                const StoreError error(convert::codeOf(grpc::StatusCode(tc.cause().code())),
                                       QString::fromStdString(tc.cause().message()));
                each(tc.target_ids(), [&](Target& t) {
                    // Marked at once, so that later responses and consistent points leave the
                    // target alone until deliver() erases it.
                    t.failed = true;
                    out.append(Delivery{t.id, {}, {}, error});
                });
            }
            break;
        default:
            break;
        }
        break;
    }
    case v1::ListenResponse::kDocumentChange: {
        const v1::DocumentChange& change = response.document_change();
        const cloud::Document doc = convert::fromDocument(change.document(), *setup_.names);
        const QString path = doc.path();
        each(change.target_ids(), [&](Target& t) {
            t.docs.insert(path, doc);
            t.dirty = true;
        });
        // The document still exists but no longer belongs to these targets, for instance after an
        // edit that takes it out of a query.
        for (const qint32 id : change.removed_target_ids()) {
            const auto it = targets_.find(id);
            if (it == targets_.end()) continue;
            it->second->docs.remove(path);
            it->second->dirty = true;
        }
        break;
    }
    case v1::ListenResponse::kDocumentDelete:
    case v1::ListenResponse::kDocumentRemove: {
        const bool deleted = response.has_document_delete();
        const std::string& name =
            deleted ? response.document_delete().document() : response.document_remove().document();
        const auto& ids =
            deleted ? response.document_delete().removed_target_ids() : response.document_remove().removed_target_ids();
        const QString path = setup_.names->path(name);
        for (const qint32 id : ids) {
            const auto it = targets_.find(id);
            if (it == targets_.end()) continue;
            it->second->docs.remove(path);
            it->second->dirty = true;
        }
        break;
    }
    case v1::ListenResponse::kFilter: {
        // The service's count differs from ours: something was missed, so
        // the target starts again from nothing.
        const auto it = targets_.find(response.filter().target_id());
        if (it == targets_.end() || it->second->failed) break;
        Target& t = *it->second;
        // Equal counts need nothing. If the service counts 5 and 6 are held here, the target
        // starts over.
        if (response.filter().count() == t.docs.size()) break;
        t.docs.clear();
        t.current = false;
        t.resumeToken.clear();
        t.dirty = true;
        if (stream_) {
            // The same id is removed and added again, in that order in the queue. The service's
            // answer to the removal carries no cause and so does not end the target.
            sendRemove(t.id);
            sendAdd(t);
        }
        break;
    }
    default:
        break;
    }
    return out;
}

// Makes the snapshots due at a consistent point, with m_ held. A target is passed over while it
// has failed or is not current, or when it has had a snapshot and nothing touched it since.
QList<ListenStream::Delivery> ListenStream::consistentPoint()
{
    QList<Delivery> out;
    for (auto& [id, tp] : targets_) {
        Target& t = *tp;
        if (t.failed || !t.current || (t.delivered && !t.dirty)) continue;
        t.dirty = false;
        if (t.isDocument) {
            const auto [collection, docId] = cloud::query::splitPath(t.path);
            // A document that is not held becomes one with exists false, so the listener hears of
            // a missing or deleted document as a value and not as an error.
            const cloud::Document doc = t.docs.value(t.path, cloud::Document{collection, docId, false, {}});
            // Dirty means touched, not different: a reset followed by the same content ends here
            // without a callback.
            if (t.delivered && !t.last.isEmpty() && sameDocument(t.last.first(), doc)) continue;
            t.last = {doc};
            t.delivered = true;
            out.append(Delivery{t.id, doc, {}, {}});
            continue;
        }
        QList<cloud::Document> docs = t.docs.values();
        // The map is ordered by path, so the documents are put into the query's own order before
        // they are compared with the last snapshot.
        std::sort(docs.begin(), docs.end(), [&](const cloud::Document& a, const cloud::Document& b) {
            return cloud::query::compareInOrder(t.prepared, a.id, a.data, b.id, b.data) < 0;
        });
        QList<cloud::DocumentChange> changes = cloud::query::diff(t.last, docs);
        if (t.delivered && changes.isEmpty()) continue;
        t.last = docs;
        t.delivered = true;
        out.append(Delivery{t.id, {}, cloud::QuerySnapshot{docs, changes}, {}});
    }
    return out;
}

// Marks the targets and returns one error for each; the erasing is left to deliver(), which still
// needs their callbacks.
QList<ListenStream::Delivery> ListenStream::failAll(const StoreError& error)
{
    QList<Delivery> out;
    for (auto& [id, t] : targets_) {
        if (t->failed) continue;
        t->failed = true;
        out.append(Delivery{id, {}, {}, error});
    }
    return out;
}

void ListenStream::deliver(const QList<Delivery>& deliveries)
{
    if (deliveries.isEmpty()) return;
    // Held over the whole batch, so remove() returns after a running callback has ended, and the
    // listener is not called again.
    std::lock_guard dispatching(dispatch_);
    for (const Delivery& d : deliveries) {
        DocumentCallback onDocument;
        QueryCallback onQuery;
        {
            std::lock_guard lock(m_);
            const auto it = targets_.find(d.target);
            if (it == targets_.end()) continue; // removed meanwhile
            // Copied, so a callback that removes its own listener does not destroy the function it
            // is running in.
            onDocument = it->second->onDocument;
            onQuery = it->second->onQuery;
            if (d.error) targets_.erase(it); // an error ends the listener
        }
        if (d.error) {
            // A target has one of the two callbacks, depending on whether addDocument() or
            // addQuery() made it.
            if (onDocument) onDocument(nullptr, &*d.error);
            if (onQuery) onQuery(nullptr, &*d.error);
        } else if (d.doc) {
            onDocument(&*d.doc, nullptr);
        } else if (d.snapshot) {
            onQuery(&*d.snapshot, nullptr);
        }
    }
}

} // namespace hosted
