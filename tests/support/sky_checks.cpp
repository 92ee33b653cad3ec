#include "tests/support/sky_checks.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/matrix.h"

namespace hevtest {

namespace {

constexpr double kPi = 3.141592653589793;
// Histogram cells over azimuth and elevation, prime counts so that no cell edge meets the
// sky image's pixel edges.
constexpr int kCellsPhi = 27, kCellsElevation = 13;

double luma(const hevColor& c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }

int sphere_cell(const hevVector3d& toward_sky) {
  double u = std::atan2(toward_sky.y, toward_sky.x) / (2 * kPi);
  if (u < 0) u += 1;
  const double v = std::asin(std::clamp(toward_sky.z, -1.0, 1.0)) / kPi + 0.5;
  const int col = std::min(kCellsPhi - 1, int(u * kCellsPhi));
  const int row = std::min(kCellsElevation - 1, int(v * kCellsElevation));
  return row * kCellsPhi + col;
}

float density(const hevBSDF_sampler& s, hevr::ThreadContext& ctx, const hevVector3d& toward_sky) {
  hevRay at = ctx.make_ray(), out = ctx.make_ray();
  at.direction = toward_sky;
  hevColor v{0, 0, 0};
  s.eval(v, at, out);
  return out.direction_pdf;
}

// Probability of each cell under eval's density: an 8 x 8 midpoint sum per cell of
// density x d(omega), d(omega) = cos e de dphi.
std::vector<double> cell_probabilities(const hevBSDF_sampler& s, hevr::ThreadContext& ctx) {
  std::vector<double> p(kCellsPhi * kCellsElevation, 0.0);
  const int sub = 8;
  const double dphi = 2 * kPi / (kCellsPhi * sub), de = kPi / (kCellsElevation * sub);
  for (int i = 0; i < kCellsElevation * sub; ++i)
    for (int j = 0; j < kCellsPhi * sub; ++j) {
      const double e = -kPi / 2 + (i + 0.5) * de, phi = (j + 0.5) * dphi;
      const hevVector3d w{std::cos(e) * std::cos(phi), std::cos(e) * std::sin(phi), std::sin(e)};
      p[(i / sub) * kCellsPhi + j / sub] += density(s, ctx, w) * std::cos(e) * de * dphi;
    }
  return p;
}

bool near(double a, double b) { return std::fabs(a - b) <= 1e-4 * std::fabs(b) + 1e-30; }

}  // namespace

const hevBSDF_sampler* sky_light_sampler(const hevr::ShaderBlock& sky, hevr::ThreadContext& ctx,
                                         hevBSDF_list& list) {
  hevRay ray = ctx.make_ray();
  ray.sample_flags = 0x8000;
  if (sky.shader()->add_samplers(list, ray) != 1 || list.count == 0) return nullptr;
  return list.entries[list.count - 1];
}

void turn_sky(hevr::ShaderBlock& sky) {
  double m[16];
  hevl::matrix_identity(m);
  const double ax = -90.0, ay = 25.0, az = 10.0;
  hevl::matrix_rotate_degrees(m, &ax, &ay, &az);
  sky.set_transform("transform", m);
}

hevColor sky_shade(const hevr::ShaderBlock& sky, hevr::ThreadContext& ctx, const hevVector3d& d) {
  hevRay ray = ctx.make_ray();
  const double n = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  ray.direction = hevVector3d{d.x / n, d.y / n, d.z / n};
  hevColor c{-1, -1, -1};
  sky.shader()->shade(c, ray);
  return c;
}

float sky_power(const hevr::ShaderBlock& sky, hevr::ThreadContext& ctx) {
  hevRay ray = ctx.make_ray();
  float p = -1;
  if (!sky.shader()->query(ray, 4104, &p)) return -1;
  return p;
}

double sky_upward_irradiance(const hevr::ShaderBlock& sky, hevr::ThreadContext& ctx, int m,
                             std::mt19937& gen) {
  std::uniform_real_distribution<double> jitter(0.0, 1.0);
  double sum = 0;
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) {
      const double u = (i + jitter(gen)) / m, phi = 2 * kPi * (j + jitter(gen)) / m;
      const double st = std::sqrt(u), ct = std::sqrt(1 - u);
      sum += sky_shade(sky, ctx, {st * std::cos(phi), st * std::sin(phi), ct}).r;
    }
  return kPi * sum / (double(m) * m);
}

