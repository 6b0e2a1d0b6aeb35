#include "store_listeners.h"

#include <QHash>
#include <QSet>
#include <algorithm>

namespace cloud {

namespace {

// Above this many changed documents the result is rebuilt in one merge
// instead of moving each one in and out.
constexpr int kMergeFrom = 16;

struct Touched {
    QString id;
    std::optional<QVariantMap> before; // as the first change of it found it
    std::optional<QVariantMap> after;  // as the last one left it
    std::optional<Timestamp> updateTime;
    int oldIndex = -1;
    bool qualifies = false;
};

// The place of `id` in `docs`, looked up by the data it is believed to hold
// and, when that misses, by walking the list.
qsizetype placeOf(const query::Prepared& p, const QList<Document>& docs, const QString& id, const QVariantMap* data)
{
    if (data) {
        const auto it = std::lower_bound(docs.cbegin(), docs.cend(), 0, [&](const Document& d, int) {
            return query::compareInOrder(p, d.id, d.data, id, *data) < 0;
        });
        if (it != docs.cend() && it->id == id) return it - docs.cbegin();
    }
    for (qsizetype i = 0; i < docs.size(); ++i)
        if (docs[i].id == id) return i;
    return -1;
}

qsizetype insertionPlace(const query::Prepared& p, const QList<Document>& docs, const Document& doc)
{
    const auto it = std::lower_bound(docs.cbegin(), docs.cend(), doc, [&](const Document& a, const Document& b) {
        return query::compareInOrder(p, a.id, a.data, b.id, b.data) < 0;
    });
    return it - docs.cbegin();
}

class DocListener : public HubListener {
public:
    DocListener(CheckedReads& store, QString collection, QString id, Actor actor,
                DocumentStore::DocumentCallback callback)
        : store_(store),
          collection_(std::move(collection)),
          id_(std::move(id)),
          actor_(std::move(actor)),
          callback_(std::move(callback))
    {}

    bool affectedBy(const ChangeRecord& c) const override { return c.id == id_ && c.collection == collection_; }

    bool refresh(const QList<ChangeRecord>*) override
    {
        Document doc;
        try {
            doc = store_.readChecked(collection_, id_, actor_);
        } catch (const StoreError& e) {
            callback_(nullptr, &e);
            return false;
        }
        const QByteArray print = doc.exists ? query::fingerprint(doc.data) : QByteArray();
        if (!first_ && doc.exists == exists_ && print == print_) return true;
        first_ = false;
        exists_ = doc.exists;
        print_ = print;
        callback_(&doc, nullptr);
        return true;
    }

private:
    CheckedReads& store_;
    QString collection_, id_;
    Actor actor_;
    DocumentStore::DocumentCallback callback_;
    bool first_ = true;
    bool exists_ = false;
    QByteArray print_;
};

// The changes a read that saw the commits up to `seenUpTo` does not hold yet.
QList<ChangeRecord> newer(const QList<ChangeRecord>& changes, qint64 seenUpTo)
{
    QList<ChangeRecord> out;
    for (const ChangeRecord& c : changes)
        if (c.beforeUnknown || !c.updateTime || c.updateTime->toMicroseconds() > seenUpTo) out.append(c);
    return out;
}

bool concerns(const query::Prepared& p, const ChangeRecord& c)
{
    if (c.collection != p.query.collection) return false;
    if (c.beforeUnknown) return true; // it may have left the query
    return (c.before && query::matchesFilters(p, *c.before)) || (c.after && query::matchesFilters(p, *c.after));
}

// A listener of what a query finds, for one actor; checked by its filters.
template <typename Callback> class CheckedQueryListener : public HubListener {
public:
    CheckedQueryListener(CheckedReads& store, query::Prepared prepared, Actor actor, Callback callback)
        : store_(store),
          prepared_(std::move(prepared)),
          actor_(std::move(actor)),
          callback_(std::move(callback))
    {}

    bool affectedBy(const ChangeRecord& c) const override { return concerns(prepared_, c); }

protected:
    CheckedReads& store_;
    const query::Prepared prepared_;
    const Actor actor_;
    Callback callback_;
    bool first_ = true;
    qint64 seenUpTo_ = 0; // the last commit the last full read saw
};

class QueryListener : public CheckedQueryListener<DocumentStore::QueryCallback> {
public:
    QueryListener(CheckedReads& store, query::Prepared prepared, Actor actor, DocumentStore::QueryCallback callback,
                  FirstResult first)
        : CheckedQueryListener(store, std::move(prepared), std::move(actor), std::move(callback)),
          inParts_(first == FirstResult::InParts)
    {}

