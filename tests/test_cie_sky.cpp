// CIE 2003 sky: the coefficient table against the standard, the relative luminance against
// an independent evaluation of the CIE formula, the horizontal integral against fine
// quadrature and closed forms, and the shipped sky shader: its table, messages and
// fallbacks, the ground, the image, the brightness set in lux (through shade and through
// the renderer's probe), both samplers (densities that integrate to 1, draws against eval's
// density by chi-square, weights by value), photons carrying the power query, and the
// irradiance its radiance gives an upward-facing point.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/matrix.h"
#include "render/integrate/integrator.h"
#include "render/scene/scene_loader.h"
#include "render/services/memory.h"
#include "sky/cie2003_sky.h"
#include "sky/cie_sky_model.h"
#include "tests/support/module_fixture.h"
#include "tests/support/sky_checks.h"
#include "tests/support/stats.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;

// The fifteen standard skies (ISO 15469:2004 / CIE S 011/E:2003), transcribed here
// separately from the module's table: a, b, c, d, e.
constexpr double kStandard[15][5] = {
    {4.0, -0.70, 0, -1.0, 0.00},  {4.0, -0.70, 2, -1.5, 0.15},  {1.1, -0.80, 0, -1.0, 0.00},
    {1.1, -0.80, 2, -1.5, 0.15},  {0.0, -1.00, 0, -1.0, 0.00},  {0.0, -1.00, 2, -1.5, 0.15},
    {0.0, -1.00, 5, -2.5, 0.30},  {0.0, -1.00, 10, -3.0, 0.45}, {-1.0, -0.55, 2, -1.5, 0.15},
    {-1.0, -0.55, 5, -2.5, 0.30}, {-1.0, -0.55, 10, -3.0, 0.45}, {-1.0, -0.32, 10, -3.0, 0.45},
    {-1.0, -0.32, 16, -3.0, 0.30}, {-1.0, -0.15, 16, -3.0, 0.30}, {-1.0, -0.15, 24, -2.8, 0.15},
};

struct Vec {
  double x, y, z;
};
Vec sky_direction(double altitude, double azimuth) {  // azimuth from north toward east
  return Vec{std::cos(altitude) * std::sin(azimuth), std::cos(altitude) * std::cos(azimuth),
             std::sin(altitude)};
}
double dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The CIE general sky in double precision, with the sun distance from the dot product.
double reference_relative_luminance(const double* k, const Vec& sun, const Vec& dir) {
  const double a = k[0], b = k[1], c = k[2], d = k[3], e = k[4];
  auto f = [&](double chi) {
    return 1 + c * (std::exp(d * chi) - std::exp(d * kPi / 2)) + e * std::cos(chi) * std::cos(chi);
  };
  auto g = [&](double cos_z) { return 1 + a * std::exp(b / cos_z); };
  const double gamma = std::acos(std::clamp(dot(sun, dir), -1.0, 1.0));
  const double zs = std::acos(std::clamp(sun.z, -1.0, 1.0));
  return std::max(0.0, f(gamma) * g(dir.z) / (f(zs) * g(1.0)));
}

hevl::CieCoefficients coefficients(const double* k) {
  return hevl::CieCoefficients{float(k[0]), float(k[1]), float(k[2]), float(k[3]), float(k[4])};
}

// ---- The model on its own ----------------------------------------------------------------

TEST(CieSkyModel, TableMatchesTheStandardData) {
  const std::string dir = hevtest::shared_data_dir();
  ASSERT_FALSE(dir.empty()) << "the test data folder tests/data is missing";
  std::ifstream in(dir + "/cie_sky_types.csv");
  ASSERT_TRUE(in) << "cie_sky_types.csv";
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line.rfind("type", 0) == 0) continue;
    std::istringstream s(line);
    std::string field;
    std::vector<std::string> f;
    while (std::getline(s, field, ',')) f.push_back(field);
    ASSERT_GE(f.size(), 6u) << line;
    const int type = std::stoi(f[0]);
    ASSERT_GE(type, 1);
    ASSERT_LE(type, 15);
    SCOPED_TRACE(testing::Message() << "type " << type);
    const hevl::CieSkyType& t = hevl::cie_sky_types[type - 1];
    EXPECT_EQ(t.coefficients.a, std::stof(f[1]));
    EXPECT_EQ(t.coefficients.b, std::stof(f[2]));
    EXPECT_EQ(t.coefficients.c, std::stof(f[3]));
    EXPECT_EQ(t.coefficients.d, std::stof(f[4]));
    EXPECT_EQ(t.coefficients.e, std::stof(f[5]));
    // Zenith class: overcast 1 to 5, intermediate 6 to 11, clear 12 to 15.
    EXPECT_EQ(t.zenith_class, type <= 5 ? 1.0f : type <= 11 ? 0.5f : 0.0f);
    for (int k = 0; k < 5; ++k)
      EXPECT_EQ(float(kStandard[type - 1][k]), std::stof(f[1 + k])) << "test transcription";
    ++rows;
  }
  EXPECT_EQ(rows, 15);
}

TEST(CieSkyModel, RelativeLuminanceMatchesTheCieFormula) {
  const float altitudes_deg[] = {2.0f, 15.0f, 35.0f, 60.0f, 80.0f, 89.5f};
  const double sun_azimuths_deg[] = {0.0, 110.0, 250.0};
  const double zs[] = {0.02, 0.1, 0.3, 0.5, 0.7, 0.9, 0.99, 1.0};
  double worst = 0;
  for (int type = 1; type <= 15; ++type) {
    const hevl::CieCoefficients k = coefficients(kStandard[type - 1]);
    for (float alt_deg : altitudes_deg)
      for (double sun_az : sun_azimuths_deg) {
        const float alt = static_cast<float>(alt_deg * kDeg);
        const Vec sun = sky_direction(alt, sun_az * kDeg);
        const hevl::CieSunTerms terms = hevl::cie_sun_terms(k, alt, sun.x, sun.y);
        for (double z : zs)
          for (int az = 0; az < 360; az += 15) {
            const double h = std::sqrt(1 - z * z);
            const float fx = float(h * std::sin(az * kDeg)), fy = float(h * std::cos(az * kDeg));
            const float fz = float(z);
            const Vec dir{fx, fy, fz};
            // Within 0.1 rad of the sun the single-precision arccosine is ill-conditioned.
            if (std::acos(std::clamp(dot(dir, sun), -1.0, 1.0)) < 0.1) continue;
            const double expected = reference_relative_luminance(kStandard[type - 1], sun, dir);
            const double got = hevl::cie_relative_luminance(k, terms, fx, fy, fz);
            const double rel = std::fabs(got - expected) / expected;
            worst = std::max(worst, rel);
            ASSERT_LE(rel, 1e-5) << "type " << type << " sun altitude " << alt_deg << " azimuth "
                                 << sun_az << " direction z " << z << " azimuth " << az << ": "
                                 << got << " vs " << expected;
          }
      }
  }
  RecordProperty("worst_relative_error", std::to_string(worst));
}