double sky_density_integral(const hevBSDF_sampler& s, hevr::ThreadContext& ctx) {
  double total = 0;
  for (double p : cell_probabilities(s, ctx)) total += p;
  return total;
}

SkyDrawFigures check_sky_draws(const hevr::ShaderBlock& sky, const hevBSDF_sampler& s,
                               hevr::ThreadContext& ctx, float scene_radius, int n) {
  SkyDrawFigures f;
  const std::vector<double> expected = cell_probabilities(s, ctx);
  for (double p : expected) f.density_sum += p;
  std::vector<double> observed(expected.size(), 0.0);
  const double disc = kPi * scene_radius * scene_radius;
  double weight_sum = 0;
  hevRay ray = ctx.make_ray();
  for (int k = 0; k < n; ++k) {
    hevRay out = ctx.make_ray();
    out.sample_flags = 0x1;
    hevColor w{0, 0, 0};
    if (!s.sample(w, ray, out) || !(out.direction_pdf > 0)) {
      ++f.bad_weight;
      continue;
    }
    const hevVector3d toward{-out.direction.x, -out.direction.y, -out.direction.z};
    observed[sphere_cell(toward)] += 1;
    if (std::fabs(density(s, ctx, toward) / out.direction_pdf - 1) > 1e-3) ++f.edge;
    const hevColor L = sky_shade(sky, ctx, toward);
    const double k_w = disc / out.direction_pdf;
    if (!near(w.r, L.r * k_w) || !near(w.g, L.g * k_w) || out.aux_pdf != out.direction_pdf ||
        out.sample_flags != 0x4000001ull)
      ++f.bad_weight;
    weight_sum += luma(w);
  }
  f.chi = chi_square(observed, expected);
  f.mean_weight = weight_sum / n;
  return f;
}

SkyPhotonFigures check_sky_photons(const hevr::ShaderBlock& sky, const hevBSDF_sampler& s,
                                   hevr::ThreadContext& ctx, hevScene& scene, int n) {
  SkyPhotonFigures f;
  double sphere[4] = {0, 0, 0, 0};
  hev_query(&scene, 3, sphere);
  const double R = sphere[3];
  double sum = 0;
  for (int k = 0; k < n; ++k) {
    hevRay out = ctx.make_ray();
    hevColor power{0, 0, 0};
    if (!s.sample_emitter(power, out) || !(out.direction_pdf > 0)) {
      ++f.bad_power;
      continue;
    }
    const hevVector3d w{-out.direction.x, -out.direction.y, -out.direction.z};
    const double ox = out.origin.x - sphere[0] - 2 * R * w.x;
    const double oy = out.origin.y - sphere[1] - 2 * R * w.y;
    const double oz = out.origin.z - sphere[2] - 2 * R * w.z;
    if (std::fabs(ox * w.x + oy * w.y + oz * w.z) > 1e-5 * R ||
        std::sqrt(ox * ox + oy * oy + oz * oz) > R * (1 + 1e-5))
      ++f.off_disc;
    if (std::fabs(density(s, ctx, w) / out.direction_pdf - 1) > 1e-3) ++f.edge;
    const hevColor L = sky_shade(sky, ctx, w);
    const double k_p = kPi * R * R / out.direction_pdf;
    if (!near(power.b, L.b * k_p) || (out.sample_flags & 0x4000000ull) == 0) ++f.bad_power;
    sum += luma(power);
  }
  f.mean_power = sum / n;
  double integral = 0;
  const int nz = 128, nphi = 256;
  for (int i = 0; i < nz; ++i) {
    const double z = -1 + 2 * (i + 0.5) / nz, h = std::sqrt(1 - z * z);
    for (int j = 0; j < nphi; ++j) {
      const double phi = 2 * kPi * (j + 0.5) / nphi;
      integral += luma(sky_shade(sky, ctx, {h * std::cos(phi), h * std::sin(phi), z}));
    }
  }
  f.sphere_power = kPi * R * R * integral * 4 * kPi / (nz * nphi);
  return f;
}

}  // namespace hevtest
