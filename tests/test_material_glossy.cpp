// The glossy material (metallic-roughness, GGX sampled by visible normals): its draws follow
// the density it reports (chi-square, with the draws lost below the horizon as one cell),
// the BSDF is reciprocal, a white surface never reflects more than it receives (and loses
// the multiple-scattering share at high roughness), and rendered images converge to the same
// values with the lights' multiple importance weights on and off.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "render/integrate/integrator.h"
#include "render/integrate/material_glossy.h"
#include "tests/support/image_blocks.h"
#include "tests/support/scene_fixture.h"
#include "tests/support/stats.h"

namespace {

using hevr::GlossyLobe;
constexpr double kPi = 3.14159265358979323846;

struct LobeCase {
  const char* what;
  hevColor base;
  double metallic, roughness;
  double view_degrees;  // angle of the viewer from the normal
};

const LobeCase kCases[] = {
    {"rough dielectric, head-on", {0.6f, 0.5f, 0.4f}, 0.0, 0.8, 0.0},
    {"dielectric, oblique", {0.8f, 0.8f, 0.8f}, 0.0, 0.4, 60.0},
    {"smoother dielectric, grazing", {0.3f, 0.6f, 0.9f}, 0.0, 0.3, 80.0},
    {"metal, oblique", {0.9f, 0.7f, 0.3f}, 1.0, 0.3, 45.0},
    {"rough metal, grazing", {1.0f, 1.0f, 1.0f}, 1.0, 1.0, 75.0},
    {"half metal", {0.5f, 0.5f, 0.5f}, 0.5, 0.5, 30.0},
};

// The local frame of the tests: normal +z, viewer in the x-z plane.
const hevVector3d kNormal{0, 0, 1};
hevVector3d view(double degrees) {
  const double t = degrees * kPi / 180;
  return hevVector3d{std::sin(t), 0, std::cos(t)};
}
hevVector3d direction(double cos_theta, double phi) {
  const double s = std::sqrt(std::max(0.0, 1 - cos_theta * cos_theta));
  return hevVector3d{s * std::cos(phi), s * std::sin(phi), cos_theta};
}

class GlossyLobeTest : public ::testing::TestWithParam<LobeCase> {};

TEST_P(GlossyLobeTest, DrawsFollowTheReportedDensity) {
  const LobeCase& c = GetParam();
  const GlossyLobe lobe(kNormal, view(c.view_degrees), c.base, c.metallic, c.roughness);
  // Cells: 24 bands of cos theta x 48 sectors of phi, and one cell for draws below the
  // horizon; the expected counts by the midpoint rule over 6 x 6 points in each cell.
  const int kc = 24, kp = 48, m = 6;
  const int draws = 400000;
  std::vector<double> observed(kc * kp + 1, 0.0), expected(kc * kp + 1, 0.0);
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int i = 0; i < draws; ++i) {
    hevVector3d wi;
    if (!lobe.sample(u(rng), u(rng), u(rng), wi)) {
      observed[kc * kp] += 1;
      continue;
    }
    const int ic = std::min(kc - 1, int(wi.z * kc));
    double phi = std::atan2(wi.y, wi.x);
    if (phi < 0) phi += 2 * kPi;
    const int ip = std::min(kp - 1, int(phi / (2 * kPi) * kp));
    observed[ic * kp + ip] += 1;
  }
  double inside = 0;
  for (int ic = 0; ic < kc; ++ic)
    for (int ip = 0; ip < kp; ++ip) {
      double sum = 0;
      for (int a = 0; a < m; ++a)
        for (int b = 0; b < m; ++b)
          sum += lobe.pdf(direction((ic + (a + 0.5) / m) / kc, 2 * kPi * (ip + (b + 0.5) / m) / kp));
      const double cell = sum / (m * m) * (1.0 / kc) * (2 * kPi / kp);  // d omega = d cos d phi
      expected[ic * kp + ip] = cell * draws;
      inside += cell;
    }
  ASSERT_LE(inside, 1.0 + 2e-3) << c.what << ": the density integrates to at most 1 above the surface";
  expected[kc * kp] = std::max(0.0, 1.0 - inside) * draws;
  const hevtest::ChiSquareResult r = hevtest::chi_square(observed, expected);
  EXPECT_GT(r.p_value, hevtest::corrected_alpha(0.01, int(std::size(kCases)))) << c.what << "\n" << r.table;
}

