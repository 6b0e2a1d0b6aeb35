// The app's tests compiled into this program run on the hosted service's
// emulators: the choice is made before any test runs.
#include "support/cloud_harness.h"

namespace {

const bool chosen = [] {
    testing_support::chooseHostedCloud(true);
    return true;
}();

} // namespace
