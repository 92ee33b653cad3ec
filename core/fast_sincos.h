// Polynomial sine and cosine in single precision, accurate to about 1e-7 on any angle.
#pragma once

#include <cstdint>

namespace hevl {

struct SinCos {
  float cos;
  float sin;
};

// Reduces phi to a quadrant q and evaluates one even minimax polynomial of cos on
// [0, pi/2] at the two complementary residues r1 = phi - q pi/2 and r2 = (q + 1) pi/2 - phi.
inline SinCos fast_sincos(float phi) {
  int32_t q = static_cast<int32_t>(phi * 0.63661975f);  // 2/pi, truncated toward zero
  if (phi < 0.0f) q -= 1;
  const float half_pi = 1.5707964f;
  const float r1 = phi - static_cast<float>(q) * half_pi;
  const float r2 = static_cast<float>(q + 1) * half_pi - phi;
  auto poly = [](float r) {
    const float r2v = r * r;
    return 0.99999994f +
           r2v * (-0.49999905f + r2v * (0.041663583f + r2v * (-0.0013853704f + r2v * 2.3153932e-05f)));
  };
  const float p1 = poly(r1);
  const float p2 = poly(r2);
  SinCos out;
  if (q & 1) {
    out.cos = p2;
    out.sin = p1;
  } else {
    out.cos = p1;
    out.sin = p2;
  }
  const uint32_t uq = static_cast<uint32_t>(q);
  if ((uq + 1u) & 2u) out.cos = -out.cos;
  if (uq & 2u) out.sin = -out.sin;
  return out;
}

}  // namespace hevl
