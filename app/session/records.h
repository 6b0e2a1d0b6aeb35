#pragma once
// Products (`urunler`) and transaction lines (`islemler`) in their cloud
// shapes, the process type keys and their accepted display names, and the id
// of a product that a scan creates.

#include <QDateTime>
#include <QString>
#include <QVariantMap>
#include <optional>

class FieldReader;

struct ProductRecord {
    QString id;
    QString kod;
    QString ad;
    QString kat;
    QString uid;
    qint64 stok = 0;
    std::optional<qint64> minStok;
};

struct TransactionRecord {
    QString barkod;
    QString urun;
    QString islem;
    QString evrak;
    QString depo;
    QString uid;
    qint64 miktar = 1;
    QDateTime tarih;
    QString kaydeden = QStringLiteral("Bilinmiyor");
    std::optional<QString> iadeSebebi;
    std::optional<QString> gorselYolu;
    std::optional<QString> hamBarkod;
    std::optional<QString> hedefDepo;
};

namespace process_type {
inline const QString kCount = QStringLiteral("type_count");
inline const QString kPurchase = QStringLiteral("type_purchase");
inline const QString kShipment = QStringLiteral("type_shipment");
inline const QString kReturn = QStringLiteral("type_return");
} // namespace process_type

// Numbers of either kind are accepted for stok/minStok (truncated toward zero).
ProductRecord productFromMap(const QVariantMap& map, const QString& id);
// The product's fields in the reader's form (productFromDocument reads
// them strictly).
ProductRecord productFrom(FieldReader& fields, const QString& id);
QVariantMap productToMap(const ProductRecord& product);

QVariantMap transactionToMap(const TransactionRecord& line);
// Throws std::invalid_argument when `miktar` is present but no number (a
// text or a list): such a line has no quantity to count.
TransactionRecord transactionFromMap(const QVariantMap& map);
// A line's `miktar` truncated toward zero, 1 when absent; none when it is
// present but no number.
std::optional<qint64> lineQuantity(const QVariant& miktar);
// The quantity a recount of the stock gives a line: a number truncated
// toward zero; a text, blanks around it dropped, read as a whole number,
// else as a decimal one (truncated); 1 for anything else, and for a value
// that is not finite or does not fit 64 bits.
qint64 recountQuantity(const QVariant& miktar);
// A cloud timestamp, else an ISO-8601 text; anything else (or a text that
// does not parse) gives the present local time.
QDateTime parseTransactionDate(const QVariant& value);

bool isShipmentType(const QString& type); // type_shipment, Sevkiyat, Shipment
bool isReturnType(const QString& type);   // type_return, İade
inline bool isOutgoingType(const QString& type) { return isShipmentType(type) || isReturnType(type); }
// The stock change that undoes one line: outgoing lines give their quantity
// back, every other type (purchases, counts, unknown) takes it away.
inline qint64 rollbackOf(const QString& type, qint64 quantity) { return isOutgoingType(type) ? quantity : -quantity; }
// A product that a scan created on the spot ("Tanımsız") goes once its
// stock comes back to 0.
bool isSpentPlaceholder(const QString& category, qint64 stockAfter);
// A stored `islem` value as text (non-text values in their text form).
QString typeText(const QVariant& islem);

// URL-safe Base64 (with padding) of UTF-8(companyId + U+0000 + code).
QString autoProductId(const QString& companyId, const QString& code);
