#pragma once
// The engine is one shared library used by both the host program and the
// application library, so that its types and channels are one copy.
#define KORVANE_ENGINE_EXPORT __attribute__((visibility("default")))
