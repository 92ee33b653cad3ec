// Closed forms of illuminance that several tests compare the renderer against.
#pragma once

#include <cmath>

namespace hevtest {

// Illuminance (W/m^2, one channel) at the origin below a Lambertian rectangle of radiance L,
// parallel at height d and spanning [x0, x1] x [z0, z1]: the corner form factor of a
// differential area summed over four corner rectangles (Howell's catalogue, configuration
// B-3).
inline double rectangle_irradiance(double L, double x0, double x1, double z0, double z1, double d) {
  const double pi = 3.14159265358979323846;
  auto corner = [&](double a, double b) {
    const double A = a / d, B = b / d;
    const double f = (A / std::sqrt(1 + A * A)) * std::atan(B / std::sqrt(1 + A * A)) +
                     (B / std::sqrt(1 + B * B)) * std::atan(A / std::sqrt(1 + B * B));
    return f / (2 * pi);
  };
  // Signed sum over the four corners of [x0, x1] x [z0, z1] seen from the origin.
  auto signed_corner = [&](double a, double b) {
    const double s = (a < 0 ? -1 : 1) * (b < 0 ? -1 : 1);
    return s * corner(std::fabs(a), std::fabs(b));
  };
  const double F = signed_corner(x1, z1) - signed_corner(x0, z1) - signed_corner(x1, z0) + signed_corner(x0, z0);
  return pi * L * F;
}

}  // namespace hevtest
