// Building the Hilbert-ordered triangle walk of an emitting object (see triangle_walk.h).
#include "emissive/triangle_walk.h"

#include <algorithm>
#include <cstring>

namespace hevl {

uint32_t hilbert_index_3d(uint32_t x, uint32_t y, uint32_t z) {
  constexpr int kBits = 10;
  uint32_t X[3] = {x & 1023u, y & 1023u, z & 1023u};
  const uint32_t M = 1u << (kBits - 1);
  // Inverse undo of the curve's rotations and reflections, from the top bit down.
  for (uint32_t Q = M; Q > 1; Q >>= 1) {
    const uint32_t P = Q - 1;
    for (int i = 0; i < 3; ++i) {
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
  for (int i = 1; i < 3; ++i) X[i] ^= X[i - 1];
  uint32_t t = 0;
  for (uint32_t Q = M; Q > 1; Q >>= 1)
    if ((X[2] & Q) != 0) t ^= Q - 1;
  for (int i = 0; i < 3; ++i) X[i] ^= t;
  // The transposed index read out bit plane by bit plane, most significant first.
  uint32_t index = 0;
  for (int b = kBits - 1; b >= 0; --b)
    for (int i = 0; i < 3; ++i) index = (index << 1) | ((X[i] >> b) & 1u);
  return index;
}

void release_walk(Triangle_walk& walk) {
  hev_free(walk.block);
  walk = Triangle_walk{0, nullptr, nullptr, nullptr, nullptr};
}

void build_walk(Triangle_walk& walk, const float* centroids, const float* weights,
                uint32_t count) {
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

  // Sort keys: Hilbert index in the high half, the triangle number in the low half (ties
  // keep the stored order). One cube around the centroids keeps the curve's cells cubic.
  uint64_t* keys = static_cast<uint64_t*>(hev_malloc(sizeof(uint64_t) * m));
  void* block = hev_malloc((sizeof(uint32_t) * 2 + sizeof(float)) * static_cast<size_t>(m));
  if (keys == nullptr || block == nullptr) {
    hev_free(keys);
    hev_free(block);
    return;
  }
  const float extent = std::max(hi[0] - lo[0], std::max(hi[1] - lo[1], hi[2] - lo[2]));
  const float to_cell = extent > 0.0f ? 1023.0f / extent : 0.0f;
  uint32_t k = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (!(weights[i] > 0.0f)) continue;
    uint32_t cell[3];
    for (int a = 0; a < 3; ++a) {
      const float c = (centroids[3 * static_cast<size_t>(i) + a] - lo[a]) * to_cell;
      // NaN and out-of-range centroids land in the first or last cell.
      cell[a] = c > 0.0f ? (c < 1023.0f ? static_cast<uint32_t>(c) : 1023u) : 0u;
    }
    keys[k++] = (static_cast<uint64_t>(hilbert_index_3d(cell[0], cell[1], cell[2])) << 32) | i;
  }
  std::sort(keys, keys + m);

  walk.block = block;
  walk.order = static_cast<uint32_t*>(block);
  walk.guide = walk.order + m;
  walk.cdf = reinterpret_cast<float*>(walk.guide + m);
  walk.count = m;
  double total = 0.0;
  for (uint32_t e = 0; e < m; ++e) total += weights[static_cast<uint32_t>(keys[e])];
  double sum = 0.0;
  for (uint32_t e = 0; e < m; ++e) {
    const uint32_t tri = static_cast<uint32_t>(keys[e]);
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
