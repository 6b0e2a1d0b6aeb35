#include <QProcess>
#include <QTcpServer>
#include <gtest/gtest.h>

#include "frame/startup/single_instance_lock.h"

namespace {

// A port free right now, found by binding to port 0.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

TEST(SingleInstanceLock, FirstHoldsSecondIsRefused)
{
    const quint16 port = freePort();
    EXPECT_FALSE(single_instance::isAnotherInstanceRunning(port));
    EXPECT_TRUE(single_instance::isAnotherInstanceRunning(port));
}

TEST(SingleInstanceLock, AnotherProgramOnThePortCountsAsRunning)
{
    // Qt's server socket asks for address reuse; the lock must still refuse.
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, 0));
    EXPECT_TRUE(single_instance::isAnotherInstanceRunning(other.serverPort()));
}

TEST(SingleInstanceLock, IsNotInheritedByChildPrograms)
{
    const quint16 port = freePort();
    ASSERT_FALSE(single_instance::isAnotherInstanceRunning(port));
    // A child that outlives us must not keep the lock: it has no copy of the socket.
    QProcess child;
    child.start("sh", {"-c", QString("ls -l /proc/$$/fd | grep -c socket || true")});
    ASSERT_TRUE(child.waitForFinished(5000));
    EXPECT_EQ(child.readAllStandardOutput().trimmed(), "0");
}

TEST(SingleInstanceLock, ThePortMayBeSetForTests)
{
    struct Case {
        const char* value; // nullptr: unset
        std::uint16_t port;
    };
    const Case cases[] = {{nullptr, 51234}, {"52000", 52000}, {"65535", 65535}, {"0", 51234},
                          {"65536", 51234}, {"-5", 51234},    {"abc", 51234},   {"", 51234}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        if (c.value)
            qputenv("KORVANE_SINGLE_INSTANCE_PORT", c.value);
        else
            qunsetenv("KORVANE_SINGLE_INSTANCE_PORT");
        EXPECT_EQ(single_instance::configuredPort(), c.port);
    }
    qunsetenv("KORVANE_SINGLE_INSTANCE_PORT");
}

} // namespace
