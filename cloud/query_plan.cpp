#include "query_plan.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "document_value.h"
#include "index_builder.h"
#include "index_upkeep.h"
#include "sqlite_db.h"

namespace cloud::plan {

using index::FieldInfo;
using index::NameCache;

namespace {

// Index hits counted before a filter counts as unselective.
constexpr qint64 kEstimateCap = 1000;

struct KeyRange {
    QByteArray lo; // inclusive
    QByteArray hi; // exclusive
};

QByteArray successor(const QByteArray& key) { return key + QByteArray(1, '\0'); }

struct AccessPath {
    qint64 fid = 0;
    QList<KeyRange> ranges;
    bool singleKey = false;
    qint64 estimate = 0;
};

thread_local qint64 entriesCountedHere = 0;

// Index entries in the ranges, counted up to `cap` (a count that reaches it
// means "at least cap").
qint64 estimate(sql::Connection& db, qint64 fid, const QList<KeyRange>& ranges, qint64 cap)
{
    qint64 total = 0;
    for (const KeyRange& r : ranges) {
        sql::Use q(db.cached("SELECT count(*) FROM (SELECT 1 FROM idx WHERE fid=?1 AND key>=?2 AND key<?3 LIMIT ?4)"));
        q->bind(1, fid).bind(2, r.lo).bind(3, r.hi).bind(4, cap - total);
        if (q->step()) total += q->integer(0);
        if (total >= cap) break;
    }
    entriesCountedHere += total;
    return total; // each range counts at most what the cap leaves
}

thread_local qint64 documentsReadHere = 0;

// A walk of a composite index: the keys that begin with `prefix` (the
// equality filters' values), in the order of the query's first order field.
struct CompositeWalk {
    qint64 fid = 0;
    QByteArray lo;
    QByteArray hi;
};

// The composite's key of the values the query's equality filters give its
// first `parts` fields, if they give them all.
std::optional<QByteArray> fixedParts(const index::Composite& c, const query::Prepared& p, qsizetype parts)
{
    QByteArray prefix;
    for (qsizetype i = 0; i < parts; ++i) {
        std::optional<QByteArray> key;
        for (const Filter& f : p.query.filters) {
            if (f.field != c.fields[i]) continue;
            if (f.op == FilterOp::Equal)
                key = value::indexKey(f.value);
            else if (f.op == FilterOp::In && f.value.toList().size() == 1)
                key = value::indexKey(f.value.toList().first());
            if (key) break;
        }
        if (!key) return std::nullopt;
        index::appendCompositePart(prefix, *key);
    }
    return prefix;
}

// The composite's keys that the query's equality filters fix (all but its
// last field), if the query orders by its last field, has a limit, and fixes
// every other one.
std::optional<QByteArray> compositePrefix(const index::Composite& c, const query::Prepared& p)
{
    if (p.order.isEmpty() || !p.query.limit || c.fields.last() != p.order.first().field) return std::nullopt;
    return fixedParts(c, p, c.fields.size() - 1);
}

// The composite's one key when the equality filters fix every field (a
// scan's look-up of its line): its documents in id order, like a field's.
std::optional<QByteArray> compositeKeyOf(const index::Composite& c, const query::Prepared& p)
{
    return fixedParts(c, p, c.fields.size());
}

// The complete declared composite that serves an ordered, limited query
// with the most of its equality filters, if any.
std::optional<CompositeWalk> compositeWalk(sql::Connection& db, NameCache& names, qint64 cid, const query::Prepared& p)
{
    std::optional<CompositeWalk> best;
    qsizetype bestParts = -1;
    for (const index::Composite& c : index::compositesOf(p.query.collection)) {
        if (c.fields.size() - 1 <= bestParts) continue;
        const std::optional<QByteArray> found = compositePrefix(c, p);
        if (!found) continue;
        const QByteArray& prefix = *found;
        const auto info = names.field(db, cid, c.name);
        if (!info || !info->indexed) continue;
        // Every key of the prefix's documents begins with it and ends its
        // last part with 00 01; raising that last byte bounds them all.
        QByteArray hi = prefix;
        if (hi.isEmpty())
            hi = QByteArray(1, '\xFF');
        else
            hi[hi.size() - 1] = '\x02';
        best = CompositeWalk{info->fid, prefix, hi};
        bestParts = c.fields.size() - 1;
    }
    return best;
}

// A large result is decoded and filtered on several threads: stepping
// through its rows is quick, making their fields is most of the work.
constexpr size_t kDecodedInParallelFrom = 8192;
constexpr unsigned kMostDecodingThreads = 4;
unsigned decodingThreads() { return std::clamp(std::thread::hardware_concurrency(), 1u, kMostDecodingThreads); }

struct StoredDocument {
    QString id;
    QByteArray bytes;
    qint64 updatedUs = 0;
};

// A stored row made into its document; false when the query's filters
// leave it out.
bool decodeRow(const query::Prepared& p, StoredDocument& row, Document& doc)
{
    QVariantMap data = value::decodeFields(std::exchange(row.bytes, QByteArray()));
    if (!query::qualifies(p, row.id, data)) return false;
    doc = Document{p.query.collection, std::move(row.id), true, std::move(data),
                   Timestamp::fromMicroseconds(row.updatedUs)};
    return true;
}

QList<Document> decodeRows(const query::Prepared& p, std::vector<StoredDocument>& rows)
{
    QList<Document> docs;
    docs.reserve(qsizetype(rows.size()));
    Document doc;
    for (StoredDocument& row : rows)
        if (decodeRow(p, row, doc)) docs.append(std::move(doc));
    return docs;
}

// The rows of one part of a result handed over in parts.
constexpr size_t kPartRows = 2000;

// Hands a result over in parts while it is still read: the rows are stepped
// on the reading thread, decoded by a few helpers, and given to the sink in
// order by one more thread, so that reading, decoding and what the sink does
// with a part (sending it on) overlap. The rows after the last full part are
// left for the reader. Threads start with the first full part.
class PartedRead {
public:
    PartedRead(const query::Prepared& p, const PartSink& sink) : p_(p), sink_(sink) { filling_.reserve(kPartRows); }
    ~PartedRead() { stop(); }
    PartedRead(const PartedRead&) = delete;
    PartedRead& operator=(const PartedRead&) = delete;

