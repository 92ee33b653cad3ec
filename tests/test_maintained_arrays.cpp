// Maintained values and luminaire arrays of the scene loader: an array or a line of
// luminaires probes as the same luminaires written one by one; a maintenance factor scales
// every figure of its light (probe, render, report) and nothing else; factors outside
// (0, 1] and malformed arrays are refused with the key named.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "render/integrate/integrator.h"
#include "tests/support/scene_fixture.h"

namespace {

class MaintainedArrays : public hevtest::SceneTest {
 protected:
  std::string error_of(const std::string& text) {
    try {
      load(text);
    } catch (const hevr::SceneError& e) {
      return e.what();
    }
    return "";
  }
  hevr::ProbeResults probe(const std::string& text) {
    auto scene = load(text);
    EXPECT_NE(scene, nullptr);
    if (!scene) return hevr::ProbeResults{};
    hevr::Integrator integrator(*scene);
    return integrator.probe(points_, 16, 3);
  }
  // Points on a floor under the luminaires, some below a copy, some between, some beside.
  std::vector<std::pair<hevVector3d, hevVector3d>> points_ = {
      {{0, 0, 0}, {0, 1, 0}},      {{1.2, 0, 0.8}, {0, 1, 0}}, {{-2.5, 0, 1.7}, {0, 1, 0}},
      {{3.1, 0, -2.2}, {0, 1, 0}}, {{0.4, 0, -0.9}, {0.6, 0.8, 0}}};
};

// Four IES downlights as written one by one, against an array of 2 x 2 and a line of 4.
const char* const kOneByOne = R"({ "lights": [
  { "name": "d[0,0]", "shader": "hev_ies_light", "parameters": { "file": "../ies/downlight.ies" }, "transform": { "translate": [-0.75, 2.8, -1.1] } },
  { "name": "d[0,1]", "shader": "hev_ies_light", "parameters": { "file": "../ies/downlight.ies" }, "transform": { "translate": [-0.75, 2.8, 1.1] } },
  { "name": "d[1,0]", "shader": "hev_ies_light", "parameters": { "file": "../ies/downlight.ies" }, "transform": { "translate": [2.25, 2.8, -1.1] } },
  { "name": "d[1,1]", "shader": "hev_ies_light", "parameters": { "file": "../ies/downlight.ies" }, "transform": { "translate": [2.25, 2.8, 1.1] } } ] })";
const char* const kArray = R"({ "lights": [
  { "name": "d", "shader": "hev_ies_light", "parameters": { "file": "../ies/downlight.ies" },
    "transform": { "translate": [0.75, 2.8, 0] }, "array": { "counts": [2, 2], "spacing": [3, 2.2] } } ] })";
const char* const kLineOneByOne = R"({ "lights": [
  { "shader": "hev_point_light", "parameters": { "power": 100 }, "transform": { "translate": [0, 2, -1.5] } },
  { "shader": "hev_point_light", "parameters": { "power": 100 }, "transform": { "translate": [0, 2, -0.5] } },
  { "shader": "hev_point_light", "parameters": { "power": 100 }, "transform": { "translate": [0, 2, 0.5] } },
  { "shader": "hev_point_light", "parameters": { "power": 100 }, "transform": { "translate": [0, 2, 1.5] } } ] })";
const char* const kLine = R"({ "lights": [
  { "name": "row", "shader": "hev_point_light", "parameters": { "power": 100 }, "transform": { "translate": [0, 2, 0] },
    "line": { "count": 4, "length": 4, "direction": [0, 0, 2] } } ] })";

TEST_F(MaintainedArrays, AnArrayProbesAsTheSameLightsWrittenOneByOne) {
  struct Case {
    const char* what;
    const char* copies;
    const char* one_by_one;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"array of 2 x 2 IES downlights", kArray, kOneByOne, {"d[0,0]", "d[0,1]", "d[1,0]", "d[1,1]"}},
      {"line of 4 point lights", kLine, kLineOneByOne, {"row[0]", "row[1]", "row[2]", "row[3]"}},
  };
  for (const Case& c : cases) {
    auto scene = load(c.copies);
    ASSERT_EQ(scene->lights.size(), c.names.size()) << c.what;
    for (size_t i = 0; i < c.names.size(); ++i)
      EXPECT_EQ(scene->lights[i].instance->label, c.names[i]) << c.what;
    const auto a = probe(c.copies), b = probe(c.one_by_one);
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k < a.size(); ++k) {
      double sum = 0;
      for (const auto& l : b[k].lights) sum += l.lux;
      EXPECT_GT(sum, 0) << c.what << ", point " << k;
      EXPECT_NEAR(a[k].lux, sum, 1e-6 * sum) << c.what << ", point " << k;
      ASSERT_EQ(a[k].lights.size(), b[k].lights.size());
      for (size_t i = 0; i < a[k].lights.size(); ++i)
        EXPECT_NEAR(a[k].lights[i].lux, b[k].lights[i].lux, 1e-6 * sum) << c.what << ", light " << i;
    }
  }
}

