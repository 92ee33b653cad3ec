// Vector arithmetic of the integrator on the host's double-precision vectors and colours.
#pragma once

#include <algorithm>
#include <cmath>

#include "host/hev_host.h"

namespace hevr {

constexpr double kPi = hev_constant::pi;

inline double dot(const hevVector3d& a, const hevVector3d& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline hevVector3d scaled(const hevVector3d& a, double k) { return {a.x * k, a.y * k, a.z * k}; }
inline hevVector3d add(const hevVector3d& a, const hevVector3d& b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline hevVector3d sub(const hevVector3d& a, const hevVector3d& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline hevVector3d cross(const hevVector3d& a, const hevVector3d& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline hevVector3d normalised(const hevVector3d& a) {
  const double l = std::sqrt(dot(a, a));
  return l > 0 ? scaled(a, 1.0 / l) : hevVector3d{0, 0, 0};
}
inline void accumulate(hevColor& a, const hevColor& b) {
  a.r += b.r;
  a.g += b.g;
  a.b += b.b;
}
inline hevColor scaled_colour(const hevColor& c, double k) {
  return hevColor{float(k * c.r), float(k * c.g), float(k * c.b)};
}
inline double length(const hevVector3d& a) { return std::sqrt(dot(a, a)); }
inline float max3(const hevColor& c) { return std::max(c.r, std::max(c.g, c.b)); }

// Orthonormal basis around a unit vector (Duff et al. 2017).
inline void basis(const hevVector3d& n, hevVector3d& t, hevVector3d& b) {
  const double s = std::copysign(1.0, n.z);
  const double a = -1.0 / (s + n.z);
  const double k = n.x * n.y * a;
  t = {1.0 + s * n.x * n.x * a, s * k, -s * n.x};
  b = {k, s + n.y * n.y * a, -n.y};
}

}  // namespace hevr
