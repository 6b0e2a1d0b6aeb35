#pragma once

#include <QString>

#include "engine/asset_bundle.h"
#include "support/cloud_harness.h"

class QWidget;

namespace testing_support {

// What every screenshot helper starts from: OUT_DIR (the first argument, else
// the working folder) created, the light theme, the translations from
// KORVANE_SOURCE_DIR's assets, and a local cloud in a temporary folder that
// also holds this process's device folder. Needs the QApplication first.
class ShotStage {
public:
    ShotStage(int argc, char** argv);

    const QString& outDir() const { return outDir_; }

    AssetBundle assets;
    CloudHarness harness;

private:
    QString outDir_;
};

// Captures the window's frame from the root window (ImageMagick's import)
// into file, after settleMs of events so fades and message bars settle.
void captureWindow(QWidget* window, const QString& file, int settleMs);

// A frameless window of the given size in the screen's top-left corner,
// shown and exposed.
void placeAtOrigin(QWidget* window, int width, int height);

} // namespace testing_support