// One light of 1000 lm and an emissive panel: the scene's factor for every light, a light's
// own factor over it.
std::string factor_scene(const std::string& scene_factor, const std::string& light_factor) {
  std::string s = R"({ "settings": { )" + scene_factor + R"( },
    "render": { "width": 12, "height": 8, "spp": 4, "max_bounces": 1 },
    "camera": { "eye": [0, 1.5, 3], "target": [0, 0, 0] },
    "materials": { "white": { "diffuse": [0.7, 0.7, 0.7] },
                   "glow": { "shader": "hev_emissive", "parameters": { "intensity": 2 } } },
    "objects": [ { "mesh": { "quad": [6, 6] }, "material": "white", "transform": { "rotate_degrees": [180, 0, 0] } },
                 { "mesh": { "quad": [0.5, 0.5] }, "material": "glow", "transform": { "translate": [1, 1.5, 0] } } ],
    "lights": [ { "shader": "hev_point_light", "parameters": { "power": 1000, "lumen": true },
                  "transform": { "translate": [0, 2, 0] } )";
  if (!light_factor.empty()) s += ", " + light_factor;
  return s + " } ] }";
}

TEST_F(MaintainedArrays, TheFactorScalesEveryFigureOfItsLight) {
  const std::string initial = factor_scene("", "");
  const std::string scene_wide = factor_scene(R"("maintenance_factor": 0.8)", "");
  const std::string own = factor_scene(R"("maintenance_factor": 0.8)", R"("maintenance_factor": 0.5)");
  const auto p0 = probe(initial), p1 = probe(scene_wide), p2 = probe(own);
  ASSERT_EQ(p0.size(), p1.size());
  for (size_t k = 0; k < p0.size(); ++k) {
    ASSERT_EQ(p0[k].lights.size(), 2u);
    // Light 0 is the point light, light 1 the panel (emitting objects come after "lights").
    EXPECT_NEAR(p1[k].lights[0].lux, 0.8 * p0[k].lights[0].lux, 1e-5 * p0[k].lights[0].lux);
    EXPECT_NEAR(p1[k].lights[1].lux, 0.8 * p0[k].lights[1].lux, 1e-5 * p0[k].lights[1].lux + 1e-9);
    EXPECT_NEAR(p2[k].lights[0].lux, 0.5 * p0[k].lights[0].lux, 1e-5 * p0[k].lights[0].lux);
    EXPECT_NEAR(p2[k].lights[1].lux, 0.8 * p0[k].lights[1].lux, 1e-5 * p0[k].lights[1].lux + 1e-9);
  }
  ASSERT_EQ(p2.lights.size(), 2u);
  EXPECT_DOUBLE_EQ(p2.lights[0].maintenance_factor, 0.5);
  EXPECT_DOUBLE_EQ(p2.lights[1].maintenance_factor, 0.8);
  // The total light with interreflections, light by light.
  {
    auto a = load(initial), b = load(own);
    hevr::Integrator ia(*a), ib(*b);
    const auto t0 = ia.probe_total(points_, 64, 2, 5), t2 = ib.probe_total(points_, 64, 2, 5);
    for (size_t k = 0; k < points_.size(); ++k) {
      EXPECT_NEAR(t2.light_lux[2 * k], 0.5 * t0.light_lux[2 * k], 1e-5 * t0.light_lux[2 * k] + 1e-9);
      EXPECT_NEAR(t2.light_lux[2 * k + 1], 0.8 * t0.light_lux[2 * k + 1], 1e-5 * t0.light_lux[2 * k + 1] + 1e-9);
    }
  }
  // The report: maintained power of each light.
  auto s0 = load(initial), s2 = load(own);
  hevr::Integrator i0(*s0), i2(*s2);
  const auto r0 = i0.report(64, 1), r2 = i2.report(64, 1);
  ASSERT_EQ(r0.size(), 2u);
  EXPECT_NEAR(r0[0].power_lm, 1000, 1);
  EXPECT_NEAR(r2[0].power_lm, 500, 0.5);
  EXPECT_NEAR(r2[0].photon_mean_w, 0.5 * r0[0].photon_mean_w, 1e-6 * r0[0].photon_mean_w);
  EXPECT_NEAR(r2[1].power_w, 0.8 * r0[1].power_w, 1e-6 * r0[1].power_w);
  // The render: with one factor for every light, the picture is the initial one times it
  // (the light choice and every random draw are the same).
  auto s1 = load(scene_wide);
  hevr::Integrator i1(*s1);
  hevr::RenderJob job;
  job.threads = 1;
  const hevr::Image a = i0.render(job), b = i1.render(job);
  ASSERT_EQ(a.rgb.size(), b.rgb.size());
  double sa = 0, sb = 0;
  for (size_t k = 0; k < a.rgb.size(); ++k) {
    EXPECT_NEAR(b.rgb[k], 0.8f * a.rgb[k], 1e-4f * a.rgb[k] + 1e-9f) << "value " << k;
    sa += a.rgb[k];
    sb += b.rgb[k];
  }
  EXPECT_GT(sa, 0);
  EXPECT_NEAR(sb / sa, 0.8, 1e-5);
}

TEST_F(MaintainedArrays, BadFactorsAndArraysNameTheKey) {
  struct Case {
    const char* what;
    std::string scene;
    const char* expected;
  };
  const std::string point = R"("shader": "hev_point_light")";
  const Case cases[] = {
      {"scene factor 0", R"({ "settings": { "maintenance_factor": 0 } })",
       "settings.maintenance_factor: a maintenance factor lies in (0, 1]"},
      {"scene factor above 1", R"({ "settings": { "maintenance_factor": 1.2 } })",
       "settings.maintenance_factor: a maintenance factor lies in (0, 1]"},
      {"scene factor negative", R"({ "settings": { "maintenance_factor": -0.8 } })",
       "settings.maintenance_factor: a maintenance factor lies in (0, 1]"},
      {"scene factor a string", R"({ "settings": { "maintenance_factor": "0.8" } })",
       "settings.maintenance_factor: expected a number"},
      {"light factor above 1", R"({ "lights": [ { )" + point + R"(, "maintenance_factor": 1.01 } ] })",
       "lights[0].maintenance_factor: a maintenance factor lies in (0, 1]"},
      {"factor of an object that emits nothing",
       R"({ "materials": { "m": { "diffuse": [1, 1, 1] } }, "objects": [ { "mesh": { "box": [1, 1, 1] }, "material": "m", "maintenance_factor": 0.9 } ] })",
       "objects[0].maintenance_factor: the object emits no light"},
      {"daylight factor 0",
       R"({ "daylight": { "latitude": 51, "longitude": 0, "date": "2024-06-21", "time": "12:00", "maintenance_factor": 0 } })",
       "daylight.maintenance_factor: a maintenance factor lies in (0, 1]"},
      {"array without spacing", R"({ "lights": [ { )" + point + R"(, "array": { "counts": [2, 2] } } ] })",
       "lights[0].array: missing key \"spacing\""},
      {"array of zero copies",
       R"({ "lights": [ { )" + point + R"(, "array": { "counts": [0, 2], "spacing": [1, 1] } } ] })",
       "lights[0].array.counts[0]: integer out of range"},
      {"array spacing 0",
       R"({ "lights": [ { )" + point + R"(, "array": { "counts": [2, 2], "spacing": [1, 0] } } ] })",
       "lights[0].array.spacing[1]: must be greater than 0"},
      {"array too large",
       R"({ "lights": [ { )" + point + R"(, "array": { "counts": [1000, 1000], "spacing": [1, 1] } } ] })",
       "lights[0].array.counts: more than 10000 luminaires"},
      {"line without length", R"({ "lights": [ { )" + point + R"(, "line": { "count": 3 } } ] })",
       "lights[0].line: missing key \"length\""},
      {"line with a zero direction",
       R"({ "lights": [ { )" + point + R"(, "line": { "count": 3, "length": 2, "direction": [0, 0, 0] } } ] })",
       "lights[0].line.direction: a direction cannot be zero"},
      {"array and line", R"({ "lights": [ { )" + point +
                             R"(, "line": { "count": 3, "length": 2 }, "array": { "counts": [1, 1], "spacing": [1, 1] } } ] })",
       "lights[0]: \"array\" and \"line\" cannot be combined"},
  };
  for (const Case& c : cases) {
    const std::string message = error_of(c.scene);
    EXPECT_NE(message.find(c.expected), std::string::npos)
        << c.what << ": got \"" << message << "\", expected \"" << c.expected << "\"";
  }
}

}  // namespace
