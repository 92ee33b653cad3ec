// A spatially coherent walk over an emitting object's triangles: the triangles of positive
// area listed along a 3-D Hilbert curve through their centroids, with the cumulative area
// fraction at the end of each and a guide table for constant-time inversion (the cutpoint
// method of Chen and Asau, 1974). Consecutive stretches of the list are compact patches of
// the surface whatever order the mesh stores its triangles in, so samples spread evenly
// along the list are spread evenly over the surface: equal-area strata of the walk cannot
// line up with rings or rows of the stored order.
//
// The walk is kept beside the object's record (hevEmissive_object_info is followed by its
// Triangle_walk in the same allocation), so triangle numbers, hit_triangle and textures keep
// the stored order. Built by the world-space pass; read only while rendering.
#pragma once

#include <cstdint>

#include "emissive/emissive_object_info.h"

namespace hevl {

struct Triangle_walk {
  uint32_t count;    // entries: the triangles of positive area; 0 when there is no walk
  uint32_t* order;   // triangle number of entry k (stored order of the mesh)
  float* cdf;        // area fraction of entries 0..k; cdf[count - 1] is exactly 1, and
                     // cdf[-1] is 0 (the array starts one float earlier), so the lower end
                     // of every entry is cdf[k - 1]
  uint32_t* guide;   // guide[j]: first entry whose cdf exceeds j / guide_cells
  void* block;       // the one host allocation holding the three arrays, or null
  uint32_t guide_cells;  // cells of the guide table: a power of two, 2 to 4 x count (at most 2^24)
};

// The walk kept beside a record made by allocate_record.
inline Triangle_walk& walk_of(hevEmissive_object_info& record) {
  return *reinterpret_cast<Triangle_walk*>(reinterpret_cast<char*>(&record) +
                                           sizeof(hevEmissive_object_info));
}
inline const Triangle_walk& walk_of(const hevEmissive_object_info& record) {
  return *reinterpret_cast<const Triangle_walk*>(reinterpret_cast<const char*>(&record) +
                                                 sizeof(hevEmissive_object_info));
}

// Builds the walk over `count` triangles of world-space centroids and unit front normals
// (3 floats each) and normalised areas (weights; 0 for degenerate triangles). Replaces an
// earlier walk; leaves an empty walk when out of memory or when no triangle has positive
// area.
void build_walk(Triangle_walk& walk, const float* centroids, const float* normals,
                const float* weights, uint32_t count);

// Releases the walk's arrays; the walk becomes empty.
void release_walk(Triangle_walk& walk);

// Index of a point with integer coordinates of `bits` bits each along the Hilbert curve
// through `dims` dimensions (dims x bits <= 64, dims <= kMaxHilbertDims), by the transpose
// method of Skilling (2004), "Programming the Hilbert curve", AIP Conf. Proc. 707.
constexpr int kMaxHilbertDims = 8;
uint64_t hilbert_index(const uint32_t* coords, int dims, int bits);

// The entry of the walk at x in [0, 1) and the fraction of that entry's area interval
// below x, in [0, 1). Hot path: no allocation, a few steps of the guide table.
struct Walk_step {
  uint32_t triangle;
  float fraction;
};
inline Walk_step walk_at(const Triangle_walk& walk, float x) {
  const uint32_t m = walk.count;
  // With a power-of-two cell count, x x cells is exact: x lies in cell j's interval
  // [j, j + 1) / cells, so the entry holding x is guide[j] or a later one, and the search
  // only steps forward. Two or more cells per entry make the first guess right for most x.
  const uint32_t cells = walk.guide_cells;
  uint32_t j = x > 0.0f ? static_cast<uint32_t>(x * static_cast<float>(cells)) : 0u;
  if (j >= cells) j = cells - 1;
  uint32_t k = walk.guide[j];
  const float* cdf = walk.cdf;
  while (k + 1 < m && cdf[k] <= x) ++k;
  const float lo = cdf[static_cast<int64_t>(k) - 1];
  const float width = cdf[k] - lo;
  float f = width > 0.0f ? (x - lo) / width : 0.5f;
  f = f < 0.0f ? 0.0f : (f < 1.0f ? f : 0.99999994f);
  return Walk_step{walk.order[k], f};
}

}  // namespace hevl
