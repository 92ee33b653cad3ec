// Illuminance probes against closed forms and quadratures: for every kind of light the
// probe's error falls like 1 / sqrt(N) from 10^3 to 10^6 samples, an estimator whose every
// sample is the same gives that value at any count, and different seeds draw differently.
// Shadow rays from distant lights are blocked up to the receiver: a closed box on a wide
// ground under the sun.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "render/integrate/integrator.h"
#include "tests/support/closed_forms.h"
#include "tests/support/scene_fixture.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSunDisc = 0.004675;  // angular radius of the sun light's disc, radians

class ProbePhysics : public hevtest::SceneTest {
 protected:
  // Lux at one point (all lights of the scene).
  double lux(hevr::Integrator& integrator, const hevVector3d& at, const hevVector3d& normal,
             uint32_t samples, uint64_t seed) {
    const auto result = integrator.probe({{at, normal}}, samples, seed);
    EXPECT_EQ(result.size(), 1u);
    return result.empty() ? 0.0 : result[0].lux;
  }
  double lux(const std::string& scene, const hevVector3d& at, const hevVector3d& normal,
             uint32_t samples, uint64_t seed) {
    auto s = load(scene);
    EXPECT_NE(s, nullptr);
    if (!s) return 0.0;
    hevr::Integrator integrator(*s);
    return lux(integrator, at, normal, samples, seed);
  }
};

// A far quad below everything gives the scene its bounds (the sun and sky place themselves
// by them) and blocks nothing the probes see.
const char* const kFloorFarBelow =
    R"({ "mesh": { "quad": [1, 1] }, "material": "grey", "transform": { "rotate_degrees": [180, 0, 0], "translate": [0, -40, 0] } })";

std::string scene_with(const std::string& objects, const std::string& lights) {
  std::string s = R"({ "materials": { "grey": { "diffuse": [0.5, 0.5, 0.5] },
      "glow": { "shader": "hev_emissive", "parameters": { "intensity": 31.830988618, "twosided": false } } },
    "objects": [ )";
  s += kFloorFarBelow;
  if (!objects.empty()) s += ", " + objects;
  s += R"( ], "lights": [ )" + lights + " ] }";
  return s;
}

// Pi x the radiance of the scene's only light (an environment light) averaged over the
// hemisphere about +y with the cosine weight, by the midpoint rule on the same map the probe
// draws its rays with (u = sin^2 of the angle from the normal, phi), 683 lm/W.
double hemisphere_quadrature_lux(const hevr::Scene& scene) {
  hevLight_shader* sky = scene.lights.at(0).block->shader_object();
  const int m = 512;
  double sum = 0;
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) {
      const double u = (i + 0.5) / m, phi = 2 * kPi * (j + 0.5) / m;
      const double st = std::sqrt(u), ct = std::sqrt(1 - u);
      hevRay ray;
      std::memset(&ray, 0, sizeof(ray));
      ray.direction = hevVector3d{st * std::cos(phi), ct, st * std::sin(phi)};
      hevColor c{0, 0, 0};
      sky->shade(c, ray);
      sum += 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
    }
  return 683.0 * kPi * sum / (double(m) * m);
}

// What a case's probe is compared with.
struct Reference {
  double lux = 0;                // a closed form; or
  std::string one_sample_scene;  // one sample of this scene's light (an estimator without variance); or
  bool hemisphere = false;       // the quadrature of the scene's environment light
};

struct LightCase {
  const char* name;
  std::string scene;
  hevVector3d at, normal;
  uint32_t largest;  // largest sample count tried (lights met by rays take 16 rays a sample)
  bool constant;     // every sample gives the same value
  Reference reference;
};

void PrintTo(const LightCase& c, std::ostream* os) { *os << c.name; }

