// Thin glass: the angular model gives the datasheet's transmittance at normal incidence,
// conserves energy (clear glass reflects what it does not transmit), and daylight reaches a
// probe through a pane as the model says: the sky by its hemispherical transmittance, the sun
// at normal incidence by the datasheet's value; rendered images agree with light_mis on and
// off when lights shine through a pane.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "render/integrate/integrator.h"
#include "render/scene/thin_glass.h"
#include "tests/support/image_blocks.h"
#include "tests/support/scene_fixture.h"

namespace {

using hevr::ThinGlass;

TEST(ThinGlassModel, NormalIncidenceGivesTheDatasheetValues) {
  for (double tau : {0.2, 0.5, 0.8, ThinGlass::kMaxTransmittance}) {
    const ThinGlass g(tau, -1);
    double R, T;
    g.at(1.0, R, T);
    EXPECT_NEAR(T, tau, 1e-12) << tau;
    g.at(-1.0, R, T);  // the other side
    EXPECT_NEAR(T, tau, 1e-12) << tau;
    // A reflectance given by the datasheet replaces the model's at normal incidence.
    const ThinGlass coated(tau, 0.05);
    coated.at(1.0, R, T);
    EXPECT_NEAR(R, 0.05, 1e-12);
    EXPECT_NEAR(T, tau, 1e-12);
  }
  // Clear glass of index 1.52: 8 % reflected at normal incidence, two faces with their
  // internal reflections.
  double R, T;
  ThinGlass(ThinGlass::kMaxTransmittance, -1).at(1.0, R, T);
  EXPECT_NEAR(R, 2 * ThinGlass::kFaceReflectance0 / (1 + ThinGlass::kFaceReflectance0), 1e-12);
  EXPECT_NEAR(R, 0.0817, 1e-4);
}

TEST(ThinGlassModel, ConservesEnergyAtEveryAngle) {
  for (double tau : {0.2, 0.6, ThinGlass::kMaxTransmittance}) {
    const ThinGlass g(tau, -1);
    double last_t = 2;
    for (int i = 0; i <= 1000; ++i) {
      const double c = 1.0 - i / 1000.0;
      double R, T;
      g.at(c, R, T);
      ASSERT_GE(R, 0);
      ASSERT_GE(T, 0);
      ASSERT_LE(R + T, 1 + 1e-12) << tau << " at cos " << c;
      ASSERT_LE(T, last_t + 1e-12) << "transmittance falls toward grazing";
      last_t = T;
      // Without absorption nothing is lost.
      if (tau == ThinGlass::kMaxTransmittance) {
        ASSERT_NEAR(R + T, 1.0, 1e-9) << c;
      }
    }
    double R, T;
    g.at(0.0, R, T);
    EXPECT_NEAR(T, 0.0, 1e-12);
    EXPECT_NEAR(R, 1.0, 1e-9);
  }
}

// ---- Daylight through a pane --------------------------------------------------------------

class GlassDaylight : public hevtest::SceneTest {
 protected:
  // Lux at a point near the origin facing up, with or without a horizontal pane of transmittance tau at
  // 1 m, large enough that the directions it leaves open carry nothing measurable.
  double lux(const std::string& light, double tau, uint32_t samples) {
    char materials[512];
    std::snprintf(materials, sizeof(materials),
                  R"("grey": { "diffuse": [0.5, 0.5, 0.5] }, "pane": { "glass": { "transmittance": %.17g } })",
                  tau > 0 ? tau : 0.5);
    std::string objects =
        R"({ "mesh": { "quad": [1, 1] }, "material": "grey", "transform": { "rotate_degrees": [180, 0, 0], "translate": [0, -40, 0] } })";
    if (tau > 0)
      objects += R"(, { "mesh": { "quad": [20000, 20000] }, "material": "pane", "transform": { "translate": [0, 1, 0] } })";
    const std::string scene = std::string(R"({ "materials": { )") + materials + R"( }, "objects": [ )" + objects +
                              R"( ], "lights": [ )" + light + " ] }";
    auto s = load(scene);
    EXPECT_NE(s, nullptr);
    if (!s) return 0;
    hevr::Integrator integrator(*s);
    // Off the pane's diagonal: a shadow ray from the distant sun that meets the shared edge of
    // its two triangles may slip between them in single precision.
    const auto r = integrator.probe({{hevVector3d{0.3, 0, -0.2}, hevVector3d{0, 1, 0}}}, samples, 5);
    return r.empty() ? 0 : r[0].lux;
  }
};

// Hemispherical (diffuse) transmittance of the pane: 2 x the integral of T(cos) cos d cos,
// by the midpoint rule.
double diffuse_transmittance(double tau) {
  const ThinGlass g(tau, -1);
  const int n = 100000;
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    const double c = (i + 0.5) / n;
    sum += g.transmittance(c) * c;
  }
  return 2 * sum / n;
}

