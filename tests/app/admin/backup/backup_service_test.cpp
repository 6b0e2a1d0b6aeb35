// Backup and restore on the real local cloud: the file's exact bytes, the
// round trip, the restore's checks of a file before any write, and the
// page that runs both.

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <time.h>

#include "admin/backup/backup_format.h"
#include "admin/backup/backup_screen.h"
#include "admin/backup/backup_service.h"
#include "admin/company/company_jobs.h"
#include "app/admin/admin_fixture.h"
#include "app/catalogue/documents/spreadsheet_export.h"
#include "app/core/status_colors.h"
#include "app/session/inventory_controller.h"
#include "app/widgets/list_card.h"
#include "cloud/access_rules.h"
#include "cloud/value_types.h"
#include "protocol/cloud_database_protocol.h"
#include "support/path_chooser.h"
#include "support/xlsx_rows.h"

namespace admin_testing {
namespace {

// Backs up and restores one company's documents on a real local cloud and compares files,
// documents and messages with what is expected. File dialogs are replaced by a shared chooser: a
// test sets savePath or openPath, and backupTo or restoreFrom then drives the coroutine to its end
// and returns its outcome. SetUp changes TZ and TMPDIR before the base class starts, and TearDown
// puts them back after it has stopped. Round trips seed documents, write a file, remove the
// documents and look at what returns. Failure cases refuse writes, cut off the cloud or feed bad
// files, then check what was left behind.
class BackupTest : public SignedInTest {
protected:
    BackupTest() : SignedInTest(QStringLiteral("yonetici@alfa.test"), QStringLiteral("admin")) {}
    void SetUp() override
    {
        // Local times in a fixed zone; temporary files in a folder of our own.
        oldTz = qgetenv("TZ");
        qputenv("TZ", "Europe/Istanbul");
        // The C library keeps the zone it read earlier; tzset makes it read TZ again, so local
        // times follow Istanbul from here on.
        tzset();
        // Temporary files made through TMPDIR land in a folder where nothing else writes, so
        // tempFiles() can show whether a backup left one behind. It is set before the base set-up
        // so that code started there sees it too.
        qputenv("TMPDIR", temp.filePath("tmp").toUtf8());
        QDir().mkpath(temp.filePath("tmp"));
        SignedInTest::SetUp();
        chooser = std::make_shared<PathChooser>();
    }
    void TearDown() override
    {
        // Tests may have installed a check that refuses writes. The normal rules go back first, so
        // the base tear-down does not run under a refusing one.
        store().setAccessCheck(cloud::isAllowed);
        SignedInTest::TearDown();
        qunsetenv("TMPDIR");
        // qgetenv gives empty bytes both for an unset TZ and for an empty one, so in either case
        // the variable ends up unset.
        if (oldTz.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", oldTz);
        tzset();
    }

    // The signed-in owner's uid doubles as the company id. Seeded documents carry it in their
    // "uid" field, where documents of another company hold "beta".
    QString company() const { return owner.uid; }
    QString path(const QString& name) const { return temp.filePath(name); }
    BackupService service() { return BackupService(chooser); }

    // Returns no value for a finished backup, and otherwise the text the service ended with, which
    // is an error or kCancelled. `progress` may be null, in which case the progress texts are
    // dropped.
    std::optional<QString> backupTo(const QString& file, QStringList* progress = nullptr)
    {
        chooser->savePath = file;
        const auto r = run(service().yedegeAl(
                               company(),
                               [progress](const QString& t) {
                                   if (progress) *progress << t;
                               },
                               owner.email),
                           120000);
        EXPECT_TRUE(r.ok());
        // r.value is an optional around the service's own optional. If the run brought no value,
        // the text "did not end" takes its place, so a caller asserting has_value() is false fails
        // on a time-out as well.
        return r.value.value_or(QString("did not end"));
    }
    // The result, or the error's text.
    std::variant<RestoreResult, QString> restoreFrom(const QString& file)
    {
        chooser->openPath = file;
        // Starts as a text, so a restore that never finishes is read by the callers as an error
        // and not as an empty result.
        std::variant<RestoreResult, QString> out = QString("did not end");
        bool done = false;
        // The closure is a named local because a coroutine lambda reaches its captures through the
        // closure object, which has to be alive each time the coroutine resumes.
        auto task = [&]() -> QCoro::Task<void> {
            try {
                // The temporary service lives until the end of the full expression, so it outlasts
                // the co_await that uses it.
                out = co_await service().restoreBackup(company(), [](const QString&) {});
            } catch (const RestoreError& e) {
                // Only RestoreError is turned into text. Another exception leaves `done` false, so
                // the wait below runs out and the caller gets "did not end".
                out = e.text();
            }
            done = true;
        };
        task();
        waitUntil([&] { return done; }, 120000);
        return out;
    }
    // A file that cannot be opened reads as empty bytes, so comparing with known content fails
    // instead of stopping the test.
    static QByteArray read(const QString& file)
    {
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    static void write(const QString& file, const QByteArray& bytes)
    {
        QFile f(file);
        // The assertion returns from this helper only; the calling test goes on. Truncate matters
        // because tests reuse one name such as bad.json for contents of different lengths.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // The file without the line of the build moment.
    static QByteArray withoutMoment(QByteArray bytes)
    {
        // The first "tarih" is the one in "meta", which the file holds before its two lists, so
        // the dates of the lines themselves are left in place.
        const qsizetype at = bytes.indexOf("\"tarih\": \"");
        // The cut runs from just after the previous newline to just after the next one, so the
        // whole line goes with its newline and the neighbouring lines stay as they were.
        const qsizetype start = bytes.lastIndexOf('\n', at) + 1;
        const qsizetype end = bytes.indexOf('\n', at) + 1;
        return bytes.remove(start, end - start);
    }
    // Keyed by document id, so two states of a collection compare equal whatever order the
    // documents were read in.
    QMap<QString, QVariantMap> documents(const QString& collection)
    {
        QMap<QString, QVariantMap> out;
        for (const cloud::Document& d : all(collection)) out.insert(d.id, d.data);
        return out;
    }
    // The current stock as the inventory screen exports it, read back by
    // xlsx2csv, the rows after the header sorted by code.
    QList<QStringList> stockWorkbook(InventoryController* controller, const QString& file)
    {
        chooser->savePath = file;
        EXPECT_TRUE(run(exportCurrentStock(controller, window.get(), chooser), 60000).ok());
        // The export has run and been checked by now, but without the reader its rows are unknown.
        // Callers ask hasXlsx2csv() themselves before they compare, or the empty list would look
        // like an empty stock.
        if (!hasXlsx2csv()) return {};
        QList<QStringList> rows = xlsxRows(file);
        // value(0) gives an empty row when the workbook has none, so an empty sheet fails this
        // comparison rather than reading out of range.
        EXPECT_EQ(rows.value(0), (QStringList{"KOD", "URUN_ADI", "KATEGORI", "NET_STOK"}));
        if (!rows.isEmpty()) rows.removeFirst();
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    // The same rows worked out here from the company's lines and products.
    QList<QStringList> netStockInTheCloud()
    {
        // Product names are taken from this company's products only, because another company's
        // product may be in the same collection.
        QMap<QString, QString> names;
        for (const cloud::Document& d : all("urunler"))
            if (d.data.value("uid") == company())
                names.insert(d.data.value("kod").toString(), d.data.value("ad").toString());
        QMap<QString, qint64> net;
        // Lines are not filtered by company: the one test using this helper seeds no line of
        // another company.
        for (const cloud::Document& d : all("islemler")) {
            const qint64 n = d.data.value("miktar").toLongLong();
            net[d.data.value("barkod").toString()] += d.data.value("islem") == "type_purchase" ? n : -n;
        }
        QList<QStringList> rows;
        // The expected cells follow the workbook: the code has an apostrophe in front, and the
        // category is "Genel" because the seeded products have none. A code whose net is 0 still
        // has its row.
        for (auto it = net.cbegin(); it != net.cend(); ++it)
            rows << QStringList{"'" + it.key(), names.value(it.key()), "Genel", QString::number(it.value())};
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    int tempFiles() const { return int(QDir(temp.filePath("tmp")).entryList(QDir::Files).size()); }

    QTemporaryDir temp;
    QByteArray oldTz;
    std::shared_ptr<PathChooser> chooser;
};

TEST_F(BackupTest, FileBytesAreExact)
{
    // The values are picked for what is easily lost in JSON: quotes, a backslash, a newline,
    // letters outside ASCII, a null inside a list, and 5 next to 5.0, which must stay an integer
    // and a real.
    seed("urunler/p1", {{"kod", "K1"},
                        {"ad", "Çay \"Rize\" \\ ğüşİı\n"},
                        {"stok", 5},
                        {"fiyat", 5.0},
                        {"oran", 0.25},
                        {"etiket", QVariantList{1, "a", QVariant()}},
                        {"ek", QVariantMap{{"b", true}, {"a", 2}}},
                        {"uid", company()}});
    QStringList progress;
    ASSERT_FALSE(backupTo(path("b.json"), &progress).has_value());
    const QByteArray expected = QByteArray(R"({
  "meta": {
    "app": "korvane",
    "version": "VERSION",
    "companyId": "COMPANY",
    "urunSayisi": 1,
    "islemSayisi": 0
  },
  "urunler": [
    {
      "ad": "Çay \"Rize\" \\ ğüşİı\n",
      "ek": {
        "a": 2,
        "b": true
      },
      "etiket": [
        1,
        "a",
        null
      ],
      "fiyat": 5.0,
      "kod": "K1",
      "oran": 0.25,
      "stok": 5,
      "uid": "COMPANY",
      "_id": "p1"
    }
  ],
  "islemler": []
})")
                                    .replace("COMPANY", company().toUtf8());
    QByteArray actual = withoutMoment(read(path("b.json")));
    // The searched text is 12 characters long, so `v` is where the version's value begins. That
    // value is swapped for VERSION, which keeps the test valid when the version changes.
    const qsizetype v = actual.indexOf("\"version\": \"") + 12;
    actual.replace(v, actual.indexOf('"', v) - v, "VERSION");
    EXPECT_EQ(actual.toStdString(), expected.toStdString());
    // No lines: no count shown.
    EXPECT_EQ(progress, QStringList({translate("backup_progress_products"), translate("backup_progress_transactions"),
                                     translate("backup_progress_saving")}));
    // The fixed part of the suggested name is 14 characters long; what follows depends on the
    // moment of the backup.
    EXPECT_EQ(chooser->suggestedName.left(14), "korvane_yedek_");
    EXPECT_EQ(tempFiles(), 0);
}

TEST_F(BackupTest, LinesKeepTheirOrderAndTimestampsBecomeLocalText)
{
    // 2025-03-05 11:07:09.123456 UTC is 14:07:09 in Istanbul.
    const cloud::Timestamp at{1741172829, 123456789};
    // Seeded as b, then a, so finding a first in the file shows that lines are ordered by id and
    // not by when they were stored.
    seed("islemler/b", {{"barkod", "X"}, {"tarih", QVariant::fromValue(at)}, {"uid", company()}});
    seed("islemler/a", {{"barkod", "Y"}, {"tarih", "2024-01-01T10:00:00.000"}, {"uid", company()}});
    seed("islemler/c", {{"barkod", "Z"}, {"uid", "beta"}});
    ASSERT_FALSE(backupTo(path("b.json")).has_value());
    const QByteArray file = read(path("b.json"));
    // The 123456789 nanoseconds are cut to the six digits 123456, not rounded to 123457. The rest
    // of the searched text fixes which key follows.
    EXPECT_TRUE(file.contains("\"tarih\": \"2025-03-05T14:07:09.123456\",\n      \"uid\""));
    // A date already stored as text goes through as it is, with its three digits and no shift of
    // zone.
    EXPECT_TRUE(file.contains("\"tarih\": \"2024-01-01T10:00:00.000\""));
    EXPECT_LT(file.indexOf("\"_id\": \"a\""), file.indexOf("\"_id\": \"b\""));
    EXPECT_FALSE(file.contains("\"Z\""));
    // The company's two lines are counted; the one of "beta" is in neither the list nor the count.
    EXPECT_TRUE(file.contains("\"islemSayisi\": 2"));

    // An independent reader sees integers and reals apart, keys in order.
    QProcess python;
    // The pairs hook turns each object into a list of key and value pairs, so the script can check
    // key order, which a dict comparison would ignore. A failed assert prints no "ok" and its
    // message arrives on standard error, shown below.
    python.start("python3", {"-c", R"(import json,sys
d=json.load(open(sys.argv[1]),object_pairs_hook=lambda p:p)
meta=dict(d[0][1]); assert [k for k,_ in d] == ['meta','urunler','islemler'], d
assert isinstance(meta['islemSayisi'], int)
line=dict(d[2][1][0]); assert d[2][1][0][-1][0] == '_id'
print('ok')
)",
                             path("b.json")});
    ASSERT_TRUE(python.waitForFinished(20000));
    EXPECT_EQ(python.readAllStandardOutput().trimmed(), "ok") << python.readAllStandardError().toStdString();
}

TEST(BackupNames, FileNameAndShownDate)
{
    // Texts stored by an earlier test would change what translate() returns, so the table is
    // emptied first.
    TranslationTable::instance().clear();
    EXPECT_EQ(BackupService::backupFileName(QDateTime(QDate(2025, 3, 5), QTime(14, 7, 9))),
              "korvane_yedek_20250305_140709.json");
    // Month, day and time are padded to two digits but the year is not padded to four: 987 gives
    // "987" + "1231".
    EXPECT_EQ(BackupService::backupFileName(QDateTime(QDate(987, 12, 31), QTime(0, 0, 0))),
              "korvane_yedek_9871231_000000.json");
    // The day has no leading zero while the month has one, and seconds are cut, not rounded:
    // 14:08:59 shows as 14:08.
    EXPECT_EQ(BackupService::formatBackupDate(QDateTime(QDate(2025, 3, 5), QTime(14, 8, 59))), "5.03.2025  14:08");
    EXPECT_EQ(BackupService::formatBackupDate(std::nullopt), translate("backup_never"));
}

TEST_F(BackupTest, ValuesJsonCannotHoldFailTheBackup)
{
    struct Case {
        const char* name;
        QVariantMap fields;
    };
    // Each case has one value with no place in the file. NaN has no JSON form, and the timestamp
    // fails because it sits in a field other than "tarih", the one that is turned into local text.
    const QList<Case> cases{
        {"bytes", {{"resim", QByteArray("\x01\x02")}}},
        {"NaN", {{"fiyat", std::numeric_limits<double>::quiet_NaN()}}},
        {"a timestamp outside tarih", {{"zaman", QVariant::fromValue(cloud::Timestamp{1, 0})}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVariantMap fields = c.fields;
        fields.insert("uid", company());
        seed("urunler/bad", fields);
        const auto result = backupTo(path("bad.json"));
        ASSERT_TRUE(result.has_value());
        EXPECT_TRUE(result->startsWith(translate("backup_error") + ": ")) << result->toStdString();
        // The failure must leave neither a partly written target nor the temporary file behind.
        EXPECT_FALSE(QFile::exists(path("bad.json")));
        EXPECT_EQ(tempFiles(), 0);
        serverRemove(harness, "urunler/bad");
    }
}

TEST_F(BackupTest, CancelAndUnwritableTargetsLeaveNothing)
{
    seed("urunler/p1", {{"kod", "K1"}, {"uid", company()}});
    // No path in the chooser stands for a dialog closed without a choice.
    chooser->savePath.reset();
    const auto cancelled = run(service().yedegeAl(
        company(), [](const QString&) {}, owner.email));
    ASSERT_TRUE(cancelled.ok());
    // Cancelling comes back as a text of its own, so it can be told from success, which has no
    // value. It also leaves no date and no log entry.
    EXPECT_EQ(cancelled.value->value_or(""), BackupService::kCancelled);
    EXPECT_EQ(tempFiles(), 0);
    EXPECT_FALSE(BackupService::loadLastBackupDate().has_value());
    EXPECT_TRUE(logsWith(translate("log_backup")).isEmpty());

    // A folder where the file's folder should be.
    write(path("plain"), "kept");
    // "plain" is an ordinary file, so nothing can be created beneath it. The backup has to report
    // that and leave the file's content alone.
    const auto failed = backupTo(path("plain/b.json"));
    ASSERT_TRUE(failed.has_value());
    EXPECT_TRUE(failed->startsWith(translate("backup_error") + ": "));
    EXPECT_EQ(read(path("plain")), "kept");
    EXPECT_EQ(tempFiles(), 0);
}

TEST_F(BackupTest, RoundTripRestoresWhatWasDeletedAndNothingElse)
{
    if (!hasXlsx2csv()) std::puts("xlsx2csv is not installed: the stock workbooks are not compared");
    seedMany("urunler", 450, [&](int i) {
        return QVariantMap{{"kod", QString("K%1").arg(i)},
                           {"ad", QString("Ürün %1").arg(i)},
                           {"stok", i},
                           {"fiyat", i + 0.5},
                           {"uid", company()}};
    });
    seedMany("islemler", 500, [&](int i) {
        return QVariantMap{{"barkod", QString("K%1").arg(i % 450)},
                           {"miktar", 1 + i % 3},
                           {"islem", i % 4 ? "type_purchase" : "type_shipment"},
                           {"evrak", QString("E%1").arg(i % 7)},
                           {"kaydeden", "a@alfa.test"},
                           {"tarih", QVariant::fromValue(cloud::Timestamp{1741172829 + i, 1000 * i})},
                           {"uid", company()}};
    });
    seed("urunler/theirs", {{"kod", "T"}, {"uid", "beta"}});
    // Taken before anything is deleted, as the state the summaries have to return to once the
    // lines are restored.
    const auto summaries = documents("evraklar");
    InventoryController stock;
    stock.startController();
    stock.startProductStream(&session);
    stock.currentUser = CloudAuth::instance().currentUser();
    // The live list has to be full before the first workbook is written. It reaches 450 and not
    // 451, since the product of "beta" is not this company's.
    ASSERT_TRUE(waitUntil([&] { return stock.productList().size() == 450; }, 30000));
    const QList<QStringList> stockBefore = stockWorkbook(&stock, path("before.xlsx"));
    if (hasXlsx2csv()) {
        EXPECT_EQ(stockBefore.size(), 450);
        EXPECT_EQ(stockBefore, netStockInTheCloud());
    }
    ASSERT_FALSE(backupTo(path("first.json")).has_value());
    EXPECT_TRUE(BackupService::loadLastBackupDate().has_value());
    ASSERT_EQ(logsWith(translate("log_backup")).size(), 1);
    EXPECT_TRUE(logsWith(translate("log_backup"))[0].value("detay").toString().startsWith(
        "450 ürün, 500 işlem yedeklendi → korvane_yedek_"));

    // Both deletions, then the restore.
    ASSERT_FALSE(
        run(deleteCompanyCollection(company(), "urunler", "tanımlama", [](const QString&) {})).value->has_value());
    ASSERT_FALSE(
        run(deleteCompanyCollection(company(), "islemler", "işlem", [](const QString&) {})).value->has_value());
    const auto restored = restoreFrom(path("first.json"));
    // The streamed part is evaluated only when the assertion fails, so std::get<QString> does not
    // throw on a variant that holds a result.
    ASSERT_TRUE(std::holds_alternative<RestoreResult>(restored)) << std::get<QString>(restored).toStdString();
    EXPECT_EQ(std::get<RestoreResult>(restored).products, 450);
    EXPECT_EQ(std::get<RestoreResult>(restored).transactions, 500);
    // The summaries come back with the same ids and totals; their latest
    // time is left out: restored lines carry it as text.
    auto withoutTimes = [](QMap<QString, QVariantMap> docs) {
        // d.keys() returns a separate list, so removing entries from `d` during the inner loop
        // does not disturb it.
        for (QVariantMap& d : docs)
            for (const QString& k : d.keys())
                if (k.contains("tarih", Qt::CaseInsensitive)) d.remove(k);
        return docs;
    };
    EXPECT_EQ(withoutTimes(documents("evraklar")), withoutTimes(summaries));
    // 450 restored products and the one of "beta", which neither the deletion nor the restore
    // touched.
    EXPECT_EQ(all("urunler").size(), 451);
    ASSERT_TRUE(waitUntil([&] { return stock.productList().size() == 450; }, 30000));
    if (hasXlsx2csv()) {
        EXPECT_EQ(stockWorkbook(&stock, path("after.xlsx")), stockBefore);
    }

    ASSERT_FALSE(backupTo(path("second.json")).has_value());
    // Equal bytes show that number types, ids and dates all survived. Restored dates are stored as
    // text, and that text is written out again unchanged.
    EXPECT_EQ(withoutMoment(read(path("second.json"))), withoutMoment(read(path("first.json"))));

    // Nothing missing: nothing written, and no change overwritten.
    serverSet(harness, "urunler/" + all("urunler")[0].id, {{"stok", 777}}, true);
    // One product now has a stock the file does not know. Its id exists, so the restore must leave
    // it out: both counts are 0 and 777 stays.
    const auto again = restoreFrom(path("first.json"));
    ASSERT_TRUE(std::holds_alternative<RestoreResult>(again));
    EXPECT_EQ(std::get<RestoreResult>(again).products, 0);
    EXPECT_EQ(std::get<RestoreResult>(again).transactions, 0);
    EXPECT_EQ(all("urunler")[0].data.value("stok"), 777);
}

TEST_F(BackupTest, ARefusedBatchThenARerunCompletesWithoutRewrites)
{
    seedMany("urunler", 500, [&](int i) { return QVariantMap{{"kod", QString::number(i)}, {"uid", company()}}; });
    seedMany("islemler", 500, [&](int i) { return QVariantMap{{"barkod", QString::number(i)}, {"uid", company()}}; });
    ASSERT_FALSE(backupTo(path("b.json")).has_value());
    ASSERT_FALSE(run(deleteCompanyCollection(company(), "urunler", "t", [](const QString&) {})).value->has_value());
    ASSERT_FALSE(run(deleteCompanyCollection(company(), "islemler", "i", [](const QString&) {})).value->has_value());
    // Products go 400 + 100, then the lines' first batch is refused.
    auto creates = std::make_shared<int>(0);
    // The counter is shared between copies of the check and rises only for creations, because &&
    // stops earlier for other kinds of access. The 500 products pass, and creation 501, the first
    // line, is refused.
    store().setAccessCheck([creates](const cloud::RuleRequest& r, const cloud::DocumentLookup& lookup) {
        if (r.access == cloud::Access::Create && ++*creates > 500) return false;
        return cloud::isAllowed(r, lookup);
    });
    const auto refused = restoreFrom(path("b.json"));
    ASSERT_TRUE(std::holds_alternative<QString>(refused));
    EXPECT_TRUE(std::get<QString>(refused).contains("permission-denied"));
    EXPECT_EQ(all("urunler").size(), 500);
    // A batch is written whole or not at all, so one refused line leaves none of its batch behind,
    // while the products committed earlier remain.
    EXPECT_TRUE(all("islemler").isEmpty());
    store().setAccessCheck(cloud::isAllowed);
    const auto rerun = restoreFrom(path("b.json"));
    ASSERT_TRUE(std::holds_alternative<RestoreResult>(rerun));
    // The rerun finds the 500 products by their ids and writes only the 500 missing lines.
    EXPECT_EQ(std::get<RestoreResult>(rerun).products, 0);
    EXPECT_EQ(std::get<RestoreResult>(rerun).transactions, 500);
}

// A restore fixture (tests/fixtures/backup) with this company's id in
// place of @COMPANY@.
QByteArray backupFixture(const QString& name, const QString& company)
{
    // The variable wins when it is set. Otherwise section(…, 0, -6) drops the last five parts of
    // this source's path, tests/app/admin/backup and the file name, which leaves the source root.
    QString root = qEnvironmentVariable("KORVANE_SOURCE_DIR");
    if (root.isEmpty()) root = QString::fromUtf8(__FILE__).section(QLatin1Char('/'), 0, -6);
    QFile f(root + "/tests/fixtures/backup/" + name);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
    return f.readAll().replace("@COMPANY@", company.toUtf8());
}

TEST_F(BackupTest, BadFilesAreRefusedBeforeAnyWrite)
{
    const QByteArray c = company().toUtf8();
    const QString invalid = "Exception: " + translate("backup_file_invalid");
    // Each file but the last three holds a valid product before its fault:
    // nothing of it may be written.
    const struct {
        const char* file;
        QString error;
    } fixtures[] = {
        {"id_dotdot.json", invalid},
        {"id_slash.json", invalid},
        {"id_empty.json", invalid},
        {"id_dot.json", invalid},
        {"id_reserved.json", invalid},
        {"id_too_long.json", invalid},
        {"id_number.json", invalid},
        {"id_twice.json", invalid},
        {"meta_missing.json", invalid},
        {"meta_list.json", invalid},
        {"urunler_null.json", invalid},
        {"urunler_object.json", invalid},
        {"entry_number.json", invalid},
        {"bad_utf8.json", invalid},
        {"cut_mid_islemler.json", invalid},
        {"real_too_big.json", invalid},
        {"integer_20_digits.json", invalid},
        {"app_capital.json", invalid},
        {"top_list.json", invalid},
        {"not_json.json", invalid},
        {"other_company.json", "Exception: " + translate("backup_other_company")},
        {"empty.json", "Exception: " + translate("backup_no_file_selected")},
    };
    for (const auto& k : fixtures) {
        SCOPED_TRACE(k.file);
        write(path("bad.json"), backupFixture(k.file, company()));
        const auto result = restoreFrom(path("bad.json"));
        ASSERT_TRUE(std::holds_alternative<QString>(result));
        EXPECT_EQ(std::get<QString>(result), k.error);
        EXPECT_TRUE(all("urunler").isEmpty());
        EXPECT_TRUE(all("islemler").isEmpty());
    }
    // Too big to keep as files: made here, each after a valid product.
    auto file = [&](const QByteArray& lines) {
        // `lines` becomes the value of "islemler", so the caller supplies the brackets. The
        // product "ok" in front is valid, and finding it stored would mean that writing began
        // before the whole file was checked.
        return R"({"meta": {"app": "korvane", "companyId": ")" + c + R"("}, "urunler": [{"kod": "OK", "uid": ")" + c
               + R"(", "_id": "ok"}], "islemler": )" + lines + "}";
    };
    // The first has arrays nested 100,000 deep, the second one document with a text of 1,100,000
    // bytes. Both must end with the ordinary invalid-file text, not with a crash or a refused
    // write.
    const QByteArray generated[] = {
        file(R"([{"uid": ")" + c + R"(", "_id": "n", "d": )" + QByteArray(100000, '[') + QByteArray(100000, ']')
             + "}]"),
        file(R"([{"uid": ")" + c + R"(", "_id": "big", "x": ")" + QByteArray(1100000, 'a') + "\"}]"),
    };
    for (const QByteArray& bytes : generated) {
        write(path("bad.json"), bytes);
        const auto result = restoreFrom(path("bad.json"));
        ASSERT_TRUE(std::holds_alternative<QString>(result));
        EXPECT_EQ(std::get<QString>(result), invalid);
        EXPECT_TRUE(all("urunler").isEmpty());
    }
    // The version is not read: an older one restores as any other.
    write(path("old.json"), backupFixture("other_version.json", company()));
    const auto old = restoreFrom(path("old.json"));
    ASSERT_TRUE(std::holds_alternative<RestoreResult>(old)) << std::get<QString>(old).toStdString();
    EXPECT_EQ(std::get<RestoreResult>(old).products, 1);
    EXPECT_TRUE(exists("urunler/ok"));
    // Removed again so the collection is as empty for the checks below as it was for those above.
    serverRemove(harness, "urunler/ok");

