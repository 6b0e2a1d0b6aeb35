/*
 * Recomputes summary documents from their lines, either for the keys a batch of changes touches or
 * for one whole company. A batch is first compared with the record of how each line was last
 * counted, and the differences give the keys to compute. Each key is then totalled from a fresh
 * query of its lines, never adjusted by a difference. Both ways in hold one mutex from start to
 * end and commit the summaries before the line records.
 */
#include "summary_follower.h"

#include <QCryptographicHash>
#include <QHash>
#include <QSet>

#include "cloud_log.h"
#include "document_value.h"
#include "job_store.h"

namespace cloud::summaries {

namespace {

const QStringList kKeyFields{kUid, kEvrak, kIslem, kKaydeden};

QString pathOf(const QString& collection, const QString& id) { return collection + QLatin1Char('/') + id; }

const QString kContent = QStringLiteral("h");

// What is kept of a counted line: its key fields as they are stored
// (missing ones as null) and a digest of all its fields, which tells whether
// the line changed since it was counted.
QVariantMap countedAs(const QVariantMap& line)
{
    QVariantMap out;
    for (const QString& f : kKeyFields) out.insert(f, line.value(f));
    out.insert(kContent, QString::fromLatin1(
                             QCryptographicHash::hash(value::encodeFields(line), QCryptographicHash::Sha1).toBase64()));
    return out;
}

} // namespace

struct Follower::Key {
    QString sid;
    QVariantMap fields; // the key fields as a line holds them (and more)
};

Follower::Follower(JobStore& store) : store_(store) {}

qint64 Follower::keysComputed() const
{
    // Waits for a running apply or rebuild, since both change the counter under this mutex.
    std::lock_guard lock(mutex_);
    return keysComputed_;
}

void Follower::apply(const LineChanges& changes)
{
    std::lock_guard lock(mutex_);
    // What each line was counted under before.
    QStringList ids;
    for (const Document& d : changes.changed) ids.append(d.id);
    ids.append(changes.removedIds);
    QHash<QString, QVariantMap> counted; // line id -> key fields
    // A complete batch has to find lines it does not name, so every record is read; otherwise the
    // records of the named lines are enough.
    if (changes.complete) {
        Query q;
        q.collection = kLineKeys;
        for (const Document& d : store_.queryAll(q)) counted.insert(d.id, d.data);
    } else {
        QStringList paths;
        for (const QString& id : ids) paths.append(pathOf(kLineKeys, id));
        for (const Document& d : store_.getInChunks(paths))
            if (d.exists) counted.insert(d.id, d.data);
    }

    // Keyed by summary id, so a hundred changed lines of one summary cost one computation.
    QMap<QString, Key> touched;
    QList<Write> keyWrites;
    QSet<QString> present;
    for (const Document& line : changes.changed) {
        present.insert(line.id);
        const QVariantMap now = countedAs(line.data);
        const auto before = counted.constFind(line.id);
        // The digest takes part in this comparison, so a line that keeps its key but changes
        // another field still goes on to be computed.
        if (before != counted.constEnd() && *before == now) continue; // counted as it is
        const QString sid = summaryIdOfLine(line.data);
        touched.insert(sid, Key{sid, now});
        // A line that moved from key A to key B touches both: A is totalled without it and B with
        // it. The old id can be worked out from the record because that holds the key fields.
        if (before != counted.constEnd()) {
            const QString old = summaryIdOfLine(*before);
            if (old != sid) touched.insert(old, Key{old, *before});
        }
        keyWrites.append(Write{WriteKind::Set, pathOf(kLineKeys, line.id), now, false});
    }
    QStringList gone = changes.removedIds;
    if (changes.complete) {
        for (auto it = counted.constBegin(); it != counted.constEnd(); ++it)
            if (!present.contains(it.key())) gone.append(it.key());
    }
    for (const QString& id : gone) {
        // An id given both as changed and as removed counts as present.
        if (present.contains(id)) continue;
        const auto before = counted.constFind(id);
        // A line with no record was never counted, so no summary has to give it up.
        if (before == counted.constEnd()) continue;
        const QString old = summaryIdOfLine(*before);
        touched.insert(old, Key{old, *before});
        keyWrites.append(Write{WriteKind::Delete, pathOf(kLineKeys, id), {}, false});
    }

    // The summaries first, then what the lines are counted under: a stop in
    // between leaves the old keys on record, so the same changes given again
    // compute the same keys again.
    recompute(touched.values());
    store_.commitInChunks(keyWrites);
}

// Runs with the mutex already held by apply; locking it here again would deadlock, as std::mutex
// is not recursive. The stored summaries are fetched together up front, to tell below which
// results need a write.
void Follower::recompute(const QList<Key>& keys)
{
    if (keys.isEmpty()) return;
    QStringList paths;
    for (const Key& k : keys) paths.append(pathOf(kSummaries, k.sid));
    QHash<QString, QVariantMap> stored;
    for (const Document& d : store_.getInChunks(paths))
        if (d.exists) stored.insert(d.id, d.data);

    QList<Write> writes;
    for (const Key& k : keys) {
        Query q;
        q.collection = kLines;
        // Equality on each key field that has a value; lines whose key text
        // differs (a missing field and an empty one read alike) are left out
        // below.
        for (const QString& f : kKeyFields) {
            const QVariant v = k.fields.value(f);
            if (v.isValid() && !v.isNull()) q.filters.append(Filter{f, FilterOp::Equal, v});
        }
        // Without a filter the query would read every line of every company, so such a key is
        // logged and passed over.
        if (q.filters.isEmpty()) {
            qCWarning(lcCloud).noquote() << "summary" << k.sid << "has no key field to find its lines by";
            continue;
        }
        Totals totals;
        for (const Document& line : store_.queryAll(q))
            if (summaryIdOfLine(line.data) == k.sid) totals.add(line.data);
        // Counts each key totalled, even when the result leads to no write.
        ++keysComputed_;
        const auto current = stored.constFind(k.sid);
        // The last line of this key is gone: a stored summary is deleted, and where none is stored
        // nothing is written.
        if (totals.lines == 0) {
            if (current != stored.constEnd())
                writes.append(Write{WriteKind::Delete, pathOf(kSummaries, k.sid), {}, false});
            continue;
        }
        const QVariantMap doc =
            summaryDocument(keyText(k.fields, kUid), keyText(k.fields, kEvrak), keyText(k.fields, kIslem),
                            keyText(k.fields, kKaydeden), totals.whole, totals.real, totals.reals, totals.latest);
        // An equal summary is not written again, so a batch repeated after a stop writes only what
        // is still out of date.
        if (current != stored.constEnd() && *current == doc) continue;
        writes.append(Write{WriteKind::Set, pathOf(kSummaries, k.sid), doc, false});
    }
    store_.commitInChunks(writes);
}

// Totals all lines of the company in one pass, without looking at how they were counted before,
// then replaces its summaries and line records and deletes those that no line backs any more.
RebuildCounts Follower::rebuildCompany(const QString& companyId)
{
    std::lock_guard lock(mutex_);
    RebuildCounts counts;
    Query lines;
    lines.collection = kLines;
    lines.filters.append(Filter{kUid, FilterOp::Equal, companyId});
    QMap<QString, Totals> totals;
    QMap<QString, QVariantMap> keyOf;
    QList<Write> keyWrites;
    QSet<QString> lineIds;
    for (const Document& line : store_.queryAll(lines)) {
        const QString sid = summaryIdOfLine(line.data);
        // The first line of a summary creates its entry with fresh totals; keyOf gets an entry for
        // the same id, so the lookup further down finds one.
        totals[sid].add(line.data);
        const QVariantMap counted = countedAs(line.data);
        keyOf.insert(sid, counted);
        lineIds.insert(line.id);
        keyWrites.append(Write{WriteKind::Set, pathOf(kLineKeys, line.id), counted, false});
        ++counts.scanned;
    }
    Query keys;
    keys.collection = kLineKeys;
    keys.filters.append(Filter{kUid, FilterOp::Equal, companyId});
    // Records still filed under this company whose line is not among those just read.
    for (const Document& d : store_.queryAll(keys))
        if (!lineIds.contains(d.id)) keyWrites.append(Write{WriteKind::Delete, d.path(), {}, false});

    QList<Write> writes;
    Query summaries;
    summaries.collection = kSummaries;
    summaries.filters.append(Filter{kUid, FilterOp::Equal, companyId});
    for (const Document& d : store_.queryAll(summaries))
        if (!totals.contains(d.id)) writes.append(Write{WriteKind::Delete, d.path(), {}, false});
    for (auto it = totals.cbegin(); it != totals.cend(); ++it) {
        const QVariantMap& k = keyOf[it.key()];
        const Totals& t = it.value();
        writes.append(Write{WriteKind::Set, pathOf(kSummaries, it.key()),
                            summaryDocument(keyText(k, kUid), keyText(k, kEvrak), keyText(k, kIslem),
                                            keyText(k, kKaydeden), t.whole, t.real, t.reals, t.latest),
                            false});
    }
    // Summaries that have lines; the deleted ones are not included.
    counts.summaries = totals.size();
    keysComputed_ += totals.size();
    // Same order as in apply: with the line records written first, a stop in between would make
    // apply take the lines as already counted and leave the summaries old.
    store_.commitInChunks(writes);
    store_.commitInChunks(keyWrites);
    return counts;
}

} // namespace cloud::summaries
