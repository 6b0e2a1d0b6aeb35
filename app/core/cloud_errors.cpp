#include "cloud_errors.h"

#include <QPointer>
#include <QWidget>

#include "cloud_call.h"
#include "status_colors.h"
#include "translations.h"

namespace {

bool isRefusal(const QString& text)
{
    const QString lower = text.toLower();
    return lower.contains(QLatin1String("permission-denied"))
           || lower.contains(QLatin1String("insufficient permissions"));
}

MandatoryUpdateHandler& updateHandler()
{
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
        {QStringLiteral("user-not-found"), QStringLiteral("err_user_not_found")},
        {QStringLiteral("wrong-password"), QStringLiteral("err_wrong_password")},
        {QStringLiteral("email-already-in-use"), QStringLiteral("err_email_already_in_use")},
        {QStringLiteral("invalid-email"), QStringLiteral("err_invalid_email")},
        {QStringLiteral("weak-password"), QStringLiteral("err_weak_password")},
        {QStringLiteral("network-request-failed"), QStringLiteral("err_network")},
        {QStringLiteral("too-many-requests"), QStringLiteral("err_too_many_requests")},
        {QStringLiteral("invalid-credential"), QStringLiteral("err_invalid_credential")},
    };
    const auto it = keys.constFind(code);
    if (it != keys.cend()) return translate(*it);
    return translate(QStringLiteral("err_unknown")) + QStringLiteral(" (") + code + QStringLiteral(")");
}

QString permissionErrorText(const std::exception& error)
{
    const QString text = errorText(error);
    if (isRefusal(text)) return kPermissionDeniedText;
    if (const auto* cloud = dynamic_cast<const CloudException*>(&error);
        cloud && cloud->plugin() == QLatin1String("firebase_auth"))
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
