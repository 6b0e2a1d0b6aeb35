// Commits scan-shaped write batches to a document store in a loop until it
// is killed: a line added (or its quantity raised), the product's stock
// moved, a log entry added; now and then a line removed with its stock
// rolled back, as a transaction (line and product read, the commit
// conditioned on both being unchanged). After each commit it prints
// "committed <n>". Between commits it rebuilds the summaries of one company
// after the other in small steps. It starts with a few scans written while
// the summaries are not kept (as an older store holds them), which only a
// rebuild counts.
//
// Usage: crash_writer <store file> <seed>

#include <QByteArray>
#include <QDateTime>
#include <QRandomGenerator>
#include <cstdio>

#include "cloud/document_store.h"
#include "cloud/document_summaries.h"

using cloud::Write;
using cloud::WriteKind;

namespace {

const cloud::Actor kServer = cloud::Actor::server();

QString productId(const QString& uid, const QString& code)
{
    return QString::fromLatin1((uid + QChar(0) + code).toUtf8().toBase64(QByteArray::Base64UrlEncoding));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: crash_writer <store file> <seed>\n");
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);
    QString error;
    auto store = cloud::DocumentStore::open(file, &error);
    if (!store) {
        std::fprintf(stderr, "cannot open: %s\n", qPrintable(error));
        return 1;
    }
    QRandomGenerator rng(quint32(QByteArray(argv[2]).toUInt()));
    qint64 done = store->get("crash/counter", kServer).data.value("n").toLongLong();
    const int unsummarised = 5;
    QString rebuilding = "c1";
    for (int i = 0;; ++i) {
        if (i == unsummarised) {
            store.reset();
            store = cloud::DocumentStore::open(file, &error, {cloud::summaries::makeHook()}); // as the local cloud does
            if (!store) {
                std::fprintf(stderr, "cannot open again: %s\n", qPrintable(error));
                return 1;
            }
        }
        if (i > unsummarised && rng.bounded(3) == 0) {
            try {
                if (cloud::summaries::rebuildStep(*store, rebuilding, 5)) rebuilding = rebuilding == "c1" ? "c2" : "c1";
            } catch (const cloud::StoreError& e) {
                std::fprintf(stderr, "rebuild step failed: %s\n", e.what());
                return 1;
            }
        }
        const QString uid = rng.bounded(2) ? "c1" : "c2";
        const QString evrak = QStringLiteral("E%1").arg(rng.bounded(3));
        const QString barkod = QStringLiteral("869%1").arg(rng.bounded(12));
        const bool outgoing = rng.bounded(3) == 0;
        const QString islem = outgoing ? "type_shipment" : "type_purchase";
        const qint64 sign = outgoing ? -1 : 1;
        const QString kaydeden = rng.bounded(2) ? "a@x.test" : "b@x.test";
        const QString tarih = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
        QList<Write> batch;

        cloud::Query lineQuery;
        lineQuery.collection = "islemler";
        lineQuery.filters = {{"uid", cloud::FilterOp::Equal, uid},
                             {"evrak", cloud::FilterOp::Equal, evrak},
                             {"barkod", cloud::FilterOp::Equal, barkod},
                             {"islem", cloud::FilterOp::Equal, islem},
                             {"kaydeden", cloud::FilterOp::Equal, kaydeden}};
        lineQuery.limit = 1;
        const QList<cloud::Document> found = store->query(lineQuery, kServer);

        if (!found.isEmpty() && rng.bounded(8) == 0) {
            // Removal of a line with its stock rolled back, as a transaction.
            const cloud::Document l = store->get("islemler/" + found.first().id, kServer);
            const cloud::Document product = store->get("urunler/" + productId(uid, barkod), kServer);
            const qint64 m = l.data.value("miktar").toLongLong();
            if (!product.exists) {
                std::fprintf(stderr, "a line without its product: %s\n", qPrintable(l.path()));
                return 1;
            }
            batch.append({WriteKind::Update,
                          product.path(),
                          {{"stok", cloud::value::increment(-sign * m)}},
                          false,
                          cloud::Precondition{std::nullopt, product.updateTime}});
            batch.append({WriteKind::Delete, l.path(), {}, false, cloud::Precondition{std::nullopt, l.updateTime}});
            batch.append({WriteKind::Create,
                          "logs/" + cloud::DocumentStore::newDocumentId(),
                          {{"islem", "Satır Silme"}, {"uid", uid}, {"adet", -m}, {"zaman", tarih}},
                          false});
        } else {
            if (found.isEmpty()) {
                batch.append({WriteKind::Create,
                              "islemler/" + cloud::DocumentStore::newDocumentId(),
                              {{"barkod", barkod},
                               {"urun", barkod},
                               {"islem", islem},
                               {"evrak", evrak},
                               {"depo", "MERKEZ"},
                               {"miktar", 1},
                               {"tarih", tarih},
                               {"uid", uid},
                               {"kaydeden", kaydeden}},
                              false});
            } else {
                batch.append({WriteKind::Update,
                              "islemler/" + found.first().id,
                              {{"miktar", cloud::value::increment(qint64(1))}, {"tarih", tarih}},
                              false});
            }
            batch.append({WriteKind::Set,
                          "urunler/" + productId(uid, barkod),
                          {{"kod", barkod},
                           {"ad", barkod},
                           {"kat", "Tanımsız"},
                           {"uid", uid},
                           {"stok", cloud::value::increment(sign)}},
                          true});
            batch.append({WriteKind::Create,
                          "logs/" + cloud::DocumentStore::newDocumentId(),
                          {{"islem", "Barkod Okutma"},
                           {"detay", barkod},
                           {"kullanici", "User"},
                           {"uid", uid},
                           {"adet", 1},
                           {"zaman", tarih}},
                          false});
        }
        batch.append({WriteKind::Set, "crash/counter", {{"n", cloud::value::increment(qint64(1))}}, true});
        try {
            store->commit(batch, kServer);
        } catch (const cloud::StoreError& e) {
            std::fprintf(stderr, "commit failed: %s\n", e.what());
            return 1;
        }
        ++done;
        std::printf("committed %lld\n", static_cast<long long>(done));
        std::fflush(stdout);
    }
}