    // Not a file: a folder and a pipe.
    QDir().mkpath(path("folder.json"));
    // Opening a pipe for reading blocks until someone writes to it, so a restore that opened the
    // path before asking what it is would hang here.
    ASSERT_EQ(mkfifo(path("pipe.json").toUtf8().constData(), 0600), 0);
    for (const char* name : {"folder.json", "pipe.json"}) {
        const auto result = restoreFrom(path(name));
        ASSERT_TRUE(std::holds_alternative<QString>(result));
        EXPECT_EQ(std::get<QString>(result), invalid);
    }
    chooser->openPath.reset();
    const auto none = restoreFrom(QString());
    ASSERT_TRUE(std::holds_alternative<QString>(none));
}

TEST_F(BackupTest, OtherCompaniesEntriesAndDocumentsStayOut)
{
    const QByteArray c = company().toUtf8();
    seed("urunler/theirs", {{"kod", "T"}, {"uid", "beta"}, {"stok", 3}});
    // An entry of another company is skipped and counted.
    write(path("mixed.json"), R"({"meta": {"app": "korvane"}, "urunler": [
        {"kod": "A", "uid": ")" + c
                                  + R"(", "_id": "mine"},
        {"kod": "B", "uid": "beta", "_id": "x"},
        {"kod": "C", "uid": ")" + c
                                  + R"("}], "islemler": []})");
    // "A" is written, "B" belongs to "beta" and is skipped, and "C" has no "_id" and is in neither
    // count: 1 restored, 1 skipped. A "meta" without a company id is accepted.
    const auto mixed = restoreFrom(path("mixed.json"));
    ASSERT_TRUE(std::holds_alternative<RestoreResult>(mixed)) << std::get<QString>(mixed).toStdString();
    EXPECT_EQ(std::get<RestoreResult>(mixed).products, 1);
    EXPECT_EQ(std::get<RestoreResult>(mixed).skipped, 1);
    EXPECT_FALSE(exists("urunler/x"));

    // An entry of ours under the id of their document: the rules refuse it.
    write(path("theirs.json"), R"({"meta": {"app": "korvane"}, "urunler": [
        {"kod": "Z", "uid": ")" + c + R"(", "_id": "theirs"}], "islemler": []})");
    const auto theirs = restoreFrom(path("theirs.json"));
    ASSERT_TRUE(std::holds_alternative<RestoreResult>(theirs) == false);
    EXPECT_TRUE(std::get<QString>(theirs).contains("permission-denied"));
    // The refused write must not have merged anything either: both the owner and the code are
    // still the stored ones.
    EXPECT_EQ(stored("urunler/theirs").value("uid"), "beta");
    EXPECT_EQ(stored("urunler/theirs").value("kod"), "T");
}

