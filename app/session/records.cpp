/*
 * Converts products and transaction lines between cloud maps and records, and keeps the rules on
 * quantities, process types and product ids that go with them. Reading goes through a FieldReader
 * and fills absent texts with defaults; optional fields stay unset and are then left out when the
 * record is written. A line's quantity has two readings, a strict one for loading lines and a
 * forgiving one for recounts.
 */
#include "records.h"

#include <stdexcept>

#include "core/cloud_database.h"
#include "core/local_time.h"
#include "field_reader.h"

ProductRecord productFromMap(const QVariantMap& map, const QString& id)
{
    FieldReader fields(map, FieldMode::Lenient);
    return productFrom(fields, id);
}

ProductRecord productFrom(FieldReader& fields, const QString& id)
{
    ProductRecord p;
    p.id = id;
    p.kod = fields.text(QStringLiteral("kod")).value_or(QString());
    p.ad = fields.text(QStringLiteral("ad")).value_or(QString());
    p.kat = fields.text(QStringLiteral("kat")).value_or(QString());
    p.uid = fields.text(QStringLiteral("uid")).value_or(QString());
    p.stok = fields.wholeNumber(QStringLiteral("stok")).value_or(0);
    p.minStok = fields.wholeNumber(QStringLiteral("minStok"));
    return p;
}

// The id is not among the written fields; productFrom gets it as a separate argument.
QVariantMap productToMap(const ProductRecord& p)
{
    QVariantMap m{{QStringLiteral("kod"), p.kod},
                  {QStringLiteral("ad"), p.ad},
                  {QStringLiteral("kat"), p.kat},
                  {QStringLiteral("uid"), p.uid},
                  {QStringLiteral("stok"), p.stok}};
    if (p.minStok) m.insert(QStringLiteral("minStok"), *p.minStok);
    return m;
}

QVariantMap transactionToMap(const TransactionRecord& t)
{
    // A record without a valid tarih is written with the present time, so the stored line still
    // carries a readable date.
    QVariantMap m{{QStringLiteral("barkod"), t.barkod},
                  {QStringLiteral("urun"), t.urun},
                  {QStringLiteral("islem"), t.islem},
                  {QStringLiteral("evrak"), t.evrak},
                  {QStringLiteral("depo"), t.depo},
                  {QStringLiteral("miktar"), t.miktar},
                  {QStringLiteral("tarih"), localIsoText(t.tarih.isValid() ? t.tarih : QDateTime::currentDateTime())},
                  {QStringLiteral("uid"), t.uid},
                  {QStringLiteral("kaydeden"), t.kaydeden}};
    if (t.iadeSebebi) m.insert(QStringLiteral("iadeSebebi"), *t.iadeSebebi);
    if (t.gorselYolu) m.insert(QStringLiteral("gorselYolu"), *t.gorselYolu);
    if (t.hamBarkod) m.insert(QStringLiteral("hamBarkod"), *t.hamBarkod);
    if (t.hedefDepo) m.insert(QStringLiteral("hedefDepo"), *t.hedefDepo);
    return m;
}

QDateTime parseTransactionDate(const QVariant& value)
{
    if (cloudvalue::isTimestamp(value)) {
        const QDateTime dt = value.value<CloudTimestamp>().toDateTime();
        if (dt.isValid()) return dt;
    }
    if (value.typeId() == QMetaType::QString) {
        // A text with a zone is converted to local time, one without is taken as local already:
        // 10:00:00Z becomes 13:00 on a device at UTC+3.
        QDateTime dt = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
        if (!dt.isValid()) dt = QDateTime::fromString(value.toString(), Qt::ISODate);
        if (dt.isValid()) return dt.toLocalTime();
    }
    // An unreadable value gets a new time on each read, so two reads of the same line can differ.
    return QDateTime::currentDateTime();
}

TransactionRecord transactionFromMap(const QVariantMap& map)
{
    FieldReader fields(map, FieldMode::Lenient);
    TransactionRecord t;
    t.barkod = fields.text(QStringLiteral("barkod")).value_or(QString());
    t.urun = fields.text(QStringLiteral("urun")).value_or(QString());
    // Read past the field reader, so that a value that is not text is kept in its text form.
    t.islem = typeText(map.value(QStringLiteral("islem")));
    t.evrak = fields.text(QStringLiteral("evrak")).value_or(QString());
    t.depo = fields.text(QStringLiteral("depo")).value_or(QString());
    t.uid = fields.text(QStringLiteral("uid")).value_or(QString());
    const std::optional<qint64> quantity = lineQuantity(map.value(QStringLiteral("miktar")));
    if (!quantity) throw std::invalid_argument("miktar is not a number");
    t.miktar = *quantity;
    t.tarih = parseTransactionDate(map.value(QStringLiteral("tarih")));
    t.kaydeden = fields.text(QStringLiteral("kaydeden")).value_or(QStringLiteral("Bilinmiyor"));
    t.iadeSebebi = fields.text(QStringLiteral("iadeSebebi"));
    t.gorselYolu = fields.text(QStringLiteral("gorselYolu"));
    t.hamBarkod = fields.text(QStringLiteral("hamBarkod"));
    t.hedefDepo = fields.text(QStringLiteral("hedefDepo"));
    return t;
}

std::optional<qint64> lineQuantity(const QVariant& miktar)
{
    if (!miktar.isValid() || miktar.isNull()) return 1;
    // The one-entry map lets the strict reader apply its own type rule to a single value: 3.9
    // gives 3, while the text "3" is an error and gives none.
    const QVariantMap probe{{QStringLiteral("miktar"), miktar}};
    FieldReader fields(probe, FieldMode::Strict);
    const std::optional<qint64> n = fields.wholeNumber(QStringLiteral("miktar"));
    if (fields.error()) return std::nullopt;
    return n.value_or(1);
}

qint64 recountQuantity(const QVariant& miktar)
{
    if (miktar.typeId() != QMetaType::QString) return wholeNumberOr(miktar, 1);
    const QString text = miktar.toString().trimmed();
    bool ok = false;
    // Whole numbers are tried first, since a double cannot hold every 64-bit value exactly. " 12 "
    // gives 12, "3.9" fails here and gives 3 through the decimal reading, "abc" gives 1.
    const qint64 whole = text.toLongLong(&ok);
    if (ok) return whole;
    const double decimal = text.toDouble(&ok);
    return ok ? wholeNumberOr(decimal, 1) : 1;
}

// Only exactly 0 counts; a placeholder whose stock falls to -1 stays.
bool isSpentPlaceholder(const QString& category, qint64 stockAfter)
{
    return category == QStringLiteral("Tanımsız") && stockAfter == 0;
}

// The comparison is exact, and rollbackOf takes its sign from it: a quantity of 5 gives +5 for
// "Shipment" but -5 for "shipment".
bool isShipmentType(const QString& type)
{
    return type == QLatin1String("type_shipment") || type == QLatin1String("Sevkiyat")
           || type == QLatin1String("Shipment");
}

bool isReturnType(const QString& type)
{
    return type == QLatin1String("type_return") || type == QStringLiteral("İade");
}

QString typeText(const QVariant& islem) { return textOr(islem); }

QString autoProductId(const QString& companyId, const QString& code)
{
    QByteArray raw = companyId.toUtf8();
    // The zero byte keeps the two parts apart: without it, company "ab" with code "c" and company
    // "a" with code "bc" would share one id. The same pair gives the same id each time, and the
    // URL-safe alphabet keeps slashes out of it.
    raw.append('\0');
    raw.append(code.toUtf8());
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding));
}