    // False once reading on is in vain: a part failed (finish() says how).
    bool add(StoredDocument row)
    {
        filling_.push_back(std::move(row));
        if (filling_.size() < kPartRows) return true;
        auto part = std::make_unique<Part>();
        part->rows = std::exchange(filling_, {});
        filling_.reserve(kPartRows);
        {
            std::lock_guard lock(mutex_);
            if (failed_) return false;
            parts_.push_back(std::move(part));
        }
        changed_.notify_all();
        if (!deliverer_.joinable()) start();
        return true;
    }

    // Waits until every full part has gone to the sink; gives the documents
    // of the rows after them. Rethrows what failed on another thread.
    QList<Document> finish()
    {
        QList<Document> rest = decodeRows(p_, filling_);
        {
            std::unique_lock lock(mutex_);
            closed_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return failed_ || delivered_ == parts_.size(); });
        }
        stop();
        if (failed_) std::rethrow_exception(failed_);
        return rest;
    }

private:
    struct Part {
        std::vector<StoredDocument> rows;
        QList<Document> docs;
        bool decoded = false;
    };

    void start()
    {
        try {
            deliverer_ = std::thread([this] { deliver(); });
            const unsigned decoders = std::max(decodingThreads(), 2u) - 1; // the reading thread steps
            for (unsigned t = 0; t < decoders; ++t) decoders_.emplace_back([this] { decode(); });
        } catch (const std::system_error& e) {
            throw StoreError(errc::Unavailable,
                             QStringLiteral("cannot start a thread to read: %1").arg(QString::fromLocal8Bit(e.what())));
        }
    }