    bool refresh(const QList<ChangeRecord>* changes) override
    {
        if (!changes && first_ && inParts_) return firstInParts();
        QuerySnapshot snapshot;
        try {
            std::optional<QList<DocumentChange>> followed;
            if (changes) {
                store_.checkQuery(prepared_, actor_);
                followed = follow(prepared_, held_, newer(*changes, seenUpTo_));
            }
            if (followed) {
                snapshot.changes = std::move(*followed);
            } else {
                QList<Document> docs = store_.queryChecked(prepared_, actor_, &seenUpTo_);
                snapshot.changes = query::diff(held_, docs);
                held_ = std::move(docs);
            }
        } catch (const StoreError& e) {
            callback_(nullptr, &e);
            return false;
        }
        if (!first_ && snapshot.changes.isEmpty()) return true;
        first_ = false;
        snapshot.docs = held_; // shared, not copied, unless the callback keeps it
        callback_(&snapshot, nullptr);
        return true;
    }

private:
    // The first result, handed over part by part as the store reads it.
    bool firstInParts()
    {
        const plan::PartSink sink = [this](QList<Document> part) {
            QuerySnapshot snapshot;
            snapshot.docs = part; // shared, not copied, unless the callback keeps it
            snapshot.more = true;
            callback_(&snapshot, nullptr);
            snapshot = {};
            held_.append(std::move(part));
        };
        QuerySnapshot last;
        try {
            held_.clear();
            last.docs = store_.queryChecked(prepared_, actor_, &seenUpTo_, &sink);
        } catch (const StoreError& e) {
            callback_(nullptr, &e);
            return false;
        }
        held_.append(last.docs);
        first_ = false;
        callback_(&last, nullptr);
        return true;
    }

    const bool inParts_;
    QList<Document> held_;
};

class CountListener : public CheckedQueryListener<DocumentStore::CountCallback> {
public:
    using CheckedQueryListener::CheckedQueryListener;