TEST_F(GlassDaylight, UniformSkyThroughAPaneIsTheHemisphericalTransmittance) {
  const std::string sky = hevtest::kUniformSkyLight;
  const double open = lux(sky, 0, 20000);
  ASSERT_GT(open, 0);
  for (double tau : {0.3, 0.8}) {
    const double through = lux(sky, tau, 20000);
    const double expected = diffuse_transmittance(tau);
    EXPECT_NEAR(through / open, expected, 0.01 * expected) << "tau " << tau;
    RecordProperty("tau_" + std::to_string(tau), "through/open " + std::to_string(through / open) +
                                                     ", diffuse transmittance " + std::to_string(expected));
  }
}

TEST_F(GlassDaylight, SunAtNormalIncidenceComesThroughByTheTransmittance) {
  const std::string sun = R"({ "shader": "sun_light", "parameters": { "emittance": 1, "direction": [0, 1, 0] } })";
  const double open = lux(sun, 0, 2000);
  ASSERT_GT(open, 0);
  for (double tau : {0.2, 0.55, 0.9}) {
    const double through = lux(sun, tau, 2000);
    EXPECT_NEAR(through / open, tau, 0.005 * tau) << "tau " << tau;
    RecordProperty("tau_" + std::to_string(tau), "through/open " + std::to_string(through / open));
  }
}

// ---- Rendered images --------------------------------------------------------------------

class RenderGlass : public hevtest::SceneTest {};

// A floor under a pane, lit from above the pane by an area light and an emissive quad (the
// lights' multiple importance weights on or off), seen from below the pane and beside it,
// one bounce.
std::string pane_scene(bool light_mis) {
  return std::string(R"({
    "settings": { "light_mis": )") + (light_mis ? "true" : "false") + R"( },
    "render": { "width": 24, "height": 18, "spp": 256, "max_bounces": 1, "seed": 9 },
    "camera": { "eye": [0, 0.8, 3], "target": [0, 0.2, 0], "up": [0, 1, 0], "fov_degrees": 60 },
    "materials": {
      "white": { "diffuse": [0.7, 0.7, 0.7] },
      "pane": { "glass": { "transmittance": 0.6 } },
      "glow": { "shader": "hev_emissive", "parameters": { "intensity": 3, "twosided": false } } },
    "objects": [
      { "mesh": { "quad": [6, 6] }, "material": "white", "transform": { "rotate_degrees": [180, 0, 0] } },
      { "mesh": { "quad": [2.5, 2.5] }, "material": "pane", "transform": { "translate": [0, 1.2, 0] } },
      { "mesh": { "quad": [0.6, 0.4] }, "material": "glow", "transform": { "translate": [0.5, 2.0, 0] } } ],
    "lights": [ { "shader": "hev_arealight", "parameters": { "power": 4, "lumen": 0, "width": 0.5, "height": 0.5 },
                  "transform": { "translate": [-0.5, 2.2, 0] } } ] })";
}

TEST_F(RenderGlass, LightMisOnAndOffAgreeThroughAPane) {
  hevtest::expect_mis_on_and_off_agree([&](bool mis) { return load(pane_scene(mis)); }, 0.04, 0.02);
}

TEST_F(RenderGlass, ThePaneShowsTheSkyByItsTransmittanceAndReflectance) {
  // One pixel looking at a pane at 60 degrees from its normal under a uniform sky, a black
  // floor below: from below the pane shows the sky by its transmittance at 60 degrees (what
  // it mirrors is the black floor), from above by its reflectance (what it lets through
  // comes from the floor); against the same pixel of the sky without the pane.
  auto pixel = [&](bool pane, bool from_above) {
    const char* camera = from_above ? R"("eye": [0, 1.5, 0], "target": [0, 1, -0.8660254])"
                                    : R"("eye": [0, 0.5, 0], "target": [0, 1, -0.8660254])";
    std::string scene = std::string(R"({
      "render": { "width": 1, "height": 1, "spp": 10000, "max_bounces": 0, "seed": 2 },
      "camera": { )") + camera + R"(, "up": [0, 1, 0], "fov_degrees": 0.5 },
      "materials": { "black": { "diffuse": [0, 0, 0] }, "pane": { "glass": { "transmittance": 0.7 } } },
      "objects": [ { "mesh": { "quad": [400, 400] }, "material": "black", "transform": { "rotate_degrees": [180, 0, 0] } } )";
    if (pane) scene += R"(, { "mesh": { "quad": [400, 400] }, "material": "pane", "transform": { "translate": [0, 1, 0] } } )";
    scene += std::string(R"(], "lights": [ )") + hevtest::kUniformSkyLight + " ] }";
    auto s = load(scene);
    EXPECT_NE(s, nullptr);
    hevr::Integrator integrator(*s);
    return double(integrator.render(hevr::RenderJob{}).pixel(0, 0)[1]);
  };
  const double open = pixel(false, false);
  ASSERT_GT(open, 0);
  double R, T;
  ThinGlass(0.7, -1).at(0.5, R, T);
  // The path goes through or is mirrored at random, in proportion to T and R: the noise of
  // a Bernoulli draw over 10^4 samples, about 0.4 % through the pane and 1 % mirrored.
  EXPECT_NEAR(pixel(true, false) / open, T, 0.015 * T);
  EXPECT_NEAR(pixel(true, true) / open, R, 0.04 * R);
}

}  // namespace
