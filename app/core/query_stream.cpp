#include "query_stream.h"

#include <QHash>
#include <QSet>
#include <QThreadPool>
#include <algorithm>

#include "engine/cloud_types.h"
#include "protocol/cloud_database_protocol.h"

using namespace cloud_database_protocol;

DocumentSnapshot decodeDocument(const QVariant& v)
{
    const QVariantMap m = v.toMap();
    DocumentSnapshot s;
    s.path = m.value(kPath).toString();
    s.id = m.value(kId).toString();
    s.exists = m.value(kExists).toBool();
    s.data = m.value(kData).toMap();
    const QVariant updated = m.value(kUpdateTime);
    if (cloudvalue::isTimestamp(updated)) s.updateTime = updated.value<CloudTimestamp>();
    return s;
}

QList<DocumentChange> decodeChanges(const QVariantMap& m)
{
    QList<DocumentChange> changes;
    for (const QVariant& c : m.value(kChanges).toList()) {
        const QVariantMap cm = c.toMap();
        DocumentChange change;
        const QString type = cm.value(kType).toString();
        change.type = type == kAdded      ? DocumentChange::Type::Added
                      : type == kModified ? DocumentChange::Type::Modified
                                          : DocumentChange::Type::Removed;
        change.doc = decodeDocument(cm.value(kDoc));
        change.oldIndex = cm.value(kOldIndex).toInt();
        change.newIndex = cm.value(kNewIndex).toInt();
        changes.append(change);
    }
    return changes;
}

namespace {

// The documents after a change event: changed ones at their new places, the
// others in their previous order around them. Old indices count in the
// previous list, new ones in the new list. True when each change kept its
// document's place.
bool applyChanges(QList<DocumentSnapshot>& docs, const QList<DocumentChange>& changes, qsizetype size)
{
    bool inPlace = size == docs.size();
    for (const DocumentChange& c : changes)
        inPlace = inPlace && c.type == DocumentChange::Type::Modified && c.oldIndex == c.newIndex && c.oldIndex >= 0
                  && c.oldIndex < docs.size() && docs.at(c.oldIndex).id == c.doc.id;
    if (inPlace) {
        for (const DocumentChange& c : changes) docs[c.newIndex] = c.doc;
        return true;
    }
    QSet<QString> moved;
    QHash<qsizetype, DocumentSnapshot> placed;
    for (const DocumentChange& c : changes) {
        moved.insert(c.doc.id);
        if (c.type != DocumentChange::Type::Removed) placed.insert(c.newIndex, c.doc);
    }
    QList<DocumentSnapshot> after;
    after.reserve(size);
    qsizetype next = 0;
    for (qsizetype i = 0; i < size; ++i) {
        if (const auto it = placed.constFind(i); it != placed.cend()) {
            after.append(*it);
            continue;
        }
        while (next < docs.size() && moved.contains(docs.at(next).id)) ++next;
        if (next < docs.size()) after.append(docs.at(next++));
    }
    docs = std::move(after);
    return false;
}

// A first snapshot's changes: every document added, in order.
QList<DocumentChange> everyDocumentAdded(const QList<DocumentSnapshot>& docs)
{
    QList<DocumentChange> changes;
    changes.reserve(docs.size());
    for (qsizetype i = 0; i < docs.size(); ++i)
        changes.append(DocumentChange{DocumentChange::Type::Added, docs.at(i), -1, int(i)});
    return changes;
}

// Lets go of documents on a pool thread when there are enough of them to
// keep the thread that lets go busy.
void letGo(QList<DocumentSnapshot>&& docs)
{
    if (docs.size() >= QueryStream::kReleasedOffThreadFrom)
        QThreadPool::globalInstance()->start([gone = std::move(docs)] {});
}

} // namespace

QueryStream::~QueryStream()
{
    for (QList<DocumentSnapshot>* held : {&kept_, &taken_, &parts_, &spare_}) letGo(std::move(*held));
    dropPrepared();
}

