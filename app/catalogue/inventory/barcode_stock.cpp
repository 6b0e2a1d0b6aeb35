/*
 * Nets transaction lines per barcode, one prefix query at a time. Changes from all the queries
 * gather in one hash, and a separate list keeps the barcodes in first-met order; they become
 * sorted entries and a total after the last query. A failing query costs only its own code, while
 * an exception outside that loop's handling becomes an error result in the outer coroutine.
 */
#include "barcode_stock.h"

#include <QSet>
#include <algorithm>
#include <vector>

#include "core/cloud_errors.h"
#include "core/dev_log.h"
#include "session/collections.h"
#include "session/field_reader.h"
#include "session/records.h"

namespace {

bool isIncoming(const QString& type)
{
    return type == QLatin1String("type_purchase") || type == QStringLiteral("Satın Alım");
}

// Parameters are held by value because the coroutine suspends at each query, when a caller's
// references could already be gone.
QCoro::Task<BarcodeStock> sumBarcodes(QStringList codes, QString companyId, CloudDatabase db)
{
    // An empty code would stretch the range below over nearly every barcode, and a repeated one
    // would add the same lines twice.
    QStringList distinct;
    QSet<QString> seen;
    for (const QString& code : codes)
        if (!code.isEmpty() && !seen.contains(code)) {
            seen.insert(code);
            distinct << code;
        }
    QHash<QString, qint64> net;
    QStringList order; // barcodes in the order first met
    BarcodeStock stock;
    for (const QString& code : distinct) {
        try {
            // Code 869 covers 869 up to, but not including, 869 followed by U+F8FF: 8690001
            // matches and 870 does not.
            const QuerySnapshot snapshot =
                co_await db.collection(collections::kLines)
                    .where(QStringLiteral("uid"), QStringLiteral("=="), companyId)
                    .where(QStringLiteral("barkod"), QStringLiteral(">="), code)
                    .where(QStringLiteral("barkod"), QStringLiteral("<"), code + QChar(0xF8FF))
                    .get();
            for (const DocumentSnapshot& doc : snapshot.docs) {
                const QString barcode = textOr(doc.get(QStringLiteral("barkod"))).trimmed();
                if (barcode.isEmpty()) continue;
                const QString type = typeText(doc.get(QStringLiteral("islem")));
                const qint64 quantity = wholeNumberOr(doc.get(QStringLiteral("miktar")), 1);
                qint64 change = 0;
                if (isIncoming(type))
                    change = quantity;
                else if (isOutgoingType(type))
                    change = -quantity;
                else
                    continue;
                // Tested before net[barcode], which inserts the key. A purchase of 5 and a
                // shipment of 5 still leave an entry with net 0.
                if (!net.contains(barcode)) order << barcode;
                net[barcode] += change;
            }
        } catch (const std::exception& e) {
            devLog(QStringLiteral("Barkod detay sorgusu hatası: ") + errorText(e));
            stock.failedCodes << code;
        }
    }
    std::vector<BarcodeStockEntry> entries;
    entries.reserve(size_t(order.size()));
    for (const QString& barcode : order) {
        entries.push_back({barcode, net.value(barcode)});
        stock.realTotal += net.value(barcode);
    }
    // Nets of A 0, B 5 and C -2 come out as B, A, C: zero ranks with the negatives.
    std::sort(entries.begin(), entries.end(), [](const BarcodeStockEntry& a, const BarcodeStockEntry& b) {
        const bool pa = a.net > 0;
        const bool pb = b.net > 0;
        if (pa != pb) return pa;
        return a.barcode < b.barcode; // code units
    });
    stock.entries = QList<BarcodeStockEntry>(entries.begin(), entries.end());
    co_return stock;
}

} // namespace

QCoro::Task<BarcodeStock> loadBarcodeStock(QStringList codes, QString companyId, CloudDatabase db)
{
    try {
        co_return co_await sumBarcodes(std::move(codes), std::move(companyId), std::move(db));
    } catch (const std::exception& e) {
        BarcodeStock failed;
        failed.error = errorText(e);
        co_return failed;
    }
}
