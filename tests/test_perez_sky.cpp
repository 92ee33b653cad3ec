// The Perez all-weather sky: its coefficient table against values of the published table
// written out here, clearness and brightness from irradiances, the coefficients' overcast
// bin, and the shipped "perez_sky" shader: its parameter table, the horizontal illuminance
// of every clearness bin against the diffuse value, the overcast limit against the CIE
// overcast skies, draws against eval's density, photons against the power query, and the
// messages of bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "core/matrix.h"
#include "sky/cie2003_sky.h"
#include "sky/perez_sky.h"
#include "sky/perez_sky_model.h"
#include "tests/support/module_fixture.h"
#include "tests/support/sky_checks.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;

hevVector3d sky_direction(double altitude, double azimuth) {  // azimuth from north toward east
  return hevVector3d{std::cos(altitude) * std::sin(azimuth), std::cos(altitude) * std::cos(azimuth),
                     std::sin(altitude)};
}

// Perez, Seals and Michalsky (1993), Table 1, a few entries as printed: bin (1 to 8),
// coefficient letter, term (1 to 4), value.
struct PublishedEntry {
  int bin;
  char coefficient;
  int term;
  float value;
};
constexpr PublishedEntry kPublished[] = {
    {1, 'a', 1, 1.3525f},   {1, 'a', 4, -1.4366f},  {1, 'c', 3, 1.2375f},  {1, 'd', 1, 1.8734f},
    {2, 'b', 3, -3.9128f},  {2, 'e', 4, -0.4285f},  {3, 'c', 1, 24.7219f}, {3, 'd', 4, -2.6204f},
    {4, 'c', 3, -62.2500f}, {4, 'b', 2, -0.6219f},  {5, 'a', 3, -2.5000f}, {5, 'c', 4, 7.2492f},
    {6, 'c', 2, -0.9999f},  {6, 'e', 4, -0.4844f},  {7, 'b', 4, -1.6317f}, {7, 'e', 1, 1.0468f},
    {8, 'd', 1, -7.2312f},  {8, 'd', 3, 13.3500f},  {8, 'c', 4, 55.3750f}, {8, 'a', 2, 0.0289f},
};

const float* row_of(const hevl::PerezBin& b, char coefficient) {
  switch (coefficient) {
    case 'a': return b.a;
    case 'b': return b.b;
    case 'c': return b.c;
    case 'd': return b.d;
    default: return b.e;
  }
}

TEST(PerezSkyModel, TableHoldsThePublishedValuesInItsBins) {
  for (const PublishedEntry& p : kPublished) {
    SCOPED_TRACE(testing::Message() << "bin " << p.bin << " " << p.coefficient << p.term);
    EXPECT_EQ(row_of(hevl::perez_bins[p.bin - 1], p.coefficient)[p.term - 1], p.value);
  }
  // The clearness bins as published: 1, 1.065, 1.23, 1.5, 1.95, 2.8, 4.5, 6.2, rising.
  const float lows[hevl::kPerezBins] = {1.000f, 1.065f, 1.230f, 1.500f, 1.950f, 2.800f, 4.500f, 6.200f};
  for (int k = 0; k < hevl::kPerezBins; ++k) {
    EXPECT_EQ(hevl::perez_bins[k].epsilon_low, lows[k]) << k;
    EXPECT_EQ(hevl::perez_bin(lows[k]), k);
    if (k > 0) {
      EXPECT_EQ(hevl::perez_bin(std::nextafter(lows[k], 0.0f)), k - 1);
    }
  }
  EXPECT_EQ(hevl::perez_bin(0.5f), 0);
  EXPECT_EQ(hevl::perez_bin(40.0f), 7);
  // Every clear bin (2 to 8) darkens toward the horizon at a high sun in a typical
  // brightness: a < 0 with b < 0 (gradation below 1 near the horizon).
  for (int k = 1; k < hevl::kPerezBins; ++k) {
    const hevl::CieCoefficients c = hevl::perez_coefficients({2.0f, 0.2f, k}, 0.5);
    EXPECT_LT(c.b, 0.0f) << "bin " << k + 1;
  }
}

