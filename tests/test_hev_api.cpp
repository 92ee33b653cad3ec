// The embedding API in-process (the sanitizer passes see it here): failures as hevapi::Error
// with the host's message, and the figures of a render, a probe and an IES file.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "render/api/hev_api.h"
#include "tests/support/module_fixture.h"

namespace {

const char* kFloorAndBulb = R"({
  "render": { "width": 12, "height": 8, "spp": 2, "max_bounces": 1 },
  "camera": { "eye": [0, 2, 4], "target": [0, 0, 0] },
  "materials": { "white": { "diffuse": [0.8, 0.8, 0.8] } },
  "objects": [ { "mesh": { "quad": [6, 6] }, "material": "white",
                 "transform": { "rotate_degrees": [180, 0, 0] } } ],
  "lights": [ { "shader": "hev_point_light", "parameters": { "power": 1000, "lumen": true },
                "transform": { "translate": [0, 2, 0] } } ] })";

TEST(EmbeddingApi, FailuresThrowTheHostsMessage) {
  EXPECT_THROW(
      {
        try {
          hevapi::Session bad("/nonexistent/hevlights.so");
        } catch (const hevapi::Error& e) {
          EXPECT_NE(std::string(e.what()).find("/nonexistent/hevlights.so"), std::string::npos);
          throw;
        }
      },
      hevapi::Error);

  hevapi::Session s(hevtest::module_path());
  const std::string readme = hevtest::source_dir() + "/README.md";
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string fragment;
  };
  const Case cases[] = {
      {"render without a scene", [&] { s.render(); }, "no scene"},
      {"probe without a scene", [&] { s.probe({{{0, 0, 0}, {0, 1, 0}}}); }, "no scene"},
      {"wrong type in the scene", [&] { s.load_scene_json(R"({"lights": [{"shader": 7}]})"); },
       "lights[0].shader"},
      {"missing scene file", [&] { s.load_scene("/nonexistent/scene.json"); }, "/nonexistent/scene.json"},
      {"a device as the scene file", [&] { s.load_scene("/dev/zero"); }, "not a regular file"},
      {"not an IES file", [&] { s.read_ies(readme); }, "no TILT= line"},
      {"angles without partners", [&] { s.read_ies(readme, {0, 1}, {0}); }, "as many"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.call();
      ADD_FAILURE() << "no error";
    } catch (const hevapi::Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
    }
  }
  EXPECT_FALSE(s.has_scene());  // a failed load leaves no scene behind

  s.load_scene_json(kFloorAndBulb);
  for (const hevapi::ProbePoint& bad : {hevapi::ProbePoint{{NAN, 0, 0}, {0, 1, 0}},
                                        hevapi::ProbePoint{{0, 0, 0}, {0, 0, 0}}})
    EXPECT_THROW(s.probe({bad}), hevapi::Error);
}

TEST(EmbeddingApi, RenderProbeAndIesFigures) {
  hevapi::Session s(hevtest::module_path());
  EXPECT_EQ(s.shaders().size(), 9u);
  s.load_scene_json(kFloorAndBulb);
  hevapi::RenderOptions o;
  o.width = o.height = 16;
  const hevapi::Image image = s.render(o);
  ASSERT_EQ(image.rgb.size(), 16u * 16u * 3u);
  double sum = 0;
  for (float v : image.rgb) sum += v;
  EXPECT_GT(sum, 0.0);
  EXPECT_EQ(s.render().width, 12u);  // the size asked for held for one render

  // 1000 lm from a point, I = 1000 / (4 pi) cd: E = I cos / d^2 on the floor.
  const double intensity = 1000.0 / (4.0 * M_PI);
  const auto lux = s.probe({{{0, 0, 0}, {0, 1, 0}}, {{2, 0, 0}, {0, 1, 0}}}, 8);
  EXPECT_NEAR(lux[0].lux, intensity / 4.0, 1e-3 * intensity / 4.0);
  const double d2 = 8.0, cosine = 2.0 / std::sqrt(d2);
  EXPECT_NEAR(lux[1].lux, intensity * cosine / d2, 1e-3 * intensity * cosine / d2);

  const std::vector<hevapi::LightPower> power = s.report(500);
  ASSERT_EQ(power.size(), 1u);
  EXPECT_NEAR(power[0].lumens, 1000.0, 0.5);

  // The file's first candela values come back at their angles (downlight: 2400 cd at the
  // nadir, 1012.5 at 30 degrees).
  const hevapi::IesFigures f =
      s.read_ies(hevtest::source_dir() + "/examples/ies/downlight.ies", {0, 30}, {0, 0});
  EXPECT_EQ(f.vertical_count, 19u);
  EXPECT_EQ(f.horizontal_count, 1u);
  EXPECT_FLOAT_EQ(f.peak_cd, 2400.0f);
  EXPECT_NEAR(f.candela[0], 2400.0, 2.4);
  EXPECT_NEAR(f.candela[1], 1012.5, 1.0);
}

}  // namespace
