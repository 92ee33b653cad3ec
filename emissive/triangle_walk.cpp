// Building the Hilbert-ordered triangle walk of an emitting object (see triangle_walk.h).
#include "emissive/triangle_walk.h"

#include <algorithm>
#include <cstring>

namespace hevl {

uint64_t hilbert_index(const uint32_t* coords, int dims, int bits) {
  uint32_t X[kMaxHilbertDims];
  for (int i = 0; i < dims; ++i) X[i] = coords[i] & ((1u << bits) - 1u);
  const uint32_t M = 1u << (bits - 1);
  // Inverse undo of the curve's rotations and reflections, from the top bit down.
  for (uint32_t Q = M; Q > 1; Q >>= 1) {
    const uint32_t P = Q - 1;
    for (int i = 0; i < dims; ++i) {
      if ((X[i] & Q) != 0) {
        X[0] ^= P;  // invert the low bits of the first axis
      } else {
        const uint32_t t = (X[0] ^ X[i]) & P;  // exchange the low bits with the first axis
        X[0] ^= t;
        X[i] ^= t;
      }
    }
  }
  // Gray encoding.
  for (int i = 1; i < dims; ++i) X[i] ^= X[i - 1];
  uint32_t t = 0;
  for (uint32_t Q = M; Q > 1; Q >>= 1)
    if ((X[dims - 1] & Q) != 0) t ^= Q - 1;
  for (int i = 0; i < dims; ++i) X[i] ^= t;
  // The transposed index read out bit plane by bit plane, most significant first.
  uint64_t index = 0;
  for (int b = bits - 1; b >= 0; --b)
    for (int i = 0; i < dims; ++i) index = (index << 1) | ((X[i] >> b) & 1u);
  return index;
}

void release_walk(Triangle_walk& walk) {
  hev_free(walk.block);
  walk = Triangle_walk{0, nullptr, nullptr, nullptr, nullptr};
}

namespace {

struct Walk_key {
  uint64_t curve;    // Hilbert index of the triangle's centroid and normal
  uint32_t triangle;
  bool operator<(const Walk_key& o) const {
    return curve != o.curve ? curve < o.curve : triangle < o.triangle;
  }
};

// Cell of a coordinate already scaled to [0, 1023]; NaN and out-of-range values land in the
// first or last cell.
inline uint32_t cell_of(float c) {
  return c > 0.0f ? (c < 1023.0f ? static_cast<uint32_t>(c) : 1023u) : 0u;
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

  Walk_key* keys = static_cast<Walk_key*>(hev_malloc(sizeof(Walk_key) * m));
  void* block = hev_malloc((sizeof(uint32_t) * 2 + sizeof(float)) * static_cast<size_t>(m));
  if (keys == nullptr || block == nullptr) {
    hev_free(keys);
    hev_free(block);
    return;
  }
  // The curve runs through six dimensions, the centroid in one cube around all centroids
  // (cubic cells) and the unit normal: triangles next to each other along it face the same
  // way and are close, so a stretch of the walk sees a receiver at much the same cosine and
  // visibility. The normal spans four times as many cells as the centroid, so the coarse
  // levels of the curve split by orientation first (on the ring-ordered torus of the
  // benchmark mesh/noise_table this gave the lowest noise over 9 to 96 samples). Ties keep
  // the stored order.
  constexpr float kCentroidCells = 1023.0f / 4.0f;
  const float extent = std::max(hi[0] - lo[0], std::max(hi[1] - lo[1], hi[2] - lo[2]));
  const float to_cell = extent > 0.0f ? kCentroidCells / extent : 0.0f;
  uint32_t k = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (!(weights[i] > 0.0f)) continue;
    uint32_t cell[6];
    for (int a = 0; a < 3; ++a) {
      cell[a] = cell_of((centroids[3 * static_cast<size_t>(i) + a] - lo[a]) * to_cell);
      cell[3 + a] = cell_of((normals[3 * static_cast<size_t>(i) + a] + 1.0f) * (0.5f * 1023.0f));
    }
    keys[k++] = Walk_key{hilbert_index(cell, 6, 10), i};
  }
  std::sort(keys, keys + m);

  walk.block = block;
  walk.order = static_cast<uint32_t*>(block);
  walk.guide = walk.order + m;
  walk.cdf = reinterpret_cast<float*>(walk.guide + m);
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

  // Guide table: guide[j] = first entry whose cdf exceeds j / m.
  uint32_t e = 0;
  for (uint32_t j = 0; j < m; ++j) {
    const float x = static_cast<float>(j) / static_cast<float>(m);
    while (e + 1 < m && walk.cdf[e] <= x) ++e;
    walk.guide[j] = e;
  }
}

}  // namespace hevl