TEST(CieSkyModel, ShapesAtTheZenithTheHorizonAndTheSun) {
  const Vec suns[] = {sky_direction(5 * kDeg, 0.3), sky_direction(40 * kDeg, 2.0),
                      sky_direction(75 * kDeg, 4.4), sky_direction(-8 * kDeg, 1.0)};
  for (int type = 1; type <= 15; ++type) {
    SCOPED_TRACE(testing::Message() << "type " << type);
    const hevl::CieCoefficients k = hevl::cie_sky_types[type - 1].coefficients;
    for (const Vec& s : suns) {
      const float alt = float(std::asin(s.z));
      const hevl::CieSunTerms t = hevl::cie_sun_terms(k, alt, s.x, s.y);
      // The zenith is the reference: 1 for every type and every sun.
      EXPECT_NEAR(hevl::cie_relative_luminance(k, t, 0, 0, 1), 1.0f, 1e-6f);
      // Type 5 is uniform.
      if (type == 5) {
        for (const Vec& d : {Vec{0.6, 0, 0.8}, Vec{0, -0.99, 0.141}, Vec{s.x, s.y, s.z}}) {
          EXPECT_NEAR(hevl::cie_relative_luminance(k, t, float(d.x), float(d.y), float(d.z)), 1.0f,
                      1e-6f);
        }
      }
    }
    // At the horizon the gradation tends to 1 (b < 0 for every type).
    EXPECT_NEAR(hevl::cie_gradation(k, 1e-4f), 1.0f, 1e-6f);
    EXPECT_NEAR(hevl::cie_gradation(k, 0.0f), 1.0f, 0.0f);
    // The indicatrix peaks in the sun's own direction for types with a circumsolar term.
    if (k.c > 0) {
      EXPECT_GT(hevl::cie_indicatrix(k, 0.0f, 1.0f), hevl::cie_indicatrix(k, 0.5f, std::cos(0.5f)));
    }
  }
  // Type 16: (1 + 2 cos Z) / 3, 1 at the zenith and 1/3 at the horizon.
  EXPECT_FLOAT_EQ(hevl::traditional_overcast_luminance(1.0f), 1.0f);
  EXPECT_NEAR(hevl::traditional_overcast_luminance(0.0f), 1.0f / 3.0f, 1e-7f);
}

TEST(CieSkyModel, PreparationMessagesAndFallback) {
  struct Row {
    int32_t type;
    bool warned;
    int32_t used;
    float zenith_class;
  } rows[] = {
      {0, true, 1, 1.0f},   {17, true, 1, 1.0f},  {-3, true, 1, 1.0f}, {1, false, 1, 1.0f},
      {5, false, 5, 1.0f},  {6, false, 6, 0.5f},  {11, false, 11, 0.5f}, {12, false, 12, 0.0f},
      {15, false, 15, 0.0f}, {16, false, 16, 0.0f},
  };
  hevr::MessageCapture messages;
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "type " << r.type);
    messages.clear();
    const float alt = 0.5f;
    const hevl::CiePreparation p = hevl::prepare_cie_model(r.type, alt);
    const std::vector<hevr::Message> m = messages.messages();
    ASSERT_EQ(m.size(), r.warned ? 3u : 2u);
    EXPECT_EQ(m[0].level, hevr::Level::info);
    EXPECT_EQ(m[0].text, "Sky type = " + std::to_string(r.type) + "\n");
    if (r.warned) {
      EXPECT_EQ(m[1].level, hevr::Level::warning);
      EXPECT_EQ(m[1].text, "Picking default cloudy sky\n");
    }
    EXPECT_EQ(m.back().level, hevr::Level::info);
    EXPECT_NE(m.back().text.find("IES Handbook Lz("), std::string::npos);
    EXPECT_EQ(p.type_used, r.used);
    EXPECT_EQ(p.zenith_class, r.zenith_class);
    const int table_type = r.used == 16 ? 1 : r.used;
    EXPECT_EQ(p.coefficients.a, hevl::cie_sky_types[table_type - 1].coefficients.a);
    EXPECT_EQ(p.coefficients.d, hevl::cie_sky_types[table_type - 1].coefficients.d);
    EXPECT_FLOAT_EQ(p.zenith_luminance,
                    0.01f * hev_get_cie_sky_zenith_luminance_ies(alt, r.zenith_class));
  }
}

TEST(CieSkyModel, HorizontalIntegralAgreesWithFineQuadrature) {
  hevr::MessageCapture quiet;
  const float lz = 1.7f;
  const Vec suns[] = {sky_direction(8 * kDeg, 0.4), sky_direction(35 * kDeg, 2.5),
                      sky_direction(70 * kDeg, 5.0)};
  for (int type = 1; type <= 16; ++type) {
    const hevl::CieCoefficients k = hevl::cie_sky_types[type == 16 ? 0 : type - 1].coefficients;
    for (const Vec& s : suns) {
      SCOPED_TRACE(testing::Message() << "type " << type << " sun altitude "
                                      << std::asin(s.z) / kDeg);
      const float alt = float(std::asin(s.z));
      const hevl::CieSunTerms t = hevl::cie_sun_terms(k, alt, s.x, s.y);
      const float e = hevl::cie_horizontal_illuminance(type, k, t, lz);
      // Midpoint rule over zenith angle and azimuth: E = int L cos(theta) sin(theta).
      const int nt = 400, np = 800;
      double fine = 0;
      for (int i = 0; i < nt; ++i) {
        const double th = (i + 0.5) * (kPi / 2) / nt;
        const double st = std::sin(th), ct = std::cos(th);
        for (int j = 0; j < np; ++j) {
          const double ph = (j + 0.5) * 2 * kPi / np;
          const double l = hevl::sky_relative_luminance(type, k, t, float(st * std::cos(ph)),
                                                        float(st * std::sin(ph)), float(ct)) *
                           lz / kPi;
          fine += l * ct * st;
        }
      }
      fine *= (kPi / 2 / nt) * (2 * kPi / np);
      EXPECT_NEAR(e, fine, 0.005 * fine);
      // Closed forms: a uniform sky of radiance Lz / pi gives Lz, the traditional
      // overcast sky 7 Lz / 9.
      if (type == 5) {
        EXPECT_NEAR(e, lz, 1e-4 * lz);
      }
      if (type == 16) {
        EXPECT_NEAR(e, 7.0 * lz / 9.0, 1e-3 * lz);
      }
    }
  }
}

