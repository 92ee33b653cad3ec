// Carving samplers from the per-ray arena and appending them to the ray's BSDF list.
#pragma once

#include <new>

#include "host/hev_host.h"

namespace hevl {

// Returns n bytes from the arena of ray's context: the head block when it has room,
// otherwise a new block of max(capacity, n) bytes (plus its 16-byte header) from
// hev_malloc that becomes the head. Running out of memory is the host allocator's business.
inline void* arena_allocate(hevArena& arena, uint32_t n) {
  hevArena_block* head = arena.head;
  if (head == nullptr || head->used + n > arena.capacity) {
    const uint32_t bytes = arena.capacity > n ? arena.capacity : n;
    head = static_cast<hevArena_block*>(hev_malloc(bytes + sizeof(hevArena_block)));
    head->used = 0;
    head->next = arena.head;
    arena.head = head;
    arena.block_count += 1;
  }
  void* p = head->data() + head->used;
  head->used += n;
  return p;
}

// Constructs a sampler of type T in the ray's arena (writes its class header only; the
// caller fills the fields).
template <class T>
inline T* arena_new(hevRay& ray) {
  static_assert(std::is_trivially_destructible<T>::value, "samplers are never destroyed");
  return new (arena_allocate(ray.ctx->arena, sizeof(T))) T;
}

// Appends a filled sampler to the list: refused with "Cannot add bsdf\n" when the list
// already holds 255 entries (the arena space stays used).
inline void append_sampler(hevBSDF_list& list, hevBSDF_sampler* sampler) {
  if (list.count > hevBSDF_LIST_CAPACITY - 1) {
    hev_critical("Cannot add bsdf\n");
    return;
  }
  list.entries[list.count] = sampler;
  list.count += 1;
  list.total_weight += sampler->weight;
}

// Largest of the three channels.
inline float max_component(const hevColor& c) {
  const float m = c.r > c.g ? c.r : c.g;
  return m > c.b ? m : c.b;
}

}  // namespace hevl
