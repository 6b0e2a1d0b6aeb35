/*
 * Asks for a path with Qt's static file dialogs and turns their empty answer into no value.
 */
#include "file_chooser.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

namespace {

// Names the filter by its own patterns: "csv" and "xlsx" give "*.csv *.xlsx (*.csv *.xlsx)". Qt
// filters by the part in parentheses.
QString filterOf(const QStringList& extensions)
{
    QStringList patterns;
    for (const QString& e : extensions) patterns << QStringLiteral("*.") + e;
    return patterns.join(QLatin1Char(' ')) + QStringLiteral(" (") + patterns.join(QLatin1Char(' '))
           + QStringLiteral(")");
}

} // namespace

std::optional<QString> DialogFileChooser::openFile(const QStringList& extensions)
{
    const QString path = QFileDialog::getOpenFileName(parent_, QString(), QString(), filterOf(extensions));
    if (path.isEmpty()) return std::nullopt;
    return path;
}

std::optional<QString> DialogFileChooser::saveFile(const QString& title, const QString& suggestedName,
                                                   const QStringList& extensions)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Joining the name to the documents folder makes the dialog start there with the name filled
    // in.
    const QString path =
        QFileDialog::getSaveFileName(parent_, title, QDir(folder).filePath(suggestedName), filterOf(extensions));
    if (path.isEmpty()) return std::nullopt;
    return path;
}