// One point per light, with what its probe is compared with.
std::vector<LightCase> light_cases() {
  const hevVector3d up{0, 1, 0}, below{0.3, 0, 0.2}, origin{0, 0, 0};
  // A 1 m x 1 m emitter of 100 W one-sided facing down from 1 m: radiance 100 / pi.
  const double rectangle =
      683 * hevtest::rectangle_irradiance(100 / kPi, -0.5 - below.x, 0.5 - below.x, -0.5 - below.z,
                                          0.5 - below.z, 1.0);
  const auto fixed = [](double v) { return Reference{v, "", false}; };
  // A uniformly bright sphere of any radius lights an outside point as its centre does (the
  // shell theorem for the inverse-square field): the reference is the same light with radius
  // 0, whose every sample is the same.
  const auto as_point = [](const std::string& zero_radius_light) {
    return Reference{0, scene_with("", zero_radius_light), false};
  };
  const Reference hemisphere{0, "", true};
  const std::string point = R"({ "shader": "hev_point_light", "parameters": { "power": 1000, "lumen": true, "radius": R },
      "transform": { "translate": [0, 2, 0] } })";
  const std::string spot = R"({ "shader": "hev_spotlight", "parameters": { "power": 500, "lumen": true, "angle": 60,
      "full_fraction": 0.9, "radius": R }, "transform": { "translate": [0, 2, 0] } })";
  const auto radius = [](std::string light, const char* r) { return light.replace(light.find("R"), 1, r); };
  // The sun 45 degrees up: the mean cosine over its flat disc of radius a is
  // cos 45 x E[1 / sqrt(1 + a^2 u)] = cos 45 x 2 (sqrt(1 + a^2) - 1) / a^2.
  const double a2 = kSunDisc * kSunDisc;
  const double sun = 683 * std::sqrt(0.5) * 2 * (std::sqrt(1 + a2) - 1) / a2;
  const std::string mesh_quad =
      scene_with(R"({ "mesh": { "quad": [1, 1] }, "material": "grey", "transform": { "translate": [0, 1, 0] },
                      "light": { "shader": "hev_mesh_light", "parameters": { "power": 100, "lumen": 0,
                                 "apply to back of geometry": false } } })", "");
  // The file's 900 cd straight down, 2 m below (225 lx): one sample is the reference, as
  // every sample is the same.
  const std::string ies = scene_with("", R"({ "shader": "hev_ies_light", "parameters": { "file": "../ies/batwing_downlight.ies" },
                                               "transform": { "translate": [0, 2, 0] } })");

  return {
      {"point light, 0.5 m sphere", scene_with("", radius(point, "0.5")), origin, up, 1000000, false,
       as_point(radius(point, "0"))},
      {"spot light, 0.2 m sphere, in the full cone", scene_with("", radius(spot, "0.2")), origin, up, 1000000,
       false, as_point(radius(spot, "0"))},
      {"IES light at the nadir", ies, origin, up, 1000000, true, Reference{0, ies, false}},
      {"sun at 45 degrees", scene_with("", R"({ "shader": "sun_light", "parameters": { "emittance": 1, "direction": [0, 1, 1] } })"),
       origin, up, 1000000, false, fixed(sun)},
      {"mesh light quad", mesh_quad, below, up, 1000000, false, fixed(rectangle)},
      {"mesh light quad, no sample boost (draws keyed by pixel and sample)",
       R"({ "settings": { "no_sample_boost": true }, )" + mesh_quad.substr(1), below, up, 1000000, false,
       fixed(rectangle)},
      {"area light", scene_with("", R"({ "shader": "hev_arealight", "parameters": { "power": 100, "lumen": 0, "width": 1, "height": 1 },
                                         "transform": { "translate": [0, 1, 0] } })"),
       below, up, 1000000, false, fixed(rectangle)},
      {"emissive quad (met by rays)",
       scene_with(R"({ "mesh": { "quad": [1, 1] }, "material": "glow", "transform": { "translate": [0, 1, 0] } })", ""),
       below, up, 100000, false, fixed(rectangle)},
      {"clear sky (met by rays)",
       scene_with("", R"({ "shader": "cie2003_sky", "parameters": { "sky_type": 12, "illuminance": 0,
                          "sundir": [0.3, -0.5, 0.6], "transform": { "rotate_degrees": [-90, 0, 0] } } })"),
       origin, up, 100000, false, hemisphere},
      {"uniform sky (met by rays)",
       scene_with("", R"({ "shader": "cie2003_sky", "parameters": { "sky_type": 5, "illuminance": 0,
                          "sundir": [0.3, -0.5, 0.6], "transform": { "rotate_degrees": [-90, 0, 0] } } })"),
       origin, up, 100000, true, hemisphere},
  };
}

