/*
 * Prepares the surroundings of a screenshot program, then places its windows and photographs them
 * through an external command.
 */
#include "support/shot_stage.h"

#include <QDir>
#include <QProcess>
#include <QTest>
#include <QWidget>

#include "app/core/translations.h"
#include "app/widgets/app_theme.h"
#include "support/wait.h"

namespace testing_support {

ShotStage::ShotStage(int argc, char** argv)
    : assets{qEnvironmentVariable("KORVANE_SOURCE_DIR") + QStringLiteral("/assets")},
      outDir_(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."))
{
    // The translations load from the assets member, already built by now, and the device folder is
    // in the environment before the app is initialised.
    QDir().mkpath(outDir_);
    AppTheme::light().apply();
    run(loadTranslations(&assets));
    qputenv("KORVANE_DEVICE_DIR", harness.deviceFolder().toUtf8());
    harness.initializeDefaultApp();
}

void captureWindow(QWidget* window, const QString& file, int settleMs)
{
    pumpFor(settleMs);
    // A 400x300 frame at 10,20 gives the crop "400x300+10+20"; execute() blocks until the command
    // ends.
    const QRect g = window->frameGeometry();
    QProcess::execute(QStringLiteral("import"),
                      {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
                       QStringLiteral("%1x%2+%3+%4").arg(g.width()).arg(g.height()).arg(g.x()).arg(g.y()), file});
}

void placeAtOrigin(QWidget* window, int width, int height)
{
    // Set before show(), since changing window flags hides a visible window.
    window->setWindowFlag(Qt::FramelessWindowHint);
    window->resize(width, height);
    window->move(0, 0);
    window->show();
    (void)QTest::qWaitForWindowExposed(window);
}

} // namespace testing_support
