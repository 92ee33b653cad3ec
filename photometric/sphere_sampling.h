// Uniform points on a sphere, shared by the small photometric lights (point, spot).
#pragma once

#include <cmath>

#include "core/fast_sincos.h"
#include "host/hev_types.h"

namespace hevl {

// Uniform unit vector from two uniform numbers in [0, 1): z = 1 - 2 u2 is uniform in
// [-1, 1] (Archimedes' hat-box theorem), phi = 2 pi u1. Single precision, with the
// polynomial sine and cosine.
inline hevVector3f uniform_sphere_direction(float u1, float u2) {
  const float phi = 2.0f * hev_constant::pi_f * u1;
  const float z = 1.0f - 2.0f * u2;
  const float t = std::sqrt(std::fabs(1.0f - z * z));
  const SinCos sc = fast_sincos(phi);
  return hevVector3f{t * sc.cos, t * sc.sin, z};
}

// The light point of a small spherical source: centre moved to a uniform point of the
// sphere of `radius` (scene units). The caller draws (u1, u2) only when radius > 0.
inline hevVector3f sphere_light_point(const hevVector3f& centre, float radius, float u1,
                                      float u2) {
  const hevVector3f d = uniform_sphere_direction(u1, u2);
  return hevVector3f{centre.x + radius * d.x, centre.y + radius * d.y, centre.z + radius * d.z};
}

}  // namespace hevl
