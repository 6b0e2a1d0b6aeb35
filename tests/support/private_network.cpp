/*
 * Moves the process into new namespaces with unshare, switches on the loopback found there, checks
 * that no other interface is visible, and only then forks. That order matters: the setup has to
 * happen inside the new namespace, and the child inherits the finished result. Each failure up to
 * the fork returns false with a reason in *why.
 */
#include "private_network.h"

#include <QFile>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

namespace {

bool writeFile(const char* path, const QByteArray& text)
{
    QFile f(QString::fromLatin1(path));
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

bool bringLoopbackUp(QString* why)
{
    // The socket only gives ioctl something to work on; nothing is sent through it.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *why = QStringLiteral("no socket: ") + errnoText();
        return false;
    }
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    if (ok) {
        // The current flags were read first, so these two are added and the others stay as they
        // were.
        ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
        ok = ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    }
    // The error text is built before close(), which could overwrite errno.
    if (!ok) *why = QStringLiteral("loopback cannot be brought up: ") + errnoText();
    ::close(fd);
    return ok;
}

} // namespace

bool enterPrivateNetwork(QString* why)
{
    if (::unshare(CLONE_NEWNET | CLONE_NEWPID) != 0) {
        // Without the right to make one, a user namespace of our own gives it
        // (where the kernel allows unprivileged user namespaces).
        const uid_t uid = ::getuid();
        // Both ids are read before the next unshare, because in a user namespace without mappings
        // they would read as the overflow id.
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWPID) != 0) {
            *why = QStringLiteral("no private network namespace can be made here (%1)").arg(errnoText());
            return false;
        }
        // The kernel lets an unprivileged process write gid_map only after setgroups is denied.
        // Each map line reads inside id, outside id, count: uid 1000 gives "1000 1000 1", so the
        // ids look the same inside.
        if (!writeFile("/proc/self/setgroups", "deny")
            || !writeFile("/proc/self/uid_map", QByteArray::number(uid) + ' ' + QByteArray::number(uid) + " 1")
            || !writeFile("/proc/self/gid_map", QByteArray::number(gid) + ' ' + QByteArray::number(gid) + " 1")) {
            *why = QStringLiteral("the user namespace cannot be mapped");
            return false;
        }
    }
    if (!bringLoopbackUp(why)) return false;
    if (!onlyLoopbackVisible()) {
        *why = QStringLiteral("interfaces other than loopback are still visible");
        return false;
    }
    // The new process-id namespace holds the next child: the program goes on
    // there, and this process only waits for it.
    const pid_t child = ::fork();
    if (child < 0) {
        *why = QStringLiteral("no process for the namespace: ") + errnoText();
        return false;
    }
    if (child == 0) {
        // Ends with the waiting process (a test runner's kill reaches that one).
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        return true;
    }
    // The child's exit code is passed on, and a death by signal becomes 128 plus its number:
    // SIGKILL (9) gives 137. _exit skips the exit handlers and buffered output copied by the fork.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

bool onlyLoopbackVisible()
{
    struct if_nameindex* names = ::if_nameindex();
    // A list that cannot be read counts as a failed check.
    if (!names) return false;
    bool only = true;
    // The array ends with an entry whose index is 0.
    for (struct if_nameindex* n = names; n->if_index != 0; ++n)
        if (std::strcmp(n->if_name, "lo") != 0) only = false;
    ::if_freenameindex(names);
    return only;
}

} // namespace testing_support
