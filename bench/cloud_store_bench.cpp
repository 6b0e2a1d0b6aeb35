// The document store under the load of a busy installation: 1,000,000
// `islemler` lines of 20 companies and 100,000 products. Measured through
// the app's client, the channels and the plug-in:
//   - the line query of a scan (uid, evrak, barkod, islem, limit 1);
//   - a scan batch (line added, product stock incremented, log entry added,
//     summary kept up) committed durably;
//   - a summary rebuild of one company (50,000 lines) in its steps, while
//     scans of that company commit through the channels from the same app;
// and, as the reference, the same rows written and read by bare SQLite
// transactions on a database of the same size, in the same run.
// Each call is timed on its own; counters give medians and 99th percentiles
// in microseconds, and the resident memory at the end.
//
// The data lives in $KORVANE_BENCH_DIR (default /tmp/korvane_cloud_bench)
// and is built on the first run (a few minutes) and reused afterwards;
// $KORVANE_BENCH_LINES sets another number of lines.

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <functional>
#include <sqlite3.h>
#include <thread>
#include <vector>

#include "app/core/cloud_app.h"
#include "app/core/cloud_database.h"
#include "bench_support.h"
#include "cloud/document_store.h"
#include "cloud/document_summaries.h"
#include "support/cloud_harness.h"

namespace {

// With the default 1,000,000 lines each company gets 50,000 of them, since line i belongs to
// company i % 20; at 200 lines a document that makes 250 documents per company.
constexpr int kCompanies = 20;
constexpr int kProductsPerCompany = 5000; // 100,000 in all
using bench::lineCount;
constexpr int kLinesPerDocument = 200;
// With 2,000 calls per pass about 20 of them lie above the 99th percentile; a much smaller number
// would let one or two slow calls decide it.
constexpr int kSamples = 2000;
// The signed-in user, the sampled lines and the summary rebuild all take this company, so they
// must change together.
constexpr int kBenchCompany = 7;

// The position counts: benchLine() picks the type by document number modulo 4, so the lines of one
// document share one type. Document 5 gives 5 % 4 = 1, "type_purchase".
const QStringList kTypes{"type_count", "type_purchase", "type_shipment", "type_return"};

// Each number of lines has its own data folder.
QString dataFolder() { return bench::dataFolderForLines(QStringLiteral("/tmp/korvane_cloud_bench")); }

QString companyId(int c) { return QStringLiteral("company%1uid").arg(c, 2, 10, QLatin1Char('0')); }
// Company 7 and product 42 give "869" + "07" + "00000042" = "8690700000042". The zero padding
// keeps each code at 13 digits and stops two company and product pairs from running together into
// one code.
QString productCode(int c, int p)
{
    return QStringLiteral("869%1%2").arg(c, 2, 10, QLatin1Char('0')).arg(p, 8, 10, QLatin1Char('0'));
}
QString productId(const QString& uid, const QString& code)
{
    // The null character marks where the uid ends and the code begins, so different pairs cannot
    // join into the same text. The URL form of Base64 has no '/', which matters because the id
    // becomes the last part of a path such as "urunler/" + id. Scans recompute this id to reach a
    // product without a query.
    return QString::fromLatin1((uid + QChar(0) + code).toUtf8().toBase64(QByteArray::Base64UrlEncoding));
}

// Line i of the data set: spread over the companies, in documents of about
// 200 lines, each line one product of its company.
struct BenchLine {
    QString uid, evrak, barkod, islem, kaydeden, tarih;
    qint64 miktar;
};

BenchLine benchLine(int i)
{
    const int c = i % kCompanies;
    const int n = i / kCompanies;
    const quint32 h = bench::mix(quint32(i) + 1);
    BenchLine s;
    s.uid = companyId(c);
    s.evrak = QStringLiteral("EVR-%1").arg(n / kLinesPerDocument, 5, 10, QLatin1Char('0'));
    s.barkod = productCode(c, int(h % kProductsPerCompany));
    s.islem = kTypes[(n / kLinesPerDocument) % 4];
    s.kaydeden = QStringLiteral("user%1@company%2.test").arg(h % 3).arg(c);
    // One line per second: a million lines span about eleven and a half days from 1 January 2024.
    // The fixed-width form makes text order equal to time order, which the date range in warmUp()
    // and the max() in the bare summary rely on.
    s.tarih = QDateTime(QDate(2024, 1, 1), QTime(8, 0)).addSecs(i).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    // Gives 1 to 3 pieces. The shift takes other bits of the hash than the user's h % 3; without
    // it the quantity would follow the user.
    s.miktar = 1 + qint64((h >> 8) % 3);
    return s;
}

QVariantMap lineDoc(const BenchLine& s)
{
    // The bare scan takes its product name and depot from this map too, so both sides write the
    // same texts for a scanned line.
    return {{"barkod", s.barkod},    {"urun", QStringLiteral("Ürün ") + s.barkod},
            {"islem", s.islem},      {"evrak", s.evrak},
            {"depo", "MERKEZ"},      {"miktar", s.miktar},
            {"tarih", s.tarih},      {"uid", s.uid},
            {"kaydeden", s.kaydeden}};
}

// The log entry a scan adds.
QVariantMap logDoc(const BenchLine& s)
{
    return {{"islem", "Barkod Okutma"}, {"detay", s.barkod}, {"kullanici", "User"}, {"uid", s.uid}, {"zaman", s.tarih}};
}

// A sampled line scanned again now: one piece.
BenchLine scannedNow(BenchLine s)
{
    // The parameter is a copy, so the caller's sample keeps its stored time and quantity. A
    // quantity of 1 also matches the single piece by which the scans raise the stock.
    s.tarih = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    s.miktar = 1;
    return s;
}

// The key must include the colon, as in "VmRSS:", because the text right after it is read as the
// number. A line "VmRSS: 204800 kB" gives 204800 / 1024 = 200. Returns -1 where the file or the
// key does not exist, as on systems without /proc.
double residentMb(const char* key)
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(qstrlen(key)).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

// ---- the cloud ------------------------------------------------------------

class BenchCloud {
public:
    BenchCloud()
    {
        // The order matters: the store must run before it can be filled, and filling comes before
        // warmUp() so that the waiting there covers the indexes of the full data set. Only then is
        // the user set, outside every timed section.
        QDir().mkpath(dataFolder());
        harness = std::make_unique<testing_support::CloudHarness>(dataFolder() + "/device", dataFolder() + "/cloud");
        if (!harness->initializeDefaultApp().ok) qFatal("the local cloud did not start");
        populate();
        warmUp();
        // The same uid and e-mail as the client actor of the store-only benchmarks, so that both
        // routes ask for the same caller.
        harness->state()->setCurrentUser(CloudApp::kDefaultApp,
                                         cloud::Caller{companyId(kBenchCompany), "admin@bench.test"});
    }

