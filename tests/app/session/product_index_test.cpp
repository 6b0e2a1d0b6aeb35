#include <QRandomGenerator>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

#include "session/product_index.h"

namespace {

ProductRecord product(const QString& id, const QString& kod, const QString& ad = QString())
{
    ProductRecord p;
    p.id = id;
    p.kod = kod;
    p.ad = ad.isEmpty() ? QStringLiteral("name of ") + id : ad;
    p.uid = QStringLiteral("company");
    return p;
}

QString idOf(const ProductRef& p) { return p ? p->id : QStringLiteral("-"); }

// The look-up rules on one catalogue, including two products sharing ABCD:
// the exact look-up gives the later one, the prefix rule the earlier one.
TEST(ProductIndexLookup, ExactCodeThenLongestPrefixOfFourOrMore)
{
    ProductIndex index;
    index.reset({product("p1234", "1234"), product("p123456", "123456"), product("pABCD12", "ABCD12"),
                 product("pABCD34", "ABCD34"), product("abcdFirst", "ABCD"), product("abcdLast", "ABCD"),
                 product("pXY", "XY"), product("pLong", "9988776655443322")});

    const struct {
        const char* scan;
        const char* expected;
    } cases[] = {
        {"12345678", "p123456"}, // both qualify; the longer code wins
        {"1234", "p1234"},       // exact
        {"12345", "p1234"},      // 123456 is longer than the scan, so it cannot begin it
        {"123", "-"},            // too short for the prefix rule, no exact match
        {"ABCD1299", "pABCD12"}, // only ABCD12 begins it
        {"ABCD3", "abcdFirst"},  // ABCD begins it; of equal codes the first one met
        {"ABCD", "abcdLast"},    // the exact map holds the one inserted last
        {"XY", "pXY"},           // short codes are found exactly
        {"XYZ", "-"},            // ... but never by prefix
        {"", "-"},               // empty
        {"998877665544332211", "pLong"},
        {"9988", "-"},     // a prefix of a product code is not that product
        {"ZZZZ1234", "-"}, // the code must begin the scan
    };
    for (const auto& c : cases) EXPECT_EQ(idOf(index.findByBarcode(c.scan)), QString::fromLatin1(c.expected)) << c.scan;

    EXPECT_EQ(idOf(index.findById("pABCD34")), "pABCD34");
    EXPECT_EQ(idOf(index.findById("nope")), "-");
    EXPECT_EQ(index.size(), 8);
}

// Characters are UTF-16 units: a four-character prefix of a Turkish code.
TEST(ProductIndexLookup, PrefixCountsCharactersNotBytes)
{
    ProductIndex index;
    index.reset({product("p1", QString::fromUtf8("ÇĞİŞ01"))});
    EXPECT_EQ(idOf(index.findByBarcode(QString::fromUtf8("ÇĞİŞ01-LOT7"))), "p1");
    EXPECT_EQ(index.codeLengthsUnder(QString::fromUtf8("ÇĞİŞ")), QList<int>{6});
}

TEST(ProductIndexChanges, CodeChangeLeavesTheOldCodeAndPrefix)
{
    ProductIndex index;
    index.reset({product("p1", "ABCD1"), product("p2", "QQQQ")});
    ProductRecord moved = product("p1", "XYZ", "renamed");
    index.upsert(moved);

    EXPECT_EQ(idOf(index.findByBarcode("ABCD1")), "-");
    EXPECT_EQ(idOf(index.findByBarcode("ABCD1999")), "-");
    EXPECT_TRUE(index.codeLengthsUnder("ABCD").isEmpty()); // the key went with its last code
    EXPECT_EQ(idOf(index.findByBarcode("XYZ")), "p1");
    EXPECT_EQ(index.findByBarcode("XYZ")->ad, "renamed");
    EXPECT_EQ(idOf(index.findByBarcode("XYZ1")), "-"); // three characters: in no prefix list
    EXPECT_EQ(index.size(), 2);
}

TEST(ProductIndexChanges, RemovingOneOfTwoSharedCodes)
{
    ProductIndex index;
    index.reset({product("first", "ABCD"), product("last", "ABCD"), product("s1", "AB"), product("s2", "AB")});

    // The exact entry points at "last": removing "first" leaves it alone.
    index.remove("first");
    EXPECT_EQ(idOf(index.byCode("ABCD")), "last");
    index.upsert(product("first", "ABCD"));
    EXPECT_EQ(idOf(index.byCode("ABCD")), "first"); // inserted again: it is the last one now

    // Removing the one the exact entry points at empties the entry; the
    // other product of the code is still found.
    index.remove("first");
    EXPECT_EQ(idOf(index.byCode("ABCD")), "-");
    EXPECT_EQ(idOf(index.findByBarcode("ABCD")), "last");
    EXPECT_EQ(idOf(index.findByBarcode("ABCD77")), "last");

    // Also for codes too short for the prefix rule.
    index.remove("s2");
    EXPECT_EQ(idOf(index.findByBarcode("AB")), "s1");

    index.remove("last");
    index.remove("s1");
    index.remove("unknown id"); // nothing happens
    EXPECT_EQ(idOf(index.findByBarcode("ABCD")), "-");
    EXPECT_TRUE(index.codeLengthsUnder("ABCD").isEmpty());
    EXPECT_TRUE(index.isEmpty());
}

TEST(ProductIndexChanges, ListOrderAndReplacementInPlace)
{
    ProductIndex index;
    index.reset({product("a", "1111"), product("b", "2222"), product("c", "3333")});
    const ProductRef before = index.findById("b");
    index.upsert(product("b", "2222", "edited"));
    index.upsert(product("d", "4444"));
    index.remove("a");

    QStringList ids;
    for (const ProductRef& p : index.products()) ids << p->id;
    EXPECT_EQ(ids, (QStringList{"b", "c", "d"}));
    EXPECT_EQ(index.findById("b")->ad, "edited");
    EXPECT_EQ(before->ad, "name of b"); // a record handed out is never changed

    index.clear();
    EXPECT_TRUE(index.products().isEmpty());
    EXPECT_EQ(idOf(index.findByBarcode("2222")), "-");
}

// A literal model of the index: a product list, a code map and per-prefix
// lists, walked as lists. Random changes on both must answer alike.
class ListModel {
public:
    void upsert(const ProductRecord& p)
    {
        int at = find(p.id);
        if (at < 0) {
            list.append(p);
            joinCode(p);
        } else {
            const ProductRecord old = list[at];
            list[at] = p;
            if (old.kod != p.kod) {
                leaveCode(old);
                joinCode(p);
                if (byCode.contains(old.kod) && byCode[old.kod].id == p.id) byCode.remove(old.kod);
                if (old.kod.size() >= 4) dropFromPrefix(old);
            } else {
                replaceInJoin(p);
            }
        }
        byCode[p.kod] = p;
        if (p.kod.size() >= 4) {
            auto& l = prefixes[p.kod.left(4)];
            bool replaced = false;
            for (auto& q : l)
                if (q.id == p.id) {
                    q = p;
                    replaced = true;
                    break;
                }
            if (!replaced) l.append(p);
        }
    }
    void remove(const QString& id)
    {
        int at = find(id);
        if (at < 0) return;
        const ProductRecord old = list.takeAt(at);
        leaveCode(old);
        if (byCode.contains(old.kod) && byCode[old.kod].id == id) byCode.remove(old.kod);
        if (old.kod.size() >= 4) dropFromPrefix(old);
    }
    QString lookup(const QString& code) const
    {
        if (code.isEmpty()) return "-";
        if (byCode.contains(code)) return byCode[code].id;
        if (!joined.value(code).isEmpty()) return joined.value(code).first().id;
        if (code.size() < 4) return "-";
        QString best = "-";
        int bestLen = -1;
        for (const auto& q : prefixes.value(code.left(4)))
            if (code.startsWith(q.kod) && q.kod.size() > bestLen) {
                best = q.id;
                bestLen = int(q.kod.size());
            }
        return best;
    }
    QStringList ids() const
    {
        QStringList out;
        for (const auto& p : list) out << p.id;
        return out;
    }

private:
    int find(const QString& id) const
    {
        for (int i = 0; i < list.size(); ++i)
            if (list[i].id == id) return i;
        return -1;
    }
    void dropFromPrefix(const ProductRecord& old)
    {
        auto& l = prefixes[old.kod.left(4)];
        l.removeIf([&](const ProductRecord& q) { return q.id == old.id; });
        if (l.isEmpty()) prefixes.remove(old.kod.left(4));
    }
    void joinCode(const ProductRecord& p) { joined[p.kod].append(p); }
    void leaveCode(const ProductRecord& p)
    {
        joined[p.kod].removeIf([&](const ProductRecord& q) { return q.id == p.id; });
        if (joined[p.kod].isEmpty()) joined.remove(p.kod);
    }
    void replaceInJoin(const ProductRecord& p)
    {
        for (auto& q : joined[p.kod])
            if (q.id == p.id) q = p;
    }

