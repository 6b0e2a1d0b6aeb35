#pragma once

#include <QString>

#include "engine_export.h"

class BinaryMessenger;
class AssetBundle;
class QWidget;

// What a plug-in is given at registration: the host's end of the messenger.
class KORVANE_ENGINE_EXPORT PluginRegistrar {
public:
    PluginRegistrar(QString pluginName, BinaryMessenger* messenger, const AssetBundle* assets, QWidget* view);
    const QString& pluginName() const { return name_; }
    BinaryMessenger* messenger() const { return messenger_; }
    const AssetBundle* assets() const { return assets_; }
    QWidget* view() const { return view_; }

private:
    QString name_;
    BinaryMessenger* messenger_;
    const AssetBundle* assets_;
    QWidget* view_;
};
