#include "document_summaries.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <functional>
#include <optional>

#include "commit_hook.h"
#include "document_store.h"
#include "document_value.h"
#include "sqlite_db.h"
#include "store_schema.h"

namespace cloud::summaries {

namespace {

const QString kMiktar = QStringLiteral("miktar");
const QString kTarih = QStringLiteral("tarih");
const QString kCount = QStringLiteral("count");
const QString kSonTarih = QStringLiteral("sonTarih");

// Lines read per query of a rebuild: memory stays bounded on large companies.
constexpr qint64 kPage = 1000;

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

struct Delta {
    QString uid, evrak, islem, kaydeden;
    qint64 lines = 0;
    qint64 whole = 0;
    double real = 0;
    qint64 reals = 0;
};

using Deltas = QMap<QString, Delta>;

Delta& deltaFor(Deltas& deltas, const QString& sid, const QVariantMap& line)
{
    auto it = deltas.find(sid);
    if (it == deltas.end()) {
        Delta d;
        d.uid = keyText(line, kUid);
        d.evrak = keyText(line, kEvrak);
        d.islem = keyText(line, kIslem);
        d.kaydeden = keyText(line, kKaydeden);
        it = deltas.insert(sid, d);
    }
    return it.value();
}

void accumulate(sql::Connection& db, Deltas& deltas, const ChangeRecord& change)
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
            sql::Use del(db.cached("DELETE FROM summary_rows WHERE sid=?1 AND tarih=?2 AND line=?3"));
            del->bindText(1, *oldSid).bindText(2, oldC.tarih).bindText(3, change.id).step();
            wasMember = db.changes() > 0;
        }
        // A line the summaries never counted is not taken off them.
        if (wasMember) {
            Delta& d = deltaFor(deltas, *oldSid, *change.before);
            d.lines -= 1;
            d.whole -= oldC.whole;
            d.real -= oldC.real;
            d.reals -= oldC.isReal ? 1 : 0;
        }
    }
    if (newSid) {
        if (!sameMembership) {
            sql::Use ins(db.cached("INSERT OR REPLACE INTO summary_rows(sid, tarih, line) VALUES(?1, ?2, ?3)"));
            ins->bindText(1, *newSid).bindText(2, newC.tarih).bindText(3, change.id).step();
        }
        Delta& d = deltaFor(deltas, *newSid, *change.after);
        d.lines += 1;
        d.whole += newC.whole;
        d.real += newC.real;
        d.reals += newC.isReal ? 1 : 0;
    }
}

// Writes the summaries whose totals moved; gives how many exist afterwards.
qint64 flush(WriteContext& ctx, const Deltas& deltas)
{
    sql::Connection& db = ctx.db();
    qint64 present = 0;
    for (auto it = deltas.cbegin(); it != deltas.cend(); ++it) {
        const QString& sid = it.key();
        const Delta& d = it.value();
        qint64 lines = 0, whole = 0, reals = 0;
        double real = 0;
        {
            sql::Use get(
                db.cached("SELECT lines, whole, real, reals FROM summary_rows WHERE sid=?1 AND tarih=x'' AND line=''"));
            get->bindText(1, sid);
            if (get->step()) {
                lines = get->integer(0);
                whole = get->integer(1);
                real = get->real(2);
                reals = get->integer(3);
            }
        }
        lines += d.lines;
        whole += d.whole;
        real += d.real;
        reals += d.reals;
        if (lines <= 0) {
            sql::Use del(db.cached("DELETE FROM summary_rows WHERE sid=?1 AND tarih=x'' AND line=''"));
            del->bindText(1, sid).step();
            if (ctx.read(kSummaries, sid)) ctx.put(kSummaries, sid, std::nullopt);
            continue;
        }
        {
            sql::Use put(db.cached("INSERT OR REPLACE INTO summary_rows(sid, tarih, line, lines, whole, real, reals)"
                                   " VALUES(?1, x'', '', ?2, ?3, ?4, ?5)"));
            put->bindText(1, sid).bind(2, lines).bind(3, whole).bind(4, reals > 0 ? real : 0.0).bind(5, reals).step();
        }
        QString latest;
        {
            sql::Use max(
                db.cached("SELECT tarih FROM summary_rows WHERE sid=?1 AND tarih < x'' ORDER BY tarih DESC LIMIT 1"));
            max->bindText(1, sid);
            if (max->step() && !max->isNull(0)) latest = max->text(0);
        }
        const QVariantMap doc = summaryDocument(d.uid, d.evrak, d.islem, d.kaydeden, whole, real, reals, latest);
        const auto current = ctx.read(kSummaries, sid);
        if (!current || value::encodeFields(*current) != value::encodeFields(doc)) ctx.put(kSummaries, sid, doc);
        ++present;
    }
    return present;
}

} // namespace

