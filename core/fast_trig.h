// Polynomial arc cosine and arc tangent in single precision (absolute error below 1e-6
// radians), for direction-to-angle conversions on hot paths such as goniometric lookups,
// whose tables are far coarser than that.
#pragma once

#include <cmath>

namespace hevl {

// acos x for x in [-1, 1]: Abramowitz and Stegun 4.4.46, acos x = sqrt(1 - x) P(x) on
// [0, 1] (error 2e-8 in exact arithmetic), and acos(-x) = pi - acos x.
inline float fast_acos(float x) {
  const float a = std::fabs(x);
  const float p =
      1.5707963050f +
      a * (-0.2145988016f +
           a * (0.0889789874f +
                a * (-0.0501743046f +
                     a * (0.0308918810f +
                          a * (-0.0170881256f + a * (0.0066700901f + a * -0.0012624911f))))));
  const float r = std::sqrt(std::fmax(1.0f - a, 0.0f)) * p;
  return x < 0.0f ? 3.14159265f - r : r;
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
  float r =
      t * (1.0f +
           s * (-0.3333314528f +
                s * (0.1999355085f +
                     s * (-0.1420889944f +
                          s * (0.1065626393f +
                               s * (-0.0752896400f +
                                    s * (0.0429096138f +
                                         s * (-0.0161657367f + s * 0.0028662257f))))))));
  if (ay > ax) r = 1.57079633f - r;
  if (x < 0.0f) r = 3.14159265f - r;
  return std::signbit(y) ? -r : r;
}

}  // namespace hevl
