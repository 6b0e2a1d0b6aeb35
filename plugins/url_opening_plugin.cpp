/*
 * Answers whether a URL can be opened, or opens it. Both calls share one parse and one test of the
 * scheme, so what the first denies the second does not hand to the desktop. The answer is a bool;
 * errors are kept for a bad argument.
 */
#include "url_opening_plugin.h"

#include <QDesktopServices>
#include <QUrl>

#include "engine/method_channel.h"
#include "engine/plugin_registrar.h"
#include "protocol/plugin_channels.h"
#include "protocol/url_opening_protocol.h"

namespace url_opening {

bool isOpenable(const QUrl& url)
{
    // Text without a scheme counts as relative and is refused.
    if (!url.isValid() || url.isRelative()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) return !url.host().isEmpty();
    if (scheme == QLatin1String("mailto")) return !url.path().isEmpty();
    return false;
}

} // namespace url_opening

void registerUrlOpeningPlugin(PluginRegistrar* registrar)
{
    if (!registrar || !registrar->messenger()) return;
    MethodChannel(registrar->messenger(), QString::fromLatin1(plugin_channels::kUrlLauncher))
        .setMethodCallHandler([](const MethodCall& call, std::shared_ptr<MethodResult> result) {
            const QVariant text = call.arg(url_opening_protocol::kUrl);
            if (call.method != url_opening_protocol::kCanLaunch && call.method != url_opening_protocol::kLaunch) {
                result->notImplemented();
                return;
            }
            if (text.typeId() != QMetaType::QString) {
                result->error(url_opening_protocol::kInvalidArgument, QStringLiteral("The call needs a text \"url\"."));
                return;
            }
            // Spaces around the text are trimmed first; strict parsing then makes a URL with a
            // space inside invalid instead of repairing it.
            const QUrl url(text.toString().trimmed(), QUrl::StrictMode);
            const bool openable = url_opening::isOpenable(url);
            // A launch that fails the test is answered with false, not with an error.
            if (call.method == url_opening_protocol::kCanLaunch || !openable) {
                result->success(openable);
                return;
            }
            // Channel traffic arrives on the UI thread, where the desktop
            // services must be asked.
            result->success(QDesktopServices::openUrl(url));
        });
}