// The prepared copy serves the next event only: what is kept changes then.
QList<DocumentSnapshot> QueryStream::takePrepared()
{
    const std::shared_ptr<Prepared> prepared = std::exchange(prepared_, {});
    if (!prepared) return {};
    std::lock_guard lock(prepared->mutex);
    letGo(std::exchange(prepared->from, {})); // not copied yet: the job finds nothing to do
    return std::exchange(prepared->docs, {}); // none while it is being made
}

void QueryStream::dropPrepared() { letGo(takePrepared()); }

// A listener's event: its first snapshot carries every document (in parts
// when large, each but the last marked "more"; without changes, which are
// then every document added in order), the later events only the changes
// to the documents kept. Nothing to show until the last part has come.
bool QueryStream::apply(const QVariant& v)
{
    const QVariantMap m = v.toMap();
    std::unique_lock lock(mutex_);
    if (m.contains(kDocs)) {
        // The parts of a first snapshot gather apart: what waits for the UI
        // thread stays whole meanwhile.
        dropPrepared();
        if (!loading_) parts_.clear();
        const QVariantList docs = m.value(kDocs).toList();
        // Grown by half again at least: reserving just what each part needs
        // would copy the documents gathered so far for every part.
        if (const qsizetype needed = parts_.size() + docs.size(); needed > parts_.capacity())
            parts_.reserve(std::max(needed, parts_.capacity() * 3 / 2));
        for (const QVariant& d : docs) parts_.append(decodeDocument(d));
        loading_ = m.value(kMore).toBool();
        if (loading_) return false;
        kept_ = std::exchange(parts_, {});
        if (m.contains(kChanges)) {
            // A snapshot sent again whole, with its changes: one more event
            // (that cannot be replayed on other documents).
            waiting_.append(Event{decodeChanges(m), -1});
            inPlaceOnly_ = false;
        } else {
            allAdded_ = true;
            waiting_.clear();
            // Made here, off the UI thread: a first snapshot can be large.
            addedAll_ = everyDocumentAdded(kept_);
        }
    } else {
        QList<DocumentChange> changes = decodeChanges(m);
        const qsizetype size = m.value(kSize).toLongLong();
        bool inPlace = true;
        if (kept_.isDetached()) {
            dropPrepared();
            inPlace = applyChanges(kept_, changes, size);
        } else {
            // The UI holds what is kept. The documents it held before (when
            // it has let go of them) are brought up to date instead: a few
            // changes, where a copy of a large result was the cost of each
            // commit. Failing that, a copy. Not under the lock, which the UI
            // thread takes too; only this thread changes what is kept.
            QList<DocumentSnapshot> docs;
            QList<Event> behind;
            if (spareBehind_ && spare_.isDetached()) {
                docs = std::exchange(spare_, {});
                behind = std::exchange(*spareBehind_, {});
            } else if (QList<DocumentSnapshot> made = takePrepared(); !made.isEmpty()) {
                docs = std::move(made); // what is kept as the UI took it: nothing came since
            } else {
                docs = kept_;
            }
            spareBehind_.reset();
            lock.unlock();
            for (const Event& e : behind) applyChanges(docs, e.changes, e.size);
            inPlace = applyChanges(docs, changes, size);
            lock.lock();
            kept_ = std::move(docs);
        }
        if (!inPlace) inPlaceOnly_ = false;
        waiting_.append(Event{std::move(changes), size});
        addedAll_.clear(); // no longer what is kept: made again when taken
    }
    return !std::exchange(asked_, true);
}

