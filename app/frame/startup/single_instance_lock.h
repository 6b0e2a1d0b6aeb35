#pragma once
// Only one copy of the system runs on a machine: the first holds a listening
// socket on 127.0.0.1:51234 for the life of the process. Tests that run two
// copies side by side give each a port of its own in
// $KORVANE_SINGLE_INSTANCE_PORT.

#include <cstdint>

namespace single_instance {
constexpr std::uint16_t kPort = 51234;

// The port of $KORVANE_SINGLE_INSTANCE_PORT when it names one (1-65535),
// else kPort.
std::uint16_t configuredPort();

// False when this process now holds the lock; true when the bind failed for
// any reason (another copy, another program on the port, no network stack).
// The socket is never accepted on nor closed; the system frees it at exit.
bool isAnotherInstanceRunning(std::uint16_t port = kPort);
} // namespace single_instance
