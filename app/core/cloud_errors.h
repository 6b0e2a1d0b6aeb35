#pragma once
// How cloud failures reach the user: one of a few fixed texts.

#include <QColor>
#include <QString>
#include <exception>
#include <functional>

class QWidget;

inline const QString kPermissionDeniedText =
    QStringLiteral("İzin reddedildi. Yetkiniz olmayabilir veya hesabınız onaylanmamış olabilir.");

// The error's text form: CloudException::text(), else what().
QString errorText(const std::exception& error);

// A text for any cloud error.
QString permissionErrorText(const std::exception& error);

// The translated message of an authentication error code.
QString authErrorKey(const QString& code);

// A screen's message operation: text and colour.
using ShowMessageFn = std::function<void(const QString& text, const QColor& color)>;

// Shows the error through the screen's own message operation. On a refusal
// it first asks whether an update is compulsory: the version check installs
// that handler; until then (or when it gives no answer) the fixed permission
// text shows. Nothing is shown once the screen is gone.
void handlePermissionError(QWidget* screen, const std::exception& error, ShowMessageFn show);

// The version check's part of the above: called on a refusal with the screen
// and a fallback that shows the permission text; it decides what to show.
using MandatoryUpdateHandler = std::function<void(QWidget* screen, std::function<void()> showPermissionText)>;
void setMandatoryUpdateHandler(MandatoryUpdateHandler handler);