TEST(PerezSkyModel, ClearnessBrightnessAndTheOvercastBin) {
  // A sky without beam is the clearest-possible overcast: epsilon 1 at any sun.
  for (double z : {0.0, 0.6, 1.4}) {
    const hevl::PerezCondition c = hevl::perez_condition(150.0, 0.0, z, 172);
    EXPECT_FLOAT_EQ(c.clearness, 1.0f);
    EXPECT_EQ(c.bin, 0);
  }
  // A sun at the zenith: epsilon = (Dh + In) / Dh; Delta = Dh m / I0 with m = 1 there (to
  // 0.03 %) and I0 = 1367 (1 + 0.033 cos(2 pi J / 365)).
  const hevl::PerezCondition c = hevl::perez_condition(100.0, 700.0, 0.0, 1);
  EXPECT_NEAR(c.clearness, 8.0, 1e-5);
  EXPECT_EQ(c.bin, 7);
  EXPECT_NEAR(c.brightness, 100.0 / (1367.0 * (1 + 0.033 * std::cos(2 * kPi / 365))), 1e-4);
  // At 60 degrees from the zenith the air mass is about sec Z = 2 (Kasten and Young's
  // formula: 1.9943), at the horizon 37.92.
  EXPECT_NEAR(hevl::perez_air_mass(60 * kDeg), 1.9943, 2e-4);
  EXPECT_NEAR(hevl::perez_air_mass(90 * kDeg), 37.92, 0.05);
  // No diffuse light: bin 1, brightness 0.
  const hevl::PerezCondition dark = hevl::perez_condition(0.0, 500.0, 0.3, 100);
  EXPECT_EQ(dark.bin, 0);
  EXPECT_EQ(dark.brightness, 0.0f);
  // The overcast bin's own formulas: with Delta = 0, c = exp(0) - 1 = 0 and
  // d = -1 + d3 = -0.0262; the others are x1 + x2 Z.
  const hevl::CieCoefficients k = hevl::perez_coefficients({1.0f, 0.0f, 0}, 0.5);
  EXPECT_NEAR(k.c, 0.0, 1e-6);
  EXPECT_NEAR(k.d, -1.0 + 0.9738, 1e-6);
  EXPECT_NEAR(k.a, 1.3525 - 0.2576 * 0.5, 1e-6);
  EXPECT_NEAR(k.e, 0.0356 - 0.1246 * 0.5, 1e-6);
  // With Delta = 0.2 at Z = 0.5: c = exp((0.2 (2.8 + 0.6004 Z))^1.2375) - 1.
  const hevl::CieCoefficients k2 = hevl::perez_coefficients({1.0f, 0.2f, 0}, 0.5);
  EXPECT_NEAR(k2.c, std::exp(std::pow(0.2 * (2.8 + 0.6004 * 0.5), 1.2375)) - 1.0, 1e-5);
  EXPECT_NEAR(k2.d, -std::exp(0.2 * (1.8734 + 0.6297 * 0.5)) + 0.9738 + 0.2 * 0.2809, 1e-5);
}

class PerezSkyTest : public hevtest::ModuleTest {
 protected:
  // A prepared Perez sky for diffuse and direct irradiance (W/m^2), the sun's altitude and
  // azimuth (degrees) and a diffuse illuminance (lux).
  std::unique_ptr<hevr::ShaderBlock> sky(double diffuse_w, double direct_w, double alt_deg,
                                         double az_deg, float lux, hevColor ground = {0, 0, 0},
                                         bool turned = false) {
    auto b = make_block("perez_sky");
    const hevVector3d s = sky_direction(alt_deg * kDeg, az_deg * kDeg);
    b->set_vector("sundir", s.x, s.y, s.z);
    b->set_scalar("diffuse_horizontal", lux);
    b->set_scalar("direct_normal", float(direct_w * 100));
    b->set_scalar("diffuse_horizontal_irradiance", float(diffuse_w));
    b->set_scalar("direct_normal_irradiance", float(direct_w));
    b->set_color("ground_albedo", ground);
    if (turned) hevtest::turn_sky(*b);
    init_block(*b);
    return b;
  }
  static perez_sky& fields(const hevr::ShaderBlock& b) { return *b.as<perez_sky>(); }

