// How often the host asks a light at a shading vertex (hev_sampling::host_light_picks): the
// factor of the light-sample density in the area and mesh lights' multiple-importance weights.
#pragma once

#include <cmath>

#include "host/hev_host.h"

namespace hevl {

// The host's light_picks of `ray` when the scene asks for it and the field is a positive
// finite number; 1 (the light asked at every vertex) otherwise.
inline float host_light_picks(const hevRay& ray) {
  const hevScene_settings* s = ray.scene != nullptr ? ray.scene->settings : nullptr;
  if (s == nullptr || (s->sampling_extensions & hev_sampling::host_light_picks) == 0) return 1.0f;
  const float p = ray.light_picks;
  return p > 0.0f && std::isfinite(p) ? p : 1.0f;
}

}  // namespace hevl
