/*
 * Reduces version texts to digits and points, then compares their first three parts or packs them
 * into one number. Both uses split the cleaned text, so "2.0.0+9" and "2.0.0" count as equal.
 */
#include "app_version.h"

#include <QList>
#include <QRegularExpression>
#include <limits>

namespace {

// Pads to three parts so that callers may index 0 to 2: "2.1" gives 2, 1, 0. A part that is empty
// or too large for qint64 counts as 0.
QList<qint64> versionParts(const QString& text)
{
    QList<qint64> parts;
    for (const QString& part : cleanVersionText(text).split(QLatin1Char('.'))) {
        bool ok = false;
        const qint64 n = part.toLongLong(&ok);
        parts.append(ok ? n : 0);
    }
    while (parts.size() < 3) parts.append(0);
    return parts;
}

} // namespace

QString cleanVersionText(const QString& text)
{
    QString t = text;
    if (const qsizetype plus = t.indexOf(QLatin1Char('+')); plus >= 0) t.truncate(plus);
    if (const qsizetype minus = t.indexOf(QLatin1Char('-')); minus >= 0) t.truncate(minus);
    static const QRegularExpression other(QStringLiteral("[^0-9.]"));
    t.remove(other);
    return t;
}

bool isVersionOlder(const QString& current, const QString& other)
{
    // An empty current counts as older than any non-empty text, even "0.0.0".
    if (current.isEmpty()) return !other.isEmpty();
    const QList<qint64> a = versionParts(current);
    const QList<qint64> b = versionParts(other);
    for (int i = 0; i < 3; ++i) {
        if (a[i] < b[i]) return true;
        if (a[i] > b[i]) return false;
    }
    return false;
}

// "2.1.3" gives 20000 + 100 + 3 = 20103.
qint64 versionNumber(const QString& text)
{
    const QString clean = cleanVersionText(text);
    if (clean.isEmpty()) return 0;
    const QList<qint64> parts = versionParts(clean);
    // Beyond this the sum would not fit: an unreadable version.
    constexpr qint64 kLargest = std::numeric_limits<qint64>::max() / 20000;
    for (int i = 0; i < 3; ++i)
        if (parts[i] < 0 || parts[i] > kLargest) return 0;
    return parts[0] * 10000 + parts[1] * 100 + parts[2];
}
