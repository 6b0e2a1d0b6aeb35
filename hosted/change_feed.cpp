/*
 * Keeps a Firestore Listen call running on a thread of its own and turns the responses into
 * batches for the handler. Changes and removals pile up per connection until a consistent point,
 * where they are compared with known_ and handed over. A batch the handler does not take leaves
 * position_, known_ and knowsAll_ as they were and ends the connection, so the next one starts
 * from the old state. The destructor and the feed thread meet only through m_, which guards
 * stopping_ and context_: the one sets and cancels, the other checks before each connection and
 * each wait.
 */
#include "change_feed.h"

#include <QMap>
#include <QSet>
#include <chrono>

namespace hosted {

namespace v1 = google::firestore::v1;

namespace {

constexpr qint32 kTarget = 1;

// In a target change an empty id list means every target of the stream, so it counts as ours.
bool concerns(const google::protobuf::RepeatedField<qint32>& ids)
{
    return ids.empty() || std::find(ids.begin(), ids.end(), kTarget) != ids.end();
}

} // namespace

ChangeFeed::ChangeFeed(ListenStream::Setup setup, QString collection, QByteArray position, Handler handler)
    : setup_(std::move(setup)),
      collection_(std::move(collection)),
      position_(std::move(position)),
      handler_(std::move(handler))
{
    // Started in the body, once all members are initialised, because run() uses them at once. The
    // handler may be called before the constructor has returned.
    thread_ = std::thread([this] { run(); });
}

// The cancel ends a blocked Read, the notify ends a wait between connections, and only then can
// the join return. A handler must not destroy its own feed: the thread would be joining itself.
ChangeFeed::~ChangeFeed()
{
    {
        std::lock_guard lock(m_);
        stopping_ = true;
        if (context_) context_->TryCancel();
    }
    wake_.notify_all();
    thread_.join();
}

// Only sets a flag, since position_ and known_ belong to the feed thread; run() acts on it when it
// opens the next connection.
void ChangeFeed::restartFromScratch() { fromScratch_ = true; }

void ChangeFeed::run()
{
    int waitMs = ListenStream::kFirstWaitMs;
    for (;;) {
        // A ClientContext serves a single call, so each connection gets a new one with fresh
        // headers.
        auto context = std::make_shared<grpc::ClientContext>();
        setup_.prepare(*context);
        {
            // Checking stopping_ and publishing the context under one lock leaves no gap: either
            // the stop is seen here, or the destructor finds the context and cancels it.
            std::lock_guard lock(m_);
            if (stopping_) return;
            context_ = context;
        }
        // Without a network the call waits for the channel to come back instead of failing at
        // once.
        context->set_wait_for_ready(true);
        ++connections_;
        if (fromScratch_.exchange(false)) {
            position_.clear();
            known_.clear();
            knowsAll_ = false;
        }
        auto stream = setup_.stub->Listen(context.get());

        v1::ListenRequest add;
        add.set_database(setup_.database);
        v1::Target* target = add.mutable_add_target();
        target->set_target_id(kTarget);
        if (!position_.isEmpty()) target->set_resume_token(position_.toStdString());
        target->mutable_query()->set_parent(setup_.names->root().toStdString());
        target->mutable_query()->mutable_structured_query()->add_from()->set_collection_id(collection_.toStdString());
        bool healthy = stream->Write(add);

        // What the service sent since the last consistent point: documents
        // by id with their update times, removals, and whether it started
        // the target over (then `changed` is the whole collection).
        QMap<QString, std::pair<cloud::Document, qint64>> changed;
        QSet<QString> removed;
        // Without a resume token the service sends the whole collection, so the first batch is
        // treated like one after a reset.
        bool resent = position_.isEmpty();
        bool current = false;
        QByteArray token;
        std::optional<qint64> expectedCount;
        v1::ListenResponse response;
        while (healthy && stream->Read(&response)) {
            switch (response.response_type_case()) {
            case v1::ListenResponse::kTargetChange: {
                const v1::TargetChange& tc = response.target_change();
                if (!concerns(tc.target_ids())) break;
                if (!tc.resume_token().empty()) token = QByteArray::fromStdString(tc.resume_token());
                if (tc.target_change_type() == v1::TargetChange::CURRENT) current = true;
                if (tc.target_change_type() == v1::TargetChange::RESET) {
                    changed.clear();
                    removed.clear();
                    resent = true;
                    current = false;
                }
                if (tc.target_change_type() == v1::TargetChange::REMOVE) healthy = false;
                // A NO_CHANGE that names no target and has a read time marks a consistent
                // snapshot. Before CURRENT the target has not caught up yet, so what was collected
                // is kept for a later point.
                const bool consistent = tc.target_change_type() == v1::TargetChange::NO_CHANGE
                                        && tc.target_ids().empty() && tc.has_read_time();
                if (!consistent || !current) break;
                FeedBatch batch;
                batch.position = token.isEmpty() ? position_ : token;
                batch.expectedCount = expectedCount;
                QHash<QString, qint64> next;
                if (resent) {
                    // The whole collection: against what is known, it is
                    // what changed and what is gone.
                    for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
                        next.insert(it.key(), it->second);
                        // The -1 stands for an unknown document and differs from any real update
                        // time. With a:10 and b:20 known and a:10 and c:30 resent, the batch has c
                        // as changed and b as removed.
                        if (!knowsAll_ || known_.value(it.key(), -1) != it->second) batch.changed.append(it->first);
                    }
                    if (knowsAll_) {
                        for (auto it = known_.cbegin(); it != known_.cend(); ++it)
                            if (!changed.contains(it.key())) batch.removedIds.append(it.key());
                    }
                    batch.complete = !knowsAll_;
                } else {
                    next = known_;
                    for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
                        next.insert(it.key(), it->second);
                        batch.changed.append(it->first);
                    }
                    for (const QString& id : removed) {
                        next.remove(id);
                        batch.removedIds.append(id);
                    }
                }
                const bool nothing =
                    batch.changed.isEmpty() && batch.removedIds.isEmpty() && !batch.complete && !batch.expectedCount;
                // A batch without changes still goes to the handler when the token moved, so that
                // the handler learns the new position.
                if (!nothing || batch.position != position_) {
                    const FeedAnswer answer = handler_(batch);
                    if (answer == FeedAnswer::FromScratch) restartFromScratch();
                    if (answer != FeedAnswer::Taken) {
                        healthy = false;
                        break;
                    }
                }
                // Reached only past the handler's refusal, so a batch that was not taken is sent
                // again after reconnecting.
                position_ = batch.position;
                known_ = std::move(next);
                knowsAll_ = knowsAll_ || resent;
                changed.clear();
                removed.clear();
                resent = false;
                expectedCount.reset();
                waitMs = ListenStream::kFirstWaitMs;
                break;
            }
            case v1::ListenResponse::kDocumentChange: {
                const v1::DocumentChange& change = response.document_change();
                const cloud::Document doc = convert::fromDocument(change.document(), *setup_.names);
                // concerns() accepts an empty list, but here an empty list means the document
                // matches no target, hence the second test.
                if (concerns(change.target_ids()) && !change.target_ids().empty()) {
                    changed.insert(doc.id,
                                   {doc, convert::fromTimestamp(change.document().update_time()).toMicroseconds()});
                    removed.remove(doc.id);
                } else if (std::find(change.removed_target_ids().begin(), change.removed_target_ids().end(), kTarget)
                           != change.removed_target_ids().end()) {
                    changed.remove(doc.id);
                    removed.insert(doc.id);
                }
                break;
            }
            case v1::ListenResponse::kDocumentDelete:
            case v1::ListenResponse::kDocumentRemove: {
                const std::string& name = response.has_document_delete() ? response.document_delete().document()
                                                                         : response.document_remove().document();
                const QString id = cloud::query::splitPath(setup_.names->path(name)).second;
                changed.remove(id);
                removed.insert(id);
                break;
            }
            case v1::ListenResponse::kFilter:
                if (response.filter().target_id() == kTarget) expectedCount = response.filter().count();
                break;
            default:
                break;
            }
        }
        // Finish waits for the call to end, which an open Listen would not do by itself; the
        // cancel comes first for that reason.
        context->TryCancel();
        stream->Finish();
        std::unique_lock lock(m_);
        context_.reset();
        if (stopping_) return;
        wake_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return stopping_; });
        if (stopping_) return;
        // The wait grows by half after each connection, up to the limit: 1000 ms would become
        // 1500, then 2250. A consistent point sets it back to the first wait.
        waitMs = std::min(waitMs * 3 / 2, ListenStream::kLongestWaitMs);
    }
}

} // namespace hosted
