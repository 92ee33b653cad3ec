// The figures of an IES light's distribution: symmetry, peak direction, beam and field
// angles, zonal lumens and efficiency, and an isolux diagram, all from the light's own
// candela queries.
#include <cmath>
#include <mutex>

#include "render/api/hev_api.h"
#include "render/api/ies_figures.h"
#include "render/output/false_colour.h"

namespace hevapi {

namespace {

constexpr double kPi = hev_constant::pi;

// The symmetry the light folds the file's data by.
std::string symmetry_of(int type, const std::vector<float>& h) {
  const size_t n = h.size();
  if (n < 2) return "rotational";
  const float first = h[0], last = h[n - 1], range = last - first;
  if (type == 1) {
    if (last == 0.0f) return "rotational";
    if (std::fabs(range - 90.0f) < 0.00001f) return "quadrant";
    if (std::fabs(range - 180.0f) < 0.00001f) return "bilateral";
    return "full";
  }
  if (type == 2 || type == 3) {
    if (std::fabs(first) < 0.00001f) return "quadrant";
    return "full";
  }
  return "full";
}

IesSpread spread_of(const PlaneSpread& s) { return IesSpread{s.peak_cd, s.beam_deg, s.field_deg}; }

// Isolux levels: 1, 2 and 5 times powers of ten from a hundredth of the peak to the peak.
std::vector<double> isolux_levels(double peak) {
  std::vector<double> levels;
  if (!(peak > 0) || !std::isfinite(peak)) return levels;
  for (double p = std::pow(10.0, std::floor(std::log10(peak / 100))); p <= peak; p *= 10)
    for (double m : {1.0, 2.0, 5.0})
      if (m * p >= peak / 100 && m * p <= peak) levels.push_back(m * p);
  return levels;
}

}  // namespace

IesPhotometry IesLight::photometry() {
  const IesFigures& f = figures();
  const CandelaFunction candela = [this](double t, double p) { return this->candela(t, p); };
  IesPhotometry out;
  out.symmetry = symmetry_of(f.photometric_type, f.horizontal_degrees);
  out.sideways = f.photometric_type == 2 || f.photometric_type == 3;  // types B and A
  if (out.sideways) {
    // The peak on a 1-degree lattice of directions.
    double best = -1;
    for (int t = 0; t <= 180; ++t)
      for (int p = 0; p < 360; ++p) {
        const double v = candela(t, p);
        if (v > best) best = v, out.peak_theta_deg = t, out.peak_phi_deg = p;
      }
    out.plane_keys[0] = "vertical";
    out.plane_keys[1] = "horizontal";
    out.plane_names[0] = "vertical plane through the peak";
    out.plane_names[1] = "horizontal plane (theta 90)";
    out.planes[0] = spread_of(plane_spread(candela, out.peak_phi_deg));
    out.planes[1] = spread_of(horizontal_spread(candela, out.peak_phi_deg));
  } else {
    out.planes[0] = spread_of(plane_spread(candela, 0.0));
    out.planes[1] = spread_of(plane_spread(candela, 90.0));
  }
  const ZonalLumens z = zonal_lumens(candela);
  const double zones[5] = {z.down_30, z.down_60, z.down_90, z.up_90_180, z.total};
  for (int k = 0; k < 5; ++k) out.zonal_lm[k] = zones[k];
  out.efficiency = f.rated_lumens > 0 ? f.flux_lm / f.rated_lumens : std::nan("");
  return out;
}

IesIsolux IesLight::isolux(double height_m, uint32_t n) {
  if (!(height_m > 0 && height_m <= 1000) || n < 2 || n > 4096)
    throw Error("hev: an isolux diagram needs a height in (0, 1000] m and 2 to 4096 points a side",
                ErrorKind::bad_input);
  IesIsolux iso;
  iso.height_m = height_m;
  iso.n = n;
  const double h = height_m, half = 3 * h;
  iso.lux.assign(size_t(n) * n, 0.0);
  for (uint32_t j = 0; j < n; ++j)
    for (uint32_t i = 0; i < n; ++i) {
      const double x = -half + 2 * half * i / (n - 1), z = -half + 2 * half * j / (n - 1);
      const double d2 = x * x + z * z + h * h, d = std::sqrt(d2);
      const double theta = std::acos(h / d) * 180.0 / kPi;
      double phi = std::atan2(z, x) * 180.0 / kPi;
      if (phi < 0) phi += 360.0;
      iso.lux[size_t(j) * n + i] = candela(theta, phi) * (h / d) / d2;
    }
  iso.nadir_lux = candela(0.0, 0.0) / (h * h);
  iso.max_lux = hevr::grid_stats(iso.lux).max;
  iso.levels_lux = isolux_levels(iso.max_lux);
  return iso;
}

}  // namespace hevapi