    QList<ProductRecord> list;
    QHash<QString, ProductRecord> byCode;
    QHash<QString, QList<ProductRecord>> prefixes;
    QHash<QString, QList<ProductRecord>> joined;
};

// One random change, made alike on the index and the model: a removal (one
// in `removeOneIn`) or an upsert, of one of `idCount` ids, under one of `codes`.
void changeBoth(QRandomGenerator& rng, ProductIndex& index, ListModel& model, const QStringList& codes, int idCount,
                int removeOneIn, int step)
{
    const QString id = QStringLiteral("id%1").arg(rng.bounded(idCount));
    if (rng.bounded(removeOneIn) == 0) {
        index.remove(id);
        model.remove(id);
    } else {
        const ProductRecord p = product(id, codes[rng.bounded(codes.size())], QString::number(step));
        index.upsert(p);
        model.upsert(p);
    }
}

QStringList listedIds(const ProductIndex& index)
{
    QStringList ids;
    for (const ProductRef& p : index.products()) ids << p->id;
    return ids;
}

TEST(ProductIndexModel, RandomChangesAnswerLikeTheListModel)
{
    QRandomGenerator rng(20240517);
    // Few distinct codes, so that codes are shared, changed and prefixed often.
    const QStringList codes{"12", "123", "1234", "12345", "123456", "1235", "ABCD", "ABCD1", "ABCD12", "ABCE", "", "Z"};
    const QStringList scans = codes + QStringList{"1234567", "12359", "ABCD129", "ABCDX", "ABC", "ABCE0", "99999"};
    for (int round = 0; round < 20; ++round) {
        ProductIndex index;
        ListModel model;
        for (int step = 0; step < 400; ++step) {
            changeBoth(rng, index, model, codes, 15, 4, step);
            for (const QString& scan : scans)
                ASSERT_EQ(idOf(index.findByBarcode(scan)), model.lookup(scan))
                    << "round " << round << " step " << step << " scan " << scan.toStdString();
        }
        EXPECT_EQ(listedIds(index), model.ids());
    }
}

// A large catalogue is indexed in one go (several tables side by side); it
// must answer as the same products upserted one by one, also when an id
// comes twice, and go on answering so through later changes.
TEST(ProductIndexModel, LargeResetAnswersLikeUpsertsOneByOne)
{
    const QStringList codes{"12", "1234", "12345", "123456", "1235", "ABCD", "ABCD1", "ABCD12", "", "Z"};
    const QStringList scans = codes + QStringList{"1234567", "12359", "ABCD129", "ABCDX", "ABC", "99999"};
    for (const bool repeatedId : {false, true}) {
        QRandomGenerator rng(repeatedId ? 7 : 11);
        QList<ProductRecord> catalogue;
        for (int i = 0; i < 6000; ++i)
            catalogue.append(product(QStringLiteral("id%1").arg(i), codes[rng.bounded(codes.size())]));
        if (repeatedId) catalogue[5000] = product("id17", "ABCD1", "again"); // id17 moves to another code
        ProductIndex index;
        index.reset(catalogue);
        ProductIndex oneByOne;
        for (const ProductRecord& p : catalogue) oneByOne.upsert(p);
        for (const QString& code : codes) {
            EXPECT_EQ(idOf(index.byCode(code)), idOf(oneByOne.byCode(code))) << code.toStdString();
            EXPECT_EQ(index.codeLengthsUnder(code.left(4)), oneByOne.codeLengthsUnder(code.left(4)))
                << code.toStdString();
        }
        ListModel model;
        for (const ProductRecord& p : catalogue) model.upsert(p);
        for (int step = 0; step <= 300; ++step) {
            for (const QString& scan : scans)
                ASSERT_EQ(idOf(index.findByBarcode(scan)), model.lookup(scan))
                    << "repeated " << repeatedId << " step " << step << " scan " << scan.toStdString();
            changeBoth(rng, index, model, codes, 40, 3, step);
        }
        EXPECT_EQ(listedIds(index), model.ids());
    }
}

TEST(ProductDocument, FieldsOfEitherNumberKindAndBadDocuments)
{
    const double big = 1e30;
    const struct {
        const char* name;
        QVariantMap data;
        bool ok;
        qint64 stok;
        std::optional<qint64> minStok;
    } cases[] = {
        {"whole numbers", {{"kod", "A1"}, {"stok", qint64(7)}, {"minStok", qint64(2)}}, true, 7, 2},
        {"real numbers are truncated", {{"kod", "A1"}, {"stok", 12.9}, {"minStok", -3.7}}, true, 12, -3},
        {"absent numbers", {{"kod", "A1"}}, true, 0, std::nullopt},
        {"null fields", {{"kod", QVariant()}, {"stok", QVariant()}, {"minStok", QVariant()}}, true, 0, std::nullopt},
        {"minimum zero is a minimum", {{"stok", 0}, {"minStok", 0}}, true, 0, 0},
        {"stock as text", {{"kod", "A1"}, {"stok", "12"}}, false, 0, std::nullopt},
        {"code as number", {{"kod", qint64(8690001)}}, false, 0, std::nullopt},
        {"name as map", {{"ad", QVariantMap{{"x", 1}}}}, false, 0, std::nullopt},
        {"stock as bool", {{"stok", true}}, false, 0, std::nullopt},
        {"stock out of range", {{"stok", big}}, false, 0, std::nullopt},
        {"stock not a number", {{"stok", std::nan("")}}, false, 0, std::nullopt},
        {"minimum as list", {{"minStok", QVariantList{1}}}, false, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        QString why;
        const auto p = productFromDocument(c.data, QStringLiteral("doc1"), &why);
        ASSERT_EQ(p.has_value(), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_FALSE(why.isEmpty()) << c.name;
            continue;
        }
        EXPECT_EQ(p->id, "doc1") << c.name;
        EXPECT_EQ(p->stok, c.stok) << c.name;
        EXPECT_EQ(p->minStok, c.minStok) << c.name;
    }
    const auto full = productFromDocument(
        {{"kod", "K"}, {"ad", "Ad"}, {"kat", "Kat"}, {"uid", "U"}, {"lastLowStockAlertAt", "2024-01-01T00:00:00.000"}},
        "d");
    ASSERT_TRUE(full);
    EXPECT_EQ(QStringList({full->kod, full->ad, full->kat, full->uid}), QStringList({"K", "Ad", "Kat", "U"}));
}

} // namespace
