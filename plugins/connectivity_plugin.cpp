/*
 * Turns Qt's reachability and transport medium into lists of connection kinds and serves them on
 * two channels, one for single questions and one for changes. The source recomputes its list on
 * each Qt signal; the plug-in compares it with the last one and passes differences to the current
 * sink. The handlers of both channels share the plug-in object, so source, sink and last list live
 * as long as a handler does.
 */
#include "connectivity_plugin.h"

#include <QNetworkInformation>

#include "engine/event_channel.h"
#include "engine/method_channel.h"
#include "engine/plugin_registrar.h"
#include "plugin_log.h"
#include "protocol/connectivity_protocol.h"

namespace {

using namespace connectivity_protocol;

// Borrows the QNetworkInformation singleton, which Qt owns; it is not deleted here.
class NetworkInformationSource : public ConnectivitySource {
public:
    explicit NetworkInformationSource(QNetworkInformation* info) : info_(info)
    {
        // Either property can alter the kinds, and one network change may raise both signals. Each
        // sends a freshly computed list, and the plug-in drops the repeat.
        connect(info_, &QNetworkInformation::reachabilityChanged, this, [this] { emit kindsChanged(kinds()); });
        connect(info_, &QNetworkInformation::transportMediumChanged, this, [this] { emit kindsChanged(kinds()); });
    }
    QStringList kinds() const override
    {
        // A backend may know reachability alone. The medium then counts as Unknown, which becomes
        // kOther unless the device is disconnected.
        const bool medium = info_->supports(QNetworkInformation::Feature::TransportMedium);
        return connectivityKinds(
            int(info_->reachability()),
            int(medium ? info_->transportMedium() : QNetworkInformation::TransportMedium::Unknown));
    }

private:
    QNetworkInformation* info_;
};

QVariantList toList(const QStringList& kinds)
{
    QVariantList out;
    for (const QString& kind : kinds) out << kind;
    return out;
}

// One per registration, kept alive by the channel handlers.
class ConnectivityPlugin : public QObject {
public:
    explicit ConnectivityPlugin(std::unique_ptr<ConnectivitySource> source) : source_(std::move(source))
    {
        if (!source_) {
            qCInfo(lcPlugins, "Connectivity: no network information backend loads here; the device is reported online");
            return;
        }
        // The state is read before connecting, so that the first signal is compared with a real
        // list and not with an empty one.
        last_ = source_->kinds();
        connect(source_.get(), &ConnectivitySource::kindsChanged, this, &ConnectivityPlugin::onKinds);
    }

    QStringList kinds() const { return source_ ? source_->kinds() : QStringList{kOther}; }

    void listen(std::unique_ptr<EventSink> sink)
    {
        sink_ = std::move(sink);
        // Read again because the network may have moved on since registration. Nothing is sent
        // here: the listener hears of changes after this point and asks for the present state with
        // the check call.
        if (source_) last_ = source_->kinds();
    }
    void cancel() { sink_.reset(); }

private:
    // Only real changes reach the listener.
    void onKinds(const QStringList& kinds)
    {
        if (kinds == last_) return;
        // Stored even without a sink, so the comparison stays current between two listeners.
        last_ = kinds;
        if (sink_) sink_->success(toList(kinds));
    }

    std::unique_ptr<ConnectivitySource> source_;
    std::unique_ptr<EventSink> sink_;
    QStringList last_;
};

} // namespace

QStringList connectivityKinds(int reachability, int transportMedium)
{
    using R = QNetworkInformation::Reachability;
    using M = QNetworkInformation::TransportMedium;
    // Reachability outranks the medium: Disconnected with WiFi gives kNone, while Unknown with
    // WiFi gives kWifi.
    if (R(reachability) == R::Disconnected) return {kNone};
    // Unknown reachability is not taken for offline: scans would be queued
    // on a device that may well be connected.
    switch (M(transportMedium)) {
    case M::Ethernet:
        return {kEthernet};
    case M::WiFi:
        return {kWifi};
    case M::Cellular:
        return {kMobile};
    case M::Bluetooth:
        return {kBluetooth};
    default:
        return {kOther};
    }
}

std::unique_ptr<ConnectivitySource> createPlatformConnectivitySource()
{
    using F = QNetworkInformation::Feature;
    // An instance already loaded in this process is reused. Otherwise the default backend is
    // tried, then one picked for reachability. The feature is checked again below, since an
    // instance found here may have been loaded for something else.
    if (!QNetworkInformation::instance() && !QNetworkInformation::loadDefaultBackend())
        QNetworkInformation::loadBackendByFeatures(F::Reachability);
    QNetworkInformation* info = QNetworkInformation::instance();
    if (!info || !info->supports(F::Reachability)) return nullptr;
    return std::make_unique<NetworkInformationSource>(info);
}

void registerConnectivityPluginWithSource(PluginRegistrar* registrar, std::unique_ptr<ConnectivitySource> source)
{
    if (!registrar || !registrar->messenger()) return;
    auto plugin = std::make_shared<ConnectivityPlugin>(std::move(source));

    MethodChannel(registrar->messenger(), QString::fromLatin1(plugin_channels::kConnectivity))
        .setMethodCallHandler([plugin](const MethodCall& call, std::shared_ptr<MethodResult> result) {
            if (call.method == kCheck)
                result->success(toList(plugin->kinds()));
            else
                result->notImplemented();
        });

    StreamHandler handler;
    handler.onListen = [plugin](const QVariant&, std::unique_ptr<EventSink> sink) -> std::optional<MethodError> {
        plugin->listen(std::move(sink));
        return std::nullopt;
    };
    handler.onCancel = [plugin](const QVariant&) -> std::optional<MethodError> {
        plugin->cancel();
        return std::nullopt;
    };
    EventChannel(registrar->messenger(), QString::fromLatin1(plugin_channels::kConnectivityStatus))
        .setStreamHandler(std::move(handler));
}

void registerConnectivityPlugin(PluginRegistrar* registrar)
{
    // Checked here as well as in the call below, so that no backend is loaded when there is no
    // channel to serve.
    if (!registrar || !registrar->messenger()) return;
    registerConnectivityPluginWithSource(registrar, createPlatformConnectivitySource());
}
