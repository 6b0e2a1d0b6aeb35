// Stand-in until the cloud database plug-in lands; weak, so the real one wins.
class PluginRegistrar;

__attribute__((weak)) void registerCloudDatabasePlugin(PluginRegistrar*) {}
