#pragma once
// The camera cannot run here: a scanner that counts how often it was
// stopped.

#include "app/session/inventory_controller.h"

namespace testing_support {

class CountingScanner : public CameraScanner {
public:
    explicit CountingScanner(int* stops) : stops_(stops) {}
    void stop() override { ++*stops_; }

private:
    int* stops_;
};

} // namespace testing_support
