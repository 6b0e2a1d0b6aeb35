#include "single_instance_lock.h"

#include <QString>
#include <QtGlobal>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace single_instance {

std::uint16_t configuredPort()
{
    bool ok = false;
    const int port = qEnvironmentVariable("KORVANE_SINGLE_INSTANCE_PORT").toInt(&ok);
    return ok && port > 0 && port <= 65535 ? std::uint16_t(port) : kPort;
}

bool isAnotherInstanceRunning(std::uint16_t port)
{
    // A plain socket without SO_REUSEADDR / SO_REUSEPORT, so the bind is
    // exclusive; close-on-exec so child programs do not inherit the lock.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        ::close(fd);
        return true;
    }
    return false; // fd stays open on purpose
}

} // namespace single_instance
