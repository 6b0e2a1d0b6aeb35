// korvane-cloud: the operator's tool for the embedded local cloud and for a
// hosted project.
//   korvane-cloud [--cloud DIR] set-role EMAIL ROLE   make an account e.g. the platform owner
//   korvane-cloud [--cloud DIR] outbox [ID]           list the outbox, or show one message: of the
//                                                     embedded cloud in DIR, or of the jobs worker
//                                                     started with that --cloud DIR
//   korvane-cloud --options FILE --credentials FILE set-role EMAIL ROLE
//                                                     the same on the hosted project
//   korvane-cloud [--cloud DIR] jobs --options FILE --credentials FILE [--name NAME] [--lease-seconds N]
//                                                     the server-side jobs of the hosted project (the
//                                                     e-mail outbox under DIR), until stopped

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

#include "cloud_tool.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    args.removeFirst();
    QString out, err;
    const int code = runCloudTool(args, &out, &err);
    std::fputs(out.toLocal8Bit().constData(), stdout);
    std::fputs(err.toLocal8Bit().constData(), stderr);
    return code;
}
