/*
 * Sets up the console first, then the C streams, and resyncs the C++ and engine streams last, once
 * the descriptors are settled.
 */
#include "debug_console.h"

#include <cstdio>
#include <iostream>
#include <unistd.h>

#include "engine/engine.h"
#include "platform/platform.h"

void attachDebugConsole()
{
    if (!platform::allocConsole()) return;
    if (!platform::reopenOnConsole(stdout)) dup2(fileno(stdout), STDOUT_FILENO);
    if (!platform::reopenOnConsole(stderr)) dup2(fileno(stdout), STDERR_FILENO);
    std::ios::sync_with_stdio();
    Engine::resyncOutputStreams();
}