// ---- The shipped sky shader ---------------------------------------------------------------

class CieSkyTest : public hevtest::ModuleTest {
 protected:
  std::unique_ptr<hevr::ShaderBlock> sky() { return make_block("cie2003_sky"); }
  static cie2003_sky& fields(const hevr::ShaderBlock& b) { return *b.as<cie2003_sky>(); }

  // A sky at the model's own brightness ("illuminance" 0).
  std::unique_ptr<hevr::ShaderBlock> model_sky() {
    auto b = sky();
    b->set_scalar("illuminance", 0.0f);
    return b;
  }

  // A prepared sky with the sun at the given altitude and azimuth (degrees), at the
  // model's own brightness unless an illuminance (lux) is given.
  std::unique_ptr<hevr::ShaderBlock> sky_with_sun(int type, double alt_deg, double az_deg,
                                                  hevColor ground = {0, 0, 0}, float lux = 0) {
    auto b = sky();
    const Vec s = sky_direction(alt_deg * kDeg, az_deg * kDeg);
    b->set_vector("sundir", s.x, s.y, s.z);
    b->set_integer("sky_type", type);
    b->set_color("ground_albedo", ground);
    b->set_scalar("illuminance", lux);
    init_block(*b);
    return b;
  }

  // The light sampler's density (per steradian) for a direction toward the sky.
  float density(const hevCIE2003_light_sampler& s, const hevVector3d& toward_sky) {
    hevRay at = make_ray(), out = make_ray();
    at.direction = toward_sky;
    hevColor v{0, 0, 0};
    EXPECT_EQ(s.eval(v, at, out), 1);
    EXPECT_EQ(out.aux_pdf, out.direction_pdf);
    EXPECT_EQ(out.area_pdf, 0.0f);
    return out.direction_pdf;
  }

  hevColor shade(const hevr::ShaderBlock& b, double x, double y, double z) {
    hevRay ray = make_ray();
    const double n = std::sqrt(x * x + y * y + z * z);
    ray.direction = hevVector3d{x / n, y / n, z / n};
    hevColor c{-1, -1, -1};
    b.shader()->shade(c, ray);
    return c;
  }

  // Irradiance (W/m^2, red channel) at an unobstructed upward-facing point: pi x the mean
  // radiance over cosine-distributed directions, from 128 x 128 jittered strata.
  double upward_irradiance(const hevr::ShaderBlock& b, std::mt19937& gen) {
    return hevtest::sky_upward_irradiance(b, *context, 128, gen);
  }

  float power(const hevr::ShaderBlock& b) {
    hevRay ray = make_ray();
    float p = -1;
    EXPECT_EQ(b.shader()->query(ray, 4104, &p), 1);
    return p;
  }

  const hevCIE2003_light_sampler* light_sampler(const hevr::ShaderBlock& b, hevBSDF_list& list) {
    hevRay ray = make_ray();
    ray.sample_flags = 0x8000;
    EXPECT_EQ(b.shader()->add_samplers(list, ray), 1u);
    return static_cast<const hevCIE2003_light_sampler*>(list.entries[list.count - 1]);
  }
};

TEST_F(CieSkyTest, InstallerTableLayoutAndDefaults) {
  const hevInstaller* inst = scene.find_installer("cie2003_sky");
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(inst->size(), 544u);
  EXPECT_EQ(inst->parameters(), inst->parameters()) << "the table is built once";
  const std::vector<hevtest::ParameterRow> rows = {
      {3, "latitude", "latitude position on earth", 8},
      {3, "longitude", "longitude position on earth", 12},
      {6, "year", "year", 16},
      {6, "month", "month of year", 20},
      {6, "day", "day of month", 24},
      {3, "hour", "hour of day", 28},
      {6, "sky_type", "type of sky 0-15", 32},
      {3, "illuminance", "illuminance", 36},
      {3, "sun_illuminance", "sun_illuminance", 40},
      {1, "ground_albedo", "ground albedo", 44},
      {7, "no_sun_adjust", "adjust illuminance according to sun direction?", 56},
      {7, "need_specular", "must include a specular path", 60},
      {7, "directly_visible", "directly visible", 64},
      {5, "sundir", "optional sun direction", 72},  // after three booleans: 72, not 68
      {9, "transform", "sky orientation transformation", 96},
  };
  const hevParameter_declaration* t = inst->parameters();
  auto b = sky();
  hevtest::expect_parameter_table(t, *b, rows);

  EXPECT_FLOAT_EQ(b->get_scalar("latitude"), -10.8f);
  EXPECT_FLOAT_EQ(b->get_scalar("longitude"), 56.0f);
  EXPECT_EQ(b->get_integer("year"), 0);
  EXPECT_EQ(b->get_integer("month"), 8);
  EXPECT_EQ(b->get_integer("day"), 8);
  EXPECT_FLOAT_EQ(b->get_scalar("hour"), 20.15f);
  EXPECT_EQ(b->get_integer("sky_type"), 1);
  EXPECT_FLOAT_EQ(b->get_scalar("illuminance"), 1.0f);
  EXPECT_FLOAT_EQ(b->get_scalar("sun_illuminance"), 0.0f);
  const hevColor g = b->get_color("ground_albedo");
  EXPECT_EQ(g.r + g.g + g.b, 0.0f);
  EXPECT_EQ(b->get_integer("no_sun_adjust"), 0);
  const hevVector3d s = b->get_vector("sundir");
  EXPECT_EQ(s.x * s.x + s.y * s.y + s.z * s.z, 0.0);
  const double* m = b->get_transform("transform");
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], i % 5 == 0 ? 1.0 : 0.0);
  EXPECT_EQ(fields(*b).power_scale, 1.0f);
  EXPECT_EQ(fields(*b).sky_illuminance, 0.0f);
  EXPECT_EQ(fields(*b).sky_image, nullptr);
}

