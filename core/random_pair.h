// Two uniform numbers for the current pixel, sample and dimension from the host's random
// tables: a PCG hash of the pixel, an Owen-scrambled sample index (Laine-Karras style
// nested uniform scrambling) and Kensler's hashed permutation (Kensler 2013, "Correlated
// Multi-Jittered Sampling") to choose one of the 128 tables.
#pragma once

#include <cstdint>

#include "host/hev_host.h"

namespace hevl {

struct RandomPair {
  float u1;
  float u2;
};

namespace detail {

inline uint32_t pcg_hash(uint32_t x) {
  const uint32_t s = x * 0x2c9277b5u + 0xac564b05u;
  const uint32_t w = ((s >> ((s >> 28) + 4u)) ^ s) * 0x108ef2d9u;
  return (w >> 22) ^ w;
}

inline uint32_t hash_combine(uint32_t u, uint32_t v) {
  return (((((v >> 1) ^ u) * 0x41c64e6du) >> 3) ^ (((u >> 1) ^ v) * 0x41c64e6du)) * 0x41c64e6du;
}

inline uint32_t reverse_bits(uint32_t x) {
  x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
  x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
  x = ((x >> 4) & 0x0f0f0f0fu) | ((x & 0x0f0f0f0fu) << 4);
  x = ((x >> 8) & 0x00ff00ffu) | ((x & 0x00ff00ffu) << 8);
  return (x >> 16) | (x << 16);
}

// Table index k (pair number in the whole table set) for a context and an offset e.
inline uint32_t random_table_index(const hevContext& ctx, uint32_t d, uint32_t e) {
  const uint32_t a = ctx.pixel_x, b = ctx.pixel_y, c = ctx.sample_index;
  const uint32_t h = pcg_hash(pcg_hash(a) + b);
  const uint32_t seed = hash_combine(h, d);
  const uint32_t p = hash_combine(a, b);

  // Owen scrambling of the sample index.
  uint32_t x = reverse_bits(c);
  x ^= x * 0x3d20adeau;
  x += seed;
  x *= (seed >> 16) | 1u;
  x ^= x * 0x05526c56u;
  x ^= x * 0x53a22864u;
  const uint32_t y = reverse_bits(x);

  // Kensler's hashed permutation of size 128 keyed by p.
  uint32_t i = (y >> 12) + e;
  i ^= p;
  i *= 0xe170893du;
  i ^= p >> 16;
  i ^= (i & 127u) >> 4;
  i ^= p >> 8;
  i *= 0x0929eb3fu;
  i ^= p >> 23;
  i ^= (i & 127u) >> 1;
  i *= 1u | (p >> 27);
  i *= 0xbff55a3bu;
  i ^= (i & 127u) >> 2;
  i *= 0x9e501cc3u;
  i ^= (i & 127u) >> 2;
  i *= 0xc860a3dfu;
  i &= 127u;
  i ^= i >> 5;

  const uint32_t t = (i + p + e) & 127u;
  return t * hevRANDOM_TABLE_PAIRS + (y & 4095u);
}

}  // namespace detail

// Fetches a pair and advances the context's dimension by 2.
inline RandomPair next_random_pair(hevRay& ray) {
  hevContext& ctx = *ray.ctx;
  const uint32_t d = ctx.dimension & 0xffffu;
  const uint32_t k = detail::random_table_index(ctx, d, (d + 1u) >> 1);
  const float* table = hev_get_random_tables(*ray.scene);
  ctx.dimension += 2;
  return RandomPair{table[2 * k], table[2 * k + 1]};
}

// Fetches one number and advances the dimension by 1 (the single-number variant: offset
// d >> 1, and the pair's member d & 1).
inline float next_random_single(hevRay& ray) {
  hevContext& ctx = *ray.ctx;
  const uint32_t d = ctx.dimension & 0xffffu;
  const uint32_t k = detail::random_table_index(ctx, d, d >> 1);
  const float* table = hev_get_random_tables(*ray.scene);
  ctx.dimension += 1;
  return table[2 * k + (d & 1u)];
}

}  // namespace hevl
