#pragma once

#include "engine_export.h"

// Sets the process's memory allocator up for the application's large first
// loads; call once at the start of the process, before any thread starts.
KORVANE_ENGINE_EXPORT void tuneAllocatorForLargeLoads();