    void fail(std::unique_lock<std::mutex>&)
    {
        if (!failed_) failed_ = std::current_exception();
        changed_.notify_all();
    }

    void decode()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || failed_ || closed_ || decodedUpTo_ < parts_.size(); });
            if (stopping_ || failed_ || decodedUpTo_ == parts_.size()) return; // closed and none left
            Part& part = *parts_[decodedUpTo_++];
            lock.unlock();
            try {
                part.docs = decodeRows(p_, part.rows);
            } catch (...) {
                lock.lock();
                fail(lock);
                return;
            }
            lock.lock();
            part.decoded = true;
            changed_.notify_all();
        }
    }

    void deliver()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] {
                return stopping_ || failed_ || (delivered_ < parts_.size() && parts_[delivered_]->decoded)
                       || (closed_ && delivered_ == parts_.size());
            });
            if (stopping_ || failed_ || delivered_ == parts_.size()) return;
            std::unique_ptr<Part>& part = parts_[delivered_];
            QList<Document> docs = std::move(part->docs);
            lock.unlock();
            try {
                sink_(std::move(docs));
            } catch (...) {
                lock.lock();
                fail(lock);
                return;
            }
            lock.lock();
            part.reset(); // its rows' memory serves the parts still to come
            ++delivered_;
            changed_.notify_all();
        }
    }

    void stop()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (deliverer_.joinable()) deliverer_.join();
        for (std::thread& t : decoders_) t.join();
        decoders_.clear();
    }

    const query::Prepared& p_;
    const PartSink& sink_;
    std::vector<StoredDocument> filling_; // the reading thread's

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Part>> parts_;
    size_t decodedUpTo_ = 0;
    size_t delivered_ = 0;
    bool closed_ = false;
    bool stopping_ = false;
    std::exception_ptr failed_;
    std::thread deliverer_;
    std::vector<std::thread> decoders_;
};

// Every row of a statement giving id, data and update time, decoded; those
// the query's filters take are appended in the statement's order (after the
// parts that went to `parts`, if given).
void readAll(sql::Statement& q, const query::Prepared& p, QList<Document>& out, const PartSink* parts = nullptr)
{
    if (parts) {
        PartedRead read(p, *parts);
        qint64 n = 0;
        while (q.step() && read.add({q.text(0), q.blob(1), q.integer(2)})) ++n;
        documentsReadHere += n;
        out.append(read.finish());
        return;
    }
    // Rows are kept in blocks that never move as they grow, and decoded into
    // their places: a first load touches as little fresh memory as it can.
    std::deque<StoredDocument> rows;
    while (q.step()) rows.push_back({q.text(0), q.blob(1), q.integer(2)});
    const size_t n = rows.size();
    QList<Document> docs(qsizetype(n), Document{});
    std::vector<char> taken(n, 0);
    Document* made = docs.data();
    const auto decodeSlice = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) taken[i] = decodeRow(p, rows[i], made[i]);
    };
    const size_t threads = n < kDecodedInParallelFrom ? 1 : decodingThreads();
    std::vector<std::exception_ptr> failed(threads);
    const auto slice = [&](size_t t) {
        try {
            decodeSlice(t * n / threads, (t + 1) * n / threads);
        } catch (...) {
            failed[t] = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; ++t) helpers.emplace_back(slice, t);
    slice(0);
    for (std::thread& h : helpers) h.join();
    for (const std::exception_ptr& f : failed)
        if (f) std::rethrow_exception(f);
    documentsReadHere += qint64(n);
    const auto kept = qsizetype(std::count(taken.cbegin(), taken.cend(), 1));
    if (out.isEmpty() && kept == qsizetype(n)) {
        out = std::move(docs);
        return;
    }
    out.reserve(out.size() + kept);
    for (size_t i = 0; i < n; ++i)
        if (taken[i]) out.append(std::move(made[i]));
}

} // namespace

