#pragma once
// The operator tool korvane-cloud of the bundle, run as the operator runs it.

#include <QProcess>
#include <QString>
#include <QStringList>

namespace testing_support {

struct ToolRun {
    int exitCode = -1; // -1: it did not end normally within the time
    QString out;
    QString err;
};

inline ToolRun runCloudTool(const QStringList& args)
{
    QProcess p;
    p.start(qEnvironmentVariable("KORVANE_BUNDLE_DIR") + QStringLiteral("/korvane-cloud"), args);
    if (!p.waitForFinished(30000)) return {};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromLocal8Bit(p.readAllStandardOutput()), QString::fromLocal8Bit(p.readAllStandardError())};
}

} // namespace testing_support
