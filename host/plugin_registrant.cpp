/*
 * Holds the plug-in table and walks it front to back: each entry's name gets a registrar from the
 * engine, which is handed to that entry's function.
 */
#include "plugin_registrant.h"

#include "engine/engine.h"
#include "plugins/cloud_auth_plugin.h"
#include "plugins/cloud_core_plugin.h"
#include "plugins/cloud_database_plugin.h"
#include "plugins/cloud_storage_plugin.h"
#include "plugins/connectivity_plugin.h"
#include "plugins/placeholder_plugins.h"
#include "plugins/url_opening_plugin.h"

const std::array<PluginRegistration, 11>& pluginRegistrations()
{
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid. The size is part of the type: adding an entry means raising it in the header
    // too, and a size left too large would leave null functions for the loop to call.
    static const std::array<PluginRegistration, 11> registrations{{
        {"audio_player", &registerAudioPlugin},
        {"cloud_database", &registerCloudDatabasePlugin},
        {"connectivity", &registerConnectivityPlugin},
        {"cloud_auth", &registerCloudAuthPlugin},
        {"cloud_core", &registerCloudCorePlugin},
        {"cloud_storage", &registerCloudStoragePlugin},
        {"encrypted_storage", &registerEncryptedStoragePlugin},
        {"permissions", &registerPermissionsPlugin},
        {"printing", &registerPrintingPlugin},
        {"sharing", &registerSharingPlugin},
        {"url_launcher", &registerUrlOpeningPlugin},
    }};
    return registrations;
}

void registerAllPlugins(Engine* engine)
{
    if (!engine) return;
    for (const PluginRegistration& plugin : pluginRegistrations())
        plugin.registerPlugin(engine->registrarForPlugin(QString::fromLatin1(plugin.pluginName)));
}
