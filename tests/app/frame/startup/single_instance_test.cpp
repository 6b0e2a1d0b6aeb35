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

} // namespace