    cloud::DocumentStore& store() { return harness->state()->cloudFor(CloudApp::kDefaultApp)->store(); }

    // Set before populate() and warmUp() run, as both reach the store through it. Both of its
    // folders lie in the data folder and outlast the process, which is what lets a later run reuse
    // the data.
    std::unique_ptr<testing_support::CloudHarness> harness;

private:
    // The query shapes a running installation has used, so that the indexes
    // the writes keep are those of real use (the process screen's last lines,
    // the daily report, the history, the product look-up, the log browser).
    void warmUp()
    {
        const cloud::Actor server = cloud::Actor::server();
        const QString uid = companyId(kBenchCompany);
        auto q = [](const QString& collection) {
            cloud::Query query;
            query.collection = collection;
            return query;
        };
        cloud::Query lines = q("islemler");
        lines.filters = {{"uid", cloud::FilterOp::Equal, uid},
                         {"evrak", cloud::FilterOp::Equal, "EVR-00001"},
                         {"kaydeden", cloud::FilterOp::Equal, "user1@company07.test"},
                         {"barkod", cloud::FilterOp::Equal, productCode(kBenchCompany, 1)},
                         {"islem", cloud::FilterOp::Equal, "type_purchase"}};
        lines.orderBy = {{"tarih", true}};
        lines.limit = 10;
        // Two bounds on one field make a half-open range: a time such as "2024-01-05T08:00:00.000"
        // sorts after "2024-01-05" and before "2024-01-06", so the text comparison picks exactly
        // one day.
        cloud::Query today = q("islemler");
        today.filters = {{"uid", cloud::FilterOp::Equal, uid},
                         {"tarih", cloud::FilterOp::GreaterOrEqual, "2024-01-05"},
                         {"tarih", cloud::FilterOp::Less, "2024-01-06"}};
        cloud::Query history = q("evraklar");
        history.filters = {{"uid", cloud::FilterOp::Equal, uid},
                           {"kaydeden", cloud::FilterOp::Equal, "user1@company07.test"}};
        history.orderBy = {{"sonTarih", true}};
        history.limit = 100;
        cloud::Query product = q("urunler");
        product.filters = {{"uid", cloud::FilterOp::Equal, uid},
                           {"kod", cloud::FilterOp::Equal, productCode(kBenchCompany, 1)}};
        product.limit = 1;
        cloud::Query logs = q("logs");
        logs.filters = {{"uid", cloud::FilterOp::Equal, uid}, {"islem", cloud::FilterOp::GreaterOrEqual, "Barkod"}};
        logs.orderBy = {{"islem", false}, {"zaman", true}};
        logs.limit = 10;
        QElapsedTimer timer;
        timer.start();
        // The results are dropped; the queries are run for the combination of fields they filter
        // and order by. They go as the server actor, as no user is set yet.
        for (const cloud::Query& query : {lines, today, history, product, logs}) store().query(query, server);
        // Indexes a store lacked build in the background; the figures are
        // those of a store in use, with its indexes complete.
        store().waitForIndexes();
        // The time covers the five queries and the wait for the indexes, so it is short when an
        // earlier run has already built them.
        std::fprintf(stderr, "indexes ready in %.1f s\n", timer.elapsed() / 1000.0);
    }

