// malloc settings for programs that allocate and free frame-sized blocks at frame rate.
#include "kwel/core/large_allocations.h"

#include <malloc.h>

#include "kwel/core/logger.h"

namespace kwel::core {

namespace {

// Freed memory kept before malloc trims its heap: a few 7680x4320 float frames.
constexpr int k_kept_free_bytes = 1 << 30;

}  // namespace

bool keep_large_allocations() {
    // glibc caps the mmap threshold at 32 MiB, below an 8K frame, so mappings are turned off instead.
    const bool no_mappings = mallopt(M_MMAP_MAX, 0) == 1;
    const bool kept = mallopt(M_TRIM_THRESHOLD, k_kept_free_bytes) == 1;
    if (!no_mappings || !kept) {
        log()->error("keep_large_allocations: malloc refused {}",
                     no_mappings ? "M_TRIM_THRESHOLD" : "M_MMAP_MAX");
        return false;
    }
    return true;
}

}  // namespace kwel::core
