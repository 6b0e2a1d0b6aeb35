#pragma once

// Gives a process without a console one and sends standard output and
// error to it.
void attachDebugConsole();