TEST_F(CieSkyTest, UnknownTypesFallBackToTypeOne) {
  auto reference = sky_with_sun(1, 30, 120);
  for (int type : {0, 17}) {
    SCOPED_TRACE(testing::Message() << "type " << type);
    messages.clear();
    auto b = sky_with_sun(type, 30, 120);
    EXPECT_EQ(messages.count(hevr::Level::info, "Sky type = " + std::to_string(type) + "\n"), 1u);
    EXPECT_EQ(messages.count(hevr::Level::warning, "Picking default cloudy sky\n"), 1u);
    EXPECT_EQ(b->get_integer("sky_type"), type) << "the parameter keeps its value";
    EXPECT_EQ(fields(*b).gradation_a, 4.0f);
    EXPECT_EQ(fields(*b).zenith_luminance, fields(*reference).zenith_luminance);
    EXPECT_EQ(fields(*b).sky_illuminance, fields(*reference).sky_illuminance);
    const float* p = fields(*b).sky_image->pixels();
    const float* q = fields(*reference).sky_image->pixels();
    for (int i = 0; i < 3200; ++i) ASSERT_EQ(p[i], q[i]) << "pixel " << i;
  }
}

TEST_F(CieSkyTest, SkyTypesSixteenAndFiveThroughShade) {
  // Type 16 is (2z + 1)/3 x Lz / pi whatever the sun; type 5 is Lz / pi everywhere.
  const Vec dirs[] = {{0, 0, 1}, {0.6, 0, 0.8}, {-0.3, 0.9, 0.316}, {0.999, 0, 0.0447}};
  for (int type : {16, 5})
    for (double sun_alt : {10.0, 65.0})
      for (double sun_az : {0.0, 200.0}) {
        SCOPED_TRACE(testing::Message() << "type " << type << " sun " << sun_alt << "/" << sun_az);
        auto b = sky_with_sun(type, sun_alt, sun_az);
        const float lz = fields(*b).zenith_luminance;
        for (const Vec& d : dirs) {
          const double n = std::sqrt(dot(d, d));
          const double z = d.z / n;
          const double expected = (type == 16 ? (2 * z + 1) / 3 : 1.0) * lz / kPi;
          const hevColor c = shade(*b, d.x, d.y, d.z);
          EXPECT_NEAR(c.r, expected, 2e-6 * expected);
          EXPECT_EQ(c.r, c.g);
          EXPECT_EQ(c.r, c.b);
        }
        // The image shows the same above the horizon.
        const hevImage& img = *fields(*b).sky_image;
        for (uint32_t i = 20; i < 40; ++i) {
          const double z = std::cos((39.5 - i) * kPi / 40);
          const double expected = (type == 16 ? (2 * z + 1) / 3 : 1.0) * lz / kPi;
          EXPECT_NEAR(img.get_pixel(7, i), expected, 2e-6 * expected) << "row " << i;
        }
      }
}

TEST_F(CieSkyTest, ZenithOfTheDefaultTransformIsWorldUp) {
  for (int type = 1; type <= 15; ++type) {
    auto b = sky_with_sun(type, 25, 75);
    EXPECT_NEAR(shade(*b, 0, 0, 1).r, fields(*b).zenith_luminance / kPi,
                2e-6 * fields(*b).zenith_luminance)
        << "type " << type;
  }
}

TEST_F(CieSkyTest, GroundBelowTheHorizon) {
  struct Row {
    hevColor ground;
    Vec dir;
  } rows[] = {
      {{0, 0, 0}, {0, 0, -1}},
      {{0.2f, 0.5f, 1.0f}, {0, 0, -1}},
      {{0.2f, 0.5f, 1.0f}, {0.7, -0.7, -0.1}},
      {{0.3f, 0.3f, 0.3f}, {1, 0, -1e-3}},
  };
  for (const Row& r : rows) {
    auto b = sky_with_sun(12, 40, 180, r.ground);
    const double e = fields(*b).sky_illuminance;
    ASSERT_GT(e, 0);
    const hevColor c = shade(*b, r.dir.x, r.dir.y, r.dir.z);
    EXPECT_NEAR(c.r, r.ground.r * e / kPi, 1e-6 * e);
    EXPECT_NEAR(c.g, r.ground.g * e / kPi, 1e-6 * e);
    EXPECT_NEAR(c.b, r.ground.b * e / kPi, 1e-6 * e);
  }
}

TEST_F(CieSkyTest, TransformOrientsTheSky) {
  // Rotating the sky by 90 degrees about x takes its zenith (0, 0, 1) to world (0, -1, 0).
  auto b = model_sky();
  double m[16];
  hevl::matrix_identity(m);
  const double ax = 90.0, zero = 0.0;
  hevl::matrix_rotate_degrees(m, &ax, &zero, &zero);
  b->set_transform("transform", m);
  b->set_vector("sundir", 0.3, 0.4, 0.866);
  b->set_integer("sky_type", 12);
  init_block(*b);
  const double up[3] = {0 * m[0] + 0 * m[4] + 1 * m[8], m[9], m[10]};
  const float lz = fields(*b).zenith_luminance;
  EXPECT_NEAR(shade(*b, up[0], up[1], up[2]).r, lz / kPi, 2e-6 * lz);
  EXPECT_NEAR(std::fabs(up[1]), 1.0, 1e-12);
  // The opposite world direction is the sky's nadir: the (black) ground.
  EXPECT_EQ(shade(*b, -up[0], -up[1], -up[2]).r, 0.0f);
}

TEST_F(CieSkyTest, ImageHoldsTheRadianceOfItsPixelDirections) {
  double rotated[16];
  hevl::matrix_identity(rotated);
  const double ax = 30.0, ay = -20.0, az = 75.0;
  hevl::matrix_rotate_degrees(rotated, &ax, &ay, &az);
  double identity[16];
  hevl::matrix_identity(identity);
  for (const double* m : {static_cast<const double*>(identity), static_cast<const double*>(rotated)}) {
    auto b = model_sky();
    b->set_transform("transform", m);
    b->set_integer("sky_type", 13);
    b->set_vector("sundir", -0.5, 0.2, 0.6);
    b->set_color("ground_albedo", hevColor{0.25f, 0.5f, 0.75f});
    init_block(*b);
    const hevImage& img = *fields(*b).sky_image;
    ASSERT_EQ(img.width(), 80u);
    ASSERT_EQ(img.height(), 40u);
    // Pixels hold the luma of the radiance, raised to a thousandth of the mean at least.
    std::vector<double> luma(3200);
    int ground = 0;
    double mean = 0;
    for (uint32_t i = 0; i < 40; ++i)
      for (uint32_t j = 0; j < 80; ++j) {
        const double th = (39.5 - i) * kPi / 40, ph = 2 * kPi * j / 80;
        const hevColor c = shade(*b, std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th));
        if (c.g != c.r) ++ground;
        luma[i * 80 + j] = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
        mean += luma[i * 80 + j] / 3200;
      }
    EXPECT_GT(ground, 0);
    for (int k = 0; k < 3200; ++k) {
      const double expected = std::max(luma[k], 1e-3 * mean);
      ASSERT_NEAR(img.pixels()[k], expected, 1e-5 * expected) << "pixel " << k;
    }
  }
}