  // Direct normal irradiance that gives clearness epsilon for diffuse Dh at zenith angle Z.
  static double beam_for(double epsilon, double diffuse, double zenith) {
    const double kz3 = 1.041 * zenith * zenith * zenith;
    return diffuse * (epsilon * (1 + kz3) - kz3 - 1);
  }

  // Luminance of the prepared sky (sky frame = world frame) at altitude and azimuth.
  double luminance(const hevr::ShaderBlock& b, double alt_deg, double az_deg) {
    return hevtest::sky_shade(b, *context, sky_direction(alt_deg * kDeg, az_deg * kDeg)).g;
  }
};

TEST_F(PerezSkyTest, InstallerTableLayoutAndDefaults) {
  const hevInstaller* inst = scene.find_installer("perez_sky");
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(inst->size(), 552u);
  auto b = make_block("perez_sky");
  hevtest::expect_parameter_table(
      inst->parameters(), *b,
      {{3, "latitude", "latitude position on earth", 8},
       {3, "longitude", "longitude position on earth", 12},
       {6, "year", "year", 16},
       {6, "month", "month of year", 20},
       {6, "day", "day of month", 24},
       {3, "hour", "hour of day", 28},
       {3, "direct_normal", "direct normal illuminance (lux)", 32},
       {3, "diffuse_horizontal", "diffuse horizontal illuminance (lux)", 36},
       {3, "direct_normal_irradiance", "direct normal irradiance (W/m2), 0: estimated", 40},
       {3, "diffuse_horizontal_irradiance", "diffuse horizontal irradiance (W/m2), 0: estimated", 44},
       {1, "ground_albedo", "ground albedo", 48},
       {5, "sundir", "optional sun direction", 64},
       {9, "transform", "sky orientation transformation", 88}});
  const perez_sky& f = fields(*b);
  EXPECT_EQ(f.diffuse_horizontal, 10000.0f);
  EXPECT_EQ(f.direct_normal, 0.0f);
  EXPECT_EQ(f.transform[0], 1.0);
  EXPECT_EQ(f.transform[5], 1.0);
}

// One sky per clearness bin, at various suns and brightnesses: the illuminance an
// upward-facing point receives from the sky (683 lm/W x pi x the mean radiance over
// cosine-distributed directions) is the diffuse value within 0.5 %.
TEST_F(PerezSkyTest, HorizontalIlluminanceIsTheDiffuseValueInEveryBin) {
  struct Case {
    double epsilon, diffuse_w, alt_deg;
  };
  const Case cases[] = {{1.02, 160, 35}, {1.15, 140, 50}, {1.35, 130, 60}, {1.7, 120, 45},
                        {2.4, 110, 30},  {3.6, 100, 55},  {5.3, 90, 65},   {8.5, 80, 40}};
  std::mt19937 gen(28);
  for (int k = 0; k < 8; ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(testing::Message() << "bin " << k + 1 << " epsilon " << c.epsilon);
    const double zenith = (90 - c.alt_deg) * kDeg;
    const float lux = 18000.0f;
    auto b = sky(c.diffuse_w, beam_for(c.epsilon, c.diffuse_w, zenith), c.alt_deg, 130, lux,
                 {0.2f, 0.2f, 0.2f});
    const perez_sky& f = fields(*b);
    ASSERT_EQ(f.condition.bin, k);
    EXPECT_NEAR(f.condition.clearness, c.epsilon, 1e-3);
    const double e = 683.0 * hevtest::sky_upward_irradiance(*b, *context, 400, gen);
    EXPECT_NEAR(e, lux, 0.005 * lux);
    // The ground reflects the sky's horizontal illuminance: albedo x lux / (683 pi).
    EXPECT_NEAR(hevtest::sky_shade(*b, *context, {0, 0, -1}).r, 0.2 * lux / (683 * kPi), 1e-3);
  }
}

