/*
 * Stores a plug-in's name and three borrowed pointers, which it never deletes itself.
 */
#include "plugin_registrar.h"

PluginRegistrar::PluginRegistrar(QString pluginName, BinaryMessenger* messenger, const AssetBundle* assets,
                                 QWidget* view)
    : name_(std::move(pluginName)),
      messenger_(messenger),
      assets_(assets),
      view_(view)
{}
