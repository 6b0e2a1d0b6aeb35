/*
 * Maps a declared asset name to a file under the folder and reads it whole; load relies on
 * filePath for every check of the name.
 */
#include "asset_bundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

AssetBundle::AssetBundle(QString folder) : folder_(std::move(folder)) {}

QString AssetBundle::filePath(const QString& name) const
{
    QString relative = name;
    if (relative.startsWith(QLatin1String("assets/"))) relative = relative.mid(7);
    if (relative.isEmpty() || QDir::isAbsolutePath(relative) || relative.startsWith(QLatin1Char('/'))) return {};
    const QStringList parts = relative.split(QLatin1Char('/'));
    // An empty part comes from a doubled or trailing slash, so "l10n//app_tr.arb" is refused too.
    for (const QString& part : parts)
        if (part.isEmpty() || part == QLatin1String("..") || part == QLatin1String(".")) return {};
    const QString path = folder_ + QLatin1Char('/') + relative;
    return QFileInfo(path).isFile() ? path : QString();
}

// An empty file gives an empty array, not nullopt.
std::optional<QByteArray> AssetBundle::load(const QString& name) const
{
    const QString path = filePath(name);
    if (path.isEmpty()) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
}
