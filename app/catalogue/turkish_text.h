#pragma once
// Turkish text for the catalogue: the alphabetical order of names and
// categories (a fixed rank table over folded texts, so that ı, ç, ğ, ö, ş
// and ü sit where a Turkish reader expects them, and q, w, x and every
// other character after z), the plain lower-casing of the searches, and the
// repair of Turkish Windows code-page text that was read as Latin-1.
//
// ICU's Turkish collation (and QCollator, which wraps it) orders differently
// (xenon before zeytin, punctuation ignored, case kept apart), so it is not
// used here.

#include <QString>
#include <QVector>

// Folds code point by code point: I -> ı, İ -> i, anything else to its
// default (locale-independent) lower-case form.
QString turkishLowerCase(const QString& text);

// -1, 0 or 1: the folded texts compared code unit by code unit by rank; when
// one is a prefix of the other, the shorter comes first.
int compareTurkish(const QString& a, const QString& b);

// The ranks of the folded text's code units. Comparing two keys
// lexicographically (a shorter prefix first) gives the order of
// compareTurkish; lists keep the key so that a sort folds nothing.
using TurkishSortKey = QVector<quint32>;
TurkishSortKey turkishSortKey(const QString& text);
int compareSortKeys(const TurkishSortKey& a, const TurkishSortKey& b);

// The searches' lower-casing: QString::toLower, except that İ becomes a
// plain "i" (toLower gives "i" + U+0307, which "inek" would not find).
QString plainLowerCase(const QString& text);

// Ð -> Ğ, Ý -> İ, Þ -> Ş, ð -> ğ, ý -> ı, þ -> ş: the six letters in which
// the Turkish Windows code page differs from Latin-1.
QString fixTurkishLetters(const QString& text);
// Every byte as its Latin-1 character, then fixTurkishLetters.
QString repairTurkishLetters(const QByteArray& bytes);
