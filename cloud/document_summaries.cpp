#include "document_summaries.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <functional>
#include <optional>

#include "commit_hook.h"
#include "document_query.h"
#include "document_store.h"
#include "document_value.h"
#include "sqlite_db.h"
#include "store_schema.h"

namespace cloud::summaries {

namespace {

const QString kUid = QStringLiteral("uid");
const QString kEvrak = QStringLiteral("evrak");
const QString kIslem = QStringLiteral("islem");
const QString kKaydeden = QStringLiteral("kaydeden");
const QString kMiktar = QStringLiteral("miktar");
const QString kTarih = QStringLiteral("tarih");
const QString kCount = QStringLiteral("count");
const QString kSonTarih = QStringLiteral("sonTarih");

// One line's share of its summary.
struct Contribution {
    qint64 whole = 0;
    double real = 0;
    bool isReal = false;
    QString tarih; // "" when the line has no text date
};

Contribution contributionOf(const QVariantMap& line)
{
    Contribution c;
    const auto it = line.constFind(kMiktar);
    if (it != line.cend() && value::rankOf(it.value()) == value::Rank::Number) {
        if (it.value().typeId() == QMetaType::Double) {
            c.real = it.value().toDouble();
            c.isReal = true;
        } else {
            c.whole = it.value().toLongLong();
        }
    } else {
        c.whole = 1; // a line without a quantity counts once
    }
    const auto t = line.constFind(kTarih);
    if (t != line.cend() && t.value().typeId() == QMetaType::QString) c.tarih = t.value().toString();
    return c;
}

// The four texts a summary is keyed by.
struct Keys {
    QString uid, evrak, islem, kaydeden;
};

Keys keysOf(const QVariantMap& line)
{
    return {keyText(line, kUid), keyText(line, kEvrak), keyText(line, kIslem), keyText(line, kKaydeden)};
}

struct Totals {
    qint64 lines = 0;
    qint64 whole = 0;
    double real = 0;
    qint64 reals = 0;
};

struct Delta {
    Keys keys;
    Totals totals;
};

using Deltas = QMap<QString, Delta>;

// The statements of one table of summary rows: the live one the summaries
// are published from, or the shadow a rebuild fills. Both hold one row per
// line of a summary (sid, tarih, line) and, after them (a blob sorts after
// every text), the summary's running totals; the shadow's totals row also
// holds the summary's keys.
struct Rows {
    const char* deleteMember;
    const char* insertMember;
    const char* getTotals;
    const char* putTotals; // ?1 sid, ?2..?5 totals[, ?6..?9 keys]
    const char* deleteTotals;
    const char* countRows;
    const char* nextSid; // the first sid > ?1 within [?2, ?3)
    bool keepsKeys;
};

const Rows kLive{
    "DELETE FROM summary_rows WHERE sid=?1 AND tarih=?2 AND line=?3",
    "INSERT OR REPLACE INTO summary_rows(sid, tarih, line) VALUES(?1, ?2, ?3)",
    "SELECT lines, whole, real, reals FROM summary_rows WHERE sid=?1 AND tarih=x'' AND line=''",
    "INSERT OR REPLACE INTO summary_rows(sid, tarih, line, lines, whole, real, reals) VALUES(?1, x'', '', ?2, ?3, ?4, "
    "?5)",
    "DELETE FROM summary_rows WHERE sid=?1 AND tarih=x'' AND line=''",
    "SELECT count(*) FROM summary_rows WHERE sid=?1",
    "SELECT sid FROM summary_rows WHERE sid>?1 AND sid>=?2 AND sid<?3 ORDER BY sid LIMIT 1",
    false,
};

const Rows kShadow{
    "DELETE FROM summary_shadow WHERE sid=?1 AND tarih=?2 AND line=?3",
    "INSERT OR REPLACE INTO summary_shadow(sid, tarih, line) VALUES(?1, ?2, ?3)",
    "SELECT lines, whole, real, reals FROM summary_shadow WHERE sid=?1 AND tarih=x'' AND line=''",
    "INSERT OR REPLACE INTO summary_shadow(sid, tarih, line, lines, whole, real, reals, uid, evrak, islem, kaydeden)"
    " VALUES(?1, x'', '', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
    "DELETE FROM summary_shadow WHERE sid=?1 AND tarih=x'' AND line=''",
    "SELECT count(*) FROM summary_shadow WHERE sid=?1",
    "SELECT sid FROM summary_shadow WHERE sid>?1 AND sid>=?2 AND sid<?3 ORDER BY sid LIMIT 1",
    true,
};

Delta& deltaFor(Deltas& deltas, const QString& sid, const QVariantMap& line)
{
    auto it = deltas.find(sid);
    if (it == deltas.end()) it = deltas.insert(sid, Delta{keysOf(line), {}});
    return it.value();
}

void accumulate(sql::Connection& db, const Rows& rows, Deltas& deltas, const ChangeRecord& change)
{
    std::optional<QString> oldSid, newSid;
    Contribution oldC, newC;
    if (change.before) {
        oldSid = summaryIdOfLine(*change.before);
        oldC = contributionOf(*change.before);
    }
    if (change.after) {
        newSid = summaryIdOfLine(*change.after);
        newC = contributionOf(*change.after);
    }
    const bool sameMembership = oldSid && newSid && *oldSid == *newSid && oldC.tarih == newC.tarih;
    if (oldSid) {
        bool wasMember = true;
        if (!sameMembership) {
            sql::Use del(db.cached(rows.deleteMember));
            del->bindText(1, *oldSid).bindText(2, oldC.tarih).bindText(3, change.id).step();
            wasMember = db.changes() > 0;
        }
        // A line the summaries never counted is not taken off them.
        if (wasMember) {
            Totals& t = deltaFor(deltas, *oldSid, *change.before).totals;
            t.lines -= 1;
            t.whole -= oldC.whole;
            t.real -= oldC.real;
            t.reals -= oldC.isReal ? 1 : 0;
        }
    }
    if (newSid) {
        if (!sameMembership) {
            sql::Use ins(db.cached(rows.insertMember));
            ins->bindText(1, *newSid).bindText(2, newC.tarih).bindText(3, change.id).step();
        }
        Totals& t = deltaFor(deltas, *newSid, *change.after).totals;
        t.lines += 1;
        t.whole += newC.whole;
        t.real += newC.real;
        t.reals += newC.isReal ? 1 : 0;
    }
}

Totals readTotals(sql::Connection& db, const Rows& rows, const QString& sid)
{
    Totals t;
    sql::Use get(db.cached(rows.getTotals));
    get->bindText(1, sid);
    if (get->step()) t = Totals{get->integer(0), get->integer(1), get->real(2), get->integer(3)};
    return t;
}

void writeTotals(sql::Connection& db, const Rows& rows, const QString& sid, const Totals& t, const Keys& keys)
{
    if (t.lines <= 0) {
        sql::Use del(db.cached(rows.deleteTotals));
        del->bindText(1, sid).step();
        return;
    }
    sql::Use put(db.cached(rows.putTotals));
    put->bindText(1, sid).bind(2, t.lines).bind(3, t.whole).bind(4, t.reals > 0 ? t.real : 0.0).bind(5, t.reals);
    if (rows.keepsKeys)
        put->bindText(6, keys.uid).bindText(7, keys.evrak).bindText(8, keys.islem).bindText(9, keys.kaydeden);
    put->step();
}

// The summary document of sid as the live totals say; gives whether one exists.
bool publish(WriteContext& ctx, const QString& sid, const Keys& keys)
{
    sql::Connection& db = ctx.db();
    const Totals t = readTotals(db, kLive, sid);
    if (t.lines <= 0) {
        if (ctx.read(kSummaries, sid)) ctx.put(kSummaries, sid, std::nullopt);
        return false;
    }
    QString latest;
    {
        sql::Use max(
            db.cached("SELECT tarih FROM summary_rows WHERE sid=?1 AND tarih < x'' ORDER BY tarih DESC LIMIT 1"));
        max->bindText(1, sid);
        if (max->step() && !max->isNull(0)) latest = max->text(0);
    }
    QVariantMap doc;
    doc.insert(kUid, keys.uid);
    doc.insert(kKaydeden, keys.kaydeden);
    doc.insert(kEvrak, keys.evrak);
    doc.insert(kIslem, keys.islem);
    doc.insert(kCount, t.reals > 0 ? QVariant(double(t.whole) + t.real) : QVariant(t.whole));
    if (!latest.isEmpty()) doc.insert(kSonTarih, latest);
    ctx.put(kSummaries, sid, doc); // unchanged bytes change nothing
    return true;
}

// Adds the deltas to a table's totals; the live ones are published.
void flush(WriteContext& ctx, const Rows& rows, const Deltas& deltas)
{
    sql::Connection& db = ctx.db();
    for (auto it = deltas.cbegin(); it != deltas.cend(); ++it) {
        Totals t = readTotals(db, rows, it.key());
        t.lines += it->totals.lines;
        t.whole += it->totals.whole;
        t.real += it->totals.real;
        t.reals += it->totals.reals;
        writeTotals(db, rows, it.key(), t, it->keys);
        if (&rows == &kLive) publish(ctx, it.key(), it->keys);
    }
}

// ---- rebuilds -------------------------------------------------------------

enum Phase : qint64 {
    CountingLines = 1,      // lines up to lineCursor are in the shadow
    ReplacingSummaries = 2, // every line is; summaries up to sidCursor are live again
};

struct Rebuild {
    Phase phase = CountingLines;
    QString lineCursor; // the last line counted ("" before the first)
    QString sidCursor;  // the last summary replaced ("" before the first)
    qint64 scanned = 0;
};

std::optional<Rebuild> loadRebuild(sql::Connection& db, const QString& company)
{
    sql::Use q(db.cached("SELECT phase, line_cursor, sid_cursor, scanned FROM summary_rebuilds WHERE company=?1"));
    q->bindText(1, company);
    if (!q->step()) return std::nullopt;
    return Rebuild{Phase(q->integer(0)), q->text(1), q->text(2), q->integer(3)};
}

QHash<QString, Rebuild> loadRebuilds(sql::Connection& db)
{
    QHash<QString, Rebuild> out;
    sql::Use q(db.cached("SELECT company, phase, line_cursor, sid_cursor, scanned FROM summary_rebuilds"));
    while (q->step()) out.insert(q->text(0), Rebuild{Phase(q->integer(1)), q->text(2), q->text(3), q->integer(4)});
    return out;
}

void saveRebuild(sql::Connection& db, const QString& company, const Rebuild& r)
{
    sql::Use q(db.cached("INSERT OR REPLACE INTO summary_rebuilds(company, phase, line_cursor, sid_cursor, scanned)"
                         " VALUES(?1, ?2, ?3, ?4, ?5)"));
    q->bindText(1, company).bind(2, qint64(r.phase)).bindText(3, r.lineCursor).bindText(4, r.sidCursor);
    q->bind(5, r.scanned).step();
}

// Whether a rebuild has passed this side of a change, so that the shadow
// must follow it: a line the walk has counted, or a summary not replaced yet.
bool passed(const QHash<QString, Rebuild>& rebuilds, const QString& lineId, const QVariantMap& line)
{
    const QVariant uid = line.value(kUid);
    if (uid.typeId() != QMetaType::QString) return false;
    const auto it = rebuilds.constFind(uid.toString());
    if (it == rebuilds.cend()) return false;
    if (it->phase == CountingLines) return value::compareText(lineId, it->lineCursor) <= 0;
    return value::compareText(summaryIdOfLine(line), it->sidCursor) > 0;
}

// Summary ids of a company all begin with the Base64 text of the whole
// three-byte groups of its id; those of other companies that share it are
// told apart by decoding.
QString sidPrefix(const QString& company)
{
    const QByteArray bytes = company.toUtf8();
    return QString::fromLatin1(bytes.left(bytes.size() / 3 * 3).toBase64(QByteArray::Base64UrlEncoding));
}

QString companyOfSid(const QString& sid)
{
    const QByteArray key = QByteArray::fromBase64(sid.toLatin1(), QByteArray::Base64UrlEncoding);
    return QString::fromUtf8(key.left(key.indexOf('\0')));
}

// The next summary id of the company after `after` that the live rows, the
// shadow or the summary documents know.
std::optional<QString> nextSid(WriteContext& ctx, const QString& company, QString after)
{
    const QString lo = sidPrefix(company);
    const QString hi = lo + QLatin1Char('~'); // past every Base64 character
    for (;;) {
        std::optional<QString> next;
        const auto consider = [&](const QString& sid) {
            if (!next || value::compareText(sid, *next) < 0) next = sid;
        };
        for (const Rows* rows : {&kLive, &kShadow}) {
            sql::Use q(ctx.db().cached(rows->nextSid));
            q->bindText(1, after).bindText(2, lo).bindText(3, hi);
            if (q->step()) consider(q->text(0));
        }
        Query docs;
        docs.collection = kSummaries;
        docs.filters.append(Filter{kUid, FilterOp::Equal, company});
        docs.orderBy.append(Order{query::kDocumentIdField, false});
        docs.limit = 1;
        if (!after.isEmpty()) docs.startAfter = Cursor{kSummaries + QLatin1Char('/') + after, {}};
        const QList<Document> doc = ctx.query(docs);
        if (!doc.isEmpty()) consider(doc.first().id);
        if (!next) return std::nullopt;
        if (companyOfSid(*next) == company || (!doc.isEmpty() && doc.first().id == *next)) return next;
        after = *next; // another company's, sharing the prefix
    }
}

qint64 rowsOf(sql::Connection& db, const QString& sid)
{
    qint64 n = 0;
    for (const Rows* rows : {&kLive, &kShadow}) {
        sql::Use q(db.cached(rows->countRows));
        q->bindText(1, sid);
        if (q->step()) n += q->integer(0);
    }
    return n;
}

// The summary's live rows become the shadow's.
void replaceSummary(WriteContext& ctx, const QString& sid)
{
    sql::Connection& db = ctx.db();
    Keys keys;
    {
        sql::Use q(db.cached("SELECT uid, evrak, islem, kaydeden FROM summary_shadow"
                             " WHERE sid=?1 AND tarih=x'' AND line=''"));
        q->bindText(1, sid);
        if (q->step()) keys = Keys{q->text(0), q->text(1), q->text(2), q->text(3)};
    }
    {
        sql::Use del(db.cached("DELETE FROM summary_rows WHERE sid=?1"));
        del->bindText(1, sid).step();
    }
    {
        sql::Use copy(
            db.cached("INSERT INTO summary_rows(sid, tarih, line, lines, whole, real, reals)"
                      " SELECT sid, tarih, line, lines, whole, real, reals FROM summary_shadow WHERE sid=?1"));
        copy->bindText(1, sid).step();
    }
    {
        sql::Use del(db.cached("DELETE FROM summary_shadow WHERE sid=?1"));
        del->bindText(1, sid).step();
    }
    publish(ctx, sid, keys);
}

// One transaction of a company's rebuild; the counts once it is done.
std::optional<RebuildCounts> stepIn(WriteContext& ctx, const QString& company, qint64 chunk)
{
    sql::Connection& db = ctx.db();
    Rebuild r = loadRebuild(db, company).value_or(Rebuild{});
    if (r.phase == CountingLines) {
        Query lines;
        lines.collection = kLines;
        lines.filters.append(Filter{kUid, FilterOp::Equal, company});
        lines.limit = chunk;
        if (!r.lineCursor.isEmpty()) lines.startAfter = Cursor{kLines + QLatin1Char('/') + r.lineCursor, {}};
        const QList<Document> page = ctx.query(lines);
        Deltas deltas;
        for (const Document& doc : page)
            accumulate(db, kShadow, deltas, ChangeRecord{kLines, doc.id, std::nullopt, doc.data});
        flush(ctx, kShadow, deltas);
        r.scanned += page.size();
        if (!page.isEmpty()) r.lineCursor = page.last().id;
        if (page.size() < chunk) r.phase = ReplacingSummaries;
        saveRebuild(db, company, r);
        return std::nullopt;
    }
    qint64 budget = chunk;
    for (int replaced = 0;; ++replaced) {
        const std::optional<QString> sid = nextSid(ctx, company, r.sidCursor);
        if (!sid) {
            sql::Use done(db.cached("DELETE FROM summary_rebuilds WHERE company=?1"));
            done->bindText(1, company).step();
            Query summaries;
            summaries.collection = kSummaries;
            summaries.filters.append(Filter{kUid, FilterOp::Equal, company});
            return RebuildCounts{r.scanned, qint64(ctx.query(summaries).size())};
        }
        const qint64 rows = rowsOf(db, *sid);
        if (replaced > 0 && rows > budget) break;
        replaceSummary(ctx, *sid);
        budget -= rows;
        r.sidCursor = *sid;
    }
    saveRebuild(db, company, r);
    return std::nullopt;
}

// ---- the hook -------------------------------------------------------------

// Version 1: one table holds the lines of each summary by time and, after
// them (a blob sorts after every text), the summary's running totals, so
// that a scan usually changes one page of it. Stores made before this
// version was recorded may have it already, or the older pair of tables
// (members and totals apart), which is folded into it.
void createSummaryRows(sql::Connection& db)
{
    db.exec("CREATE TABLE IF NOT EXISTS summary_rows("
            " sid TEXT NOT NULL, tarih NOT NULL, line TEXT NOT NULL,"
            " lines INTEGER, whole INTEGER, real REAL, reals INTEGER,"
            " PRIMARY KEY(sid, tarih, line)) WITHOUT ROWID;");
    bool older = false;
    {
        sql::Use q(db.cached("SELECT 1 FROM sqlite_schema WHERE name='summary_state'"));
        older = q->step();
    }
    if (older) {
        db.exec("INSERT OR REPLACE INTO summary_rows(sid, tarih, line) SELECT sid, tarih, line FROM summary_members;"
                "INSERT OR REPLACE INTO summary_rows SELECT sid, x'', '', lines, whole, real, reals FROM summary_state;"
                "DROP TABLE summary_members; DROP TABLE summary_state;");
    }
}

// Version 2: rebuilds in steps: the shadow rows a rebuild counts into (the
// totals row with the summary's keys) and each company's rebuild under way.
void createRebuildTables(sql::Connection& db)
{
    db.exec("CREATE TABLE summary_shadow("
            " sid TEXT NOT NULL, tarih NOT NULL, line TEXT NOT NULL,"
            " lines INTEGER, whole INTEGER, real REAL, reals INTEGER,"
            " uid TEXT, evrak TEXT, islem TEXT, kaydeden TEXT,"
            " PRIMARY KEY(sid, tarih, line)) WITHOUT ROWID;"
            "CREATE TABLE summary_rebuilds(company TEXT PRIMARY KEY, phase INTEGER NOT NULL,"
            " line_cursor TEXT NOT NULL, sid_cursor TEXT NOT NULL, scanned INTEGER NOT NULL) WITHOUT ROWID;");
}

const QList<schema::Step> kSteps{
    {1, createSummaryRows},
    {2, createRebuildTables},
};

void follow(WriteContext& ctx, const QList<ChangeRecord>& changes)
{
    sql::Connection& db = ctx.db();
    Deltas live, shadow;
    std::optional<QHash<QString, Rebuild>> rebuilds; // read once, when a line changed
    for (const ChangeRecord& c : changes) {
        if (c.collection != kLines) continue;
        accumulate(db, kLive, live, c);
        if (!rebuilds) rebuilds = loadRebuilds(db);
        if (rebuilds->isEmpty()) continue;
        ChangeRecord part{c.collection, c.id, std::nullopt, std::nullopt};
        if (c.before && passed(*rebuilds, c.id, *c.before)) part.before = c.before;
        if (c.after && passed(*rebuilds, c.id, *c.after)) part.after = c.after;
        if (part.before || part.after) accumulate(db, kShadow, shadow, part);
    }
    if (!live.isEmpty()) flush(ctx, kLive, live);
    if (!shadow.isEmpty()) flush(ctx, kShadow, shadow);
}

class SummaryHook : public CommitHook {
public:
    void attach(sql::Connection& db) override
    {
        Q_ASSERT(kSteps.last().version == kSchemaVersion);
        schema::upgrade(db, "summaries", kSteps);
    }
    void onCommit(WriteContext& ctx, const QList<ChangeRecord>& changes) override { follow(ctx, changes); }
};

} // namespace

QString keyText(const QVariantMap& line, const QString& field)
{
    const auto it = line.constFind(field);
    if (it == line.cend()) return QString();
    const QVariant& v = it.value();
    switch (value::rankOf(v)) {
    case value::Rank::String:
        return v.toString();
    case value::Rank::Boolean:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case value::Rank::Number:
        return v.typeId() == QMetaType::Double ? QString::number(v.toDouble(), 'g', 17)
                                               : QString::number(v.toLongLong());
    default:
        return QString();
    }
}

QString summaryId(const QString& uid, const QString& evrak, const QString& islem, const QString& kaydeden)
{
    QByteArray key = uid.toUtf8();
    key.append('\0').append(evrak.toUtf8()).append('\0').append(islem.toUtf8()).append('\0').append(kaydeden.toUtf8());
    return QString::fromLatin1(key.toBase64(QByteArray::Base64UrlEncoding));
}

QString summaryIdOfLine(const QVariantMap& line)
{
    return summaryId(keyText(line, kUid), keyText(line, kEvrak), keyText(line, kIslem), keyText(line, kKaydeden));
}

std::shared_ptr<CommitHook> makeHook() { return std::make_shared<SummaryHook>(); }

std::optional<RebuildCounts> rebuildStep(DocumentStore& store, const QString& companyId, qint64 chunk)
{
    if (chunk <= 0) throw StoreError(errc::InvalidArgument, QStringLiteral("a rebuild step needs a positive size"));
    std::optional<RebuildCounts> done;
    store.transact([&](WriteContext& ctx) { done = stepIn(ctx, companyId, chunk); });
    return done;
}

RebuildCounts rebuild(DocumentStore& store, const QString& companyId, qint64 chunk)
{
    for (;;) {
        if (const auto done = rebuildStep(store, companyId, chunk)) return *done;
    }
}

} // namespace cloud::summaries
