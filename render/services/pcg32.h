// PCG32 (O'Neill 2014, "PCG: a family of simple fast space-efficient statistically good
// algorithms for random number generation"): the one generator behind the host's random
// tables, the renderer's per-sample streams and the seeded source of cold steps.
#pragma once

#include <cstdint>

namespace hevr {

struct Pcg32 {
  uint64_t state = 0x853c49e6748fea9bULL;
  uint64_t inc = 0xda3e39cb94b95bdbULL;

  // pcg32_srandom: stream `initseq`, start `initstate`.
  void seed(uint64_t initstate, uint64_t initseq) {
    state = 0;
    inc = (initseq << 1u) | 1u;
    next();
    state += initstate;
    next();
  }
  uint32_t next() {
    const uint64_t old = state;
    state = old * 6364136223846793005ULL + inc;
    const uint32_t xorshifted = uint32_t(((old >> 18u) ^ old) >> 27u);
    const uint32_t rot = uint32_t(old >> 59u);
    return (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
  }
  // 24 random bits: exactly representable, in [0, 1).
  float next_float() { return float(next() >> 8) * (1.0f / 16777216.0f); }
};

}  // namespace hevr