TEST_P(GlossyLobeTest, IsReciprocal) {
  const LobeCase& c = GetParam();
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int i = 0; i < 200; ++i) {
    const hevVector3d a = direction(u(rng), 2 * kPi * u(rng)), b = direction(u(rng), 2 * kPi * u(rng));
    double fab[3], fba[3];
    GlossyLobe(kNormal, a, c.base, c.metallic, c.roughness).eval(b, fab);
    GlossyLobe(kNormal, b, c.base, c.metallic, c.roughness).eval(a, fba);
    for (int k = 0; k < 3; ++k) ASSERT_NEAR(fab[k], fba[k], 1e-9 * (1 + std::fabs(fab[k]))) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, GlossyLobeTest, ::testing::ValuesIn(kCases));

// Directional albedo of a white lobe, integral of f cos over the hemisphere, by the midpoint
// rule in (cos theta, phi): independent of the sampling.
double white_albedo(double metallic, double roughness, double view_degrees) {
  const GlossyLobe lobe(kNormal, view(view_degrees), hevColor{1, 1, 1}, metallic, roughness);
  const int nc = 1024, np = 512;
  double sum = 0;
  for (int i = 0; i < nc; ++i)
    for (int j = 0; j < np; ++j) {
      const double ct = (i + 0.5) / nc;
      double f[3];
      lobe.eval(direction(ct, 2 * kPi * (j + 0.5) / np), f);
      sum += f[1] * ct;
    }
  return sum * (1.0 / nc) * (2 * kPi / np);
}

TEST(GlossyFurnace, WhiteSurfacesNeverReflectMoreThanTheyReceive) {
  for (double metallic : {0.0, 0.5, 1.0})
    for (double roughness : {0.3, 0.6, 1.0})
      for (double view_degrees : {0.0, 45.0, 70.0, 85.0}) {
        const double a = white_albedo(metallic, roughness, view_degrees);
        EXPECT_LE(a, 1.0 + 1e-3) << "metallic " << metallic << " roughness " << roughness << " view "
                                 << view_degrees;
        EXPECT_GT(a, 0.3);
      }
  // The loss of single scattering: a white metal keeps nearly everything when smooth and loses
  // the light its microfacets would scatter more than once when rough (the figures README
  // gives). At roughness 1 (alpha 1) seen head-on, D = 1 / pi and V = 1 / (2 (1 + n.l)): the
  // albedo is the integral of c / (1 + c) over c in [0, 1], 1 - ln 2.
  EXPECT_GT(white_albedo(1.0, 0.3, 0.0), 0.95);
  const double rough = white_albedo(1.0, 1.0, 0.0), rough_grazing = white_albedo(1.0, 1.0, 85.0);
  EXPECT_NEAR(rough, 1 - std::log(2.0), 1e-3);
  EXPECT_GT(rough_grazing, 0.3);
  RecordProperty("white_metal_albedo_roughness_1", std::to_string(rough));
  RecordProperty("white_metal_albedo_roughness_1_at_85_degrees", std::to_string(rough_grazing));
}

TEST(GlossyFurnace, SharpLobesNeverReflectMoreThanTheyReceive) {
  // Lobes too sharp for the quadrature's grid: the mean path weight f cos / pdf of drawn
  // directions (the albedo, unbiased) stays below 1 within its noise.
  for (double metallic : {0.0, 1.0})
    for (double roughness : {0.02, 0.1})
      for (double view_degrees : {0.0, 60.0, 85.0, 89.0}) {
        const GlossyLobe lobe(kNormal, view(view_degrees), hevColor{1, 1, 1}, metallic, roughness);
        std::mt19937_64 rng(5);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        const int n = 200000;
        double sum = 0, sum2 = 0;
        for (int i = 0; i < n; ++i) {
          hevVector3d wi;
          if (!lobe.sample(u(rng), u(rng), u(rng), wi)) continue;
          double f[3];
          lobe.eval(wi, f);
          const double w = f[1] * wi.z / lobe.pdf(wi);
          sum += w;
          sum2 += w * w;
        }
        const double mean = sum / n, sigma = std::sqrt(std::max(0.0, sum2 / n - mean * mean) / n);
        EXPECT_LE(mean, 1.0 + 4 * sigma + 1e-4)
            << "metallic " << metallic << " roughness " << roughness << " view " << view_degrees;
        EXPECT_GT(mean, 0.5);
      }
}

