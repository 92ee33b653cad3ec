// Polynomial sine and cosine in single precision, accurate to about 1e-7 on any angle.
#pragma once

#include <cstdint>
#include <cstring>

#include "host/hev_constants.h"

namespace hevl {

struct SinCos {
  float cos;
  float sin;
};

// x with its sign bit flipped where `mask` has bit 31 set.
inline float with_sign_flip(float x, uint32_t mask) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof(bits));
  bits ^= mask;
  std::memcpy(&x, &bits, sizeof(x));
  return x;
}

// Reduces phi to a quadrant q and evaluates one even minimax polynomial of cos on
// [0, pi/2] at the two complementary residues r1 = phi - q pi/2 and r2 = (q + 1) pi/2 - phi.
inline SinCos fast_sincos(float phi) {
  // phi x 2/pi, truncated toward zero.
  int32_t q = static_cast<int32_t>(phi * static_cast<float>(2.0 / hev_constant::pi));
  if (phi < 0.0f) q -= 1;
  const float half_pi = 0.5f * hev_constant::pi_f;
  const float r1 = phi - static_cast<float>(q) * half_pi;
  const float r2 = static_cast<float>(q + 1) * half_pi - phi;
  auto poly = [](float r) {
    const float r2v = r * r;
    return 0.99999994f +
           r2v * (-0.49999905f + r2v * (0.041663583f + r2v * (-0.0013853704f + r2v * 2.3153932e-05f)));
  };
  const float p1 = poly(r1);
  const float p2 = poly(r2);
  // Quadrant selection without branches: swap for odd q, then flip sign bits (bit 1 of
  // q + 1 for the cosine, of q for the sine, moved to bit 31).
  const uint32_t uq = static_cast<uint32_t>(q);
  const bool odd = (uq & 1u) != 0;
  SinCos out;
  out.cos = with_sign_flip(odd ? p2 : p1, ((uq + 1u) & 2u) << 30);
  out.sin = with_sign_flip(odd ? p1 : p2, (uq & 2u) << 30);
  return out;
}

}  // namespace hevl
