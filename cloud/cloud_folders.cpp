/*
 * Looks up both folders in the environment on each call; a variable set to an empty string counts
 * as unset, so the fallback applies.
 */
#include "cloud_folders.h"

#include <QtGlobal>

namespace cloud {

QString defaultDeviceFolder(const QString& perUserDataFolder)
{
    const QString fromEnv = qEnvironmentVariable("KORVANE_DEVICE_DIR");
    return fromEnv.isEmpty() ? perUserDataFolder : fromEnv;
}

QString defaultCloudFolder(const QString& deviceFolder)
{
    const QString fromEnv = qEnvironmentVariable("KORVANE_CLOUD_DIR");
    return fromEnv.isEmpty() ? deviceFolder + QStringLiteral("/cloud") : fromEnv;
}

} // namespace cloud
