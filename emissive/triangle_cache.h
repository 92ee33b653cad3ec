// World-space corners, edges and unit front normals of an emitting object's triangles, written
// once by the world-space pass so that direct illumination reads a triangle instead of
// transforming its three corners and normalising its normal for every light sample.
//
// The cache is kept beside the record and its walk (allocate_record makes one block of
// hevEmissive_object_info, Triangle_walk and Triangle_cache), indexed by triangle number in
// the mesh's stored order. Its values are those world_triangle computes, bit for bit; when
// it could not be allocated it is empty and the triangles are computed on the fly.
#pragma once

#include <cmath>
#include <cstdint>

#include "emissive/emissive_object_info.h"
#include "emissive/triangle_walk.h"

namespace hevl {

// One triangle in world space (scene units): corner p0, edges e1 = p1 - p0, e2 = p2 - p0,
// and the unit front normal n = c / |c| with c = e2 x e1 (0 for a degenerate triangle).
struct Cached_triangle {
  hevVector3f p0, e1, e2, n;
};

struct Triangle_cache {
  Cached_triangle* triangles;  // triangle_count entries, or null
  uint32_t count;
};

inline Triangle_cache& cache_of(hevEmissive_object_info& record) {
  return *reinterpret_cast<Triangle_cache*>(reinterpret_cast<char*>(&walk_of(record)) +
                                            sizeof(Triangle_walk));
}
inline const Triangle_cache& cache_of(const hevEmissive_object_info& record) {
  return *reinterpret_cast<const Triangle_cache*>(
      reinterpret_cast<const char*>(&walk_of(record)) + sizeof(Triangle_walk));
}

// The cached form of triangle tri, computed from the record's mesh and to_world.
inline Cached_triangle cached_triangle(const hevEmissive_object_info& r, uint32_t tri) {
  const World_triangle w = world_triangle(r, tri);
  const float len2 = w.c.x * w.c.x + w.c.y * w.c.y + w.c.z * w.c.z;
  const float inv = len2 > 0.0f ? 1.0f / std::sqrt(len2) : 0.0f;
  return Cached_triangle{w.p0, w.e1, w.e2, hevVector3f{w.c.x * inv, w.c.y * inv, w.c.z * inv}};
}

// Triangle tri from the cache, or computed when there is none. Hot path: no allocation.
inline Cached_triangle triangle_of(const hevEmissive_object_info& r, uint32_t tri) {
  const Triangle_cache& cache = cache_of(r);
  if (tri < cache.count) return cache.triangles[tri];
  return cached_triangle(r, tri);
}

// Releases the cache; it becomes empty.
inline void release_triangle_cache(Triangle_cache& cache) {
  hev_free(cache.triangles);
  cache = Triangle_cache{nullptr, 0};
}

}  // namespace hevl
