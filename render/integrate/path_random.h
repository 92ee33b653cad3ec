// The random source of a rendering thread.
#pragma once

#include <cstdint>

#include "host/hev_host.h"
#include "render/integrate/sample_key.h"
#include "render/services/pcg32.h"

namespace hevr {

// PCG32 (O'Neill 2014): the random source of a rendering thread, reseeded for every sample.
class PathRandom final : public hevRandom {
 public:
  void seed(uint64_t key) { pcg_.seed(mix64(key), mix64(key ^ 0xda3e39cb94b95bdbULL)); }
  float next_float() override { return pcg_.next_float(); }

 private:
  Pcg32 pcg_;
};

}  // namespace hevr