std::shared_ptr<QuerySnapshot> QueryStream::take()
{
    std::lock_guard lock(mutex_);
    if (!asked_) return nullptr;
    asked_ = false;
    auto s = std::make_shared<QuerySnapshot>();
    s->docs = kept_;
    if (allAdded_ && addedAll_.size() == kept_.size()) {
        s->docChanges = std::exchange(addedAll_, {});
    } else if (allAdded_) {
        s->docChanges = everyDocumentAdded(kept_); // it changed before the UI took it
    } else if (waiting_.size() == 1) {
        s->docChanges = waiting_.first().changes;
    } else {
        s->docChanges = combinedChanges();
    }
    // What the UI had before is kept to be brought up to date by the next
    // change, with the events it is behind by; one kept before that is let
    // go of, off this thread when large.
    letGo(std::exchange(spare_, std::exchange(taken_, kept_)));
    const bool replayable =
        !allAdded_ && std::all_of(waiting_.cbegin(), waiting_.cend(), [](const Event& e) { return e.size >= 0; });
    if (replayable) {
        spareBehind_ = waiting_;
    } else {
        spareBehind_.reset();
        letGo(std::exchange(spare_, {})); // nothing brings it up to date
    }
    // With no spare, a large result gets a copy made ahead. The job holds
    // the result only once it runs, and not at all when the next event came
    // first: a busy pool keeps no list from being brought up to date.
    dropPrepared();
    if (spare_.isEmpty() && kept_.size() >= kReleasedOffThreadFrom) {
        prepared_ = std::make_shared<Prepared>();
        prepared_->from = kept_;
        QThreadPool::globalInstance()->start([weak = std::weak_ptr<Prepared>(prepared_)] {
            const std::shared_ptr<Prepared> prepared = weak.lock();
            if (!prepared) return;
            QList<DocumentSnapshot> docs;
            {
                std::lock_guard lock(prepared->mutex);
                docs = std::exchange(prepared->from, {});
            }
            if (docs.isEmpty()) return;
            docs.detach();
            std::lock_guard lock(prepared->mutex);
            prepared->docs = std::move(docs);
        });
    }
    waiting_.clear();
    allAdded_ = false;
    inPlaceOnly_ = true;
    return s;
}

// The changes from the documents the UI got last to those kept now, for
// several events: one per document, old places in the list taken, new ones
// in the list kept.
QList<DocumentChange> QueryStream::combinedChanges() const
{
    QList<DocumentChange> out;
    if (inPlaceOnly_) {
        // Nothing moved: the latest version of each changed place.
        QHash<int, qsizetype> at;
        for (const Event& e : waiting_)
            for (const DocumentChange& c : e.changes) {
                const DocumentChange latest{DocumentChange::Type::Modified, kept_.at(c.newIndex), c.newIndex,
                                            c.newIndex};
                if (const auto it = at.constFind(c.newIndex); it != at.cend()) {
                    out[*it] = latest;
                } else {
                    at.insert(c.newIndex, out.size());
                    out.append(latest);
                }
            }
        return out;
    }
    QSet<QString> touched;
    for (const Event& e : waiting_)
        for (const DocumentChange& c : e.changes) touched.insert(c.doc.id);
    QHash<QString, int> before;
    QHash<QString, int> after;
    for (qsizetype i = 0; i < taken_.size(); ++i)
        if (touched.contains(taken_.at(i).id)) before.insert(taken_.at(i).id, int(i));
    for (qsizetype i = 0; i < kept_.size(); ++i)
        if (touched.contains(kept_.at(i).id)) after.insert(kept_.at(i).id, int(i));
    // Removed first (by their old places), then the others by their new ones.
    for (qsizetype i = 0; i < taken_.size(); ++i) {
        const QString& id = taken_.at(i).id;
        if (before.contains(id) && !after.contains(id))
            out.append(DocumentChange{DocumentChange::Type::Removed, taken_.at(i), int(i), -1});
    }
    for (qsizetype i = 0; i < kept_.size(); ++i) {
        const QString& id = kept_.at(i).id;
        if (!after.contains(id)) continue;
        const auto old = before.constFind(id);
        if (old == before.cend()) {
            out.append(DocumentChange{DocumentChange::Type::Added, kept_.at(i), -1, int(i)});
            continue;
        }
        // Moved by the others and back, or changed and changed back: nothing to tell.
        const DocumentSnapshot& was = taken_.at(*old);
        if (*old == i && was.updateTime == kept_.at(i).updateTime && was.data == kept_.at(i).data) continue;
        out.append(DocumentChange{DocumentChange::Type::Modified, kept_.at(i), *old, int(i)});
    }
    return out;
}