TEST_F(CieSkyTest, EmitterRequestAddsExactlyOneLightSampler) {
  auto b = sky_with_sun(12, 35, 90);
  hevBSDF_list list = make_list();
  hevRay ray = make_ray();
  ray.sample_flags = 0x8000;
  ray.direction = hevVector3d{0, 0, 1};
  ray.direction_pdf = 123.0f;
  ray.aux_pdf = 456.0f;
  EXPECT_EQ(b->shader()->add_samplers(list, ray), 1u);
  ASSERT_EQ(list.count, 1u);
  const hevBSDF_sampler* s = list.entries[0];
  EXPECT_EQ(s->flags, 0x2080u);
  EXPECT_EQ(s->albedo.r, 1.0f);
  EXPECT_EQ(s->albedo.g, 1.0f);
  EXPECT_EQ(s->albedo.b, 1.0f);
  EXPECT_EQ(s->weight, 1.0f);
  EXPECT_EQ(list.total_weight, 1.0f);
  EXPECT_EQ(ray.direction_pdf, 123.0f) << "densities unchanged";
  EXPECT_EQ(ray.aux_pdf, 456.0f);
  const auto* ls = static_cast<const hevCIE2003_light_sampler*>(s);
  EXPECT_EQ(ls->sky, b->as<cie2003_sky>());
  EXPECT_EQ(ls->image, fields(*b).sky_image);
  EXPECT_EQ(ls->inverse_image_sum, fields(*b).inverse_image_sum);
}

TEST_F(CieSkyTest, ConstantSamplerCarriesTheRadiance) {
  auto b = sky_with_sun(9, 20, 300, hevColor{0.1f, 0.2f, 0.3f});
  for (const Vec& d : {Vec{0, 0, 1}, Vec{0.3, -0.5, 0.81}, Vec{0, 0, -1}}) {
    hevBSDF_list list = make_list();
    hevRay ray = make_ray();
    ray.direction = hevVector3d{d.x, d.y, d.z};
    ray.ray_type = 0x20;
    EXPECT_EQ(b->shader()->add_samplers(list, ray), 1u);
    ASSERT_EQ(list.count, 1u);
    const hevBSDF_sampler* s = list.entries[0];
    const hevColor c = shade(*b, d.x, d.y, d.z);
    EXPECT_EQ(s->flags, 0x40u);
    EXPECT_EQ(s->albedo.r, c.r);
    EXPECT_EQ(s->albedo.g, c.g);
    EXPECT_EQ(s->albedo.b, c.b);
    EXPECT_EQ(s->weight, std::max({c.r, c.g, c.b}));
    // The escaped ray's densities are those of the light sampler for its direction.
    hevBSDF_list emitters = make_list();
    const float pdf = density(*light_sampler(*b, emitters), ray.direction);
    EXPECT_GT(pdf, 0.0f);
    EXPECT_EQ(ray.direction_pdf, pdf);
    EXPECT_EQ(ray.aux_pdf, pdf);
    // sample replaces the whole flag word; eval answers 0 and writes nothing.
    hevRay out = make_ray();
    out.sample_flags = ~uint64_t{0};
    hevColor w{-1, -1, -1};
    EXPECT_EQ(s->sample(w, ray, out), 1);
    EXPECT_EQ(out.sample_flags, 0x800000000ull);
    EXPECT_EQ(w.r, c.r);
    EXPECT_EQ(w.b, c.b);
    hevColor v{-7, -7, -7};
    out.direction_pdf = -3;
    EXPECT_EQ(s->eval(v, ray, out), 0);
    EXPECT_EQ(v.r, -7.0f);
    EXPECT_EQ(out.direction_pdf, -3.0f);
  }
}

TEST_F(CieSkyTest, FullListStillSetsTheDensities) {
  auto b = sky_with_sun(3, 50, 10);
  hevBSDF_list list = make_list();
  list.count = 255;
  hevRay ray = make_ray();
  ray.direction = hevVector3d{0, 0, 1};
  EXPECT_EQ(b->shader()->add_samplers(list, ray), 1u);
  EXPECT_EQ(list.count, 255u);
  EXPECT_EQ(messages.count(hevr::Level::critical, "Cannot add bsdf\n"), 1u);
  EXPECT_GT(ray.direction_pdf, 0.0f);
  EXPECT_EQ(ray.direction_pdf, ray.aux_pdf);
}

TEST_F(CieSkyTest, CausticRaysNeedACosineSampledOrigin) {
  struct Row {
    const char* what;
    uint32_t ray_type;
    uint8_t caustic_emitters;
    std::vector<uint32_t> spawn_chain;  // the ray's spawn type, then its parents'
    uint32_t expected;
  } rows[] = {
      {"diffuse ray", 0x20, 0, {0}, 1},
      {"caustic ray, emitters serve caustics", 0x8, 1, {0}, 1},
      {"caustic ray from a mirror event", 0x8, 0, {0x4}, 0},
      {"caustic ray, cosine sampled", 0x8, 0, {0x8}, 1},
      {"through two see-through continuations", 0x8, 0, {0x100, 0x100, 0x8}, 1},
      {"continuation of a mirror event", 0x8, 0, {0x100, 0x4}, 0},
  };
  auto b = sky_with_sun(12, 30, 45);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    scene.settings().caustic_emitters = r.caustic_emitters;
    std::vector<hevRay> chain(r.spawn_chain.size(), make_ray());
    for (size_t i = 0; i < chain.size(); ++i) {
      chain[i].spawn_type = r.spawn_chain[i];
      chain[i].parent = i + 1 < chain.size() ? &chain[i + 1] : nullptr;
    }
    chain[0].ray_type = r.ray_type;
    chain[0].direction = hevVector3d{0, 0.6, 0.8};
    hevBSDF_list list = make_list();
    EXPECT_EQ(b->shader()->add_samplers(list, chain[0]), r.expected);
    EXPECT_EQ(list.count, r.expected);
  }
  scene.settings().caustic_emitters = 0;
}

