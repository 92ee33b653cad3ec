// Colour temperatures: the chromaticities of the CIE illuminants the loci are built for, unit
// luma at every temperature, warm to cool in order, and a scene light given { "cct": K } that
// keeps its lux while it changes colour.
#include <gtest/gtest.h>

#include <string>

#include "render/integrate/integrator.h"
#include "render/scene/colour_temperature.h"
#include "render/scene/scene_loader.h"
#include "render/services/messages.h"
#include "tests/support/module_fixture.h"

namespace {

TEST(ColourTemperature, ChromaticitiesOfTheCieIlluminants) {
  // CIE 15:2004 tables: illuminant A (a black body at 2856 K), D50 and D65 (the daylight
  // locus at 5003 K and 6504 K), and the Planckian locus at 2000 K and 3000 K (Wyszecki and
  // Stiles, table 1(3.3.4)); the black body's spline fit holds within 0.001.
  struct Case {
    double kelvin, x, y, tolerance;
  };
  const Case cases[] = {{2856, 0.44757, 0.40745, 0.001}, {2000, 0.5267, 0.4133, 0.001},
                        {3000, 0.4369, 0.4041, 0.001},   {5003, 0.34567, 0.35851, 0.0005},
                        {6504, 0.31271, 0.32902, 0.0005}};
  for (const Case& c : cases) {
    double x, y;
    hevr::temperature_chromaticity(c.kelvin, x, y);
    EXPECT_NEAR(x, c.x, c.tolerance) << c.kelvin << " K";
    EXPECT_NEAR(y, c.y, c.tolerance) << c.kelvin << " K";
  }
}

TEST(ColourTemperature, UnitLumaWarmToCoolAndD65White) {
  double last_ratio = 1e30;
  for (double k = 1667; k <= 25000; k *= 1.05) {
    const hevColor c = hevr::colour_of_temperature(k);
    EXPECT_NEAR(hevr::luma(c), 1.0, 1e-5) << k << " K";
    EXPECT_GE(c.b, 0.0f) << k << " K";
    const double ratio = (c.r + 1e-6) / (c.b + 1e-6);  // red over blue falls as it gets cooler
    EXPECT_LT(ratio, last_ratio) << k << " K";
    last_ratio = ratio;
  }
  const hevColor d65 = hevr::colour_of_temperature(6504);  // the white point of sRGB
  EXPECT_NEAR(d65.r, 1.0, 0.01);
  EXPECT_NEAR(d65.g, 1.0, 0.01);
  EXPECT_NEAR(d65.b, 1.0, 0.01);
  const hevColor a = hevr::colour_of_temperature(2856);
  EXPECT_GT(a.r, a.g);
  EXPECT_GT(a.g, a.b);
}

class TemperatureScene : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host.load_module(hevtest::module_path(), &error)) << error;
  }
  std::unique_ptr<hevr::Scene> load(const std::string& light) {
    return hevr::load_scene_text(host, R"({ "lights": [ )" + light + " ] }", ".", "test.json");
  }
  hevr::HostScene host;
  hevr::MessageCapture messages;
};

TEST_F(TemperatureScene, EveryColourOfALightTakesATemperatureAndKeepsItsLux) {
  const char* shaders[] = {"hev_point_light", "hev_spotlight", "hev_ies_light", "hev_arealight", "sun_light",
                           "hev_emissive"};
  for (const char* shader : shaders) {
    auto s = load(std::string(R"({ "shader": ")") + shader + R"(", "parameters": { "color": { "cct": 2700 } } })");
    ASSERT_EQ(s->lights.size(), 1u) << shader;
    const hevColor c = s->lights[0].block->block->get_color("color");
    const hevColor want = hevr::colour_of_temperature(2700);
    EXPECT_FLOAT_EQ(c.r, want.r) << shader;
    EXPECT_FLOAT_EQ(c.g, want.g) << shader;
    EXPECT_FLOAT_EQ(c.b, want.b) << shader;
  }
  // A point light 2 m above a point: the same illuminance white and at 2700 K.
  auto lux = [&](const std::string& colour) {
    auto s = load(R"({ "shader": "hev_point_light", "parameters": { "power": 100, "color": )" + colour +
                  R"( }, "transform": { "translate": [0, 2, 0] } })");
    hevr::Integrator integrator(*s);
    const auto p = integrator.probe({{hevVector3d{0, 0, 0}, hevVector3d{0, 1, 0}}}, 16);
    return p.lux.at(0);
  };
  const double white = lux("[1, 1, 1]");
  EXPECT_GT(white, 0);
  EXPECT_NEAR(lux(R"({ "cct": 2700 })"), white, 1e-5 * white);
}

TEST_F(TemperatureScene, TemperaturesOutOfRangeOrWithOtherKeysAreSceneErrors) {
  struct Case {
    const char* colour;
    const char* message;
  };
  const Case cases[] = {{R"({ "cct": 1500 })", "between 1667 and 25000 K"},
                        {R"({ "cct": 30000 })", "between 1667 and 25000 K"},
                        {R"({ "cct": "warm" })", "color.cct"},
                        {R"({ "cct": 3000, "texture": "a.png" })", "texture"}};
  for (const Case& c : cases) {
    try {
      load(std::string(R"({ "shader": "hev_point_light", "parameters": { "color": )") + c.colour + " } }");
      ADD_FAILURE() << c.colour << " loaded";
    } catch (const hevr::SceneError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.colour << ": " << e.what();
    }
  }
}

}  // namespace
