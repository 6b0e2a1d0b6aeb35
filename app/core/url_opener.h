#pragma once
// Opens web and mail addresses through the URL-opening plug-in. Never
// throws: an address that cannot be opened, or a plug-in that refuses,
// gives false.

#include <QCoro/QCoroTask>
#include <QString>

namespace url_opener {

// Absolute http or https with a host: the only addresses the update
// prompts hand out.
bool isWebAddress(const QString& address);

// Whether the plug-in would open the address (http, https, mailto).
QCoro::Task<bool> canOpen(QString address);
// Asks the desktop to open the address; true when it was handed over.
QCoro::Task<bool> open(QString address);

} // namespace url_opener