TEST(GlossyFurnace, SampledWeightsAverageToTheAlbedo) {
  // The path's weight f cos / pdf of a drawn direction, averaged, is the albedo by quadrature.
  for (const LobeCase& c : kCases) {
    if (c.roughness < 0.3) continue;  // the quadrature's grid is too coarse for sharp lobes
    const GlossyLobe lobe(kNormal, view(c.view_degrees), hevColor{1, 1, 1}, c.metallic, c.roughness);
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const int n = 400000;
    double sum = 0;
    for (int i = 0; i < n; ++i) {
      hevVector3d wi;
      if (!lobe.sample(u(rng), u(rng), u(rng), wi)) continue;
      double f[3];
      lobe.eval(wi, f);
      sum += f[1] * wi.z / lobe.pdf(wi);
    }
    EXPECT_NEAR(sum / n, white_albedo(c.metallic, c.roughness, c.view_degrees), 0.005) << c.what;
  }
}

// ---- Rendered images --------------------------------------------------------------------

class RenderGlossy : public hevtest::SceneTest {};

// A glossy floor and back wall under an area light and an emissive quad (both weighted by
// the lights' own multiple importance when light_mis is on), one bounce.
std::string glossy_scene(bool light_mis, double roughness, double metallic) {
  char buffer[4096];
  std::snprintf(buffer, sizeof(buffer), R"({
    "settings": { "light_mis": %s },
    "render": { "width": 24, "height": 18, "spp": 2048, "max_bounces": 1, "seed": 3 },
    "camera": { "eye": [0, 1.5, 3.5], "target": [0, 0.3, 0], "up": [0, 1, 0], "fov_degrees": 55 },
    "materials": {
      "floor": { "glossy": { "base_colour": [0.6, 0.5, 0.4], "metallic": %g, "roughness": %g } },
      "wall": { "glossy": { "base_colour": [0.7, 0.7, 0.7], "metallic": 0, "roughness": 0.6 } },
      "glow": { "shader": "hev_emissive", "parameters": { "intensity": 2, "twosided": false } } },
    "objects": [
      { "mesh": { "quad": [6, 6] }, "material": "floor", "transform": { "rotate_degrees": [180, 0, 0] } },
      { "mesh": { "quad": [6, 3] }, "material": "wall",
        "transform": { "rotate_degrees": [-90, 0, 0], "translate": [0, 1.5, -1.5] } },
      { "mesh": { "quad": [0.8, 0.5] }, "material": "glow", "transform": { "translate": [0.8, 1.6, 0.2] } } ],
    "lights": [ { "shader": "hev_arealight", "parameters": { "power": 4, "lumen": 0, "width": 0.6, "height": 0.4 },
                  "transform": { "translate": [-0.7, 1.4, -0.2] } } ] })",
                light_mis ? "true" : "false", metallic, roughness);
  return buffer;
}

TEST_F(RenderGlossy, LightMisOnAndOffConvergeToTheSameImage) {
  for (const auto& [roughness, metallic] : {std::pair{0.6, 0.0}, std::pair{0.35, 1.0}}) {
    SCOPED_TRACE(::testing::Message() << "roughness " << roughness << " metallic " << metallic);
    hevtest::expect_mis_on_and_off_agree([&](bool mis) { return load(glossy_scene(mis, roughness, metallic)); },
                                         0.05, 0.02);
  }
}

TEST_F(RenderGlossy, UnderAUniformSkyAPixelShowsTheAlbedo) {
  // One pixel of a floor seen at 60 degrees from its normal under a uniform sky: the glossy
  // floor's radiance over a white Lambert floor's is the directional albedo (quadrature).
  auto pixel = [&](const std::string& material) {
    const std::string scene = R"({
      "render": { "width": 1, "height": 1, "spp": 40000, "max_bounces": 0, "seed": 2 },
      "camera": { "eye": [0, 0.5, 0.8660254], "target": [0, 0, 0], "up": [0, 1, 0], "fov_degrees": 0.5 },
      "materials": { "floor": )" + material + R"( },
      "objects": [ { "mesh": { "quad": [40, 40] }, "material": "floor", "transform": { "rotate_degrees": [180, 0, 0] } } ],
      "lights": [ )" + std::string(hevtest::kUniformSkyLight) + " ] }";
    auto s = load(scene);
    EXPECT_NE(s, nullptr);
    hevr::Integrator integrator(*s);
    return double(integrator.render(hevr::RenderJob{}).pixel(0, 0)[1]);
  };
  const double white = pixel(R"({ "diffuse": [1, 1, 1] })");
  ASSERT_GT(white, 0);
  for (const auto& [metallic, roughness] : {std::pair{0.0, 0.5}, std::pair{1.0, 0.4}}) {
    char material[160];
    std::snprintf(material, sizeof(material),
                  R"({ "glossy": { "base_colour": [1, 1, 1], "metallic": %g, "roughness": %g } })", metallic, roughness);
    EXPECT_NEAR(pixel(material) / white, white_albedo(metallic, roughness, 60.0), 0.01)
        << "metallic " << metallic << " roughness " << roughness;
  }
}

