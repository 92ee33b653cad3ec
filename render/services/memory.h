// Counting allocators behind hev_malloc / hev_malloc_aligned.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/hev_types.h"

namespace hevr {

struct MemoryStats {
  int64_t live_blocks;  // blocks allocated and not yet freed
  int64_t live_bytes;   // bytes in them
  int64_t total_blocks;  // blocks ever allocated
};
HEV_HOST_API MemoryStats memory_stats();

// Makes the next n allocations fail (return null), for out-of-memory tests; 0 turns it off.
HEV_HOST_API void fail_next_allocations(int n);
// Makes allocations of at least `bytes` fail while set (0 turns it off).
HEV_HOST_API void fail_allocations_from(size_t bytes);

}  // namespace hevr
