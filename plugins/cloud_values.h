#pragma once
// Document values between the channels and the cloud: the channels carry the
// engine's timestamp, write sentinels and document references, the cloud
// stores its own; they cross here, at any depth of maps and lists. Plain
// values pass as they are.

#include <QVariant>
#include <QVariantMap>

namespace cloud_plugin {

QVariant toCloud(const QVariant& v);
QVariantMap toCloud(const QVariantMap& fields);

QVariant toChannel(const QVariant& v);
QVariantMap toChannel(const QVariantMap& fields);

} // namespace cloud_plugin