// The overcast limit (epsilon 1, brightness falling toward 0): the sky stops depending on
// the sun, and its gradation approaches the CIE overcast sky of moderate gradation with
// azimuthal uniformity (CIE type 3: a = 1.1, b = -0.8, zenith to horizon 1 + 1.1 exp(-0.8)
// = 1.494), not the steeper CIE standard overcast sky (type 1: 2.99).
TEST_F(PerezSkyTest, OvercastLimitApproachesTheCieOvercastShape) {
  const double cie_ratio = 1 + 1.1 * std::exp(-0.8);
  auto cie_gradation = [](double altitude_deg) {
    const double s = std::sin(altitude_deg * kDeg);
    return (1 + 1.1 * std::exp(-0.8 / s)) / (1 + 1.1 * std::exp(-0.8));
  };
  for (double alt : {25.0, 45.0, 65.0}) {
    SCOPED_TRACE(testing::Message() << "sun altitude " << alt);
    double previous_gap = 1e9;
    for (double diffuse_w : {120.0, 60.0, 20.0}) {  // brightness falling
      SCOPED_TRACE(testing::Message() << "diffuse " << diffuse_w << " W/m2");
      auto b = sky(diffuse_w, 0, alt, 180, 10000);
      const perez_sky& f = fields(*b);
      ASSERT_EQ(f.condition.bin, 0);
      const double zenith = luminance(*b, 90, 0);
      const double gap = std::fabs(zenith / luminance(*b, 0.5, 0) - cie_ratio);
      EXPECT_LT(gap, previous_gap);
      previous_gap = gap;
      if (diffuse_w > 20.0) continue;
      // The limit: brightness below 0.04, zenith to horizon within 8 % of CIE type 3's,
      // the gradation within 5 % of it at every altitude, and the sky's azimuthal
      // variation (toward, across and away from the sun, from the small cos^2 term e) within 8 %.
      EXPECT_LT(f.condition.brightness, 0.04f);
      EXPECT_LT(gap, 0.08 * cie_ratio);
      for (double a = 85; a >= 5; a -= 10) {
        const double away = luminance(*b, a, 0);
        EXPECT_NEAR(away / zenith, cie_gradation(a), 0.05 * cie_gradation(a)) << "altitude " << a;
        EXPECT_NEAR(luminance(*b, a, 180) / away, 1.0, 0.08) << "altitude " << a;
        EXPECT_NEAR(luminance(*b, a, 90) / away, 1.0, 0.08) << "altitude " << a;
      }
    }
  }
}

