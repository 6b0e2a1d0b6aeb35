#pragma once
// The URL-opening plug-in: hands web and mail addresses to the desktop (the
// browser, the mail program). Only absolute http, https and mailto
// addresses are opened. The channel is described in url_opening_protocol.h.

class PluginRegistrar;
class QUrl;

namespace url_opening {
// Absolute http/https (with a host) or mailto (with an address).
bool isOpenable(const QUrl& url);
} // namespace url_opening

// Declared in placeholder_plugins.h as well, where the host finds it.
void registerUrlOpeningPlugin(PluginRegistrar* registrar);
