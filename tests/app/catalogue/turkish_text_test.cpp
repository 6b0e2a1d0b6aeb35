#include <QRandomGenerator>
#include <algorithm>
#include <gtest/gtest.h>

#include "catalogue/turkish_text.h"

namespace {

// The expected value is compared exactly, so the functions must return -1, 0 or 1 and not just
// some number of the right sign.
struct Order {
    const char16_t* a;
    const char16_t* b;
    int expected;
};

TEST(TurkishCollation, OrdersByTheRankTable)
{
    const Order cases[] = {
        {u"Elma", u"elma", 0},
        {u"IŞIK", u"ışık", 0},
        {u"ılık", u"inek", -1},
        {u"Irmak", u"inek", -1},
        {u"İnek", u"inek", 0},
        {u"cam", u"çay", -1},
        {u"çay", u"dere", -1},
        {u"ot", u"öz", -1},
        {u"öz", u"pul", -1},
        {u"su", u"şeker", -1},
        {u"şeker", u"tuz", -1},
        {u"un", u"üzüm", -1},
        {u"üzüm", u"vişne", -1},
        {u"Kola 1", u"Kola A", -1},
        {u"Kola A", u"Kola-A", -1},
        {u"zeytin", u"xenon", -1},
        {u"ab", u"abc", -1},
        {u"", u"a", -1},
        {u"", u"", 0},
        // Where ICU's Turkish order would disagree.
        {u"KolaA", u"Kola-A", -1}, // a (11) before hyphen-minus (1045)
        {u"ac", u"âb", -1},        // â ranks 1226, after every table letter
        {u"z", u"q", -1},
        {u"z", u"w", -1},
        {u"a.", u"a-", 1}, // full stop 1046 after hyphen-minus 1045
        {u"a9", u"a ", 1},
        // Outside the BMP: two code units, each ranked + 1000.
        {u"z", u"\U0001F600", -1},
    };
    for (const Order& c : cases) {
        const QString a = QString::fromUtf16(c.a);
        const QString b = QString::fromUtf16(c.b);
        EXPECT_EQ(compareTurkish(a, b), c.expected) << a.toStdString() << " vs " << b.toStdString();
        // The swapped call must give the negated result, so a pair listed with 0 has to be equal
        // in both directions.
        EXPECT_EQ(compareTurkish(b, a), -c.expected) << b.toStdString() << " vs " << a.toStdString();
        EXPECT_EQ(compareSortKeys(turkishSortKey(a), turkishSortKey(b)), c.expected) << a.toStdString();
    }
}

TEST(TurkishCollation, FoldsTheDottedAndDotlessIApart)
{
    EXPECT_EQ(turkishLowerCase(QStringLiteral("IİÇĞÖŞÜ")), QStringLiteral("ıiçğöşü"));
    EXPECT_EQ(turkishLowerCase(QStringLiteral("ÂB-1")), QStringLiteral("âb-1"));
    // The searches' plain lower-casing keeps I -> i, and İ -> a plain i.
    EXPECT_EQ(plainLowerCase(QStringLiteral("İNEK")), QStringLiteral("inek"));
    EXPECT_EQ(plainLowerCase(QStringLiteral("IRMAK")), QStringLiteral("irmak"));
}

TEST(TurkishCollation, SortKeysGiveTheOrderOfTheComparisonOnRandomTexts)
{
    const QList<QString> alphabet{
        QStringLiteral("I"),          QStringLiteral("İ"), QStringLiteral("ı"), QStringLiteral("i"),
        QStringLiteral("q"),          QStringLiteral("w"), QStringLiteral("x"), QStringLiteral("â"),
        QStringLiteral("-"),          QStringLiteral("."), QStringLiteral(" "), QStringLiteral("0"),
        QStringLiteral("9"),          QStringLiteral("Ş"), QStringLiteral("z"), QStringLiteral("\U0001F600"),
        QStringLiteral("\U00010400"), // emoji; Deseret capital (folds outside the BMP)
    };
    // The fixed seed gives the same sequence on each run, so a failing pair can be reproduced.
    QRandomGenerator random(20240611);
    auto randomText = [&] {
        QString s;
        // bounded(6) gives 0 to 5, so empty texts occur too, and short texts make equal pairs and
        // shared prefixes likely.
        const int n = random.bounded(6);
        for (int i = 0; i < n; ++i) s += alphabet.at(random.bounded(int(alphabet.size())));
        return s;
    };
    for (int round = 0; round < 20000; ++round) {
        const QString a = randomText();
        const QString b = randomText();
        ASSERT_EQ(compareSortKeys(turkishSortKey(a), turkishSortKey(b)), compareTurkish(a, b))
            << a.toStdString() << " / " << b.toStdString();
    }
}

TEST(TurkishText, RepairsTheSixLettersOfTheTurkishCodePage)
{
    // ŞĞİışğ in Windows-1254: DE D0 DD FD FE F0.
    EXPECT_EQ(repairTurkishLetters(QByteArray("\xDE\xD0\xDD\xFD\xFE\xF0 \xE7\xF6\xFC")), QStringLiteral("ŞĞİışğ çöü"));
    // Here the text is already decoded: Þ is U+00DE and Ý is U+00DD, the Latin-1 readings of the
    // bytes DE and DD, which Windows-1254 uses for Ş and İ.
    EXPECT_EQ(fixTurkishLetters(QStringLiteral("ÞEKER Ýnek")), QStringLiteral("ŞEKER İnek"));
}

} // namespace
