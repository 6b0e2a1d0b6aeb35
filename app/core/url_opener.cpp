/*
 * Sends addresses to the URL-opening plug-in over a method channel: canOpen and open differ only
 * in the method they name, and both go through ask, which turns a missing messenger, a
 * CloudException or a non-boolean answer into false.
 */
#include "url_opener.h"

#include <QUrl>

#include "app_context.h"
#include "cloud_call.h"
#include "protocol/plugin_channels.h"
#include "protocol/url_opening_protocol.h"

namespace {

using namespace url_opening_protocol;

QVariantMap urlArgument(const QString& address) { return QVariantMap{{kUrl, address}}; }

// The strings are taken by value, since the coroutine may still be waiting when the caller's own
// are gone.
QCoro::Task<bool> ask(QString method, QString address)
{
    BinaryMessenger* messenger = AppContext::instance().messenger;
    if (!messenger) co_return false;
    MethodChannel channel(messenger, QString::fromLatin1(plugin_channels::kUrlLauncher));
    try {
        const QVariant answer = co_await callChannel(channel, method, urlArgument(address), kPlugin);
        co_return answer.typeId() == QMetaType::Bool&& answer.toBool();
    } catch (const CloudException&) {
        co_return false;
    }
}

} // namespace

namespace url_opener {

bool isWebAddress(const QString& address)
{
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    // An address without a scheme counts as relative, and a mailto one has no host.
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

QCoro::Task<bool> canOpen(QString address) { return ask(url_opening_protocol::kCanLaunch, address); }

QCoro::Task<bool> open(QString address) { return ask(url_opening_protocol::kLaunch, address); }

} // namespace url_opener
