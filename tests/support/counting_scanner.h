#pragma once
// The camera cannot run here: a scanner that counts how often it was
// stopped, and whose starts fail or succeed as the test says.

#include <functional>

#include "app/core/cloud_call.h"
#include "app/session/inventory_controller.h"

namespace testing_support {

class CountingScanner : public CameraScanner {
public:
    explicit CountingScanner(int* stops, QList<BarcodeFormat> formats = scannerBarcodeFormats(false))
        : stops_(stops),
          formats_(std::move(formats))
    {}

    QCoro::Task<void> start() override
    {
        ++starts;
        if (failStarts > 0) {
            --failStarts;
            throw CloudException(QStringLiteral("camera"), QStringLiteral("no-camera"), QStringLiteral("no camera"));
        }
        co_return;
    }
    void stop() override { ++*stops_; }
    void toggleTorch() override { ++torchSwitches; }
    QList<BarcodeFormat> formats() const override { return formats_; }

    int starts = 0;
    int failStarts = 0; // the next starts that throw
    int torchSwitches = 0;

private:
    int* stops_;
    QList<BarcodeFormat> formats_;
};

} // namespace testing_support
