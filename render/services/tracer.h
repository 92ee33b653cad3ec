// What answers hevRay::trace_shadow and hevRay::trace for a thread: the renderer's
// Embree tracer or a test's scripted tracer.
#pragma once

#include "host/hev_host.h"

class HEV_HOST_API hevTracer {
 public:
  virtual ~hevTracer();
  // shadow_ray carries origin, direction, distance, min_distance; answer true when
  // unblocked, attenuating colour (3 floats) by what the ray passes.
  virtual bool trace_shadow(hevRay& shadow_ray, float* colour, const hevRay& from) = 0;
  // Traces a ray made by new_ray; writes the colour seen (3 floats); true on a hit.
  virtual bool trace(hevRay& ray, float* colour) = 0;
};

namespace hevr {

// The tracer of the host's cold calls into a light outside a scene (a tool asking a light
// for its figures): every shadow ray is unblocked and every traced ray leaves.
class HEV_HOST_API OpenTracer final : public hevTracer {
 public:
  bool trace_shadow(hevRay&, float*, const hevRay&) override { return true; }
  bool trace(hevRay&, float* colour) override {
    colour[0] = colour[1] = colour[2] = 0.0f;
    return false;
  }
};

}  // namespace hevr
