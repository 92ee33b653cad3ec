// Where the integrator's rays start and end: the offset off a surface, the far end of a
// path ray, the ray kind that sees visibility spheres, and the ray-sphere intersection.
#pragma once

#include <algorithm>
#include <cmath>

#include "host/hev_host.h"
#include "render/integrate/vector_math.h"

namespace hevr {

constexpr double kFar = 1e30;   // "no end" of a path ray (scene units)

// Start offset of rays leaving a surface point (scene units): keeps them off the surface
// they leave, relative to the size of the coordinates.
inline double leave_offset(const hevVector3d& p) {
  const double m = std::max(std::fabs(p.x), std::max(std::fabs(p.y), std::fabs(p.z)));
  return 1e-4 + 2e-6 * m;
}

inline bool camera_type(const hevRay& r) { return (r.ray_type & ~hev_ray_kind::camera_mask) == 0; }

// Ray-sphere intersection: smallest t in (tmin, tmax), or -1.
inline double hit_sphere(const hevVector3d& o, const hevVector3d& d, const hevVector3d& c, double r,
                         double tmin, double tmax) {
  const hevVector3d oc = sub(o, c);
  const double b = dot(oc, d);
  const double q = dot(oc, oc) - r * r;
  const double disc = b * b - q;
  if (disc < 0) return -1;
  const double s = std::sqrt(disc);
  for (double t : {-b - s, -b + s})
    if (t > tmin && t < tmax) return t;
  return -1;
}

}  // namespace hevr