    bool refresh(const QList<ChangeRecord>* changes) override
    {
        // A limit or a cursor makes the count depend on documents no change
        // names, and a change from another process does not tell what it
        // was before: then it is counted again.
        const bool byChange =
            changes && !prepared_.query.limit && !prepared_.hasCursor
            && std::none_of(changes->cbegin(), changes->cend(), [](const ChangeRecord& c) { return c.beforeUnknown; });
        qint64 count = count_;
        try {
            if (byChange) {
                store_.checkQuery(prepared_, actor_);
                for (const ChangeRecord& c : newer(*changes, seenUpTo_)) {
                    const bool was = c.before && query::qualifies(prepared_, c.id, *c.before);
                    const bool is = c.after && query::qualifies(prepared_, c.id, *c.after);
                    count += int(is) - int(was);
                }
            } else {
                count = store_.countChecked(prepared_, actor_, &seenUpTo_);
            }
        } catch (const StoreError& e) {
            callback_(nullptr, &e);
            return false;
        }
        if (!first_ && count == count_) return true;
        first_ = false;
        count_ = count;
        callback_(&count, nullptr);
        return true;
    }

private:
    qint64 count_ = 0;
};

} // namespace

std::optional<QList<DocumentChange>> follow(const query::Prepared& p, QList<Document>& held,
                                            const QList<ChangeRecord>& changes)
{
    // Each document's net change: as first found, as last left.
    QList<Touched> touched;
    QHash<QString, int> at;
    for (const ChangeRecord& c : changes) {
        if (c.collection != p.query.collection) continue;
        auto it = at.constFind(c.id);
        if (it == at.cend()) {
            at.insert(c.id, int(touched.size()));
            touched.append(Touched{c.id, c.before, c.after, c.updateTime});
        } else {
            Touched& t = touched[it.value()];
            t.after = c.after;
            t.updateTime = c.updateTime;
        }
    }
    if (touched.isEmpty()) return QList<DocumentChange>();

    const bool limited = p.query.limit.has_value();
    const qint64 limit = p.query.limit.value_or(0);
    const bool full = limited && held.size() >= limit;
    for (Touched& t : touched) {
        t.oldIndex = int(placeOf(p, held, t.id, t.before ? &*t.before : nullptr));
        t.qualifies = t.after && query::qualifies(p, t.id, *t.after);
        // A full window has documents behind it it does not hold: when one of
        // its own leaves or moves past its last place, one of those may take
        // the place.
        if (full && t.oldIndex >= 0) {
            const Document& last = held.last();
            if (!t.qualifies || query::compareInOrder(p, t.id, *t.after, last.id, last.data) > 0) return std::nullopt;
        }
    }

    if (limited) {
        // A window is small: move it on, then compare.
        QList<Document> before = held;
        for (const Touched& t : touched) {
            const qsizetype i = placeOf(p, held, t.id, nullptr);
            if (i >= 0) held.removeAt(i);
            if (!t.qualifies) continue;
            Document doc{p.query.collection, t.id, true, *t.after, t.updateTime};
            held.insert(insertionPlace(p, held, doc), std::move(doc));
        }
        if (held.size() > limit) held.resize(qsizetype(limit));
        return query::diff(before, held);
    }

    // Unlimited: the result may be large; only the changed documents are
    // looked at and moved.
    QList<DocumentChange> out;
    const auto removed = [&](const Touched& t) { return t.oldIndex >= 0 && !t.qualifies; };
    for (const Touched& t : touched)
        if (removed(t)) out.append(DocumentChange{DocumentChange::Type::Removed, held[t.oldIndex], t.oldIndex, -1});
    QList<QByteArray> oldPrints(touched.size());
    for (qsizetype k = 0; k < touched.size(); ++k)
        if (touched[k].oldIndex >= 0 && touched[k].qualifies)
            oldPrints[k] = query::fingerprint(held[touched[k].oldIndex].data);

    // One document that keeps its place (a product whose stock changed) is
    // replaced where it is: taking it out and putting it back would move
    // every document behind it, twice.
    const auto keepsPlace = [&](const Touched& t) {
        if (touched.size() != 1 || t.oldIndex < 0 || !t.qualifies) return false;
        const auto before = [&](const QString& idA, const QVariantMap& a, const QString& idB, const QVariantMap& b) {
            return query::compareInOrder(p, idA, a, idB, b) < 0;
        };
        const qsizetype i = t.oldIndex;
        return (i == 0 || before(held.at(i - 1).id, held.at(i - 1).data, t.id, *t.after))
               && (i + 1 == held.size() || before(t.id, *t.after, held.at(i + 1).id, held.at(i + 1).data));
    };
    if (keepsPlace(touched.first())) {
        const Touched& t = touched.first();
        held[t.oldIndex] = Document{p.query.collection, t.id, true, *t.after, t.updateTime};
    } else if (touched.size() < kMergeFrom) {
        QList<int> gone;
        for (const Touched& t : touched)
            if (t.oldIndex >= 0) gone.append(t.oldIndex);
        std::sort(gone.begin(), gone.end(), std::greater<int>());
        for (int i : gone) held.removeAt(i);
        for (const Touched& t : touched) {
            if (!t.qualifies) continue;
            Document doc{p.query.collection, t.id, true, *t.after, t.updateTime};
            held.insert(insertionPlace(p, held, doc), std::move(doc));
        }
    } else {
        QSet<QString> ids;
        for (const Touched& t : touched) ids.insert(t.id);
        QList<Document> incoming;
        for (const Touched& t : touched)
            if (t.qualifies) incoming.append(Document{p.query.collection, t.id, true, *t.after, t.updateTime});
        const auto less = [&](const Document& a, const Document& b) {
            return query::compareInOrder(p, a.id, a.data, b.id, b.data) < 0;
        };
        std::sort(incoming.begin(), incoming.end(), less);
        QList<Document> merged;
        merged.reserve(held.size() + incoming.size());
        qsizetype j = 0;
        for (Document& doc : held) {
            if (ids.contains(doc.id)) continue;
            while (j < incoming.size() && less(incoming[j], doc)) merged.append(std::move(incoming[j++]));
            merged.append(std::move(doc));
        }
        while (j < incoming.size()) merged.append(std::move(incoming[j++]));
        held = std::move(merged);
    }

    for (qsizetype k = 0; k < touched.size(); ++k) {
        const Touched& t = touched[k];
        if (!t.qualifies) continue;
        const qsizetype i = placeOf(p, held, t.id, &*t.after);
        if (t.oldIndex < 0)
            out.append(DocumentChange{DocumentChange::Type::Added, held[i], -1, int(i)});
        else if (oldPrints[k] != query::fingerprint(*t.after))
            out.append(DocumentChange{DocumentChange::Type::Modified, held[i], t.oldIndex, int(i)});
    }
    return out;
}

std::shared_ptr<HubListener> documentListener(CheckedReads& store, const QString& collection, const QString& id,
                                              const Actor& actor, DocumentStore::DocumentCallback callback)
{
    return std::make_shared<DocListener>(store, collection, id, actor, std::move(callback));
}

std::shared_ptr<HubListener> queryListener(CheckedReads& store, query::Prepared prepared, const Actor& actor,
                                           DocumentStore::QueryCallback callback, FirstResult first)
{
    return std::make_shared<QueryListener>(store, std::move(prepared), actor, std::move(callback), first);
}

std::shared_ptr<HubListener> countListener(CheckedReads& store, query::Prepared prepared, const Actor& actor,
                                           DocumentStore::CountCallback callback)
{
    return std::make_shared<CountListener>(store, std::move(prepared), actor, std::move(callback));
}

} // namespace cloud
