/*
 * Converts stored maps to product and transaction records and back, and holds the rules for type
 * names and generated product ids. Reading is lenient: a missing or unusable value gets a default
 * or stays unset, and no error is reported. Writing leaves unset optional fields out of the map,
 * so that they come back unset. The functions share no state, but a missing date is replaced by
 * the current time.
 */
#include "records.h"

#include <cmath>
#include <limits>

#include "engine/cloud_types.h"
#include "framework/local_time.h"

namespace {

QString text(const QVariantMap& map, const char* key, const QString& fallback = QString())
{
    // The fallback replaces only a missing or null value; a stored empty string is returned as it
    // is.
    const QVariant v = map.value(QLatin1String(key));
    if (!v.isValid() || v.isNull()) return fallback;
    return v.toString();
}

} // namespace

std::optional<qint64> wholeNumber(const QVariant& v)
{
    // Only numeric types count: the text "42" gives nullopt, and the caller's default applies.
    switch (v.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
        return v.toLongLong();
    case QMetaType::ULongLong: {
        const qulonglong u = v.toULongLong();
        if (u > qulonglong(std::numeric_limits<qint64>::max())) return std::nullopt;
        return qint64(u);
    }
    case QMetaType::Double: {
        // Fractions are cut towards zero: 3.9 gives 3 and -3.9 gives -3.
        const double d = std::trunc(v.toDouble());
        // -2^63 fits, 2^63 does not; NaN fails both tests.
        if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return std::nullopt;
        return qint64(d);
    }
    default:
        return std::nullopt;
    }
}

ProductRecord productFromMap(const QVariantMap& map, const QString& id)
{
    ProductRecord p;
    p.id = id;
    p.kod = text(map, "kod");
    p.ad = text(map, "ad");
    p.kat = text(map, "kat");
    p.uid = text(map, "uid");
    // A missing stock counts as 0, but a missing minimum stays unset, so that "no minimum" differs
    // from a minimum of 0.
    p.stok = wholeNumber(map.value(QStringLiteral("stok"))).value_or(0);
    p.minStok = wholeNumber(map.value(QStringLiteral("minStok")));
    return p;
}

QVariantMap productToMap(const ProductRecord& p)
{
    // The id is not part of the map; productFromMap() takes it as a separate argument, so the
    // caller has to keep it alongside.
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
    // A timestamp is tried first, then ISO text with and without milliseconds. Text is turned into
    // local time: 10:00:00Z becomes 13:00 at UTC+3.
    if (cloudvalue::isTimestamp(value)) {
        const QDateTime dt = value.value<CloudTimestamp>().toDateTime();
        if (dt.isValid()) return dt;
    }
    if (value.typeId() == QMetaType::QString) {
        QDateTime dt = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
        if (!dt.isValid()) dt = QDateTime::fromString(value.toString(), Qt::ISODate);
        if (dt.isValid()) return dt.toLocalTime();
    }
    // The result is thus always a valid date, but a caller cannot tell an unreadable one from an
    // entry made just now.
    return QDateTime::currentDateTime();
}

TransactionRecord transactionFromMap(const QVariantMap& map)
{
    TransactionRecord t;
    t.barkod = text(map, "barkod");
    t.urun = text(map, "urun");
    t.islem = typeText(map.value(QStringLiteral("islem")));
    t.evrak = text(map, "evrak");
    t.depo = text(map, "depo");
    t.uid = text(map, "uid");
    // A line without a usable quantity counts as one piece, unlike the stock, which falls back to
    // 0.
    t.miktar = wholeNumber(map.value(QStringLiteral("miktar"))).value_or(1);
    t.tarih = parseTransactionDate(map.value(QStringLiteral("tarih")));
    t.kaydeden = text(map, "kaydeden", QStringLiteral("Bilinmiyor"));
    // Keeps a missing field apart from an empty one, which text() with its default fallback would
    // merge.
    const auto optionalText = [&](const char* key) -> std::optional<QString> {
        const QVariant v = map.value(QLatin1String(key));
        if (!v.isValid() || v.isNull()) return std::nullopt;
        return v.toString();
    };
    t.iadeSebebi = optionalText("iadeSebebi");
    t.gorselYolu = optionalText("gorselYolu");
    t.hamBarkod = optionalText("hamBarkod");
    t.hedefDepo = optionalText("hedefDepo");
    return t;
}

bool isShipmentType(const QString& type)
{
    // The type may be the key or a display name, so all of them are accepted; the comparison is
    // exact, including case.
    return type == QLatin1String("type_shipment") || type == QLatin1String("Sevkiyat")
           || type == QLatin1String("Shipment");
}

bool isReturnType(const QString& type)
{
    // The name needs a UTF-16 literal, because its first letter does not exist in Latin-1.
    return type == QLatin1String("type_return") || type == QStringLiteral("İade");
}

QString typeText(const QVariant& islem)
{
    if (!islem.isValid() || islem.isNull()) return QString();
    return islem.toString();
}

QString autoProductId(const QString& companyId, const QString& code)
{
    // The zero byte marks where the company id ends; without it "ab" + "c" and "a" + "bc" would
    // give the same id. The same pair always gives the same id, and the URL alphabet keeps slashes
    // out of it.
    QByteArray raw = companyId.toUtf8();
    raw.append('\0');
    raw.append(code.toUtf8());
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding));
}
