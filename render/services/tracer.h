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
