#pragma once
// The connectivity channels, shared by the plug-in and the app's client.
//
// Method channel plugin_channels::kConnectivity:
//   "check" (no arguments) -> list of connection kinds now
// Event channel plugin_channels::kConnectivityStatus:
//   listen (no arguments) -> one event, the list of kinds, each time it changes
//   (no event for the state at the time of listening: "check" gives that).
// Kinds: "wifi", "ethernet", "mobile", "bluetooth", "other", or the single
// "none" when there is no connection. Online means any kind but "none".

#include <QString>
#include <QStringList>

#include "plugin_channels.h"

namespace connectivity_protocol {

inline const QString kPlugin = QStringLiteral("connectivity");
inline const QString kCheck = QStringLiteral("check");

inline const QString kWifi = QStringLiteral("wifi");
inline const QString kEthernet = QStringLiteral("ethernet");
inline const QString kMobile = QStringLiteral("mobile");
inline const QString kBluetooth = QStringLiteral("bluetooth");
inline const QString kOther = QStringLiteral("other");
inline const QString kNone = QStringLiteral("none");

inline bool isOnline(const QStringList& kinds)
{
    for (const QString& kind : kinds)
        if (kind != kNone) return true;
    return false;
}

} // namespace connectivity_protocol