TEST_F(BackupTest, AnUnreachableCloudEndsBackupAndRestoreWithTheirErrors)
{
    seedMany("urunler", 3, [&](int i) { return QVariantMap{{"kod", QString("K%1").arg(i)}, {"uid", company()}}; });
    seedMany("islemler", 5, [&](int i) {
        return QVariantMap{{"barkod", QString("K%1").arg(i % 3)}, {"uid", company()}};
    });
    auto* screen = show(new BackupScreen(chooser));
    const QString unreachable = "[" + cloud_database_protocol::kPlugin + "/unavailable] " + UnavailableCloud::kText;
    // Waits for the text, then counts its appearances in the error colour. Exactly one is wanted,
    // so a message shown twice fails as much as a missing one.
    auto redShown = [&](const QString& text) {
        return messageShown(text, 30000)
               && std::count(messages.cbegin(), messages.cend(), std::make_pair(text, StatusColors::error())) == 1;
    };

    // A backup whose products or lines cannot be read leaves no file, no
    // date, no log entry and no temporary body.
    for (const char* collection : {"urunler", "islemler"}) {
        SCOPED_TRACE(collection);
        messages.clear();
        chooser->savePath = path("unreached.json");
        // The outage lasts as long as this object, so the cloud can be reached again when the loop
        // pass ends. It touches reads of one collection only.
        UnavailableCloud cloud(UnavailableCloud::readOf(collection));
        screen->runBackup();
        EXPECT_TRUE(redShown(translate("backup_error") + ": " + unreachable));
        EXPECT_FALSE(screen->busy());
        // One failed call means that the job gave up at the first error and did not try again.
        EXPECT_EQ(cloud.failed(), 1);
        EXPECT_FALSE(QFile::exists(path("unreached.json")));
        EXPECT_EQ(tempFiles(), 0);
        EXPECT_FALSE(BackupService::loadLastBackupDate().has_value());
        EXPECT_TRUE(logsWith(translate("log_backup")).isEmpty());
        EXPECT_EQ(screen->lastDateLabel()->text(), translate("backup_never"));
    }

    chooser->savePath = path("good.json");
    ASSERT_FALSE(backupTo(path("good.json")).has_value());
    // Both collections are emptied behind the page's back, so the good file now holds 3 products
    // and 5 lines that are missing from the cloud.
    for (const cloud::Document& d : all("urunler")) serverRemove(harness, "urunler/" + d.id);
    for (const cloud::Document& d : all("islemler")) serverRemove(harness, "islemler/" + d.id);

    auto restoreThroughPage = [&] {
        chooser->openPath = path("good.json");
        screen->runRestore();
        auto* confirm = dialog<RestoreConfirmDialog>();
        ASSERT_NE(confirm, nullptr);
        // Choosing the file only opens the confirmation; the writing starts with this click.
        confirm->restoreButton()->click();
    };
    // The existing ids cannot be read: nothing is written.
    {
        messages.clear();
        UnavailableCloud cloud(UnavailableCloud::readOf("islemler"));
        restoreThroughPage();
        EXPECT_TRUE(redShown(unreachable));
        EXPECT_EQ(cloud.failed(), 1);
        // Reading the lines' ids fails, yet no product is there either, so the ids of both
        // collections are read before the first write.
        EXPECT_TRUE(all("urunler").isEmpty());
        EXPECT_TRUE(all("islemler").isEmpty());
    }
    // The lines' batch cannot be committed: the products written before it
    // stay, and the restore is not reported done.
    {
        messages.clear();
        UnavailableCloud cloud(UnavailableCloud::commitTo("islemler"));
        restoreThroughPage();
        EXPECT_TRUE(redShown(unreachable));
        EXPECT_EQ(cloud.failed(), 1);
        // Products are committed before lines and are not taken back when the lines fail.
        EXPECT_EQ(all("urunler").size(), 3);
        EXPECT_TRUE(all("islemler").isEmpty());
        for (const auto& m : messages) EXPECT_FALSE(m.first.startsWith(translate("backup_restore_done")));
    }
    // Reachable again: the rerun writes only the lines.
    messages.clear();
    // The 3 products from the failed attempt are found by id, so the message reports 0 products
    // and 5 lines.
    restoreThroughPage();
    const QString rest = translate("backup_restore_done") + " — "
                         + translate("backup_restore_result").replace("{urun}", "0").replace("{islem}", "5");
    EXPECT_TRUE(messageShown(rest, 30000));
    EXPECT_EQ(all("islemler").size(), 5);
}

