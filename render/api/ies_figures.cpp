// Beam and field angles and zonal lumens.
#include "render/api/ies_figures.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "host/hev_constants.h"

namespace hevapi {

namespace {

constexpr double kPi = hev_constant::pi;
constexpr double kStep = 0.25;  // degrees between the samples that bracket a crossing

using Curve = std::function<double(double)>;

// Where the curve reaches `level` between a (below) and b (at or above).
double crossing(const Curve& along, double a, double b, double level) {
  for (int k = 0; k < 40; ++k) {
    const double m = 0.5 * (a + b);
    (along(m) >= level ? b : a) = m;
  }
  return 0.5 * (a + b);
}

}  // namespace

PlaneSpread plane_spread(const CandelaFunction& c, double phi) {
  // The plane as one curve over s in [-180, 180]: s >= 0 is theta = s in half-plane phi,
  // s < 0 is theta = -s in the opposite half-plane.
  return curve_spread([&](double s) { return s >= 0 ? c(s, phi) : c(-s, std::fmod(phi + 180.0, 360.0)); });
}

PlaneSpread horizontal_spread(const CandelaFunction& c, double phi0) {
  return curve_spread([&](double s) { return c(90.0, std::fmod(phi0 + s + 720.0, 360.0)); });
}

PlaneSpread curve_spread(const Curve& along) {
  PlaneSpread out;
  const int n = int(360.0 / kStep);
  std::vector<double> v(size_t(n) + 1);
  for (int i = 0; i <= n; ++i) v[size_t(i)] = along(-180.0 + i * kStep);
  out.peak_cd = *std::max_element(v.begin(), v.end());
  if (!(out.peak_cd > 0)) {
    out.beam_deg = out.field_deg = std::numeric_limits<double>::quiet_NaN();
    return out;
  }
  auto spread = [&](double fraction) {
    const double level = fraction * out.peak_cd;
    int lo = 0, hi = n;
    while (v[size_t(lo)] < level) ++lo;
    while (v[size_t(hi)] < level) --hi;
    const double s0 = lo == 0 ? -180.0 : crossing(along, -180.0 + (lo - 1) * kStep, -180.0 + lo * kStep, level);
    const double s1 = hi == n ? 180.0 : crossing(along, -180.0 + (hi + 1) * kStep, -180.0 + hi * kStep, level);
    return s1 - s0;
  };
  out.beam_deg = spread(0.5);
  out.field_deg = spread(0.1);
  return out;
}

ZonalLumens zonal_lumens(const CandelaFunction& c) {
  ZonalLumens z;
  const double band = 0.5, dphi = 1.0 * kPi / 180.0;
  for (int k = 0; k < 360; ++k) {
    const double a = k * band, b = a + band, mid = a + 0.5 * band;
    double ring = 0;
    for (int j = 0; j < 360; ++j) ring += c(mid, j + 0.5);
    const double lm = ring * dphi * (std::cos(a * kPi / 180.0) - std::cos(b * kPi / 180.0));
    if (b <= 30) z.down_30 += lm;
    if (b <= 60) z.down_60 += lm;
    if (b <= 90) z.down_90 += lm;
    else z.up_90_180 += lm;
    z.total += lm;
  }
  return z;
}

}  // namespace hevapi