class ProbeConvergence : public ProbePhysics, public ::testing::WithParamInterface<LightCase> {};

TEST_P(ProbeConvergence, ErrorFallsLikeOneOverRootN) {
  const LightCase& c = GetParam();
  double reference = c.reference.lux;
  if (!c.reference.one_sample_scene.empty()) reference = lux(c.reference.one_sample_scene, c.at, c.normal, 1, 1);
  auto scene = load(c.scene);
  ASSERT_NE(scene, nullptr);
  hevr::Integrator integrator(*scene);
  integrator.probe({{c.at, c.normal}}, 1, 1);  // prepares the lights
  if (c.reference.hemisphere) reference = hemisphere_quadrature_lux(*scene);
  ASSERT_GT(reference, 0.0);
  // RMS relative error over seeds at each count: 64 seeds at 10^3 (the error's scale, known
  // to about 9 %), then fewer; an estimator without variance needs only two seeds at 10^3
  // and one further on.
  struct Level {
    uint32_t samples;
    int seeds;
  };
  const Level levels[] = {{1000, c.constant ? 2 : 64},
                          {10000, c.constant ? 1 : 8},
                          {100000, c.constant ? 1 : 4},
                          {1000000, c.constant ? 1 : 2}};
  std::vector<double> rms;
  std::string table;
  for (const Level& level : levels) {
    if (level.samples > c.largest) break;
    double sq = 0;
    std::vector<double> values;
    for (int seed = 1; seed <= level.seeds; ++seed) {
      values.push_back(lux(integrator, c.at, c.normal, level.samples, uint64_t(seed)));
      const double e = values.back() / reference - 1;
      sq += e * e;
    }
    rms.push_back(std::sqrt(sq / level.seeds));
    char line[96];
    std::snprintf(line, sizeof line, "  N %8u: RMS error %.3g\n", level.samples, rms.back());
    table += line;
    if (level.samples == 1000) {
      if (c.constant)
        EXPECT_EQ(values[0], values[1]) << "every sample is the same, so is every mean";
      else
        EXPECT_NE(values[0], values[1]) << "seeds 1 and 2 drew the same samples";
    }
  }
  std::printf("%s (reference %.6g lx)\n%s", c.name, reference, table.c_str());
  // Each tenfold count divides the error by sqrt(10), within a factor 2; an estimator without
  // variance stays within rounding (1e-6) of its value at every count. The float result adds
  // about 1e-7.
  for (size_t k = 0; k < rms.size(); ++k) {
    const double n = 1000.0 * std::pow(10.0, double(k));
    const double bound = 2 * rms[0] * std::sqrt(1000.0 / n) + 1e-6;
    EXPECT_LE(rms[k], bound) << "at " << n << " samples\n" << table;
  }
}

