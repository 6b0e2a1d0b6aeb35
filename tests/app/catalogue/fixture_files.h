/*
 * Locates the catalogue's fixtures and reads them whole; a file that cannot be opened gives empty
 * bytes.
 */
#pragma once
// The catalogue's fixture files (tests/fixtures/catalogue).

#include <QFile>
#include <QString>

namespace catalogue_testing {

inline QString fixturePath(const QString& name)
{
    QString root = qEnvironmentVariable("KORVANE_SOURCE_DIR");
    // Dropping the last four parts (tests/app/catalogue/fixture_files.h) leaves the source root.
    if (root.isEmpty()) root = QString::fromUtf8(__FILE__).section(QLatin1Char('/'), 0, -5);
    return root + "/tests/fixtures/catalogue/" + name;
}

inline QByteArray fixtureBytes(const QString& name)
{
    QFile f(fixturePath(name));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

} // namespace catalogue_testing
