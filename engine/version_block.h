#pragma once
// The host program's version information, handed to the application.

#include <QString>
#include <array>

#include "engine_export.h"

struct KORVANE_ENGINE_EXPORT VersionBlock {
    QString productVersion;                  // "2.0.0+9"
    QString fileVersion;                     // "2.0.0+9"
    std::array<quint16, 4> numericVersion{}; // 2.0.0.9
    QString productName;                     // korvane_desk
    QString internalName;
    QString originalFileName;
    QString companyName;
};

// The per-user data folder named after the block: $XDG_DATA_HOME (else
// ~/.local/share) + "/" + company name + "/" + product name.
KORVANE_ENGINE_EXPORT QString perUserDataFolder(const VersionBlock& block);
