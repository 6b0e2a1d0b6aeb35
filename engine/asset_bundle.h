#pragma once
// Read-only access to the files of the engine's asset folder (data/assets).
// Asset names are given as the project declares them, e.g.
// "assets/l10n/app_tr.arb"; the leading "assets/" names the folder itself.

#include <QByteArray>
#include <QString>
#include <optional>

#include "engine_export.h"

class KORVANE_ENGINE_EXPORT AssetBundle {
public:
    explicit AssetBundle(QString folder);
    const QString& folder() const { return folder_; }
    // The file path of an asset, or empty when the name is unsafe ("..",
    // absolute) or the file does not exist.
    QString filePath(const QString& name) const;
    std::optional<QByteArray> load(const QString& name) const;

private:
    QString folder_;
};