qint64 documentsReadOnThisThread() { return documentsReadHere; }

qint64 indexEntriesCountedOnThisThread() { return entriesCountedHere; }

QStringList servingComposites(const query::Prepared& p)
{
    QStringList names;
    for (const index::Composite& c : index::compositesOf(p.query.collection))
        if (compositePrefix(c, p) || compositeKeyOf(c, p)) names.append(c.name);
    return names;
}

QStringList indexableFields(const query::Prepared& p)
{
    QStringList fields;
    bool equality = false;
    for (const Filter& f : p.query.filters) {
        if (f.op == FilterOp::NotIn) continue;
        if (f.op == FilterOp::Equal || f.op == FilterOp::In) equality = true;
        if (!fields.contains(f.field)) fields.append(f.field);
    }
    if (!equality)
        for (const Order& o : p.order)
            if (!fields.contains(o.field)) fields.append(o.field);
    return fields;
}

std::optional<StoredRow> readRow(sql::Connection& db, NameCache& names, const QString& collection, const QString& id)
{
    const auto cid = names.collection(db, collection);
    if (!cid) return std::nullopt;
    sql::Use q(db.cached("SELECT data, updated FROM docs WHERE cid=?1 AND id=?2"));
    q->bind(1, *cid).bindText(2, id);
    if (!q->step()) return std::nullopt;
    StoredRow row;
    row.bytes = q->blob(0);
    row.data = value::decodeFields(row.bytes);
    row.updatedUs = q->integer(1);
    return row;
}

std::optional<QVariantMap> readDocument(sql::Connection& db, NameCache& names, const QString& collection,
                                        const QString& id)
{
    auto row = readRow(db, names, collection, id);
    if (!row) return std::nullopt;
    return std::move(row->data);
}

