#pragma once
// The cloud authentication plug-in (cloud_auth_protocol.h).

class PluginRegistrar;

void registerCloudAuthPlugin(PluginRegistrar* registrar);
