#include "cloud_folders.h"

#include <QtGlobal>

namespace cloud {

QString defaultDeviceFolder(const VersionBlock& block)
{
    const QString fromEnv = qEnvironmentVariable("KORVANE_DEVICE_DIR");
    return fromEnv.isEmpty() ? perUserDataFolder(block) : fromEnv;
}

QString defaultCloudFolder(const QString& deviceFolder)
{
    const QString fromEnv = qEnvironmentVariable("KORVANE_CLOUD_DIR");
    return fromEnv.isEmpty() ? deviceFolder + QStringLiteral("/cloud") : fromEnv;
}

} // namespace cloud
