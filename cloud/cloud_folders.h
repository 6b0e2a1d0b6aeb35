#pragma once
// Where the embedded cloud and the device's own cloud state live, shared by
// the plug-ins and the operator tool so that both find the same cloud.

#include <QString>

namespace cloud {

// $KORVANE_DEVICE_DIR, else the program's per-user data folder.
QString defaultDeviceFolder(const QString& perUserDataFolder);
// $KORVANE_CLOUD_DIR, else the device folder + "/cloud".
QString defaultCloudFolder(const QString& deviceFolder);

} // namespace cloud