std::string case_name(const ::testing::TestParamInfo<LightCase>& info) {
  std::string name;
  for (const char* p = info.param.name; *p && *p != '('; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
  return name;
}

INSTANTIATE_TEST_SUITE_P(EveryLight, ProbeConvergence, ::testing::ValuesIn(light_cases()), case_name);

// A closed 1 m box standing on a 100 m ground, the sun overhead: the sun's shadow ray comes
// from two scene radii (141 m) away, yet every occluder up to the receiver counts.
TEST_F(ProbePhysics, SunlightDoesNotLeakThroughTheLastCentimetres) {
  struct Sun {
    const char* name;
    double x, y, z;  // direction toward the sun
  } suns[] = {{"overhead", 0, 1, 0}, {"slightly off overhead", 0.05, 1, 0.02}, {"5 degrees up", 0, 0.0875, 1}};
  for (const Sun& sun : suns) {
    SCOPED_TRACE(sun.name);
    char light[160];
    std::snprintf(light, sizeof light,
                  R"({ "shader": "sun_light", "parameters": { "emittance": 1, "direction": [%g, %g, %g] } })",
                  sun.x, sun.y, sun.z);
    auto scene = load(R"({ "materials": { "grey": { "diffuse": [0.5, 0.5, 0.5] } },
      "objects": [
        { "mesh": { "quad": [100, 100] }, "material": "grey", "transform": { "rotate_degrees": [180, 0, 0] } },
        { "mesh": { "box": [1, 1, 1] }, "material": "grey", "transform": { "translate": [0, 0.5, 0] } } ],
      "lights": [ )" + std::string(light) + " ] }");
    ASSERT_NE(scene, nullptr);
    hevr::Integrator integrator(*scene);
    const hevVector3d up{0, 1, 0};
    // Full sun on an upward receiver: 683 lx x the cosine of the sun's angle from the normal.
    const double full = 683 * sun.y / std::sqrt(sun.x * sun.x + sun.y * sun.y + sun.z * sun.z);
    // The disc's radius times the cotangent of the sun's elevation: the spread of one
    // sample's cosine (relative); 64 samples average it to an eighth.
    const double spread = kSunDisc * std::sqrt(sun.x * sun.x + sun.z * sun.z) / sun.y;
    // Inside the box under its lid (1 cm and 1 mm below), facing the lid: dark.
    for (double gap : {0.01, 0.001})
      EXPECT_EQ(lux(integrator, {0.1, 1 - gap, -0.2}, up, 64, 1), 0.0) << gap << " m below the lid";
    // On the floor inside the box: dark.
    EXPECT_EQ(lux(integrator, {0, 0, 0}, up, 64, 1), 0.0) << "on the floor inside";
    // Outside: on the ground, on the lid and on a point just above the ground, the full sun
    // (the receiving surface does not shadow itself).
    const hevVector3d outside[] = {{20, 0, 20}, {0.2, 1, 0.1}, {-30, 0.0005, 10}};
    for (const hevVector3d& p : outside)
      EXPECT_NEAR(lux(integrator, p, up, 64, 1), full, (1e-5 + spread / 2) * full) << p.x << "," << p.y << "," << p.z;
  }
}

// A roof of one large quad, the sun overhead: points under the quad's diagonal, where its two
// triangles meet, are as dark as any other (a shadow ray must not slip between them).
TEST_F(ProbePhysics, SunlightDoesNotSlipThroughTheEdgeBetweenTwoTriangles) {
  auto scene = load(R"({ "materials": { "grey": { "diffuse": [0.5, 0.5, 0.5] } },
    "objects": [
      { "mesh": { "quad": [20000, 20000] }, "material": "grey", "transform": { "translate": [0, 10, 0] } },
      { "mesh": { "quad": [20000, 20000] }, "material": "grey", "transform": { "rotate_degrees": [180, 0, 0] } } ],
    "lights": [ { "shader": "sun_light", "parameters": { "emittance": 1, "direction": [0, 1, 0] } } ] })");
  ASSERT_NE(scene, nullptr);
  hevr::Integrator integrator(*scene);
  const hevVector3d up{0, 1, 0};
  // Under the diagonals x = z and x = -z, and one point off them.
  const hevVector3d under[] = {{0, 0.001, 0}, {7, 0.001, 7}, {100, 0.001, 100}, {-40, 0.001, 40}, {5, 0.001, -3}};
  for (const hevVector3d& p : under)
    EXPECT_EQ(lux(integrator, p, up, 256, 1), 0.0) << p.x << "," << p.y << "," << p.z;
}

}  // namespace
