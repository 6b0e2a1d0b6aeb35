// Stand-ins until the cloud plug-ins land; weak, so the real ones win.
class PluginRegistrar;

__attribute__((weak)) void registerCloudDatabasePlugin(PluginRegistrar*) {}
__attribute__((weak)) void registerCloudAuthPlugin(PluginRegistrar*) {}
__attribute__((weak)) void registerCloudCorePlugin(PluginRegistrar*) {}
__attribute__((weak)) void registerCloudStoragePlugin(PluginRegistrar*) {}
