// A seeded random source for the host's own calls into the lights outside rendering
// (geometry export, init): reproducible for a given seed.
#pragma once

#include <cstdint>

#include "host/hev_host.h"
#include "render/services/pcg32.h"

namespace hevr {

class HEV_HOST_API SeededRandom : public hevRandom {
 public:
  explicit SeededRandom(uint64_t seed = 1) { reseed(seed); }
  float next_float() override { return pcg_.next_float(); }
  void reseed(uint64_t seed) { pcg_.seed(0x853c49e6748fea9bULL + seed, seed); }

 private:
  Pcg32 pcg_;
};

}  // namespace hevr
