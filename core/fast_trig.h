// Polynomial arc cosine and arc tangent in single precision (absolute error below 1e-6
// radians), for direction-to-angle conversions on hot paths such as goniometric lookups,
// whose tables are far coarser than that.
#pragma once

#include <cmath>

#include "host/hev_constants.h"

namespace hevl {

// acos x for x in [-1, 1]: Abramowitz and Stegun 4.4.46, acos x = sqrt(1 - x) P(x) on
// [0, 1] (error 2e-8 in exact arithmetic), and acos(-x) = pi - acos x.
inline float fast_acos(float x) {
  const float a = std::fabs(x);
  // Estrin's scheme: independent pairs, then powers of a, to keep the dependency chain short.
  const float a2 = a * a, a4 = a2 * a2;
  const float p01 = 1.5707963050f + a * -0.2145988016f;
  const float p23 = 0.0889789874f + a * -0.0501743046f;
  const float p45 = 0.0308918810f + a * -0.0170881256f;
  const float p67 = 0.0066700901f + a * -0.0012624911f;
  const float p = (p01 + a2 * p23) + a4 * (p45 + a2 * p67);
  const float one_minus = 1.0f - a;
  const float r = std::sqrt(one_minus > 0.0f ? one_minus : 0.0f) * p;
  return x < 0.0f ? hev_constant::pi_f - r : r;
}

// atan2(y, x) in (-pi, pi]: the octant is reduced to t = min / max in [0, 1], where
// atan t = t Q(t^2) (Abramowitz and Stegun 4.4.49, error 2e-8), then unfolded. 0 at the
// origin.
inline float fast_atan2(float y, float x) {
  const float ax = std::fabs(x), ay = std::fabs(y);
  const float hi = ax > ay ? ax : ay;
  if (!(hi > 0.0f)) return 0.0f;
  const float t = (ax > ay ? ay : ax) / hi;
  const float s = t * t;
  // Q(s) = 1 + q1 s + ... + q8 s^8 by Estrin's scheme.
  const float s2 = s * s, s4 = s2 * s2;
  const float q01 = 1.0f + s * -0.3333314528f;
  const float q23 = 0.1999355085f + s * -0.1420889944f;
  const float q45 = 0.1065626393f + s * -0.0752896400f;
  const float q67 = 0.0429096138f + s * -0.0161657367f;
  const float q8 = 0.0028662257f;
  float r = t * ((q01 + s2 * q23) + s4 * ((q45 + s2 * q67) + s4 * q8));
  if (ay > ax) r = 0.5f * hev_constant::pi_f - r;
  if (x < 0.0f) r = hev_constant::pi_f - r;
  return std::signbit(y) ? -r : r;
}

}  // namespace hevl
