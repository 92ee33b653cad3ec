// Room render/integrate: the low-discrepancy numbers of the host's own decisions at the start
// of a path (pixel position, the light tree's pick and the cosine-sampled direction at the
// first diffuse hit).
//
// Owen-scrambled Sobol' points after Burley 2020, "Practical hash-based Owen scrambling": the
// first two Sobol' dimensions (van der Corput and the second, Pascal-matrix dimension; Kollig
// and Keller 2002) form a (0, 2)-sequence; each pair of decisions takes them with the sample
// index shuffled and both coordinates scrambled by a nested uniform (Owen) scramble, seeded
// per pixel and per pair, so that the pairs are independent of one another and of the pixel
// next door while each pair stays stratified over the pixel's samples.
#pragma once

#include <cstdint>

namespace hevr {

inline uint32_t reverse_bits(uint32_t x) {
  x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
  x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
  x = ((x >> 4) & 0x0f0f0f0fu) | ((x & 0x0f0f0f0fu) << 4);
  x = ((x >> 8) & 0x00ff00ffu) | ((x & 0x00ff00ffu) << 8);
  return (x >> 16) | (x << 16);
}

// Laine and Karras 2011's hash, which changes each bit only from the bits below it: on
// bit-reversed values a nested uniform scramble (Burley 2020's improved constants).
inline uint32_t laine_karras_permutation(uint32_t x, uint32_t seed) {
  x += seed;
  x ^= x * 0x6c50b47cu;
  x ^= x * 0xb82f1e52u;
  x ^= x * 0xc7afe638u;
  x ^= x * 0x8d22f6e6u;
  return x;
}

inline uint32_t nested_uniform_scramble(uint32_t x, uint32_t seed) {
  return reverse_bits(laine_karras_permutation(reverse_bits(x), seed));
}

inline uint32_t mix32(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  return x ^ (x >> 16);
}

// Sobol' dimension 0 (bit reversal) and dimension 1 of index i, as 32-bit fractions.
inline uint32_t sobol_dimension0(uint32_t i) { return reverse_bits(i); }
inline uint32_t sobol_dimension1(uint32_t i) {
  uint32_t r = 0;
  for (uint32_t v = 1u << 31; i; i >>= 1, v ^= v >> 1)
    if (i & 1) r ^= v;
  return r;
}

inline float fraction_of(uint32_t bits) {
  // The top 24 bits: exactly representable, strictly below 1.
  return float(bits >> 8) * (1.0f / 16777216.0f);
}

// The pairs of one pixel's samples.
struct PixelSequence {
  uint32_t pixel_seed = 0;  // from the render seed and the pixel
  uint32_t index = 0;       // sample number within the pixel

  // Pair `pair` (0: pixel position, 1: light pick and spare, 2: first diffuse direction).
  void pair(uint32_t pair, float& u, float& v) const {
    const uint32_t seed = mix32(pixel_seed ^ (0x9e3779b9u * (pair + 1)));
    const uint32_t i = nested_uniform_scramble(index, seed);
    u = fraction_of(nested_uniform_scramble(sobol_dimension0(i), mix32(seed ^ 0x68e31da4u)));
    v = fraction_of(nested_uniform_scramble(sobol_dimension1(i), mix32(seed ^ 0xb5297a4du)));
  }
};

}  // namespace hevr
