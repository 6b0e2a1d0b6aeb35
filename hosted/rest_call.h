#pragma once
// One blocking HTTP exchange with a hosted service's REST API, from any
// thread: the call runs its own network access manager in a local event
// loop until the answer (or the transfer time-out) comes.

#include <QByteArray>
#include <QNetworkRequest>

namespace hosted {

struct HttpReply {
    int status = 0; // 0: no answer from the service
    QByteArray body;
    QByteArray header(const QByteArray& name) const;
    QList<std::pair<QByteArray, QByteArray>> headers;
};

// noProxy: an emulator on this machine is reached directly.
HttpReply httpRequest(QNetworkRequest request, const QByteArray& verb, const QByteArray& body, bool noProxy);

} // namespace hosted