// "illuminance" in lux sets the sky's level: the power scale brings the model's horizontal
// illuminance (W/m^2 at 683 lm/W) to the request; 0 keeps the model's level; a negative or
// non-finite request warns and keeps it too. A sky dark by request has no power and no
// photons, and reports no failure.
TEST_F(CieSkyTest, IlluminanceSetsThePowerScale) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    const char* what;
    double sun_alt_deg;
    bool no_sun_adjust;
    float illuminance;
    double requested;  // lux the sky must give; < 0: the model's own level
    bool warns;
  } rows[] = {
      {"sun below the horizon", -12, false, 1000, 0, false},
      {"sun below the horizon, no sun adjustment", -12, true, 1000, 1000, false},
      {"sun up", 40, false, 1000, 1000 * std::sin(40 * kDeg), false},
      {"sun up, no sun adjustment", 40, true, 1000, 1000, false},
      {"no illuminance asked for", 40, false, 0, -1, false},
      {"a negative illuminance", 40, false, -5, -1, true},
      {"an illuminance that is not a number", 40, true, nan, -1, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    messages.clear();
    auto b = sky();
    const Vec s = sky_direction(r.sun_alt_deg * kDeg, 1.0);
    b->set_vector("sundir", s.x, s.y, s.z);
    b->set_boolean("no_sun_adjust", r.no_sun_adjust);
    b->set_scalar("illuminance", r.illuminance);
    b->set_color("ground_albedo", hevColor{0.2f, 0.2f, 0.2f});
    init_block(*b);
    const cie2003_sky& f = fields(*b);
    EXPECT_EQ(messages.count(hevr::Level::warning), r.warns ? 1u : 0u);
    if (r.requested < 0) {
      EXPECT_EQ(f.power_scale, 1.0f);
      EXPECT_FLOAT_EQ(shade(*b, 0, 0, 1).r, f.zenith_luminance / float(kPi));
    } else {
      EXPECT_NEAR(683.0 * f.power_scale * f.sky_illuminance, r.requested, 1e-5 * (r.requested + 1));
      const double zenith = f.power_scale * f.zenith_luminance / kPi;
      EXPECT_NEAR(shade(*b, 0, 0, 1).r, zenith, 1e-6 * zenith);
      // The ground is lit by the scaled sky: albedo x requested / (683 pi).
      EXPECT_NEAR(shade(*b, 0, 0, -1).r, 0.2 * r.requested / (683 * kPi), 1e-6 * (r.requested + 1));
    }
    const float p = power(*b);
    hevBSDF_list list = make_list();
    const hevCIE2003_light_sampler* ls = light_sampler(*b, list);
    hevRay out = make_ray();
    hevColor w{0, 0, 0};
    if (r.requested == 0) {
      EXPECT_EQ(p, 0.0f);
      EXPECT_EQ(shade(*b, 0.3, 0, 0.9).r, 0.0f);
      EXPECT_EQ(ls->sample_emitter(w, out), 0) << "nothing to emit";
      EXPECT_EQ(density(*ls, hevVector3d{0, 0, 1}), 0.0f);
    } else {
      EXPECT_GT(p, 0.0f);
      EXPECT_TRUE(std::isfinite(p));
      EXPECT_EQ(ls->sample_emitter(w, out), 1);
    }
  }
}

// Horizontal illuminance of the sky alone at an unobstructed upward-facing point, from
// `shade` over cosine-distributed jittered strata (E = pi x mean radiance, 683 lm/W):
// the requested lux, for several sky types and sun altitudes.
TEST_F(CieSkyTest, HorizontalIlluminanceIsTheRequestedLux) {
  std::mt19937 gen(17);
  for (int type : {1, 8, 12, 16})
    for (double alt : {8.0, 35.0, 70.0})
      for (bool no_adjust : {false, true}) {
        SCOPED_TRACE(testing::Message() << "type " << type << " sun altitude " << alt
                                        << (no_adjust ? " no sun adjustment" : ""));
        const float lux = 25000.0f;
        auto b = sky();
        const Vec s = sky_direction(alt * kDeg, 2.2);
        b->set_vector("sundir", s.x, s.y, s.z);
        b->set_integer("sky_type", type);
        b->set_scalar("illuminance", lux);
        b->set_boolean("no_sun_adjust", no_adjust);
        b->set_color("ground_albedo", hevColor{0.5f, 0.5f, 0.5f});
        init_block(*b);
        const double e = 683.0 * upward_irradiance(*b, gen);
        const double expected = no_adjust ? lux : lux * std::sin(float(alt * kDeg));
        EXPECT_NEAR(e, expected, 0.01 * expected);
      }
}

TEST_F(CieSkyTest, QueryIlluminateAndEmitterStats) {
  auto b = sky_with_sun(12, 30, 45);
  hevRay ray = make_ray();
  float untouched = -5.0f;
  for (uint32_t code : {2u, 6u, 4100u, 4101u, 4105u}) {
    EXPECT_EQ(b->shader()->query(ray, code, &untouched), 0) << code;
    EXPECT_EQ(untouched, -5.0f);
  }
  // illuminate does nothing: no shadow ray, result unchanged.
  hevColor result{0.5f, 0.5f, 0.5f};
  hevRay light = make_ray();
  ray.position = hevVector3d{0, 0, 0};
  ray.normal = hevVector3d{0, 0, 1};
  b->shader()->illuminate(result, ray, light);
  EXPECT_EQ(result.r, 0.5f);
  EXPECT_EQ(tracer.shadow_count, 0u);
  // Emitter bounds: a cube of the bounding sphere's radius about the world origin.
  scene.set_bounds({1, 2, 3}, {3, 6, 7});
  hevBSDF_list list = make_list();
  const hevCIE2003_light_sampler* s = light_sampler(*b, list);
  hevEmitter_stats stats{};
  EXPECT_EQ(s->emitter_stats(ray, stats), 1);
  const float r = float(std::sqrt(1.0 + 4.0 + 4.0));
  for (int k = 0; k < 3; ++k) {
    EXPECT_FLOAT_EQ(stats.box_min[k], -r);
    EXPECT_FLOAT_EQ(stats.box_max[k], r);
  }
  EXPECT_EQ(stats.power, power(*b));
}