void Totals::add(const QVariantMap& line)
{
    const Contribution c = contributionOf(line);
    lines += 1;
    whole += c.whole;
    real += c.real;
    reals += c.isReal ? 1 : 0;
    if (c.tarih > latest) latest = c.tarih;
}

QVariantMap summaryDocument(const QString& uid, const QString& evrak, const QString& islem, const QString& kaydeden,
                            qint64 whole, double real, qint64 reals, const QString& latest)
{
    QVariantMap doc;
    doc.insert(kUid, uid);
    doc.insert(kKaydeden, kaydeden);
    doc.insert(kEvrak, evrak);
    doc.insert(kIslem, islem);
    doc.insert(kCount, reals > 0 ? QVariant(double(whole) + real) : QVariant(whole));
    if (!latest.isEmpty()) doc.insert(kSonTarih, latest);
    return doc;
}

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

namespace {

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

const QList<schema::Step> kSteps{
    {1, createSummaryRows},
};

void follow(WriteContext& ctx, const QList<ChangeRecord>& changes)
{
    Deltas deltas;
    for (const ChangeRecord& c : changes)
        if (c.collection == kLines) accumulate(ctx.db(), deltas, c);
    if (!deltas.isEmpty()) flush(ctx, deltas);
}

Query ofCompany(const QString& collection, const QString& companyId)
{
    Query q;
    q.collection = collection;
    q.filters.append(Filter{kUid, FilterOp::Equal, companyId});
    return q;
}

// Ids and fields of every line of the company, in id order.
void forEachLineOfCompany(WriteContext& ctx, const QString& companyId,
                          const std::function<void(const QString& id, const QVariantMap& data)>& fn)
{
    Query q = ofCompany(kLines, companyId);
    q.limit = kPage;
    for (;;) {
        const QList<Document> page = ctx.query(q);
        for (const Document& doc : page) fn(doc.id, doc.data);
        if (page.size() < kPage) break;
        q.startAfter = Cursor{page.last().path(), page.last().data};
    }
}

RebuildCounts rebuildIn(WriteContext& ctx, const QString& companyId)
{
    sql::Connection& db = ctx.db();
    // Forget every summary of the company and every summary its lines feed.
    QSet<QString> stale;
    for (const Document& doc : ctx.query(ofCompany(kSummaries, companyId))) stale.insert(doc.id);
    forEachLineOfCompany(ctx, companyId,
                         [&](const QString&, const QVariantMap& data) { stale.insert(summaryIdOfLine(data)); });
    for (const QString& sid : stale) {
        sql::Use m(db.cached("DELETE FROM summary_rows WHERE sid=?1"));
        m->bindText(1, sid).step();
    }

    RebuildCounts counts;
    Deltas deltas;
    forEachLineOfCompany(ctx, companyId, [&](const QString& id, const QVariantMap& data) {
        accumulate(db, deltas, ChangeRecord{kLines, id, std::nullopt, data});
        ++counts.scanned;
    });
    // Summaries that no line feeds any more go.
    for (const QString& sid : stale) {
        if (deltas.contains(sid)) continue;
        if (ctx.read(kSummaries, sid)) ctx.put(kSummaries, sid, std::nullopt);
    }
    counts.summaries = flush(ctx, deltas);
    return counts;
}

class SummaryHook : public CommitHook {
public:
    void attach(sql::Connection& db) override { schema::upgrade(db, "summaries", kSteps); }
    void onCommit(WriteContext& ctx, const QList<ChangeRecord>& changes) override { follow(ctx, changes); }
};

} // namespace

std::shared_ptr<CommitHook> makeHook() { return std::make_shared<SummaryHook>(); }

RebuildCounts rebuild(DocumentStore& store, const QString& companyId)
{
    RebuildCounts counts;
    store.transact([&](WriteContext& ctx) { counts = rebuildIn(ctx, companyId); });
    return counts;
}

} // namespace cloud::summaries
