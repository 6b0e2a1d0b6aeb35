// Writes tests/fixtures/cloud/store.db: the documents of
// store_fixture_documents.h put into a fresh local cloud by the server (so
// the cloud keeps their `evraklar` summaries), and the queries the app runs
// most, so that the file holds built indexes too. Then it checks that what
// it reads back is what it wrote.
//
// Usage: make_store_fixture <empty folder>   (the store is <folder>/store.db)

#include <QCoreApplication>
#include <QDir>
#include <cstdio>

#include "../cloud/store_fixture_documents.h"
#include "cloud/document_store.h"
#include "cloud/document_value.h"
#include "cloud/local_cloud.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_store_fixture <empty folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (QDir(folder).exists() && !QDir(folder).isEmpty()) {
        std::fprintf(stderr, "%s is not empty\n", argv[1]);
        return 2;
    }
    const cloud::Actor server = cloud::Actor::server();
    QString error;
    {
        auto local = cloud::LocalCloud::open(folder, &error);
        if (!local) {
            std::fprintf(stderr, "cannot open: %s\n", qPrintable(error));
            return 1;
        }
        cloud::DocumentStore& store = local->store();
        for (const auto& [path, fields] : store_fixture::documents()) store.set(path, fields, server);

        // The product lookup and the scan's line query build their indexes.
        cloud::Query products;
        products.collection = "urunler";
        products.filters = {{"uid", cloud::FilterOp::Equal, "firma1"},
                            {"kod", cloud::FilterOp::Equal, "8690000000017"}};
        cloud::Query lines;
        lines.collection = "islemler";
        lines.filters = {{"uid", cloud::FilterOp::Equal, "firma1"},
                         {"evrak", cloud::FilterOp::Equal, "EVR-1"},
                         {"barkod", cloud::FilterOp::Equal, "8690000000024"}};
        if (store.query(products, server).size() != 1 || store.query(lines, server).size() != 1) {
            std::fprintf(stderr, "the queries do not find the fixture's documents\n");
            return 1;
        }

        for (const auto& [path, fields] : store_fixture::documents()) {
            const cloud::Document doc = store.get(path, server);
            if (!doc.exists
                || cloud::value::encodeFields(doc.data)
                       != cloud::value::encodeFields(
                           cloud::value::normalizeFields(fields, cloud::value::SentinelUse::None))) {
                std::fprintf(stderr, "%s reads back differently\n", qPrintable(path));
                return 1;
            }
        }
        cloud::Query all;
        all.collection = "evraklar";
        if (store.query(all, server).size() != store_fixture::summaries().size()) {
            std::fprintf(stderr, "unexpected number of summaries\n");
            return 1;
        }
    }
    std::printf("%s\n", qPrintable(QDir(folder).filePath("store.db")));
    return 0;
}