QList<Document> runQuery(sql::Connection& db, NameCache& names, const query::Prepared& p, const PartSink* parts)
{
    QList<Document> out;
    const QString& collection = p.query.collection;
    const auto cid = names.collection(db, collection);
    if (!cid) return out;
    const qint64 limit = p.query.limit.value_or(std::numeric_limits<qint64>::max());

    // Candidate index paths. A declared composite that the equality filters
    // fix whole comes first: it is the narrowest of them, and each path after
    // it is counted only up to its size.
    QList<AccessPath> paths;
    // A field's own path finds every document such a composite finds and
    // more: it is not worth counting (a scan's look-up of a line whose key
    // many lines share would count each of its fields' entries).
    QSet<QString> fixedByComposite;
    for (const index::Composite& c : index::compositesOf(collection)) {
        const auto key = compositeKeyOf(c, p);
        if (!key) continue;
        const auto info = names.field(db, *cid, c.name);
        if (!info || !info->indexed) continue;
        paths.append(AccessPath{info->fid, {KeyRange{*key, successor(*key)}}, true, 0});
        for (const QString& f : c.fields) fixedByComposite.insert(f);
    }
    struct Bounds {
        value::Rank rank;
        QByteArray lo, hi;
        bool empty = false;
    };
    QHash<QString, Bounds> bounds;
    QStringList boundOrder;
    for (const Filter& f : p.query.filters) {
        switch (f.op) {
        case FilterOp::Equal: {
            const auto key = value::indexKey(f.value);
            if (!key) break;
            const auto field = names.field(db, *cid, f.field);
            if (!field) return out; // no document has ever had the field
            if (!field->indexed || fixedByComposite.contains(f.field)) break;
            paths.append(AccessPath{field->fid, {KeyRange{*key, successor(*key)}}, true, 0});
            break;
        }
        case FilterOp::In: {
            QList<QByteArray> keys;
            bool indexable = true;
            for (const QVariant& v : f.value.toList()) {
                const auto key = value::indexKey(v);
                if (!key) {
                    indexable = false;
                    break;
                }
                keys.append(*key);
            }
            if (!indexable) break;
            std::sort(keys.begin(), keys.end());
            keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
            const auto field = names.field(db, *cid, f.field);
            if (!field) return out;
            if (!field->indexed || fixedByComposite.contains(f.field)) break;
            AccessPath path{field->fid, {}, keys.size() == 1, 0};
            for (const QByteArray& key : keys) path.ranges.append(KeyRange{key, successor(key)});
            paths.append(path);
            break;
        }
        case FilterOp::Less:
        case FilterOp::LessOrEqual:
        case FilterOp::Greater:
        case FilterOp::GreaterOrEqual: {
            const auto key = value::indexKey(f.value);
            if (!key) break;
            const value::Rank rank = value::rankOf(f.value);
            auto it = bounds.find(f.field);
            if (it == bounds.end()) {
                it = bounds.insert(f.field, Bounds{rank, value::rankFloor(rank), value::rankCeiling(rank)});
                boundOrder.append(f.field);
            }
            Bounds& b = it.value();
            if (b.rank != rank) {
                b.empty = true; // one field cannot lie in ranges of two kinds
                break;
            }
            // Bounds are inclusive here; every hit is checked exactly later.
            if (f.op == FilterOp::Greater || f.op == FilterOp::GreaterOrEqual)
                b.lo = std::max(b.lo, *key);
            else
                b.hi = std::min(b.hi, successor(*key));
            break;
        }
        case FilterOp::NotIn:
            break;
        }
    }
    for (const QString& field : boundOrder) {
        const Bounds& b = bounds[field];
        if (b.empty || b.lo >= b.hi) return out;
        const auto info = names.field(db, *cid, field);
        if (!info) return out;
        if (info->indexed && !fixedByComposite.contains(field))
            paths.append(AccessPath{info->fid, {KeyRange{b.lo, b.hi}}, false, 0});
    }

    // Counting stops at the best so far: only the smallest path matters.
    const AccessPath* best = nullptr;
    for (AccessPath& path : paths) {
        // A path to one document at most leaves nothing worth counting.
        if (best && best->estimate <= 1) break;
        path.estimate = estimate(db, path.fid, path.ranges, best ? best->estimate + 1 : kEstimateCap);
        if (path.estimate == 0) return out;
        if (!best || path.estimate < best->estimate
            || (path.estimate == best->estimate && path.singleKey && !best->singleKey))
            best = &path;
    }

    const bool idOrder = p.order.isEmpty();
    std::optional<FieldInfo> firstOrder;
    if (!idOrder) {
        firstOrder = names.field(db, *cid, p.order.first().field);
        if (!firstOrder) return out; // no document has the field it orders by
    }
    // A filter that finds no more than the limit is read whole; else a
    // composite index reads only as far as the limit.
    const std::optional<CompositeWalk> composite =
        !idOrder && !(best && p.query.limit && best->estimate <= *p.query.limit) ? compositeWalk(db, names, *cid, p)
                                                                                 : std::nullopt;
    const bool orderScan =
        !idOrder && !composite && firstOrder->indexed && (!best || (best->estimate >= kEstimateCap && p.query.limit));
    const auto hit = [&](const QString& id, const QByteArray& bytes, qint64 updatedUs) -> Document {
        ++documentsReadHere;
        return Document{collection, id, true, value::decodeFields(bytes), Timestamp::fromMicroseconds(updatedUs)};
    };

    if (idOrder && (!best || best->singleKey)) {
        // Results come out in id order (either way): resume after the cursor
        // and stop at the limit.
        const bool desc = p.idDescending;
        const bool bounded = p.hasCursor || !desc;
        const QByteArray after = p.hasCursor ? p.cursorId.toUtf8() : QByteArray();
        sql::Statement* q = nullptr;
        if (best) {
            q = !desc     ? &db.cached("SELECT i.id, d.data, d.updated FROM idx i CROSS JOIN docs d ON d.cid=?1 AND "
                                           "d.id=i.id WHERE i.fid=?2 AND i.key=?3 AND i.id>?4 ORDER BY i.id")
                : bounded ? &db.cached("SELECT i.id, d.data, d.updated FROM idx i CROSS JOIN docs d ON d.cid=?1 AND "
                                       "d.id=i.id WHERE i.fid=?2 AND i.key=?3 AND i.id<?4 ORDER BY i.id DESC")
                          : &db.cached("SELECT i.id, d.data, d.updated FROM idx i CROSS JOIN docs d ON d.cid=?1 AND "
                                       "d.id=i.id WHERE i.fid=?2 AND i.key=?3 ORDER BY i.id DESC");
        } else {
            q = !desc     ? &db.cached("SELECT id, data, updated FROM docs WHERE cid=?1 AND id>?4 ORDER BY id")
                : bounded ? &db.cached("SELECT id, data, updated FROM docs WHERE cid=?1 AND id<?4 ORDER BY id DESC")
                          : &db.cached("SELECT id, data, updated FROM docs WHERE cid=?1 ORDER BY id DESC");
        }
        sql::Use use(*q);
        q->bind(1, *cid);
        if (bounded) q->bindText(4, after);
        if (best) q->bind(2, best->fid).bind(3, best->ranges.first().lo);
        if (!p.query.limit) {
            readAll(*q, p, out, parts);
            return out;
        }
        while (q->step()) {
            Document doc = hit(q->text(0), q->blob(1), q->integer(2));
            if (!query::qualifies(p, doc.id, doc.data)) continue;
            out.append(std::move(doc));
            if (out.size() >= limit) break;
        }
        return out;
    }

    if (orderScan || composite) {
        // Walk the first order field's index (or the composite's keys of the
        // equality filters' values) in query order; stop once the limit is
        // reached and the next key can no longer tie.
        const Order& first = p.order.first();
        sql::Statement* walk = nullptr;
        if (composite) {
            walk = first.descending ? &db.cached("SELECT i.id, i.key, d.data, d.updated FROM idx i CROSS JOIN docs d "
                                                 "ON d.cid=?1 AND d.id=i.id WHERE i.fid=?2 AND i.key>=?3 AND i.key<?4 "
                                                 "ORDER BY i.key DESC, i.id DESC")
                                    : &db.cached("SELECT i.id, i.key, d.data, d.updated FROM idx i CROSS JOIN docs d "
                                                 "ON d.cid=?1 AND d.id=i.id WHERE i.fid=?2 AND i.key>=?3 AND i.key<?4 "
                                                 "ORDER BY i.key, i.id");
        } else {
            walk = first.descending
                       ? &db.cached("SELECT i.id, i.key, d.data, d.updated FROM idx i CROSS JOIN docs d "
                                    "ON d.cid=?1 AND d.id=i.id WHERE i.fid=?2 ORDER BY i.key DESC, i.id DESC")
                       : &db.cached("SELECT i.id, i.key, d.data, d.updated FROM idx i CROSS JOIN docs d "
                                    "ON d.cid=?1 AND d.id=i.id WHERE i.fid=?2 ORDER BY i.key, i.id");
        }
        sql::Statement& q = *walk;
        sql::Use use(q);
        q.bind(1, *cid);
        if (composite)
            q.bind(2, composite->fid).bind(3, composite->lo).bind(4, composite->hi);
        else
            q.bind(2, firstOrder->fid);
        QByteArray boundary;
        bool full = false;
        while (q.step()) {
            const QByteArray key = q.blob(1);
            if (full && key != boundary) break;
            Document doc = hit(q.text(0), q.blob(2), q.integer(3));
            if (!query::qualifies(p, doc.id, doc.data)) continue;
            out.append(std::move(doc));
            if (!full && out.size() >= limit) {
                full = true;
                boundary = key;
            }
        }
    } else {
        sql::Use q(db.cached("SELECT i.id, d.data, d.updated FROM idx i CROSS JOIN docs d ON d.cid=?1 AND d.id=i.id "
                             "WHERE i.fid=?2 AND i.key>=?3 AND i.key<?4"));
        if (best) {
            for (const KeyRange& r : best->ranges) {
                q->reset();
                q->bind(1, *cid).bind(2, best->fid).bind(3, r.lo).bind(4, r.hi);
                readAll(*q, p, out);
            }
        } else {
            sql::Use all(db.cached("SELECT id, data, updated FROM docs WHERE cid=?1 ORDER BY id"));
            all->bind(1, *cid);
            readAll(*all, p, out);
        }
    }
    std::sort(out.begin(), out.end(), [&](const Document& a, const Document& b) {
        return query::compareInOrder(p, a.id, a.data, b.id, b.data) < 0;
    });
    if (out.size() > limit) out.resize(qsizetype(limit));
    return out;
}

