// Counting allocators and locks of the host.
#include "render/services/memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "host/hev_services.h"

namespace hevr {
namespace {

// Wraps malloc so that live and total blocks can be counted and failures forced on demand. The
// plain and aligned entry points share one allocation path, which stores a header just before the
// pointer it returns; release steps back to that header to update the counts and find the address
// to free.
std::atomic<int64_t> g_live_blocks{0};
std::atomic<int64_t> g_live_bytes{0};
std::atomic<int64_t> g_total_blocks{0};
std::atomic<int> g_fail_next{0};
std::atomic<size_t> g_fail_from{0};

// Every block carries a 16-byte header with its size and its base pointer, so that frees
// can be counted and aligned blocks found again.
struct Header {
  size_t bytes;
  void* base;
};
static_assert(sizeof(Header) == 16, "header keeps 16-byte alignment");

bool should_fail(size_t bytes) {
  // The size threshold is tested first, so a failure it causes does not use up one of the counted
  // failures.
  const size_t from = g_fail_from.load(std::memory_order_relaxed);
  if (from != 0 && bytes >= from) return true;
  int n = g_fail_next.load(std::memory_order_relaxed);
  while (n > 0) {
    // A failed exchange reloads n, so concurrent callers each consume a separate failure.
    if (g_fail_next.compare_exchange_weak(n, n - 1)) return true;
  }
  return false;
}

void* allocate(size_t bytes, size_t alignment) {
  if (should_fail(bytes)) return nullptr;
  // At least 16 keeps the header, placed 16 bytes before the block, aligned too.
  if (alignment < 16) alignment = 16;
  // Room for the header and the worst rounding. With alignment 64 and base 1040, p goes from 1056
  // to 1088 and the header sits at 1072.
  const size_t total = bytes + alignment + sizeof(Header);
  if (total < bytes) return nullptr;
  void* base = std::malloc(total);
  if (!base) return nullptr;
  uintptr_t p = reinterpret_cast<uintptr_t>(base) + sizeof(Header);
  p = (p + alignment - 1) / alignment * alignment;
  Header* h = reinterpret_cast<Header*>(p) - 1;
  h->bytes = bytes;
  h->base = base;
  g_live_blocks.fetch_add(1, std::memory_order_relaxed);
  g_live_bytes.fetch_add(static_cast<int64_t>(bytes), std::memory_order_relaxed);
  g_total_blocks.fetch_add(1, std::memory_order_relaxed);
  return reinterpret_cast<void*>(p);
}

void release(void* block) {
  if (!block) return;
  Header* h = static_cast<Header*>(block) - 1;
  g_live_blocks.fetch_sub(1, std::memory_order_relaxed);
  g_live_bytes.fetch_sub(static_cast<int64_t>(h->bytes), std::memory_order_relaxed);
  std::free(h->base);
}

}  // namespace

MemoryStats memory_stats() {
  // The three loads are separate, so totals read during other threads' allocations may not match
  // each other.
  return MemoryStats{g_live_blocks.load(), g_live_bytes.load(), g_total_blocks.load()};
}

void fail_next_allocations(int n) { g_fail_next.store(n); }
void fail_allocations_from(size_t bytes) { g_fail_from.store(bytes); }

}  // namespace hevr

void* hev_malloc(size_t bytes) { return hevr::allocate(bytes, 16); }
void hev_free(void* block) { hevr::release(block); }
void* hev_malloc_aligned(size_t bytes, size_t alignment) {
  // Accepts powers of two only: 64 & 63 is 0, but 48 & 47 is 32.
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
  return hevr::allocate(bytes, alignment);
}
void hev_free_aligned(void* block) { hevr::release(block); }

struct hevLock {
  std::mutex mutex;
};

// Locks come from operator new, outside the counters and forced failures above.
hevLock* hev_lock_alloc() { return new (std::nothrow) hevLock; }
void hev_lock(hevLock* lock) { lock->mutex.lock(); }
void hev_unlock(hevLock* lock) { lock->mutex.unlock(); }
void hev_lock_free(hevLock* lock) { delete lock; }