    void populate()
    {
        // Three cases follow: a full store is left alone, an empty one gets users and products
        // first, and a partly filled one only continues with its lines. With 400,000 of 1,000,000
        // stored, the call below starts at 400,000.
        const qint64 done = bench::storedLines(store(), "bench_meta/state", lineCount());
        if (done >= lineCount()) return;
        if (done == 0) {
            bench::BatchWriter writer(store());
            for (int c = 0; c < kCompanies; ++c) {
                writer.set("users/" + companyId(c), {{"email", QStringLiteral("admin%1@bench.test").arg(c)},
                                                     {"role", "admin"},
                                                     {"companyId", companyId(c)},
                                                     {"isActive", true}});
                for (int p = 0; p < kProductsPerCompany; ++p) {
                    const QString code = productCode(c, p);
                    // The id is computed from uid and code, not drawn, because the scan batches
                    // update the product under exactly this id. The stock starts at 0 and moves
                    // only through their increments.
                    writer.set("urunler/" + productId(companyId(c), code), {{"kod", code},
                                                                            {"ad", QStringLiteral("Ürün ") + code},
                                                                            {"kat", "Genel"},
                                                                            {"uid", companyId(c)},
                                                                            {"stok", qint64(0)}});
                }
            }
            // Users and products must be written before the first line is stored: a later run that
            // finds some lines skips this block and takes them as present.
            writer.flush();
        }
        bench::storeLines(store(), "bench_meta/state", done, lineCount(), [](int i) { return lineDoc(benchLine(i)); });
    }
};

std::unique_ptr<BenchCloud> benchCloud; // closed before the application object goes

BenchCloud& cloudInstance()
{
    // Built at the first call, so a filter that picks only the bare SQLite benchmarks never starts
    // the cloud. Later benchmarks of the same process share the instance and see what earlier ones
    // committed.
    if (!benchCloud) benchCloud = std::make_unique<BenchCloud>();
    return *benchCloud;
}

// ---- the reference: bare SQLite -------------------------------------------

class BareSqlite {
public:
    BareSqlite()
    {
        const QString file = dataFolder() + "/bare.db";
        sqlite3_open(file.toUtf8().constData(), &db_);
        // In WAL mode, FULL syncs the log at every commit, so the reference pays for durability as
        // the cloud's batches do; NORMAL would leave the sync to checkpoints and flatter it. The
        // lines_scan index covers the four equality columns of findLine_. The tables must exist
        // before any statement on them is prepared, or prepare() aborts.
        exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
             "CREATE TABLE IF NOT EXISTS lines(id TEXT PRIMARY KEY, barkod TEXT, urun TEXT, islem TEXT, evrak TEXT,"
             " depo TEXT, miktar INTEGER, tarih TEXT, uid TEXT, kaydeden TEXT) WITHOUT ROWID;"
             "CREATE INDEX IF NOT EXISTS lines_scan ON lines(uid, evrak, barkod, islem);"
             "CREATE TABLE IF NOT EXISTS products(id TEXT PRIMARY KEY, kod TEXT, uid TEXT, stok INTEGER) WITHOUT ROWID;"
             "CREATE TABLE IF NOT EXISTS logs(id TEXT PRIMARY KEY, islem TEXT, detay TEXT, kullanici TEXT, uid TEXT,"
             " zaman TEXT) WITHOUT ROWID;"
             "CREATE TABLE IF NOT EXISTS summaries(id TEXT PRIMARY KEY, count INTEGER, sonTarih TEXT) WITHOUT ROWID;"
             "CREATE TABLE IF NOT EXISTS meta(k TEXT PRIMARY KEY, v INTEGER);");
        sqlite3_stmt* s = prepare("SELECT v FROM meta WHERE k='lines'");
        // The count is written in the same transaction as the rows, so finding it means the fill
        // was completed. A missing row, as in a new database, counts as not filled.
        const bool filled = sqlite3_step(s) == SQLITE_ROW && sqlite3_column_int64(s, 0) >= lineCount();
        sqlite3_finalize(s);
        if (!filled) populate();
        // Prepared once and reused, so no timed call includes the parsing of SQL. The inserts name
        // no columns, so parameter numbers must follow the column order of the tables above.
        insertLine_ = prepare("INSERT INTO lines VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
        bumpStock_ = prepare("UPDATE products SET stok = stok + 1 WHERE id = ?1");
        insertLog_ = prepare("INSERT INTO logs VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
        // The first scan of a key inserts the row; later ones add to it. A row with count 5 and a
        // scan of one piece becomes 6, and sonTarih keeps the later of the two times.
        upsertSummary_ = prepare("INSERT INTO summaries VALUES(?1, ?2, ?3) ON CONFLICT(id) DO UPDATE SET"
                                 " count = count + excluded.count, sonTarih = max(sonTarih, excluded.sonTarih)");
        findLine_ =
            prepare("SELECT id, miktar FROM lines WHERE uid=?1 AND evrak=?2 AND barkod=?3 AND islem=?4 LIMIT 1");
    }
    ~BareSqlite()
    {
        // Statements go first: sqlite3_close() refuses to close a connection that still has
        // unfinalized ones.
        for (sqlite3_stmt* s : {insertLine_, bumpStock_, insertLog_, upsertSummary_, findLine_}) sqlite3_finalize(s);
        sqlite3_close(db_);
    }

    void scan(const BenchLine& s, const QString& lineId, const QString& logId)
    {
        // IMMEDIATE takes the write lock at once instead of at the first insert. The four
        // statements share one transaction, so they stand or fall together and need one sync at
        // COMMIT instead of four.
        exec("BEGIN IMMEDIATE");
        const QVariantMap doc = lineDoc(s);
        bindText(insertLine_, 1, lineId);
        // Parameter 1 is the line's id, so the five texts of the loop fill parameters 2 to 6; the
        // order of the names must stay that of the columns. Parameters 7 to 10 are bound by number
        // below.
        int i = 2;
        for (const char* f : {"barkod", "urun", "islem", "evrak", "depo"})
            bindText(insertLine_, i++, doc.value(f).toString());
        sqlite3_bind_int64(insertLine_, 7, s.miktar);
        bindText(insertLine_, 8, s.tarih);
        bindText(insertLine_, 9, s.uid);
        bindText(insertLine_, 10, s.kaydeden);
        stepReset(insertLine_);
        bindText(bumpStock_, 1, productId(s.uid, s.barkod));
        stepReset(bumpStock_);
        bindText(insertLog_, 1, logId);
        bindText(insertLog_, 2, "Barkod Okutma");
        bindText(insertLog_, 3, s.barkod);
        bindText(insertLog_, 4, "User");
        bindText(insertLog_, 5, s.uid);
        bindText(insertLog_, 6, s.tarih);
        stepReset(insertLog_);
        // One summary row per company, document, type and user. The separator '\x1f' does not
        // occur in the parts, so they cannot run into each other. The fill leaves this table
        // empty, so the first scan of a key inserts its row.
        bindText(upsertSummary_, 1, s.uid + '\x1f' + s.evrak + '\x1f' + s.islem + '\x1f' + s.kaydeden);
        sqlite3_bind_int64(upsertSummary_, 2, s.miktar);
        bindText(upsertSummary_, 3, s.tarih);
        stepReset(upsertSummary_);
        exec("COMMIT");
    }

    bool findLine(const BenchLine& s)
    {
        bindText(findLine_, 1, s.uid);
        bindText(findLine_, 2, s.evrak);
        bindText(findLine_, 3, s.barkod);
        bindText(findLine_, 4, s.islem);
        const bool found = sqlite3_step(findLine_) == SQLITE_ROW;
        // Without the reset the statement would stay in the middle of its result: the next call
        // could not bind new values, and the read transaction would stay open.
        sqlite3_reset(findLine_);
        return found;
    }

private:
    void populate()
    {
        std::fprintf(stderr, "filling the bare reference database\n");
        // One transaction holds the whole fill. It avoids a sync per row, and an interrupted fill
        // leaves nothing behind, so the next run starts from empty tables.
        exec("BEGIN");
        sqlite3_stmt* product = prepare("INSERT OR REPLACE INTO products VALUES(?1, ?2, ?3, 0)");
        for (int c = 0; c < kCompanies; ++c)
            for (int p = 0; p < kProductsPerCompany; ++p) {
                bindText(product, 1, productId(companyId(c), productCode(c, p)));
                bindText(product, 2, productCode(c, p));
                bindText(product, 3, companyId(c));
                stepReset(product);
            }
        sqlite3_finalize(product);
        sqlite3_stmt* line = prepare("INSERT OR REPLACE INTO lines VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
        for (int n = 0; n < lineCount(); ++n) {
            const BenchLine s = benchLine(n);
            // Ids come from the store's own generator, as for scanned lines, so keys of the same
            // form fill the primary key of both databases.
            bindText(line, 1, cloud::DocumentStore::newDocumentId());
            bindText(line, 2, s.barkod);
            bindText(line, 3, "Ürün " + s.barkod);
            bindText(line, 4, s.islem);
            bindText(line, 5, s.evrak);
            bindText(line, 6, "MERKEZ");
            sqlite3_bind_int64(line, 7, s.miktar);
            bindText(line, 8, s.tarih);
            bindText(line, 9, s.uid);
            bindText(line, 10, s.kaydeden);
            stepReset(line);
        }
        sqlite3_finalize(line);
        // The line count and the COMMIT go in one call: the marker becomes visible together with
        // the rows it vouches for, never before them.
        const QByteArray done =
            "INSERT OR REPLACE INTO meta VALUES('lines', " + QByteArray::number(lineCount()) + "); COMMIT";
        exec(done.constData());
    }

    // Takes several statements in one text and aborts at the first error, so a failed BEGIN or
    // COMMIT cannot pass as a fast transaction.
    void exec(const char* sql)
    {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            qFatal("bare sqlite: %s", sqlite3_errmsg(db_));
    }
    // The caller owns the statement and must finalize it before the connection closes.
    sqlite3_stmt* prepare(const char* sql)
    {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) qFatal("bare sqlite: %s", sqlite3_errmsg(db_));
        return s;
    }
    static void bindText(sqlite3_stmt* s, int i, const QString& v)
    {
        const QByteArray u = v.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes at once. This is required, as u is gone
        // when the function returns while the statement runs later.
        sqlite3_bind_text(s, i, u.constData(), int(u.size()), SQLITE_TRANSIENT);
    }
    void stepReset(sqlite3_stmt* s)
    {
        // For statements that return no rows: they end with SQLITE_DONE, and anything else aborts.
        // The reset makes the statement ready for the next bindings; the old values stay bound
        // until replaced, so each caller binds every parameter again.
        if (sqlite3_step(s) != SQLITE_DONE) qFatal("bare sqlite: %s", sqlite3_errmsg(db_));
        sqlite3_reset(s);
    }

    sqlite3* db_ = nullptr;
    sqlite3_stmt* insertLine_ = nullptr;
    sqlite3_stmt* bumpStock_ = nullptr;
    sqlite3_stmt* insertLog_ = nullptr;
    sqlite3_stmt* upsertSummary_ = nullptr;
    sqlite3_stmt* findLine_ = nullptr;
};

// Lines of the bench company, as scans look them up.
std::vector<BenchLine> sampleLines(quint32 seed)
{
    std::vector<BenchLine> out;
    // Lines are drawn with repetition, so one line can occur twice in a sample. The same seed
    // gives the same lines as long as the number of lines does not change.
    for (int k = 0; k < kSamples; ++k) {
        // Seeds far apart: neighbouring seeds would share all but one line,
        // and the scans committed on one seed's lines would pile up on the
        // lines the look-ups of the next seed find.
        const int n = int(bench::mix(seed * 0x9E3779B9u + quint32(k)) % quint32(lineCount() / kCompanies));
        // Turns the n-th line of the company into its number in the whole set: n = 200 gives 200 *
        // 20 + 7 = 4007, and 4007 % 20 is company 7 again.
        out.push_back(benchLine(n * kCompanies + kBenchCompany));
    }
    return out;
}

double elapsedUs(std::chrono::steady_clock::time_point t0)
{
    // The steady clock is not moved by changes of the system time, and the double keeps fractions
    // of a microsecond.
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

void report(benchmark::State& state, const std::vector<double>& us)
{
    const bench::Percentiles p = bench::percentiles(us);
    state.counters["median_us"] = p.median;
    state.counters["p99_us"] = p.p99;
    state.counters["rss_mb"] = residentMb("VmRSS:");
    // VmHWM is the peak of the whole process, so it includes earlier benchmarks and the filling of
    // the store if they ran in the same process.
    state.counters["peak_rss_mb"] = residentMb("VmHWM:");
}

// What a scan commits through the app's client: its line, the product's
// stock, its log entry.
WriteBatch scanBatch(const CloudDatabase& db, const BenchLine& s)
{
    WriteBatch batch = db.batch();
    // The product is addressed by its computed id, and the increment changes its stock without
    // reading it first. The batch has no summary write of its own.
    batch.set(db.collection("islemler").doc(), lineDoc(s))
        .update(db.collection("urunler").doc(productId(s.uid, s.barkod)), {{"stok", FieldValue::increment(1)}})
        .set(db.collection("logs").doc(), logDoc(s));
    return batch;
}

// Times one line look-up per sample line; `find` gives how many lines it
// found.
void timeLineLookUps(benchmark::State& state, const std::function<int(const BenchLine&)>& find)
{
    // The seed is fixed, so the channels, the store and bare SQLite are asked for the same lines
    // and their figures can be compared.
    const auto samples = sampleLines(1);
    std::vector<double> us;
    int found = 0;
    for (auto _ : state) {
        // Cleared at each pass, as is the count, so the report describes the last pass only.
        us.clear();
        found = 0;
        for (const BenchLine& s : samples) {
            const auto t0 = std::chrono::steady_clock::now();
            found += find(s);
            us.push_back(elapsedUs(t0));
        }
    }
    report(state, us);
    // A check on the figures: the samples are taken from stored lines and each query returns at
    // most one, so a complete pass gives 2,000.
    state.counters["found"] = found;
}

void BM_LineQueryThroughChannels(benchmark::State& state)
{
    // The call matters even though the variable is not used: it starts the cloud and sets the user
    // before the client below is asked for anything.
    BenchCloud& cloud = cloudInstance();
    Q_UNUSED(cloud);
    const CloudDatabase db = CloudDatabase::instance();
    // waitFor() runs the event loop until the reply is there, so the measured time is that of the
    // whole round trip.
    timeLineLookUps(state, [&](const BenchLine& s) {
        return int(QCoro::waitFor(db.collection("islemler")
                                      .where("uid", "==", s.uid)
                                      .where("evrak", "==", s.evrak)
                                      .where("barkod", "==", s.barkod)
                                      .where("islem", "==", s.islem)
                                      .limit(1)
                                      .get())
                       .size());
    });
}
// One iteration is already 2,000 timed calls. The time the library prints is that of the whole
// pass; the figures per call are in the counters.
BENCHMARK(BM_LineQueryThroughChannels)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same query asked of the store directly: the channels' share is the
// difference to the one above.
void BM_LineQueryStoreOnly(benchmark::State& state)
{
    BenchCloud& cloud = cloudInstance();
    const cloud::Actor actor = cloud::Actor::client(cloud::Caller{companyId(kBenchCompany), "admin@bench.test"});
    timeLineLookUps(state, [&](const BenchLine& s) {
        cloud::Query q;
        q.collection = "islemler";
        q.filters = {{"uid", cloud::FilterOp::Equal, s.uid},
                     {"evrak", cloud::FilterOp::Equal, s.evrak},
                     {"barkod", cloud::FilterOp::Equal, s.barkod},
                     {"islem", cloud::FilterOp::Equal, s.islem}};
        q.limit = 1;
        return int(cloud.store().query(q, actor).size());
    });
}
BENCHMARK(BM_LineQueryStoreOnly)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ScanBatchThroughChannels(benchmark::State& state)
{
    BenchCloud& cloud = cloudInstance();
    Q_UNUSED(cloud);
    const CloudDatabase db = CloudDatabase::instance();
    // Seed 2 is shared with the bare scan benchmark, so both commit scans of the same lines.
    const auto samples = sampleLines(2);
    std::vector<double> us;
    for (auto _ : state) {
        us.clear();
        for (const BenchLine& sample : samples) {
            const BenchLine s = scannedNow(sample);
            // Built before the clock starts: new ids and the document maps are not part of the
            // commit's time.
            const WriteBatch batch = scanBatch(db, s);
            const auto t0 = std::chrono::steady_clock::now();
            QCoro::waitFor(batch.commit());
            us.push_back(elapsedUs(t0));
        }
    }
    report(state, us);
}
BENCHMARK(BM_ScanBatchThroughChannels)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same batch handed to the store directly: the channels' share is the
// difference to the one above.
void BM_ScanBatchStoreOnly(benchmark::State& state)
{
    BenchCloud& cloud = cloudInstance();
    const cloud::Actor actor = cloud::Actor::client(cloud::Caller{companyId(kBenchCompany), "admin@bench.test"});
    const auto samples = sampleLines(3);
    std::vector<double> us;
    for (auto _ : state) {
        us.clear();
        for (const BenchLine& sample : samples) {
            const BenchLine s = scannedNow(sample);
            // The same three writes as scanBatch(), in the same order; a change to one must be
            // made in the other, or the difference no longer shows the channels' share.
            const QList<cloud::Write> batch{
                {cloud::WriteKind::Set, "islemler/" + cloud::DocumentStore::newDocumentId(), lineDoc(s), false},
                {cloud::WriteKind::Update,
                 "urunler/" + productId(s.uid, s.barkod),
                 {{"stok", cloud::value::increment(qint64(1))}},
                 false},
                {cloud::WriteKind::Set, "logs/" + cloud::DocumentStore::newDocumentId(), logDoc(s), false}};
            const auto t0 = std::chrono::steady_clock::now();
            cloud.store().commit(batch, actor);
            us.push_back(elapsedUs(t0));
        }
    }
    report(state, us);
}
BENCHMARK(BM_ScanBatchStoreOnly)->Unit(benchmark::kMillisecond)->Iterations(1);

// The rebuild runs on its own thread, as the server-side job runs it; each
// step is one write transaction, and a scan committed meanwhile waits at
// most for the step under way.
void BM_SummaryRebuildWhileScanning(benchmark::State& state)
{
    BenchCloud& cloud = cloudInstance();
    const CloudDatabase db = CloudDatabase::instance();
    const auto samples = sampleLines(4);
    std::vector<double> stepUs, scanUs;
    double rebuildMs = 0;
    qint64 scanned = 0;
    for (auto _ : state) {
        stepUs.clear();
        scanUs.clear();
        // The only variable both threads use while the rebuild runs. The others that the thread
        // writes are plain ones and may be read only after join().
        std::atomic<bool> done = false;
        std::thread rebuilder([&] {
            const auto t0 = std::chrono::steady_clock::now();
            std::optional<cloud::summaries::RebuildCounts> counts;
            // A step without a result means more work is left; the last step returns the counts.
            // At least one step runs, so stepUs is never empty.
            while (!counts) {
                const auto s0 = std::chrono::steady_clock::now();
                counts = cloud::summaries::rebuildStep(cloud.store(), companyId(kBenchCompany));
                stepUs.push_back(elapsedUs(s0));
            }
            rebuildMs = elapsedUs(t0) / 1000.0;
            scanned = counts->scanned;
            done = true;
        });
        // The test k == 0 makes sure of one scan even if the rebuild ends first; with an empty
        // scanUs, the max_element() below would have nothing to point to. The samples are used
        // again from the start when a long rebuild outlasts them.
        for (size_t k = 0; k == 0 || !done; ++k) {
            const BenchLine s = scannedNow(samples[k % samples.size()]);
            const WriteBatch batch = scanBatch(db, s);
            const auto t0 = std::chrono::steady_clock::now();
            QCoro::waitFor(batch.commit());
            scanUs.push_back(elapsedUs(t0));
        }
        rebuilder.join();
    }
    const bench::Percentiles steps = bench::percentiles(stepUs);
    const bench::Percentiles scans = bench::percentiles(scanUs);
    state.counters["rebuild_ms"] = rebuildMs;
    state.counters["lines"] = double(scanned);
    state.counters["steps"] = double(stepUs.size());
    state.counters["step_median_us"] = steps.median;
    // To be read beside scan_max_us: a scan that arrives as the longest step begins has to wait
    // for about this long.
    state.counters["step_max_us"] = *std::max_element(stepUs.begin(), stepUs.end());
    state.counters["scans"] = double(scanUs.size());
    state.counters["scan_median_us"] = scans.median;
    state.counters["scan_p99_us"] = scans.p99;
    state.counters["scan_max_us"] = *std::max_element(scanUs.begin(), scanUs.end());
}
BENCHMARK(BM_SummaryRebuildWhileScanning)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_BareSqliteLineQuery(benchmark::State& state)
{
    // Opened outside the loop, so a first fill does not count in the timings. The scan benchmark
    // below opens its own connection and finds the tables filled.
    BareSqlite bare;
    timeLineLookUps(state, [&](const BenchLine& s) { return int(bare.findLine(s)); });
}
BENCHMARK(BM_BareSqliteLineQuery)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_BareSqliteScanTransaction(benchmark::State& state)
{
    BareSqlite bare;
    const auto samples = sampleLines(2);
    std::vector<double> us;
    for (auto _ : state) {
        us.clear();
        for (const BenchLine& sample : samples) {
            const BenchLine s = scannedNow(sample);
            // Both ids are drawn before the clock starts, as in the cloud's scan benchmarks.
            const QString lineId = cloud::DocumentStore::newDocumentId();
            const QString logId = cloud::DocumentStore::newDocumentId();
            const auto t0 = std::chrono::steady_clock::now();
            bare.scan(s, lineId, logId);
            us.push_back(elapsedUs(t0));
        }
    }
    report(state, us);
}
BENCHMARK(BM_BareSqliteScanTransaction)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A global object is otherwise destroyed only after main() has returned, when app is already
    // gone and the cloud would have to close without it.
    benchCloud.reset();
    return 0;
}
