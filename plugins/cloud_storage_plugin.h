#pragma once
// The cloud file storage plug-in (cloud_storage_protocol.h).

class PluginRegistrar;

void registerCloudStoragePlugin(PluginRegistrar* registrar);
