#pragma once
// Where the embedded cloud and the device's own cloud state live, shared by
// the plug-ins and the operator tool so that both find the same cloud.

#include <QString>

#include "engine/version_block.h"

namespace cloud {

// $KORVANE_DEVICE_DIR, else the per-user data folder of the version block.
QString defaultDeviceFolder(const VersionBlock& block);
// $KORVANE_CLOUD_DIR, else the device folder + "/cloud".
QString defaultCloudFolder(const QString& deviceFolder);

} // namespace cloud
