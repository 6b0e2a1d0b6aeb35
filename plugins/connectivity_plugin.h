#pragma once
// The connectivity plug-in: answers what connection the device has now and
// streams every change, from Qt's network information backends. Where no
// backend loads, the device is reported online ("other") and the log says
// so once, at registration.

#include <QObject>
#include <QStringList>
#include <memory>

class PluginRegistrar;

// Where the plug-in learns the connection kinds (see connectivity_protocol.h).
class ConnectivitySource : public QObject {
    Q_OBJECT
public:
    virtual QStringList kinds() const = 0;

signals:
    void kindsChanged(const QStringList& kinds);
};

// The platform's source on QNetworkInformation, or null when no backend
// loads here.
std::unique_ptr<ConnectivitySource> createPlatformConnectivitySource();

// Connection kinds for a reachability and a transport medium of
// QNetworkInformation (given as their enum values).
QStringList connectivityKinds(int reachability, int transportMedium);

void registerConnectivityPlugin(PluginRegistrar* registrar);
// The same plug-in on a given source; a null source behaves as where no
// backend loads.
void registerConnectivityPluginWithSource(PluginRegistrar* registrar, std::unique_ptr<ConnectivitySource> source);