qint64 countQuery(sql::Connection& db, NameCache& names, const query::Prepared& p)
{
    const auto cid = names.collection(db, p.query.collection);
    if (!cid) return 0;
    const qint64 limit = p.query.limit.value_or(std::numeric_limits<qint64>::max());
    if (p.order.isEmpty() && !p.hasCursor) {
        if (p.query.filters.isEmpty()) {
            sql::Use q(db.cached("SELECT size FROM collections WHERE cid=?1"));
            q->bind(1, *cid);
            return q->step() ? std::min(q->integer(0), limit) : 0;
        }
        // Text keys are the text itself, so an index hit of an equality on
        // text is a match: the count needs no document.
        QList<std::pair<qint64, QByteArray>> terms;
        for (const Filter& f : p.query.filters) {
            if (f.op != FilterOp::Equal || value::rankOf(f.value) != value::Rank::String) break;
            const auto info = names.field(db, *cid, f.field);
            if (!info) return 0;
            if (!info->indexed) break;
            terms.append({info->fid, *value::indexKey(f.value)});
        }
        if (terms.size() == p.query.filters.size() && terms.size() <= 4) {
            // Statements are cached by their text's address: one literal per size.
            static const char* const kJoins[] = {
                "SELECT count(*) FROM idx t0 WHERE t0.fid=?1 AND t0.key=?2",
                "SELECT count(*) FROM idx t0 JOIN idx t1 ON t1.fid=?3 AND t1.key=?4 AND t1.id=t0.id "
                "WHERE t0.fid=?1 AND t0.key=?2",
                "SELECT count(*) FROM idx t0 JOIN idx t1 ON t1.fid=?3 AND t1.key=?4 AND t1.id=t0.id "
                "JOIN idx t2 ON t2.fid=?5 AND t2.key=?6 AND t2.id=t0.id WHERE t0.fid=?1 AND t0.key=?2",
                "SELECT count(*) FROM idx t0 JOIN idx t1 ON t1.fid=?3 AND t1.key=?4 AND t1.id=t0.id "
                "JOIN idx t2 ON t2.fid=?5 AND t2.key=?6 AND t2.id=t0.id "
                "JOIN idx t3 ON t3.fid=?7 AND t3.key=?8 AND t3.id=t0.id WHERE t0.fid=?1 AND t0.key=?2",
            };
            sql::Use q(db.cached(kJoins[terms.size() - 1]));
            for (qsizetype i = 0; i < terms.size(); ++i)
                q->bind(int(2 * i + 1), terms[i].first).bind(int(2 * i + 2), terms[i].second);
            return q->step() ? std::min(q->integer(0), limit) : 0;
        }
    }
    return runQuery(db, names, p).size();
}

} // namespace cloud::plan
