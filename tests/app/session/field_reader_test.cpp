/*
 * Checks how FieldReader turns stored values into text, whole numbers, flags and timestamps,
 * strictly and leniently. A table drives the first test: a row's value goes under one field name
 * and is read by fresh readers, then by the free functions with a fallback. The second test sends
 * several reads through one reader, since a strict reader keeps the first refusal it meets and the
 * order of reads decides which that is.
 */
#include <gtest/gtest.h>
#include <limits>

#include "session/field_reader.h"

namespace {

// One stored value read as each kind, in both forms.
struct Read {
    const char* name;
    QVariant value;
    std::optional<QString> strictText, lenientText;
    std::optional<qint64> number;
    // The refusals are those of the strict form. numberOutOfRange is compared only when
    // numberRefused is set.
    bool textRefused, numberRefused, numberOutOfRange;
};

TEST(FieldReader, EachKindInBothForms)
{
    // An invalid QVariant: it reads as nothing in both forms, and strict reading records no
    // refusal for it.
    const QVariant nothing;
    // At the edge of qint64, the real -2^63 is the lowest value and is read, while 2^63 is one
    // more than the largest and is refused as out of range. NaN counts as out of range as well; a
    // string or boolean is refused for its type alone.
    const Read reads[] = {
        {"absent", nothing, std::nullopt, std::nullopt, std::nullopt, false, false, false},
        {"text", QString("8690"), QString("8690"), QString("8690"), std::nullopt, false, true, false},
        {"integer", qint64(8690), std::nullopt, QString("8690"), 8690, true, false, false},
        {"small integer", 7, std::nullopt, QString("7"), 7, true, false, false},
        {"real truncates toward zero", -3.7, std::nullopt, QString("-3.7"), -3, true, false, false},
        {"real at the lowest 64-bit number", -9223372036854775808.0, std::nullopt, QString("-9223372036854776000"),
         std::numeric_limits<qint64>::min(), true, false, false},
        {"real at 2^63", 9223372036854775808.0, std::nullopt, QString("9223372036854776000"), std::nullopt, true, true,
         true},
        {"real beyond 64 bits", 1e30, std::nullopt, QString("1e+30"), std::nullopt, true, true, true},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), std::nullopt, QString("nan"), std::nullopt, true,
         true, true},
        {"unsigned beyond 64 bits", QVariant::fromValue(quint64(1) << 63), std::nullopt, QString("9223372036854775808"),
         std::nullopt, true, true, true},
        {"boolean", true, std::nullopt, QString("true"), std::nullopt, true, true, false},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(r.name);
        const QVariantMap doc{{"f", r.value}};

        FieldReader strict(doc, FieldMode::Strict);
        EXPECT_EQ(strict.text("f"), r.strictText);
        EXPECT_EQ(strict.error().has_value(), r.textRefused);
        // A new reader, because a refusal recorded by text() would stay: the integer row is
        // refused as text but not as a number.
        FieldReader strictNumber(doc, FieldMode::Strict);
        EXPECT_EQ(strictNumber.wholeNumber("f"), r.number);
        ASSERT_EQ(strictNumber.error().has_value(), r.numberRefused);
        if (r.numberRefused) {
            EXPECT_EQ(strictNumber.error()->field, "f");
            EXPECT_EQ(strictNumber.error()->expected, "a number");
            EXPECT_EQ(strictNumber.error()->outOfRange, r.numberOutOfRange);
        }

        FieldReader lenient(doc, FieldMode::Lenient);
        EXPECT_EQ(lenient.text("f"), r.lenientText);
        EXPECT_EQ(lenient.wholeNumber("f"), r.number);
        EXPECT_FALSE(lenient.error()) << "a lenient read refuses nothing";
        EXPECT_EQ(wholeNumberOr(r.value, -1), r.number.value_or(-1));
        EXPECT_EQ(textOr(r.value, "none"), r.lenientText.value_or("none"));
    }
}

TEST(FieldReader, FlagsAndTimestampsAreOnlyTheirType)
{
    const QVariantMap doc{{"yes", true},
                          {"text", "true"},
                          {"null", QVariant::fromValue(nullptr)},
                          {"when", QVariant::fromValue(CloudTimestamp{100, 0})},
                          {"iso", "2024-01-01T00:00:00"}};
    FieldReader lenient(doc, FieldMode::Lenient);
    EXPECT_EQ(lenient.flag("yes"), true);
    EXPECT_EQ(lenient.flag("text"), std::nullopt);
    EXPECT_EQ(lenient.flag("null"), std::nullopt);
    EXPECT_EQ(lenient.timestamp("when"), (CloudTimestamp{100, 0}));
    EXPECT_EQ(lenient.timestamp("iso"), std::nullopt);
    EXPECT_FALSE(lenient.error());

    // The first wrong field is the one reported.
    FieldReader strict(doc, FieldMode::Strict);
    EXPECT_EQ(strict.flag("null"), std::nullopt);
    EXPECT_FALSE(strict.error()) << "null counts as absent";
    // Order matters here: iso is refused first as a timestamp, then text as a flag, and the second
    // refusal must not replace the first.
    EXPECT_EQ(strict.timestamp("iso"), std::nullopt);
    EXPECT_EQ(strict.flag("text"), std::nullopt);
    ASSERT_TRUE(strict.error());
    EXPECT_EQ(strict.error()->field, "iso");
    EXPECT_EQ(strict.error()->expected, "a timestamp");
    EXPECT_EQ(strict.error()->value, QVariant("2024-01-01T00:00:00"));
}

} // namespace
