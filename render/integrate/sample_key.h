// Keys of the render's random numbers: every camera sample, probe sample and photon reseeds
// its random source from a key of (seed, and up to three counters), so that results depend
// on the seed only, not on threads or the order of the work.
#pragma once

#include <cstdint>

namespace hevr {

// splitmix64 (Steele, Lea and Flood 2014): a well-mixed 64-bit value from a counter.
inline uint64_t mix64(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

inline uint64_t sample_key(uint64_t seed, uint64_t a, uint64_t b, uint64_t c) {
  return mix64(mix64(mix64(seed) ^ a) ^ (b << 1)) ^ mix64(c + 0x51ed27);
}

}  // namespace hevr
