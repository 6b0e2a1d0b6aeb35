#pragma once
// A company with an administrator signed in and a started controller (the
// scan fixture), plus lines written the way scans write them: client
// batches of the signed-in account, so that the cloud's own job keeps the
// `evraklar` summaries.

#include <QDateTime>

#include "app/core/async.h"
#include "app/core/local_time.h"
#include "app/session/collections.h"
#include "support/scan_fixture.h"

namespace documents_testing {

using namespace scan_testing;

class DocumentsTest : public ScanTest {
protected:
    // A line of the company: document A-1, a purchase of one X1, now, by the
    // administrator; fields given replace these, an invalid value removes one.
    QVariantMap lineOf(const QVariantMap& fields) const
    {
        QVariantMap line{
            {"uid", admin.uid}, {"evrak", "A-1"},         {"islem", "type_purchase"},
            {"barkod", "X1"},   {"urun", "Ürün X1"},      {"miktar", 1},
            {"depo", "MERKEZ"}, {"tarih", localIsoNow()}, {"kaydeden", admin.email.toLower()},
        };
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            if (it.value().isValid())
                line.insert(it.key(), it.value());
            else
                line.remove(it.key());
        }
        return line;
    }

    // Writes the lines in client batches of at most 500; gives their ids.
    QStringList writeLines(const QList<QVariantMap>& fields, const CloudDatabase& db = CloudDatabase::instance())
    {
        QStringList ids;
        for (qsizetype start = 0; start < fields.size(); start += 500) {
            WriteBatch batch = db.batch();
            for (const QVariantMap& f : fields.mid(start, 500)) {
                const DocumentReference ref = db.collection(collections::kLines).doc();
                batch.set(ref, lineOf(f));
                ids << ref.id();
            }
            const auto done = run(batch.commit());
            EXPECT_TRUE(done.ok()) << done.code().toStdString();
        }
        return ids;
    }
    QString writeLine(const QVariantMap& fields = {}) { return writeLines({fields}).value(0); }

    QList<QVariantMap> summaries()
    {
        QList<QVariantMap> out;
        for (const cloud::Document& d : all("evraklar")) out << d.data;
        return out;
    }
    QList<QVariantMap> logs()
    {
        QList<QVariantMap> out;
        for (const cloud::Document& d : all("logs")) out << d.data;
        return out;
    }
};

} // namespace documents_testing