TEST_F(BackupTest, PageRunsBackupAndRestore)
{
    seed("urunler/p1", {{"kod", "K1"}, {"uid", company()}});
    auto* screen = show(new BackupScreen(chooser));
    EXPECT_EQ(screen->lastDateLabel()->text(), translate("backup_never"));
    chooser->savePath = path("page.json");
    bool sawBusy = false;
    // The callback runs while the page asks for the target path, the moment when a second click
    // must find it busy.
    chooser->onSave = [&] { sawBusy = screen->busy(); };
    screen->runBackup();
    ASSERT_TRUE(messageShown(translate("backup_success"), 30000));
    EXPECT_TRUE(sawBusy);
    EXPECT_FALSE(screen->busy());
    EXPECT_NE(screen->lastDateLabel()->text(), translate("backup_never"));

    serverRemove(harness, "urunler/p1");
    chooser->openPath = path("page.json");
    screen->runRestore();
    auto* confirm = dialog<RestoreConfirmDialog>();
    ASSERT_NE(confirm, nullptr);
    confirm->restoreButton()->click();
    const QString done = translate("backup_restore_done") + " — "
                         + translate("backup_restore_result").replace("{urun}", "1").replace("{islem}", "0");
    ASSERT_TRUE(messageShown(done, 30000));
    EXPECT_TRUE(exists("urunler/p1"));

    // Without a company: red, nothing starts.
    UserRecord none = owner;
    // The rest of the profile is kept, so an empty company id alone has to stop the backup.
    none.companyId = "";
    session.setProfile(none);
    screen->runBackup();
    EXPECT_TRUE(messageShown("Şirket bilgisi bulunamadı."));
}

} // namespace
} // namespace admin_testing