TEST_F(CieSkyTest, SceneRadiusAndPhotonScaleFromTheBounds) {
  scene.set_bounds({-2, 0, 1}, {4, 8, 1});  // half diagonal sqrt(9 + 16) = 5
  auto b = sky_with_sun(1, 45, 0);
  EXPECT_FLOAT_EQ(fields(*b).scene_radius, 5.0f);
  EXPECT_FLOAT_EQ(fields(*b).photon_scale, float(4 * kPi * kPi * 25.0 / 3200.0));
}

class CieSkySamplingTest : public CieSkyTest {
 protected:
  // Skies for the sampling tests: clear, intermediate and traditional overcast, with a
  // grey, a coloured and a black ground, upright and turned.
  struct SkyCase {
    const char* what;
    int type;
    double alt_deg, az_deg;
    hevColor ground;
    float lux;
    bool turned;
  };
  static constexpr SkyCase kCases[] = {
      {"clear sky, grey ground, 20000 lx", 12, 30, 120, {0.3f, 0.3f, 0.3f}, 20000, false},
      {"intermediate sky, coloured ground, the model's level", 7, 55, 200, {0.1f, 0.4f, 0.05f}, 0, false},
      {"overcast sky turned, black ground", 16, 10, 0, {0, 0, 0}, 5000, true},
  };
  std::unique_ptr<hevr::ShaderBlock> make_case(const SkyCase& c) {
    auto b = sky();
    const Vec s = sky_direction(c.alt_deg * kDeg, c.az_deg * kDeg);
    b->set_vector("sundir", s.x, s.y, s.z);
    b->set_integer("sky_type", c.type);
    b->set_color("ground_albedo", c.ground);
    b->set_scalar("illuminance", c.lux);
    if (c.turned) hevtest::turn_sky(*b);
    init_block(*b);
    return b;
  }
};
constexpr CieSkySamplingTest::SkyCase CieSkySamplingTest::kCases[];

// Each sampler density integrates to 1 over the sphere of directions (d(omega) =
// cos e de dphi, summed at midpoints not aligned with the image).
TEST_F(CieSkySamplingTest, DensityIntegratesToOne) {
  for (const SkyCase& c : kCases) {
    SCOPED_TRACE(c.what);
    auto b = make_case(c);
    hevBSDF_list list = make_list();
    EXPECT_NEAR(hevtest::sky_density_integral(*light_sampler(*b, list), *context), 1.0, 0.005);
  }
}

// Directions drawn by `sample` follow the density `eval` reports (chi-square over cells not aligned with the
// image); each draw carries eval's density for its direction and the photon weight
// pi R^2 L / density, whose mean is the power query (tests/support/sky_checks.h).
TEST_F(CieSkySamplingTest, DrawsFollowEvalAndWeighTheirPower) {
  scene.set_bounds({-1, -2, 0}, {3, 2, 2});
  for (const SkyCase& c : kCases) {
    SCOPED_TRACE(c.what);
    auto b = make_case(c);
    hevBSDF_list list = make_list();
    const hevCIE2003_light_sampler& s = *light_sampler(*b, list);
    const int n = 100000;
    const hevtest::SkyDrawFigures d = hevtest::check_sky_draws(*b, s, *context, fields(*b).scene_radius, n);
    EXPECT_NEAR(d.density_sum, 1.0, 0.005);
    EXPECT_EQ(d.bad_weight, 0);
    EXPECT_LE(d.edge, n / 1000);  // draws within rounding of an image cell edge
    EXPECT_GT(d.chi.p_value, hevtest::corrected_alpha(0.01, 3)) << d.chi.table;
    EXPECT_NEAR(d.mean_weight, power(*b), 0.01 * power(*b));
  }
  // A request that carries the refusal bit gets nothing.
  auto b = make_case(kCases[0]);
  hevBSDF_list list = make_list();
  const hevCIE2003_light_sampler& s = *light_sampler(*b, list);
  hevRay refusing = make_ray();
  refusing.sample_flags = 0x1000000000ull;
  hevRay out = make_ray();
  hevColor w{0, 0, 0};
  EXPECT_EQ(s.sample(w, refusing, out), 0);
}

// Photons start on the disc of the bounding sphere's radius 2R out toward the sky, travel
// into the scene with eval's density, carry pi R^2 L / density, and their mean power is the
// power query within 1 %; the power is pi R^2 x the luma of the radiance integrated over
// the sphere.
TEST_F(CieSkySamplingTest, PhotonsCarryThePowerQuery) {
  scene.set_bounds({-1, -2, 0}, {3, 2, 2});
  for (const SkyCase& c : kCases) {
    SCOPED_TRACE(c.what);
    auto b = make_case(c);
    hevBSDF_list list = make_list();
    const hevCIE2003_light_sampler& s = *light_sampler(*b, list);
    const int n = 100000;
    const hevtest::SkyPhotonFigures p = hevtest::check_sky_photons(*b, s, *context, scene.scene(), n);
    EXPECT_EQ(p.off_disc, 0);
    EXPECT_EQ(p.bad_power, 0);
    EXPECT_LE(p.edge, n / 1000);
    EXPECT_NEAR(p.mean_power, power(*b), 0.01 * power(*b));
    EXPECT_NEAR(power(*b), p.sphere_power, 0.003 * power(*b));
  }
}

TEST_F(CieSkyTest, IrradianceFromShadeMatchesTheSkyIlluminance) {
  // An upward-facing unobstructed point: E = pi x the mean radiance over cosine-weighted
  // directions, estimated with 128 x 128 jittered strata.
  double spin[16];
  hevl::matrix_identity(spin);
  const double zero = 0.0, about_z = 40.0;
  hevl::matrix_rotate_degrees(spin, &zero, &zero, &about_z);  // the sky turned about the vertical
  std::mt19937 gen(5);
  for (int type = 1; type <= 16; ++type)
    for (double alt : {12.0, 58.0})
      for (bool turned : {false, true}) {
        SCOPED_TRACE(testing::Message() << "type " << type << " sun altitude " << alt
                                        << (turned ? " turned" : ""));
        auto b = model_sky();
        const Vec s = sky_direction(alt * kDeg, 2.2);
        b->set_vector("sundir", s.x, s.y, s.z);
        b->set_integer("sky_type", type);
        if (turned) b->set_transform("transform", spin);
        init_block(*b);
        const double e = upward_irradiance(*b, gen);
        EXPECT_NEAR(e, fields(*b).sky_illuminance, 0.01 * fields(*b).sky_illuminance);
      }
}

