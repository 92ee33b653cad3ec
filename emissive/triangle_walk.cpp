// Building the Hilbert-ordered triangle walk of an emitting object (see triangle_walk.h).
#include "emissive/triangle_walk.h"

#include <algorithm>
#include <cstring>

namespace hevl {

namespace {
// Bits per coordinate of the walk's six-dimensional curve (a 48-bit index): 256 cells along
// every normal axis and 64 along the centroid's, enough to order a million triangles into
// patches of a few hundred.
constexpr int kWalkBits = 8;
constexpr float kLastCell = static_cast<float>((1 << kWalkBits) - 1);
}  // namespace

namespace {

// The transpose method, inlined so that the walk's call with the dimension and bit count
// known at compile time unrolls its loops (the six-dimensional index of every triangle is
// the world pass's largest cost).
[[gnu::always_inline]] inline uint64_t hilbert_index_inline(const uint32_t* coords, int dims, int bits) {
  uint32_t X[kMaxHilbertDims];
  for (int i = 0; i < dims; ++i) X[i] = coords[i] & ((1u << bits) - 1u);
  // Inverse undo of the curve's rotations and reflections, from the top bit down, without
  // branches: a set bit inverts the low bits of the first axis, a clear one exchanges them
  // with the first axis (for i = 0 the exchange does nothing).
#pragma GCC unroll 16
  for (int level = bits - 1; level > 0; --level) {
    const uint32_t Q = 1u << level, P = Q - 1;
#pragma GCC unroll 8
    for (int i = 0; i < dims; ++i) {
      const uint32_t set = 0u - ((X[i] >> level) & 1u);  // all ones when the bit is set
      const uint32_t t = (X[0] ^ X[i]) & P & ~set;
      X[0] ^= (P & set) | t;
      X[i] ^= t;
    }
  }
  // Gray encoding.
  for (int i = 1; i < dims; ++i) X[i] ^= X[i - 1];
  uint32_t t = 0;
  for (int level = bits - 1; level > 0; --level) t ^= (0u - ((X[dims - 1] >> level) & 1u)) & ((1u << level) - 1u);
  for (int i = 0; i < dims; ++i) X[i] ^= t;
  // The transposed index read out bit plane by bit plane, most significant first: bit b of
  // axis i lands b x dims + (dims - 1 - i) places from the bottom. Each bit is placed on its
  // own (no chain of shifts), so the placements run in parallel.
  uint64_t index = 0;
#pragma GCC unroll 8
  for (int i = 0; i < dims; ++i)
#pragma GCC unroll 16
    for (int b = 0; b < bits; ++b)
      index |= static_cast<uint64_t>((X[i] >> b) & 1u) << (b * dims + (dims - 1 - i));
  return index;
}

}  // namespace

uint64_t hilbert_index(const uint32_t* coords, int dims, int bits) {
  if (dims == 6 && bits == kWalkBits) return hilbert_index_inline(coords, 6, kWalkBits);
  return hilbert_index_inline(coords, dims, bits);
}

void release_walk(Triangle_walk& walk) {
  hev_free(walk.block);
  walk = Triangle_walk{0, nullptr, nullptr, nullptr, nullptr, 0};
}

namespace {

struct Walk_key {
  uint64_t curve;    // Hilbert index of the triangle's centroid and normal
  uint32_t triangle;
  bool operator<(const Walk_key& o) const {
    return curve != o.curve ? curve < o.curve : triangle < o.triangle;
  }
};

// Sorts keys made in ascending triangle order by curve index, ties in triangle order: a
// comparison sort for small sets, a least-significant-digit radix sort (stable, four passes
// of 12 bits over the 48-bit index) with a scratch array for large ones. False when the
// scratch array cannot be had.
bool sort_keys(Walk_key* keys, uint32_t m) {
  constexpr uint32_t kRadixFrom = 4096;
  if (m < kRadixFrom) {
    std::sort(keys, keys + m);
    return true;
  }
  Walk_key* scratch = static_cast<Walk_key*>(hev_malloc(sizeof(Walk_key) * m));
  if (scratch == nullptr) return false;
  constexpr int kDigitBits = 12;
  constexpr uint32_t kBuckets = 1u << kDigitBits;
  Walk_key* from = keys;
  Walk_key* to = scratch;
  for (int shift = 0; shift < 6 * kWalkBits; shift += kDigitBits) {
    uint32_t start[kBuckets] = {};
    for (uint32_t k = 0; k < m; ++k) ++start[(from[k].curve >> shift) & (kBuckets - 1)];
    uint32_t sum = 0;
    for (uint32_t b = 0; b < kBuckets; ++b) {
      const uint32_t c = start[b];
      start[b] = sum;
      sum += c;
    }
    for (uint32_t k = 0; k < m; ++k) to[start[(from[k].curve >> shift) & (kBuckets - 1)]++] = from[k];
    Walk_key* t = from;
    from = to;
    to = t;
  }
  if (from != keys) std::memcpy(keys, from, sizeof(Walk_key) * m);
  hev_free(scratch);
  return true;
}

// Cell of a coordinate already scaled to [0, kLastCell]; NaN and out-of-range values land in
// the first or last cell.
inline uint32_t cell_of(float c) {
  return c > 0.0f ? (c < kLastCell ? static_cast<uint32_t>(c) : static_cast<uint32_t>(kLastCell)) : 0u;
}

}  // namespace

void build_walk(Triangle_walk& walk, const float* centroids, const float* normals,
                const float* weights, uint32_t count) {
  release_walk(walk);
  uint32_t m = 0;
  float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
  for (uint32_t i = 0; i < count; ++i) {
    if (!(weights[i] > 0.0f)) continue;
    ++m;
    for (int a = 0; a < 3; ++a) {
      const float c = centroids[3 * static_cast<size_t>(i) + a];
      lo[a] = std::min(lo[a], c);
      hi[a] = std::max(hi[a], c);
    }
  }
  if (m == 0) return;

  // Guide cells: the smallest power of two of at least 2 m, at most 2^24 so that every
  // cell's lower end j / cells is exact in single precision.
  uint32_t cells = 1;
  while (cells < (1u << 24) && static_cast<uint64_t>(cells) < 2 * static_cast<uint64_t>(m)) cells <<= 1;
  Walk_key* keys = static_cast<Walk_key*>(hev_malloc(sizeof(Walk_key) * m));
  // order (m), cdf with its leading 0 (m + 1), guide (cells).
  void* block = hev_malloc(sizeof(uint32_t) * (static_cast<size_t>(m) + cells) +
                           sizeof(float) * (static_cast<size_t>(m) + 1));
  if (keys == nullptr || block == nullptr) {
    hev_free(keys);
    hev_free(block);
    return;
  }
  // The curve runs through six dimensions, the centroid in one cube around all centroids
  // (cubic cells) and the unit normal: triangles next to each other along it face the same
  // way and are close, so a stretch of the walk sees a receiver at much the same cosine and
  // visibility. The normal spans six times as many cells as the centroid, so the coarse
  // levels of the curve split by orientation first. With the systematic walk of illuminate
  // (one offset for all strata) the noise at a given count depends on how the strata fall
  // on the surface. On the ring-ordered torus of the benchmark mesh/noise_table (direct
  // light, samples 9, 12, 16, 20, 24, 32, 40, 48, 64, 96) this ratio gave 8.6, 6.3, 6.0,
  // 5.0, 4.0, 4.0, 3.0, 2.2, 1.6, 1.3 % noise, falling over the whole table; a ratio of
  // 2.5 was less noisy at 9 and 16 (7.2, 5.2 %) but rose to 6.4 % at 20 and 6.0 % at 24,
  // where its strata fell in step with the curve. Ties keep the stored order.
  constexpr float kCentroidCells = kLastCell / 6.0f;
  const float extent = std::max(hi[0] - lo[0], std::max(hi[1] - lo[1], hi[2] - lo[2]));
  const float to_cell = extent > 0.0f ? kCentroidCells / extent : 0.0f;
  uint32_t k = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (!(weights[i] > 0.0f)) continue;
    uint32_t cell[6];
    for (int a = 0; a < 3; ++a) {
      cell[a] = cell_of((centroids[3 * static_cast<size_t>(i) + a] - lo[a]) * to_cell);
      cell[3 + a] = cell_of((normals[3 * static_cast<size_t>(i) + a] + 1.0f) * (0.5f * kLastCell));
    }
    keys[k++] = Walk_key{hilbert_index(cell, 6, kWalkBits), i};
  }
  if (!sort_keys(keys, m)) {
    hev_free(keys);
    hev_free(block);
    return;
  }

  walk.block = block;
  walk.order = static_cast<uint32_t*>(block);
  float* edges = reinterpret_cast<float*>(walk.order + m);
  edges[0] = 0.0f;
  walk.cdf = edges + 1;
  walk.guide = reinterpret_cast<uint32_t*>(walk.cdf + m);
  walk.guide_cells = cells;
  walk.count = m;
  double total = 0.0;
  for (uint32_t e = 0; e < m; ++e) total += weights[keys[e].triangle];
  double sum = 0.0;
  for (uint32_t e = 0; e < m; ++e) {
    const uint32_t tri = keys[e].triangle;
    walk.order[e] = tri;
    sum += weights[tri];
    walk.cdf[e] = static_cast<float>(sum / total);
  }
  walk.cdf[m - 1] = 1.0f;
  hev_free(keys);

  // Guide table: guide[j] = first entry whose cdf exceeds j / cells (exact in float).
  uint32_t e = 0;
  const float inv_cells = 1.0f / static_cast<float>(cells);
  for (uint32_t j = 0; j < cells; ++j) {
    const float x = static_cast<float>(j) * inv_cells;
    while (e + 1 < m && walk.cdf[e] <= x) ++e;
    walk.guide[j] = e;
  }
}

}  // namespace hevl
