#pragma once
// A workbook's first sheet as xlsx2csv, an independent reader, sees it:
// one list of cell texts per row ("" cells kept, empty rows left out).

#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace testing_support {

inline bool hasXlsx2csv() { return !QStandardPaths::findExecutable(QStringLiteral("xlsx2csv")).isEmpty(); }

inline QList<QStringList> xlsxRows(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("xlsx2csv"),
            {QStringLiteral("-d"), QStringLiteral(";"), QStringLiteral("-q"), QStringLiteral("none"), path});
    p.waitForFinished(60000);
    QList<QStringList> rows;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput())
                                   .split(QRegularExpression(QStringLiteral("\r?\n")), Qt::SkipEmptyParts))
        rows << line.split(QLatin1Char(';'));
    return rows;
}

} // namespace testing_support
