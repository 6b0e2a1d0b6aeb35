#pragma once
// The commands of korvane-cloud, apart from the process so that they can be
// tested. Gives the exit code: 0 done, 1 failed, 2 wrong usage.

#include <QString>
#include <QStringList>

int runCloudTool(const QStringList& args, QString* out, QString* err);
