#pragma once
// Plug-ins whose channels exist but answer every call and listen request
// with the error "unimplemented": the three that Korvane never uses
// (encrypted storage, permissions, sharing). URL opening is real:
// url_opening_plugin.cpp; connectivity too: connectivity_plugin.cpp; audio
// too: audio_plugin.cpp; printing too: printing_plugin.cpp.

class PluginRegistrar;

void registerAudioPlugin(PluginRegistrar* registrar);
void registerConnectivityPlugin(PluginRegistrar* registrar);
void registerEncryptedStoragePlugin(PluginRegistrar* registrar);
void registerPermissionsPlugin(PluginRegistrar* registrar);
void registerPrintingPlugin(PluginRegistrar* registrar);
void registerSharingPlugin(PluginRegistrar* registrar);
void registerUrlOpeningPlugin(PluginRegistrar* registrar);
