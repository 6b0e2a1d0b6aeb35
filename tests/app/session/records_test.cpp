/*
 * Checks how product and transaction records are built from variant maps and written back, and the
 * helpers those conversions lean on. Maps with missing or odd values show which defaults apply,
 * then the to-map direction shows which optional fields are left out. The later tests cover date
 * parsing and date text, the type spellings that count as shipment or return, and the ids derived
 * from a company and a barcode. The tests share no state, so they can run in any order.
 */
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "core/local_time.h"
#include "engine/cloud_types.h"
#include "session/records.h"

namespace {

TEST(Records, ProductDefaultsAndOptionalMinimum)
{
    // The id comes from the second argument, and productToMap leaves it out of the map. An absent
    // minStok stays unset rather than becoming 0.
    const ProductRecord bare = productFromMap({}, "p1");
    EXPECT_EQ(bare.id, "p1");
    EXPECT_EQ(bare.kod, "");
    EXPECT_EQ(bare.stok, 0);
    EXPECT_FALSE(bare.minStok.has_value());
    EXPECT_FALSE(productToMap(bare).contains("minStok"));
    EXPECT_FALSE(productToMap(bare).contains("id"));

    // A minStok of 0 is a set value, distinct from an absent one, so it must survive the trip back
    // to a map.
    const ProductRecord zeroMin = productFromMap({{"kod", "869"}, {"stok", 4.9}, {"minStok", 0LL}}, "p2");
    EXPECT_EQ(zeroMin.stok, 4) << "a stored real number is truncated";
    ASSERT_TRUE(zeroMin.minStok.has_value());
    EXPECT_EQ(productToMap(zeroMin).value("minStok"), QVariant(0LL));
    // Truncation goes toward zero: -2.5 gives -2, where rounding down would give -3.
    EXPECT_EQ(productFromMap({{"stok", -2.5}}, "p").stok, -2);
}

TEST(Records, TransactionDefaultsAndOptionalFields)
{
    // A missing or unreadable tarih falls back to the current time. Starting one second early
    // leaves room for a value cut to whole seconds.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const TransactionRecord bare = transactionFromMap({});
    EXPECT_EQ(bare.miktar, 1);
    EXPECT_EQ(bare.kaydeden, "Bilinmiyor");
    EXPECT_GE(bare.tarih, before);
    EXPECT_GE(transactionFromMap({{"tarih", "not a date"}}).tarih, before);
    EXPECT_EQ(transactionFromMap({{"islem", 5}}).islem, "5") << "non-text types read as text";

    TransactionRecord t;
    t.barkod = "869";
    t.tarih = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89));
    t.hedefDepo = QString(""); // an empty target counts as set
    const QVariantMap m = transactionToMap(t);
    // Milliseconds are padded to three digits, so 89 is written as 089.
    EXPECT_EQ(m.value("tarih"), "2026-03-04T05:06:07.089");
    EXPECT_EQ(m.value("hedefDepo"), "");
    EXPECT_FALSE(m.contains("iadeSebebi"));
    EXPECT_FALSE(m.contains("gorselYolu"));
    EXPECT_FALSE(m.contains("hamBarkod"));
    EXPECT_EQ(transactionFromMap(m).tarih, t.tarih);
}

TEST(Records, DatesFromTimestampsAndTexts)
{
    const QDateTime local(QDate(2025, 12, 31), QTime(23, 59, 58, 500));
    EXPECT_EQ(parseTransactionDate(QVariant::fromValue(CloudTimestamp::fromDateTime(local))), local);
    EXPECT_EQ(parseTransactionDate(localIsoText(local)), local);
    EXPECT_EQ(parseTransactionDate(QString("2025-12-31T23:59:58")), QDateTime(QDate(2025, 12, 31), QTime(23, 59, 58)));
}

TEST(Records, LocalIsoTextSortsAsTime)
{
    // The later date has the earlier hour, so the date must decide. Padding matters too: "09"
    // sorts before "10", but a bare "9" would sort after it.
    const QDateTime a(QDate(2026, 1, 9), QTime(9, 0));
    const QDateTime b(QDate(2026, 1, 10), QTime(8, 0));
    EXPECT_LT(localIsoText(a), localIsoText(b));
    EXPECT_TRUE(
        QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}$").match(localIsoNow()).hasMatch());
}

TEST(Records, TypeSpellings)
{
    // Spelling is matched with its case: "Shipment" counts but "shipment" does not, and "İade"
    // counts but "iade" does not.
    struct Case {
        QString type;
        bool shipment, ret;
    } cases[] = {{"type_shipment", true, false}, {"Sevkiyat", true, false},    {"Shipment", true, false},
                 {"shipment", false, false},     {"type_return", false, true}, {"İade", false, true},
                 {"iade", false, false},         {"Satın Alım", false, false}, {"Purchase", false, false},
                 {"type_count", false, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(isShipmentType(c.type), c.shipment) << c.type.toStdString();
        EXPECT_EQ(isReturnType(c.type), c.ret) << c.type.toStdString();
        // Outgoing is exactly the union of the two kinds, so purchases and counts stay out.
        EXPECT_EQ(isOutgoingType(c.type), c.shipment || c.ret);
    }
}

TEST(Records, AutoProductIdsAreStablePerCompanyAndUrlSafe)
{
    const QString a = autoProductId("companyA", "8690000000001");
    EXPECT_EQ(a, autoProductId("companyA", "8690000000001"));
    EXPECT_NE(a, autoProductId("companyB", "8690000000001"));
    // NUL keeps "ab"+"c" apart from "a"+"bc".
    EXPECT_NE(autoProductId("ab", "c"), autoProductId("a", "bc"));
    // The decoded id is the company, a NUL and the barcode in UTF-8. The literal is taken with its
    // terminator, 8 bytes, and left() keeps 2 + 1 + 4 = 7 of them.
    EXPECT_EQ(QByteArray::fromBase64(autoProductId("u1", "ç?>").toLatin1(), QByteArray::Base64UrlEncoding),
              QByteArray("u1\0ç?>", 7 + 1 - 1 + 1).left(QByteArray("u1").size() + 1 + QString("ç?>").toUtf8().size()));
    // "?>" in UTF-8 after the NUL forces the URL-safe characters and padding.
    EXPECT_EQ(autoProductId("a", ">>?"),
              QString::fromLatin1(QByteArray("a\0>>?", 5).toBase64(QByteArray::Base64UrlEncoding)));
    EXPECT_FALSE(autoProductId("a", ">>?").contains('/'));
    // The bytes 61 00 3E 3E 3F encode to "YQA-Pj8=", and the "-" is where the ordinary alphabet
    // has "+".
    EXPECT_FALSE(autoProductId("a", ">>?").contains('+'));
}

} // namespace