// Draws follow eval's density (chi-square over cells not aligned with the image), weigh
// pi R^2 L / density, and photons carry the power query on average, for a clear, an
// intermediate and an overcast Perez sky, upright and turned.
TEST_F(PerezSkyTest, DrawsFollowEvalAndPhotonsCarryThePowerQuery) {
  scene.set_bounds({-1, -2, 0}, {3, 2, 2});
  struct Case {
    const char* what;
    double epsilon, diffuse_w, alt_deg;
    hevColor ground;
    bool turned;
  };
  const Case cases[] = {
      {"clear, grey ground", 7.0, 90, 35, {0.3f, 0.3f, 0.3f}, false},
      {"intermediate, coloured ground, turned", 2.2, 120, 55, {0.1f, 0.4f, 0.05f}, true},
      {"overcast, black ground", 1.0, 150, 15, {0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto b = sky(c.diffuse_w, beam_for(c.epsilon, c.diffuse_w, (90 - c.alt_deg) * kDeg), c.alt_deg, 200,
                 15000, c.ground, c.turned);
    hevBSDF_list list = make_list();
    const hevBSDF_sampler* s = hevtest::sky_light_sampler(*b, *context, list);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->flags, 0x2080u);
    const int n = 100000;
    const float power = hevtest::sky_power(*b, *context);
    ASSERT_GT(power, 0.0f);
    const hevtest::SkyDrawFigures d = hevtest::check_sky_draws(*b, *s, *context, fields(*b).scene_radius, n);
    EXPECT_NEAR(d.density_sum, 1.0, 0.005);
    EXPECT_GT(d.chi.p_value, hevtest::corrected_alpha(0.01, 3)) << d.chi.table;
    EXPECT_EQ(d.bad_weight, 0);
    EXPECT_LE(d.edge, n / 1000);
    EXPECT_NEAR(d.mean_weight, power, 0.01 * power);
    const hevtest::SkyPhotonFigures p = hevtest::check_sky_photons(*b, *s, *context, scene.scene(), n);
    EXPECT_EQ(p.off_disc, 0);
    EXPECT_EQ(p.bad_power, 0);
    EXPECT_LE(p.edge, n / 1000);
    EXPECT_NEAR(p.mean_power, power, 0.01 * power);
    EXPECT_NEAR(p.sphere_power, power, 0.003 * power);
  }
}

// The shader's luminance pattern is the published model: for a clear sky (bin 8) the ratio of
// the luminance in any two directions equals the ratio of l(zeta, gamma) evaluated here in
// double precision from the table's bin 8 row written out, x = x1 + x2 Z + Delta (x3 + x4 Z).
TEST_F(PerezSkyTest, LuminanceFollowsThePublishedFormula) {
  const double row[5][4] = {{-1.0500, 0.0289, 0.4260, 0.3590},
                            {-0.3250, 0.1156, 0.7781, 0.0025},
                            {31.0625, -14.5000, -46.1148, 55.3750},
                            {-7.2312, 0.4050, 13.3500, 0.6234},
                            {1.5000, -0.6426, 1.8564, 0.5636}};
  const double alt = 48, az = 150;
  auto b = sky(85, beam_for(9.0, 85, (90 - alt) * kDeg), alt, az, 16000);
  const perez_sky& f = fields(*b);
  ASSERT_EQ(f.condition.bin, 7);
  const double Z = (90 - alt) * kDeg, delta = f.condition.brightness;
  double k[5];
  for (int i = 0; i < 5; ++i) k[i] = row[i][0] + row[i][1] * Z + delta * (row[i][2] + row[i][3] * Z);
  const hevVector3d sun = sky_direction(alt * kDeg, az * kDeg);
  auto model = [&](const hevVector3d& d) {
    const double cos_gamma = d.x * sun.x + d.y * sun.y + d.z * sun.z;
    const double gamma = std::acos(std::min(1.0, std::max(-1.0, cos_gamma)));
    return (1 + k[0] * std::exp(k[1] / d.z)) * (1 + k[2] * std::exp(k[3] * gamma) + k[4] * cos_gamma * cos_gamma);
  };
  const hevVector3d zenith{0, 0, 1};
  const double ratio0 = luminance(*b, 90, 0) / model(zenith);
  for (double a : {5.0, 20.0, 40.0, 47.0, 60.0, 85.0})
    for (double z : {0.0, 100.0, 148.0, 151.0, 230.0, 330.0}) {
      const hevVector3d d = sky_direction(a * kDeg, z * kDeg);
      EXPECT_NEAR(luminance(*b, a, z) / model(d) / ratio0, 1.0, 2e-4) << "altitude " << a << " azimuth " << z;
    }
}

// An escaped ray gets the constant sampler with the sky's radiance, and the light
// sampler's density for its direction.
TEST_F(PerezSkyTest, EscapedRaysSeeTheRadianceWithTheLightSamplersDensity) {
  auto b = sky(100, 500, 40, 90, 20000);
  hevRay ray = make_ray();
  ray.direction = sky_direction(30 * kDeg, 60 * kDeg);
  hevBSDF_list list = make_list();
  ASSERT_EQ(b->shader()->add_samplers(list, ray), 1u);
  ASSERT_EQ(list.count, 1u);
  EXPECT_EQ(list.entries[0]->flags, 0x40u);
  const hevColor L = hevtest::sky_shade(*b, *context, ray.direction);
  EXPECT_EQ(list.entries[0]->albedo.g, L.g);
  EXPECT_GT(ray.direction_pdf, 0.0f);
  EXPECT_EQ(ray.aux_pdf, ray.direction_pdf);
  // The sun's neighbourhood is brighter than the opposite sky (the circumsolar region).
  EXPECT_GT(luminance(*b, 40, 95), 3 * luminance(*b, 40, 270));
}

// Without irradiances the shape comes from the illuminances through typical efficacies;
// bad amounts of light are reported and count as 0: a dark sky, no photons, no crash.
TEST_F(PerezSkyTest, EstimatedIrradiancesAndBadInput) {
  auto b = make_block("perez_sky");
  const hevVector3d s = sky_direction(50 * kDeg, 0);
  b->set_vector("sundir", s.x, s.y, s.z);
  b->set_scalar("diffuse_horizontal", 12000.0f);
  b->set_scalar("direct_normal", 60000.0f);
  init_block(*b);
  const perez_sky& f = fields(*b);
  // Dh = 12000 / 120 = 100 W/m^2, In = 60000 / 100 = 600 W/m^2.
  const double zenith = 40 * kDeg, kz3 = 1.041 * zenith * zenith * zenith;
  EXPECT_NEAR(f.condition.clearness, (7.0 + kz3) / (1 + kz3), 1e-4);
  EXPECT_NEAR(f.sky_illuminance, 12000.0 / 683, 1e-3);

  // Twilight: the sun 3 degrees below the horizon (the model's zenith angle held at 90
  // degrees) still gives a sky of the diffuse value; no diffuse light, a dark sky without
  // a warning.
  std::mt19937 gen(3);
  auto twilight = sky(0, 0, -3, 250, 500);
  EXPECT_NEAR(683.0 * hevtest::sky_upward_irradiance(*twilight, *context, 200, gen), 500.0, 2.5);
  messages.clear();
  auto night = sky(0, 0, -20, 0, 0);
  EXPECT_EQ(messages.count(hevr::Level::warning), 0u);
  EXPECT_EQ(hevtest::sky_shade(*night, *context, {0, 0, 1}).g, 0.0f);

  for (float bad : {-5.0f, NAN, INFINITY}) {
    messages.clear();
    auto d = make_block("perez_sky");
    d->set_vector("sundir", s.x, s.y, s.z);
    d->set_scalar("diffuse_horizontal", bad);
    init_block(*d);
    EXPECT_EQ(messages.count(hevr::Level::warning), 1u);
    EXPECT_TRUE(messages.contains("perez_sky: diffuse_horizontal "));
    EXPECT_EQ(hevtest::sky_shade(*d, *context, {0, 0, 1}).g, 0.0f);
    EXPECT_EQ(hevtest::sky_power(*d, *context), 0.0f);
    hevBSDF_list list = make_list();
    const hevBSDF_sampler* ls = hevtest::sky_light_sampler(*d, *context, list);
    ASSERT_NE(ls, nullptr);
    hevRay out = make_ray();
    hevColor power{0, 0, 0};
    EXPECT_EQ(ls->sample_emitter(power, out), 0);  // a dark sky has nothing to draw
  }
}

}  // namespace
