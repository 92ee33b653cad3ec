// Orthonormal frames and normalisation helpers shared by the lights.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <xmmintrin.h>

#include "host/hev_types.h"

namespace hevl {

// Reciprocal square root: the hardware estimate refined by one Newton-Raphson step,
// y = y0 (-0.5) (x y0^2 - 3).
inline float rsqrt_newton(float x) {
  const float y0 = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(x)));
  return y0 * -0.5f * (x * y0 * y0 - 3.0f);
}

inline hevVector3f normalize_newton(const hevVector3f& v) {
  const float k = rsqrt_newton(v.x * v.x + v.y * v.y + v.z * v.z);
  return hevVector3f{v.x * k, v.y * k, v.z * k};
}

// True when the sign bit of z is set (so -0 counts as negative).
inline bool sign_bit(float z) { return std::signbit(z); }

struct Basis {
  hevVector3f tangent;
  hevVector3f bitangent;
};

// Branch-free orthonormal basis around a unit vector n (Duff et al. 2017, "Building an
// Orthonormal Basis, Revisited"). sgn follows the sign bit of n.z, so -0 gives -1.
inline Basis orthonormal_basis(const hevVector3f& n) {
  const float sgn = sign_bit(n.z) ? -1.0f : 1.0f;
  const float a = -1.0f / (sgn + n.z);
  const float b = n.x * n.y * a;
  Basis out;
  out.tangent = hevVector3f{1.0f + sgn * n.x * n.x * a, sgn * b, -sgn * n.x};
  out.bitangent = hevVector3f{b, sgn + n.y * n.y * a, -n.y};
  return out;
}

// The colour's luma plus 1e-10, summed as (red + green) + (blue + 1e-10): the divisor that
// turns lumens into watts (the 1e-10 keeps a black colour from dividing by zero).
inline float luma_divisor(const hevColor& c) {
  return (hev_constant::luma_red_f * c.r + hev_constant::luma_green_f * c.g) +
         (hev_constant::luma_blue_f * c.b + 1e-10f);
}

// Lumens to watts for a colour: power / 683 over the colour's luma.
inline float lumens_to_watts(float lumens, const hevColor& c) {
  return lumens * hev_constant::watts_per_lumen_f / luma_divisor(c);
}

}  // namespace hevl
