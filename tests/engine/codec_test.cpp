/*
 * Checks that StandardCodec turns a QVariant into bytes and back without changing it, and that it
 * refuses what it cannot carry or read. Most tests push a value through the shared roundTrip
 * helper and compare the result with the input; the refusal tests call encode or decode directly
 * and look for an empty optional. Wire bytes are written out by hand only where encode would not
 * produce them, such as unknown tags or repeated keys. The parameterised table holds values that
 * compare equal to themselves, and the tests after it cover values that need another kind of
 * check.
 */
#include <QPoint>
#include <QSize>
#include <QVariantList>
#include <QVariantMap>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

#include "engine/cloud_types.h"
#include "engine/standard_codec.h"

namespace {

// One row of the value table. The name is printed on a mismatch and also becomes part of the
// test's identifier, so two rows must not share one.
struct RoundTrip {
    const char* name;
    QVariant value;
};

// Encodes and decodes in one step. A failure on either side is recorded with the codec's own error
// text, and a null QVariant is returned so that the caller can go on. For the "null" row that
// result would still compare equal, so it is the expectations in here that report the failure.
QVariant roundTrip(const QVariant& v)
{
    QString error;
    const auto bytes = StandardCodec::encode(v, &error);
    EXPECT_TRUE(bytes.has_value()) << error.toStdString();
    if (!bytes) return {};
    const auto back = StandardCodec::decode(*bytes, &error);
    EXPECT_TRUE(back.has_value()) << error.toStdString();
    return back.value_or(QVariant());
}

class CodecRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(CodecRoundTrip, GivesBackTheSameValue)
{
    const QVariant& v = GetParam().value;
    EXPECT_EQ(roundTrip(v), v) << GetParam().name;
}

QVariantMap nested()
{
    // Mixes value kinds inside one list under a non-ASCII key. The outer map then adds empty
    // containers at two depths, where a wrong count would shift every byte read after it.
    QVariantMap inner{{QStringLiteral("ğüşiöç"), QVariantList{1LL, 2.5, QString(), QVariant()}}};
    return QVariantMap{{QStringLiteral("a"), inner},
                       {QStringLiteral("empty"), QVariantMap()},
                       {QStringLiteral("list"), QVariantList{QVariantList{}, QVariantMap{}}}};
}

// Add a row here for a value that equals itself after the trip. QVariant compares custom types
// such as CloudTimestamp through their own operator==, so a new cloud type needs one or its row
// cannot pass. Byte arrays that contain a zero need the explicit length, as in the "bytes" row:
// its literal starts with \x00 and would otherwise be taken as empty.
INSTANTIATE_TEST_SUITE_P(
    Values, CodecRoundTrip,
    ::testing::Values(
        RoundTrip{"null", QVariant()}, RoundTrip{"true", true}, RoundTrip{"false", false},
        RoundTrip{"int64 max", QVariant(std::numeric_limits<qint64>::max())},
        RoundTrip{"int64 min", QVariant(std::numeric_limits<qint64>::min())}, RoundTrip{"zero", QVariant(0LL)},
        RoundTrip{"double", 3.25}, RoundTrip{"negative zero", -0.0},
        RoundTrip{"infinity", std::numeric_limits<double>::infinity()},
        RoundTrip{"minus infinity", -std::numeric_limits<double>::infinity()},
        RoundTrip{"denormal", std::numeric_limits<double>::denorm_min()}, RoundTrip{"empty text", QString("")},
        RoundTrip{"turkish text", QStringLiteral("İade Sebebi: Kırık ürün ğüşöç IĞÜŞÖÇ")},
        RoundTrip{"emoji and private use", QStringLiteral("✅ kod\uf8ff")},
        RoundTrip{"bytes", QByteArray("\x00\x01\xff", 3)}, RoundTrip{"empty bytes", QByteArray()},
        RoundTrip{"empty list", QVariantList()}, RoundTrip{"empty map", QVariantMap()}, RoundTrip{"nested", nested()},
        RoundTrip{"timestamp", QVariant::fromValue(CloudTimestamp{1734400000, 123456789})},
        RoundTrip{"timestamp before epoch", QVariant::fromValue(CloudTimestamp{-5, 0})},
        RoundTrip{"server timestamp", cloudvalue::serverTimestamp()},
        RoundTrip{"increment int", cloudvalue::increment(qint64(-1))},
        RoundTrip{"increment double", cloudvalue::increment(0.5)}, RoundTrip{"delete field", cloudvalue::deleteField()},
        RoundTrip{"reference", QVariant::fromValue(DocumentReferenceValue{QStringLiteral("urunler/abc")})},
        RoundTrip{"sentinels inside a map", QVariantMap{{QStringLiteral("stok"), cloudvalue::increment(qint64(1))},
                                                        {QStringLiteral("t"), cloudvalue::serverTimestamp()}}}),
    [](const auto& info) {
        // GoogleTest accepts only ASCII letters, digits and underscores in these names, so "int64
        // max" becomes "int64_max". Names must still differ after the replacement. The cast to
        // unsigned char is needed because isalnum is undefined for negative char values.
        std::string n = info.param.name;
        for (char& c : n)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

TEST(Codec, NaNSurvives)
{
    // NaN is not equal to itself, so it cannot be a row of the table; the type and std::isnan are
    // checked instead.
    const QVariant back = roundTrip(std::numeric_limits<double>::quiet_NaN());
    ASSERT_EQ(back.typeId(), QMetaType::Double);
    EXPECT_TRUE(std::isnan(back.toDouble()));
}

TEST(Codec, SmallIntegerTypesBecomeInt64)
{
    // The width and signedness of an integer are not kept: int -7, uint 7 and qulonglong 42 all
    // return as LongLong with the same number. Code that looks at typeId after decoding must
    // expect that.
    for (const QVariant& v : {QVariant(int(-7)), QVariant(uint(7)), QVariant(qulonglong(42))}) {
        const QVariant back = roundTrip(v);
        EXPECT_EQ(back.typeId(), QMetaType::LongLong);
        EXPECT_EQ(back.toLongLong(), v.toLongLong());
    }
}

TEST(Codec, RefusesWhatItCannotCarry)
{
    // The unsigned maximum, 2^64 - 1, is above the int64 maximum of 2^63 - 1, so it has no 64-bit
    // signed form, while 42 in the test before fits. The last entry hides its unsupported QSize
    // inside a map: a failure in a nested value must fail the whole encode.
    const QVariant refused[] = {QVariant(QDateTime::currentDateTime()), QVariant(QPoint(1, 2)),
                                QVariant(std::numeric_limits<quint64>::max()),
                                QVariantMap{{QStringLiteral("deep"), QVariant(QSize(1, 1))}}};
    for (const QVariant& v : refused) {
        // Declared inside the loop so that a message left by one value cannot satisfy the check
        // for the next.
        QString error;
        EXPECT_FALSE(StandardCodec::encode(v, &error).has_value()) << v.typeName();
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(Codec, MalformedInputIsRefusedNotCrashed)
{
    const QByteArray good = *StandardCodec::encode(nested());
    // Every truncation of a valid message is refused.
    for (qsizetype n = 0; n < good.size(); ++n) EXPECT_FALSE(StandardCodec::decode(good.left(n)).has_value()) << n;
    // Trailing garbage, unknown tags, absurd sizes, runaway nesting.
    EXPECT_FALSE(StandardCodec::decode(good + QByteArray(1, '\0')).has_value());
    EXPECT_FALSE(StandardCodec::decode(QByteArray(1, char(0x7f))).has_value());
    EXPECT_FALSE(StandardCodec::decode(QByteArray::fromHex("07ffffffffffffffff7f")).has_value());
    // A decoder that recursed once per level without a limit could exhaust the stack here, which
    // would end the whole test program instead of failing one expectation.
    EXPECT_FALSE(StandardCodec::decode(QByteArray(100000, char(7)) + QByteArray(1, 1)).has_value());
    // After the tag come eight bytes of seconds and four of nanoseconds, little-endian: 00 ca 9a
    // 3b is 0x3b9aca00, or 1,000,000,000. That is one more than the largest valid fraction,
    // 999,999,999.
    EXPECT_FALSE(StandardCodec::decode(QByteArray::fromHex("80"
                                                           "0000000000000000"
                                                           "00ca9a3b"))
                     .has_value())
        << "nanos out of range";
}

// Names are decoded through a small table shared by every decode on the
// thread: names that share a place in it, long ones and non-ASCII ones must
// each still come back as themselves.
TEST(Codec, ManyMapsWithManyNamesComeBackWhole)
{
    // Gives 1506 distinct names: alan0 to alan1499 and six special ones. The two 60-character
    // names have equal length and differ only in their letter, so a match on length alone would
    // confuse them.
    QStringList names;
    for (int i = 0; i < 1500; ++i) names << QStringLiteral("alan%1").arg(i);
    names << QStringLiteral("ğüşiöç") << QStringLiteral("İade") << QString(60, QChar('x')) << QString(60, QChar('y'))
          << QStringLiteral("a") << QString();
    QVariantList maps;
    for (int m = 0; m < 300; ++m) {
        QVariantMap map;
        for (int k = 0; k < 12; ++k) {
            // Steps of 101 over twelve keys reach at most 1111, below 1506, so the keys of one map
            // never collide. Each map starts 37 names further on: for m = 1 and k = 0 the index is
            // 37, giving "alan37" the value "alan37=1". Since the value repeats its key and map
            // number, a name swapped for another shows up in the comparison.
            const QString& name = names[(m * 37 + k * 101) % names.size()];
            map.insert(name, name + QStringLiteral("=") + QString::number(m));
        }
        maps.append(map);
    }
    EXPECT_EQ(roundTrip(maps), QVariant(maps));
    EXPECT_EQ(roundTrip(maps), QVariant(maps)) << "decoded again with the table filled";
}

// A peer that writes a map's keys out of order or twice still gives one
// map: each key once, with its last value.
TEST(Codec, KeysOutOfOrderOrRepeatedMakeOneMap)
{
    // A key is a length byte and its text, with no tag of its own. Each value is the tag 03
    // followed by eight little-endian bytes, so 03 01 00 00 00 00 00 00 00 reads as 1.
    const QByteArray bytes = QByteArray::fromHex("08"   // map of
                                                 "03"   // three entries
                                                 "0162" // "b"
                                                 "0301000000"
                                                 "00000000" // 1
                                                 "0161"     // "a"
                                                 "0302000000"
                                                 "00000000" // 2
                                                 "0162"     // "b" again
                                                 "0303000000"
                                                 "00000000"); // 3
    const auto back = StandardCodec::decode(bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->toMap(), (QVariantMap{{QStringLiteral("a"), 2LL}, {QStringLiteral("b"), 3LL}}));
}

} // namespace
