#pragma once
// Moves a test program into a network namespace of its own with only the
// loopback interface up, so that nothing it starts (the service emulators
// and the clients under test) can reach an address off this machine. The
// program goes on as the first process of a process-id namespace of its own
// too: when it ends, however it ends, the kernel ends everything it started,
// so no emulator outlives a crashed test. Must be called first thing in
// main, before any thread starts.

#include <QString>

namespace testing_support {

// True in the program that goes on inside the namespaces (the calling
// process waits for it and exits with its status); false and the reason in
// *why when they cannot be made, in the calling process unchanged.
bool enterPrivateNetwork(QString* why);

// True when loopback is the only network interface this process sees.
bool onlyLoopbackVisible();

} // namespace testing_support
