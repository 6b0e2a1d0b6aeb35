#pragma once
// The cloud database plug-in (cloud_database_protocol.h).

class PluginRegistrar;

void registerCloudDatabasePlugin(PluginRegistrar* registrar);
