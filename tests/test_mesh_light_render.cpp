// The mesh light's sampling refinements in whole renders: with each scene setting on, the
// torus example converges to the same image as with all of them off (per region, within
// noise), for direct light and for one bounce; and the scene loader maps the settings to
// the sampling bits.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "render/integrate/integrator.h"
#include "render/scene/scene_loader.h"
#include "render/services/messages.h"
#include "tests/support/module_fixture.h"

namespace {

class RenderMeshLight : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host.load_module(hevtest::module_path(), &error)) << error;
    std::ifstream in(hevtest::source_dir() + "/examples/scenes/mesh_light.json");
    std::stringstream text;
    text << in.rdbuf();
    example = nlohmann::json::parse(text.str());
    // A 1 x 1 m panel 0.3 m above a floor: near the panel cosine sampling finds it as often
    // as light sampling does, so a weight pair that does not sum to one shows.
    panel = nlohmann::json::parse(R"({
      "settings": { "light_mis": true },
      "camera": { "eye": [0, 1.5, 2.2], "target": [0, 0, 0], "up": [0, 1, 0], "fov_degrees": 60 },
      "materials": { "white": { "diffuse": [0.8, 0.8, 0.8] } },
      "objects": [
        { "name": "floor", "mesh": { "quad": [6, 6] }, "material": "white", "transform": { "rotate_degrees": [180, 0, 0] } },
        { "name": "panel", "mesh": { "quad": [1, 1] },
          "light": { "shader": "hev_mesh_light", "parameters": { "power": 5, "lumen": 0 } },
          "transform": { "translate": [0, 0.3, 0] } } ] })");
  }

  std::unique_ptr<hevr::Scene> load(const nlohmann::json& j) {
    return hevr::load_scene_text(host, j.dump(), hevtest::source_dir() + "/examples/scenes", "test.json");
  }

  hevr::HostScene host;
  hevr::MessageCapture messages;
  nlohmann::json example;  // the torus of 1,920 triangles stored ring by ring
  nlohmann::json panel;
};

// Per quarter of the image: the mean luminance of two renders and the standard error of
// the mean of their pixel differences (pixels are independent samples, so the differences
// of two renders of the same scene are pure noise).
struct Quarter {
  double mean_a = 0, mean_b = 0, error = 0;
};
std::vector<Quarter> compare(const hevr::Image& a, const hevr::Image& b) {
  std::vector<Quarter> out(4);
  std::vector<double> d2(4, 0), count(4, 0);
  for (uint32_t y = 0; y < a.height; ++y)
    for (uint32_t x = 0; x < a.width; ++x) {
      const float* p = a.pixel(x, y);
      const float* r = b.pixel(x, y);
      const double la = hevr::luma(hevColor{p[0], p[1], p[2]});
      const double lb = hevr::luma(hevColor{r[0], r[1], r[2]});
      const size_t q = (y * 2 / a.height) * 2 + (x * 2 / a.width);
      out[q].mean_a += la, out[q].mean_b += lb;
      d2[q] += (la - lb) * (la - lb), count[q] += 1;
    }
  for (size_t q = 0; q < 4; ++q) {
    out[q].mean_a /= count[q], out[q].mean_b /= count[q];
    const double diff = out[q].mean_a - out[q].mean_b;
    out[q].error = std::sqrt(std::max(0.0, d2[q] / count[q] - diff * diff) / count[q]);
  }
  return out;
}

TEST_F(RenderMeshLight, EachRefinementConvergesToTheSameImage) {
  struct Setting {
    const char* what;
    bool mis_counts, bounce, walk;
  } settings[] = {
      {"counted MIS", true, false, false},
      {"bounce samples", false, true, false},
      {"coherent walk", false, false, true},
      {"all three (the host's default)", true, true, true},
  };
  for (const int which : {0, 1})
  for (const uint32_t bounces : {0u, 1u}) {
    auto render = [&](bool mis_counts, bool bounce, bool walk, uint64_t seed) {
      nlohmann::json j = which == 0 ? example : panel;
      j["settings"]["mis_counts_samples"] = mis_counts;
      j["settings"]["bounce_samples"] = bounce;
      j["settings"]["coherent_triangle_walk"] = walk;
      j["render"] = {{"width", 32}, {"height", 24}, {"spp", 48}, {"max_bounces", bounces}, {"seed", seed}};
      auto scene = load(j);
      hevr::Integrator integrator(*scene);
      hevr::RenderJob job;
      job.threads = 2;
      return integrator.render(job);
    };
    const hevr::Image off = render(false, false, false, 11);
    for (const Setting& s : settings) {
      SCOPED_TRACE(std::string(which == 0 ? "torus, " : "panel, ") + s.what +
                   (bounces ? ", one bounce" : ", direct light"));
      const std::vector<Quarter> q = compare(render(s.mis_counts, s.bounce, s.walk, 23), off);
      for (size_t k = 0; k < 4; ++k)
        EXPECT_NEAR(q[k].mean_a, q[k].mean_b, 4.5 * q[k].error + 1e-4 * q[k].mean_b)
            << "quarter " << k << ": on " << q[k].mean_a << ", off " << q[k].mean_b;
    }
  }
}

TEST_F(RenderMeshLight, SettingsMapToTheSamplingBits) {
  struct Case {
    const char* settings;
    uint8_t bits;
  } cases[] = {
      {"{}", 15},
      {R"({ "mis_counts_samples": false })", 14},
      {R"({ "bounce_samples": false })", 13},
      {R"({ "coherent_triangle_walk": false })", 11},
      {R"({ "host_light_picks": false })", 7},
      {R"({ "mis_counts_samples": false, "bounce_samples": false, "coherent_triangle_walk": false,
           "host_light_picks": false })", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    nlohmann::json j = example;
    j["settings"] = nlohmann::json::parse(c.settings);
    auto scene = load(j);
    EXPECT_EQ(host.settings().sampling_extensions, c.bits);
  }
  // A scene without a settings block gets the host's default too.
  nlohmann::json j = example;
  j.erase("settings");
  auto scene = load(j);
  EXPECT_EQ(host.settings().sampling_extensions, 15);

  j["settings"] = {{"bounce_samples", "yes"}};
  EXPECT_THROW(load(j), hevr::SceneError);
}

}  // namespace
