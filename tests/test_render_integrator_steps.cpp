// The integrator owns the lights' cold steps: every render, probe and report prepares the
// scene (init of every light) and finishes it (exit) itself, and a render can be stopped
// between the two.
#include <gtest/gtest.h>

#include <string>

#include "render/integrate/integrator.h"
#include "render/scene/scene_loader.h"
#include "render/services/messages.h"
#include "tests/support/module_fixture.h"

namespace {

class IntegratorSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host.load_module(hevtest::module_path(), &error)) << error;
    scene = hevr::load_scene_text(host, R"({
      "render": { "width": 8, "height": 6, "spp": 2 },
      "camera": { "eye": [0, 1, 3], "target": [0, 0, 0] },
      "materials": { "m": { "diffuse": [0.5, 0.5, 0.5] } },
      "objects": [ { "mesh": { "quad": [4, 4] }, "material": "m", "transform": { "rotate_degrees": [180, 0, 0] } } ],
      "lights": [ { "shader": "hev_point_light", "parameters": { "power": 100, "lumen": false }, "transform": { "translate": [0, 2, 0] } } ] })",
                                  ".", "steps.json");
  }
  hevr::HostScene host;
  hevr::MessageCapture messages;
  std::unique_ptr<hevr::Scene> scene;
};

double image_sum(const hevr::Image& image) {
  double sum = 0;
  for (float v : image.rgb) sum += v;
  return sum;
}

TEST_F(IntegratorSteps, EachOperationPreparesAndFinishesTheScene) {
  hevr::Integrator integrator(*scene);
  bool prepared_when_ready = false;
  hevr::RenderJob job;
  job.lights_ready = [&] { return prepared_when_ready = scene->prepared(); };
  hevr::RenderStats stats;
  const hevr::Image image = integrator.render(job, &stats);
  EXPECT_TRUE(prepared_when_ready);
  EXPECT_FALSE(stats.stopped);
  EXPECT_GT(image_sum(image), 0.0);
  EXPECT_FALSE(scene->prepared()) << "the render leaves its lights finished";

  const auto points = integrator.probe({{hevVector3d{0, 0, 0}, hevVector3d{0, 1, 0}}}, 4);
  ASSERT_EQ(points.size(), 1u);
  // 100 W / (4 pi 2^2) x 683 lm/W straight below the light (a white light: luma 1).
  EXPECT_NEAR(points[0].lux, 100.0 / (4 * 3.14159265358979 * 4) * 683.0, 1e-3 * points[0].lux);
  EXPECT_FALSE(scene->prepared());
  const auto report = integrator.report(10);
  ASSERT_EQ(report.size(), 1u);
  EXPECT_TRUE(report[0].has_power);
  EXPECT_FALSE(scene->prepared());
  EXPECT_EQ(hevr::error_message_count(), 0u);
}

TEST_F(IntegratorSteps, ARenderStoppedOnceTheLightsAreReadyTakesNoSamples) {
  hevr::Integrator integrator(*scene);
  hevr::RenderJob job;
  int calls = 0;
  job.lights_ready = [&] { return ++calls, false; };
  hevr::RenderStats stats;
  const hevr::Image image = integrator.render(job, &stats);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(stats.stopped);
  EXPECT_EQ(stats.camera_rays, 0u);
  ASSERT_EQ(image.rgb.size(), 8u * 6u * 3u);
  EXPECT_EQ(image_sum(image), 0.0);
  EXPECT_FALSE(scene->prepared());
}

}  // namespace
