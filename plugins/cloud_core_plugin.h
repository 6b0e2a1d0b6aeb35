#pragma once
// The cloud app core plug-in: app instances and the database settings call
// (cloud_core_protocol.h).

class PluginRegistrar;

void registerCloudCorePlugin(PluginRegistrar* registrar);
