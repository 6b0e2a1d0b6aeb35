/*
 * Turns a caught cloud exception into text for the user and shows it. A refusal is recognised
 * first and gets the fixed permission text; an authentication failure becomes a translated
 * message, and the rest carry their own text behind a prefix. When shown on a screen, a refusal
 * goes through one process-wide update handler, which is given a fallback that shows the
 * permission text.
 */
#include "cloud_errors.h"

#include <QPointer>
#include <QWidget>

#include "cloud_auth.h"
#include "cloud_call.h"
#include "status_colors.h"
#include "translations.h"

namespace {

// Matches on the text, not the exception type, so a plain std::exception with such wording also
// counts as a refusal.
bool isRefusal(const QString& text)
{
    const QString lower = text.toLower();
    return lower.contains(error_codes::kPermissionDenied) || lower.contains(QLatin1String("insufficient permissions"));
}

MandatoryUpdateHandler& updateHandler()
{
    // Empty until a handler is set, which callers test before calling it.
    static MandatoryUpdateHandler handler;
    return handler;
}

} // namespace

QString errorText(const std::exception& error)
{
    if (const auto* cloud = dynamic_cast<const CloudException*>(&error)) return cloud->text();
    return QString::fromUtf8(error.what());
}

QString authErrorKey(const QString& code)
{
    static const QHash<QString, QString> keys{
        {error_codes::kUserNotFound, QStringLiteral("err_user_not_found")},
        {error_codes::kWrongPassword, QStringLiteral("err_wrong_password")},
        {error_codes::kEmailAlreadyInUse, QStringLiteral("err_email_already_in_use")},
        {error_codes::kInvalidEmail, QStringLiteral("err_invalid_email")},
        {error_codes::kWeakPassword, QStringLiteral("err_weak_password")},
        {error_codes::kNetworkRequestFailed, QStringLiteral("err_network")},
        {error_codes::kTooManyRequests, QStringLiteral("err_too_many_requests")},
        {error_codes::kInvalidCredential, QStringLiteral("err_invalid_credential")},
    };
    const auto it = keys.constFind(code);
    if (it != keys.cend()) return translate(*it);
    // An unlisted code stays visible: "abc" gives the err_unknown text followed by " (abc)".
    return translate(QStringLiteral("err_unknown")) + QStringLiteral(" (") + code + QStringLiteral(")");
}

QString permissionErrorText(const std::exception& error)
{
    const QString text = errorText(error);
    // Tested before the plug-in, so a refusal from authentication also gets the permission text.
    if (isRefusal(text)) return kPermissionDeniedText;
    if (const auto* cloud = dynamic_cast<const CloudException*>(&error);
        cloud && cloud->plugin() == CloudAuth::pluginName())
        return authErrorKey(cloud->code());
    return translate(QStringLiteral("error_prefix")) + QStringLiteral(": ") + text;
}

void handlePermissionError(QWidget* screen, const std::exception& error, ShowMessageFn show)
{
    const QString text = errorText(error);
    if (!isRefusal(text)) {
        show(translate(QStringLiteral("error_prefix")) + QStringLiteral(": ") + text, StatusColors::error());
        return;
    }
    // The handler may keep the fallback and call it after the screen is destroyed; the guard then
    // turns it into a no-op.
    QPointer<QWidget> guard(screen);
    auto showPermission = [guard, show] {
        if (guard) show(kPermissionDeniedText, StatusColors::error());
    };
    if (updateHandler()) {
        updateHandler()(screen, showPermission);
        return;
    }
    showPermission();
}

void setMandatoryUpdateHandler(MandatoryUpdateHandler handler) { updateHandler() = std::move(handler); }