// The renderer's illuminance probe at an unobstructed upward-facing point in a scene lit
// by the sky alone reads the requested lux (or the model's own illuminance at
// "illuminance" 0), within 1 %.
TEST(CieSkyProbe, ProbeReadsTheRequestedIlluminance) {
  hevr::HostScene host;
  hevr::MessageCapture messages;
  std::string error;
  ASSERT_TRUE(host.load_module(hevtest::module_path(), &error)) << error;
  struct Row {
    int type;
    double alt_deg;
    float lux;
    bool no_sun_adjust;
  } rows[] = {
      {12, 30, 20000, false}, {1, 60, 5000, false}, {8, 10, 80000, true}, {16, 45, 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "type " << r.type << " sun altitude " << r.alt_deg << ", "
                                    << r.lux << " lx" << (r.no_sun_adjust ? " no sun adjustment" : ""));
    const Vec sun = sky_direction(r.alt_deg * kDeg, 0.7);
    std::ostringstream text;
    text << R"({ "materials": { "g": { "diffuse": [0.5, 0.5, 0.5] } },
      "objects": [ { "mesh": { "quad": [1, 1] }, "material": "g", "transform": { "translate": [0, 0, -50] } } ],
      "lights": [ { "shader": "cie2003_sky", "parameters": { "sky_type": )"
         << r.type << R"(, "sundir": [)" << sun.x << ", " << sun.y << ", " << sun.z
         << R"(], "illuminance": )" << r.lux << R"(, "no_sun_adjust": )" << (r.no_sun_adjust ? "true" : "false")
         << R"(, "ground_albedo": [0.4, 0.4, 0.4] } } ] })";
    auto scene = hevr::load_scene_text(host, text.str(), hevtest::source_dir() + "/examples/scenes", "sky.json");
    ASSERT_NE(scene, nullptr);
    hevr::Integrator integrator(*scene);
    const auto result = integrator.probe({{{0, 0, 0}, {0, 0, 1}}}, 4000, 5);
    ASSERT_EQ(result.size(), 1u);
    const cie2003_sky& f = *scene->lights[0].block->block->as<cie2003_sky>();
    const double expected = r.lux == 0 ? 683.0 * f.sky_illuminance
                            : r.no_sun_adjust ? r.lux
                                              : r.lux * std::sin(r.alt_deg * kDeg);
    EXPECT_NEAR(result[0].lux, expected, 0.01 * expected);
  }
}

TEST_F(CieSkyTest, ExitReleasesEverythingAndIsSafeToRepeat) {
  const int64_t before = hevr::memory_stats().live_blocks;
  {
    auto b = sky_with_sun(12, 30, 45);
    EXPECT_GT(hevr::memory_stats().live_blocks, before);
    b->shader()->exit(scene.scene());
    EXPECT_EQ(hevr::memory_stats().live_blocks, before);
    EXPECT_EQ(fields(*b).sky_image, nullptr);
    b->shader()->exit(scene.scene());  // a second exit frees nothing twice
    EXPECT_EQ(hevr::memory_stats().live_blocks, before);
    // A sampler made after exit refuses rather than reading a freed image.
    hevBSDF_list list = make_list();
    const hevCIE2003_light_sampler* s = light_sampler(*b, list);
    hevRay ray = make_ray(), out = make_ray();
    hevColor w{0, 0, 0};
    EXPECT_EQ(s->sample(w, ray, out), 0);
    EXPECT_EQ(s->sample_emitter(w, out), 0);
    // Shading needs no image.
    EXPECT_GT(shade(*b, 0, 0, 1).r, 0.0f);
    context->reset_arena();  // the sampler's arena block belongs to the host
  }
  {
    // Two preparations without exit, then destruction: nothing is left behind.
    auto b = sky_with_sun(12, 30, 45);
    init_block(*b);
  }
  EXPECT_EQ(hevr::memory_stats().live_blocks, before);
}

TEST_F(CieSkyTest, ImageThatCannotBeCreated) {
  auto b = sky_with_sun(12, 30, 45);
  const float photon_scale = fields(*b).photon_scale;
  const float inverse_sum = fields(*b).inverse_image_sum;
  scene.set_bounds({-5, -5, -5}, {5, 5, 5});  // a new radius that must not reach photon_scale
  messages.clear();
  hevr::fail_allocations_from(80 * 40 * sizeof(float));
  init_block(*b);
  hevr::fail_allocations_from(0);
  EXPECT_EQ(messages.count(hevr::Level::critical, "Could not create sky?\n"), 1u);
  EXPECT_TRUE(messages.contains("Sky Illuminance")) << "model and integral come first";
  EXPECT_EQ(fields(*b).sky_image, nullptr);
  EXPECT_EQ(fields(*b).photon_scale, photon_scale);
  EXPECT_EQ(fields(*b).inverse_image_sum, inverse_sum);
  EXPECT_GT(fields(*b).sky_illuminance, 0.0f);
  hevBSDF_list list = make_list();
  const hevCIE2003_light_sampler* s = light_sampler(*b, list);
  hevRay ray = make_ray(), out = make_ray();
  hevColor w{0, 0, 0};
  EXPECT_EQ(s->sample(w, ray, out), 0) << "no image: the light sampler refuses";
  EXPECT_EQ(s->sample_emitter(w, out), 0);
  b->shader()->exit(scene.scene());
}

TEST_F(CieSkyTest, ImageThatCannotBeSampled) {
  auto b = sky_with_sun(12, 30, 45);
  const float inverse_sum = fields(*b).inverse_image_sum;
  messages.clear();
  // An infinite ground makes the image's sum infinite: the sampler refuses it.
  b->set_color("ground_albedo", hevColor{std::numeric_limits<float>::infinity(), 0, 0});
  init_block(*b);
  EXPECT_EQ(messages.count(hevr::Level::warning, "Failed initializing photon tracing\n"), 1u);
  EXPECT_EQ(fields(*b).inverse_image_sum, inverse_sum);
  EXPECT_NE(fields(*b).sky_image, nullptr) << "everything else is prepared";
  hevBSDF_list list = make_list();
  const hevCIE2003_light_sampler* s = light_sampler(*b, list);
  hevRay ray = make_ray(), out = make_ray();
  hevColor w{0, 0, 0};
  EXPECT_EQ(s->sample(w, ray, out), 0);
  b->shader()->exit(scene.scene());
}

}  // namespace
