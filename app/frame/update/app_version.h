#pragma once
// Version texts and their order, as the version record and the installed
// program write them ("2.0.0+9"): nothing but arithmetic.

#include <QString>

// Keeps what stands before the first "+", then before the first "-", then
// only digits and points: "2.0.0+9" gives "2.0.0".
QString cleanVersionText(const QString& text);
// Whether current is older than other, by the first three parts.
bool isVersionOlder(const QString& current, const QString& other);
// major * 10000 + minor * 100 + patch of the cleaned text; 0 when unreadable.
qint64 versionNumber(const QString& text);
