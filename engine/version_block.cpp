/*
 * Builds the path as text, with a fallback for each part; no folder is created here.
 */
#include "version_block.h"

#include <QDir>

QString perUserDataFolder(const VersionBlock& block)
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is treated like an unset one.
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.local/share");
    const QString company = block.companyName.isEmpty() ? QStringLiteral("Korvane") : block.companyName;
    const QString product = block.productName.isEmpty() ? QStringLiteral("korvane_desk") : block.productName;
    return base + QLatin1Char('/') + company + QLatin1Char('/') + product;
}
