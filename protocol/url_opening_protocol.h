#pragma once
// The URL-opening channel, shared by the plug-in and the app's client.
//
// Channel plugin_channels::kUrlLauncher, methods (arguments {"url": text}):
//   "canLaunch" -> bool: the address is one the plug-in would open
//   "launch"    -> bool: the desktop accepted the address (false: refused
//                  or not openable)
// A call without a text "url" answers "invalid-argument"; an unknown method
// "unimplemented".

#include <QString>

#include "error_codes.h"
#include "plugin_channels.h"

namespace url_opening_protocol {

inline const QString kPlugin = QStringLiteral("url_launcher"); // the error's plug-in name in the app

inline const QString kCanLaunch = QStringLiteral("canLaunch");
inline const QString kLaunch = QStringLiteral("launch");
inline const QString kUrl = QStringLiteral("url");

using error_codes::kInvalidArgument;

} // namespace url_opening_protocol
