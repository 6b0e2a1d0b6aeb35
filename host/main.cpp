// korvane_desk: prepares the process, opens the window with the engine's
// view and runs the message loop until the window is closed.
#include <QApplication>
#include <cstdlib>

#include "command_line.h"
#include "debug_console.h"
#include "engine/engine.h"
#include "host_version_block.h"
#include "host_window.h"
#include "platform/platform.h"

int main(int argc, char** argv)
{
    // Qt may take its own options out of argv; the application gets them all.
    platform::saveCommandLine(argc, argv);
    QApplication application(argc, argv);
    // The application reads the version block through the engine it creates.
    Engine::setHostVersionBlock(hostVersionBlock());

    if (!platform::attachParentConsole() && platform::isDebuggerPresent()) attachDebugConsole();
    platform::comInitializeApartmentThreaded();

    AppBundleProject project = AppBundleProject::fromDataFolder(QStringLiteral("data"));
    project.entryArguments = commandLineArgumentsUtf8();

    HostWindow window(project);
    if (!window.createNativeWindow(QStringLiteral("Korvane"), {10, 10}, {1280, 720})) return EXIT_FAILURE;
    window.setQuitOnDestroy(true);
    // Asked to end from outside, the program closes its window as a user
    // does: the application shuts down and its writes are finished.
    platform::onTerminationRequest([&window] {
        if (window.nativeWindow() != platform::kNoWindow)
            platform::sendMessage(window.nativeWindow(), platform::kWmClose, 0, 0);
    });

    platform::runMessageLoop();
    platform::onTerminationRequest({});

    platform::comUninitialize();
    return EXIT_SUCCESS;
}
