#include "turkish_text.h"

#include <algorithm>
#include <array>

namespace {

constexpr quint32 kUnranked = 1000;

// Rank of each character of the order table; code units not in it rank as
// themselves + 1000, so they never meet a table rank (0-39).
constexpr std::array<char16_t, 40> kOrder{u' ', u'0',      u'1', u'2', u'3', u'4', u'5', u'6', u'7', u'8',
                                          u'9', u'a',      u'b', u'c', u'ç', u'd', u'e', u'f', u'g', u'ğ',
                                          u'h', u'\u0131', u'i', u'j', u'k', u'l', u'm', u'n', u'o', u'ö',
                                          u'p', u'r',      u's', u'ş', u't', u'u', u'ü', u'v', u'y', u'z'};

struct RankTable {
    std::array<qint8, 0x160> rank{}; // every table character lies below U+0160
    constexpr RankTable()
    {
        for (auto& r : rank) r = -1;
        for (std::size_t i = 0; i < kOrder.size(); ++i) rank[kOrder[i]] = qint8(i);
    }
};
constexpr RankTable kRanks;

inline quint32 rankOf(char16_t unit)
{
    if (unit < kRanks.rank.size() && kRanks.rank[unit] >= 0) return quint32(kRanks.rank[unit]);
    return quint32(unit) + kUnranked;
}

} // namespace

namespace {

// Hands each UTF-16 unit of the folded text to put: I -> ı, İ -> i, any
// other code point to its default lower-case form; an unpaired surrogate
// reads as U+FFFD, as QString::toUcs4 gives it.
template <typename Put> void fold(const QString& text, Put put)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t unit = text.at(i).unicode();
        char32_t c = unit;
        if (QChar::isHighSurrogate(unit) && i + 1 < n && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            c = QChar::surrogateToUcs4(unit, text.at(i + 1).unicode());
            ++i;
        } else if (QChar::isSurrogate(unit)) {
            c = QChar::ReplacementCharacter;
        }
        if (c == U'I') {
            put(char16_t(0x0131));
        } else if (c == U'\u0130') {
            put(u'i');
        } else {
            const char32_t lower = QChar::toLower(c);
            if (QChar::requiresSurrogates(lower)) {
                put(QChar::highSurrogate(lower));
                put(QChar::lowSurrogate(lower));
            } else {
                put(char16_t(lower));
            }
        }
    }
}

} // namespace

QString turkishLowerCase(const QString& text)
{
    QString out;
    out.reserve(text.size());
    fold(text, [&out](char16_t unit) { out.append(QChar(unit)); });
    return out;
}

int compareTurkish(const QString& a, const QString& b)
{
    const QString fa = turkishLowerCase(a);
    const QString fb = turkishLowerCase(b);
    const qsizetype n = std::min(fa.size(), fb.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t ca = fa.at(i).unicode();
        const char16_t cb = fb.at(i).unicode();
        if (ca == cb) continue;
        const quint32 ra = rankOf(ca);
        const quint32 rb = rankOf(cb);
        if (ra != rb) return ra < rb ? -1 : 1;
    }
    if (fa.size() == fb.size()) return 0;
    return fa.size() < fb.size() ? -1 : 1;
}

TurkishSortKey turkishSortKey(const QString& text)
{
    TurkishSortKey key;
    key.reserve(text.size());
    fold(text, [&key](char16_t unit) { key.append(rankOf(unit)); });
    return key;
}

int compareSortKeys(const TurkishSortKey& a, const TurkishSortKey& b)
{
    const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (ia != a.end() && ib != b.end()) return *ia < *ib ? -1 : 1;
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

QString plainLowerCase(const QString& text)
{
    if (!text.contains(QChar(0x0130))) return text.toLower();
    QString copy = text;
    copy.replace(QChar(0x0130), QLatin1Char('i'));
    return copy.toLower();
}

QString fixTurkishLetters(const QString& text)
{
    // Most texts hold none of the six: they are handed back without a copy.
    const auto needsFix = [](QChar c) {
        const char16_t u = c.unicode();
        return u == 0x00D0 || u == 0x00DD || u == 0x00DE || u == 0x00F0 || u == 0x00FD || u == 0x00FE;
    };
    if (std::none_of(text.cbegin(), text.cend(), needsFix)) return text;
    QString out = text;
    for (QChar& c : out) {
        switch (c.unicode()) {
        case 0x00D0:
            c = QChar(0x011E);
            break; // Ð -> Ğ
        case 0x00DD:
            c = QChar(0x0130);
            break; // Ý -> İ
        case 0x00DE:
            c = QChar(0x015E);
            break; // Þ -> Ş
        case 0x00F0:
            c = QChar(0x011F);
            break; // ð -> ğ
        case 0x00FD:
            c = QChar(0x0131);
            break; // ý -> ı
        case 0x00FE:
            c = QChar(0x015F);
            break; // þ -> ş
        default:
            break;
        }
    }
    return out;
}

QString repairTurkishLetters(const QByteArray& bytes) { return fixTurkishLetters(QString::fromLatin1(bytes)); }
