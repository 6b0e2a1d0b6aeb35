#include "allocator_tuning.h"

#include <cstdlib> // defines __GLIBC__ where glibc is the C library
#if defined(__GLIBC__)
#include <malloc.h>
#endif

void tuneAllocatorForLargeLoads()
{
#if defined(__GLIBC__)
    // A first snapshot of 100,000 products frees hundreds of thousands of
    // small blocks on worker threads. Kept in the allocator's fast bins, they
    // are all merged at once by the UI thread's next larger allocation: the
    // window froze for 70 ms and more. Without fast bins each free merges its
    // block at once, on the thread that frees it; the per-thread caches still
    // serve the small allocations of the scan path, which measured no slower.
    mallopt(M_MXFAST, 0);
#endif
}