TEST_F(RenderGlossy, BaseColourMayBeATexture) {
  // A checker of white and black as the base colour (cubes of 1 in the object space of a
  // box whose top is the floor): a black square seen under the uniform sky reflects only the
  // dielectric's specular part, a white one also its base.
  auto pixel = [&](double x) {
    char scene[1400];
    std::snprintf(scene, sizeof(scene), R"({
      "render": { "width": 1, "height": 1, "spp": 4000, "max_bounces": 0, "seed": 2 },
      "camera": { "eye": [%g, 0.5, 1.3660254], "target": [%g, 0, 0.5], "up": [0, 1, 0], "fov_degrees": 0.5 },
      "materials": { "floor": { "glossy": { "base_colour": { "checker": { "scale": 1, "a": [1, 1, 1], "b": [0, 0, 0] } },
                                            "roughness": 0.5 } } },
      "objects": [ { "mesh": { "box": [40, 1, 40] }, "material": "floor", "transform": { "translate": [0, -0.5, 0] } } ],
      "lights": [ %s ] })", x, x, hevtest::kUniformSkyLight);
    auto s = load(scene);
    EXPECT_NE(s, nullptr);
    EXPECT_NE(s->materials.at("floor")->texture, nullptr);
    hevr::Integrator integrator(*s);
    return double(integrator.render(hevr::RenderJob{}).pixel(0, 0)[1]);
  };
  const double white = pixel(0.5), black = pixel(1.5);
  EXPECT_GT(black, 0.0);
  EXPECT_GT(white, 3 * black);
}

TEST_F(RenderGlossy, BadGlossyAndGlassValuesAreRefusedWithTheKeyNamed) {
  const struct {
    const char* material;
    const char* message;
  } cases[] = {
      {R"({ "glossy": { "base_colour": [0.5, 1.2, 0.5] } })",
       "materials.m.glossy.base_colour[1]: a reflectance lies between 0 and 1"},
      {R"({ "glossy": { "roughness": 1.5 } })", "materials.m.glossy.roughness: must lie between 0 and 1"},
      {R"({ "glossy": { "metallic": -0.1 } })", "materials.m.glossy.metallic: must lie between 0 and 1"},
      {R"({ "glossy": { "shine": 1 } })", "materials.m.glossy.shine: unknown key"},
      {R"({ "glass": { "transmittance": 0.95 } })", "materials.m.glass.transmittance: the normal-incidence transmittance"},
      {R"({ "glass": { "transmittance": 0 } })", "materials.m.glass.transmittance: the normal-incidence transmittance"},
      {R"({ "glass": { "reflectance": 0.1 } })", "materials.m.glass: missing key \"transmittance\""},
      {R"({ "glass": { "transmittance": 0.7, "reflectance": 0.4 } })", "materials.m.glass.reflectance: a reflectance lies"},
      {R"({ "glass": { "transmittance": 0.7, "tint": 1 } })", "materials.m.glass.tint: unknown key"},
      {R"({ "glass": { "transmittance": 0.7 }, "glossy": {} })", "materials.m: a material is"},
  };
  for (const auto& c : cases) {
    const std::string scene = std::string(R"({ "materials": { "m": )") + c.material +
                              R"( }, "objects": [ { "mesh": { "quad": [1, 1] }, "material": "m" } ] })";
    const std::string error = load_error(scene);
    EXPECT_NE(error.find(c.message), std::string::npos) << c.material << ": " << (error.empty() ? "accepted" : error);
  }
}

}  // namespace
