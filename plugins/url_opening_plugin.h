#pragma once
// The URL-opening plug-in: hands web and mail addresses to the desktop (the
// browser, the mail program). Only absolute http, https and mailto
// addresses are opened.
//
// Channel plugin_channels::kUrlLauncher, methods (arguments {"url": text}):
//   "canLaunch" -> bool: the address is one the plug-in would open
//   "launch"    -> bool: the desktop accepted the address (false: refused
//                  or not openable)
// A call without a text "url" answers "invalid-argument"; an unknown method
// "unimplemented".

#include <QString>

class PluginRegistrar;
class QUrl;

namespace url_opening {
inline const QString kCanLaunch = QStringLiteral("canLaunch");
inline const QString kLaunch = QStringLiteral("launch");
inline const QString kUrl = QStringLiteral("url");

// Absolute http/https (with a host) or mailto (with an address).
bool isOpenable(const QUrl& url);
} // namespace url_opening

// Declared in placeholder_plugins.h as well, where the host finds it.
void registerUrlOpeningPlugin(PluginRegistrar* registrar);
