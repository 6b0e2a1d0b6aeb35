#pragma once
// The plug-ins of korvane_desk and the order in which they are registered.

#include <array>

class Engine;
class PluginRegistrar;

using PluginRegistrationFunction = void (*)(PluginRegistrar* registrar);

struct PluginRegistration {
    const char* pluginName; // the name the engine's registrar is asked for
    PluginRegistrationFunction registerPlugin;
};

const std::array<PluginRegistration, 11>& pluginRegistrations();

// Registers each plug-in, in order, with the engine's registrar of its name.
void registerAllPlugins(Engine* engine);
