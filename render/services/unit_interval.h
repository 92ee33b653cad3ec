// Points of [0, 1) for the host's samplers: clamping and placing a draw inside a cell.
#pragma once

#include <cmath>
#include <cstdint>

namespace hevr {

constexpr float kBelowOne = 0.99999994f;  // largest float below 1

// x clamped to [0, 1) (NaN gives 0).
inline float clamp_unit(float x) {
  if (!(x > 0.0f)) return 0.0f;
  return x < kBelowOne ? x : kBelowOne;
}

// (k + f) / n for f in [0, 1), kept inside [k / n, (k + 1) / n) as a reader computes the
// cell index, floor(n x) in float: rounding must not carry a draw into a neighbouring cell
// (pixel), which may have no density at all.
inline float cell_point(uint32_t k, float f, uint32_t n) {
  float x = (float(k) + f) / float(n);
  if (x > kBelowOne) x = kBelowOne;
  while (x > 0.0f && uint32_t(x * float(n)) > k) x = std::nextafter(x, 0.0f);
  while (x < kBelowOne && uint32_t(x * float(n)) < k) x = std::nextafter(x, 1.0f);
  return x;
}

}  // namespace hevr
