// Emissive surfaces as lights: which objects are gathered and with what power, and images
// rendered with the surfaces sampled as lights converging to the images in which only the
// rays that hit them find them, block by block, with less noise; the same check catches a
// deliberate 5 % error.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "render/integrate/integrator.h"
#include "render/integrate/light_selection.h"
#include "render/scene/scene_loader.h"
#include "render/services/context.h"
#include "render/testing/scripted.h"
#include "tests/support/block_noise.h"
#include "tests/support/scene_fixture.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

class EmissiveLights : public hevtest::SceneTest {};

// A floor and a wall lit by a textured one-sided emissive panel, a two-sided glowing ball
// (whose far side a light sample must not count through its near side), a half-transparent
// emissive sheet (left to the rays that hit it) and a point light; a thin glass pane hangs
// in front of part of the panel (light samples pass it as the path's rays do) and a glossy
// patch lies on the floor (light samples take its BSDF, not the diffuse response); SETTINGS
// is replaced by each test.
const char* kScene = R"({
  "settings": { SETTINGS },
  "render": { "width": 24, "height": 18, "spp": 64, "max_bounces": 1, "seed": 3 },
  "camera": { "eye": [0, 1.4, 3.0], "target": [0, 0.6, 0], "up": [0, 1, 0], "fov_degrees": 60 },
  "materials": {
    "white": { "diffuse": [0.7, 0.7, 0.7] },
    "pane": { "glass": { "transmittance": 0.6 } },
    "varnish": { "glossy": { "base_colour": [0.6, 0.6, 0.6], "metallic": 0, "roughness": 0.5 } },
    "panel": { "shader": "hev_emissive", "parameters": { "color": { "texture": "../textures/gradient.png" }, "intensity": 2, "twosided": false } },
    "ball": { "shader": "hev_emissive", "parameters": { "color": [1, 0.6, 0.3], "intensity": 1.5 } },
    "sheet": { "shader": "hev_emissive", "parameters": { "color": [0.3, 0.5, 1], "intensity": 1, "use_color_map_alpha": true, "alpha": 0.5 } }
  },
  "objects": [
    { "mesh": { "quad": [8, 8] }, "material": "white", "transform": { "rotate_degrees": [180, 0, 0] } },
    { "mesh": { "quad": [8, 3] }, "material": "white", "transform": { "rotate_degrees": [-90, 0, 0], "translate": [0, 1.5, -1] } },
    { "mesh": { "quad": [2.4, 1.2] }, "material": "panel", "transform": { "rotate_degrees": [-90, 0, 0], "translate": [-0.4, 1.3, -0.99] } },
    { "mesh": { "sphere": 0.35 }, "material": "ball", "transform": { "translate": [0.9, 0.35, 0.2] } },
    { "mesh": { "quad": [0.6, 0.6] }, "material": "sheet", "transform": { "rotate_degrees": [-90, 0, 0], "translate": [-1.3, 0.4, 0.3] } },
    { "mesh": { "quad": [1.2, 1.0] }, "material": "pane", "transform": { "rotate_degrees": [-90, 0, 0], "translate": [-0.9, 0.9, -0.6] } },
    { "mesh": { "quad": [1.0, 1.0] }, "material": "varnish", "transform": { "rotate_degrees": [180, 0, 0], "translate": [0.3, 0.002, 0.1] } } ],
  "lights": [
    { "shader": "hev_point_light", "parameters": { "power": 1, "lumen": false }, "transform": { "translate": [0.3, 1.6, 0.8] } } ] })";

std::string with_settings(const std::string& settings) { return hevtest::with_settings(kScene, settings); }

TEST_F(EmissiveLights, OpaqueEmissiveSurfacesJoinTheTreeWithTheirPower) {
  struct Case {
    const char* settings;
    size_t emissive, in_tree, always;
  };
  // The panel and the ball (the sheet lets rays through); none with the setting off; "all"
  // samples them at every vertex.
  const Case cases[] = {{R"("emissive_lights": true)", 2, 2, 0},
                        {R"("emissive_lights": false)", 0, 0, 0},
                        {R"("light_sampling": "all")", 2, 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    auto s = load(with_settings(c.settings));
    const hevr::PreparedScene prepared(*s);
    const hevr::EmbreeScene es(*s);
    hevr::ScriptedRandom rng;
    hevr::ThreadContext context(host, &rng, nullptr);
    hevr::LightSelection selection;
    selection.build(*s, context.ctx(), &es);
    EXPECT_EQ(selection.emissive.lights.size(), c.emissive);
    EXPECT_EQ(selection.tree.light_count(), c.in_tree + (c.always == 0 ? 1u : 0u));
    EXPECT_EQ(selection.emissive_always.size(), c.always);
    if (c.emissive == 0) continue;
    // The ball: two-sided, radiance luma x pi x area x 2, within the sphere's facets.
    const hevr::EmissiveLight& ball = selection.emissive.lights[1];
    const double radiance = 1.5 * (0.299 * 1 + 0.587 * 0.6 + 0.114 * 0.3);
    EXPECT_TRUE(ball.twosided);
    EXPECT_NEAR(ball.area, 4 * kPi * 0.35 * 0.35, 0.03 * ball.area);
    EXPECT_NEAR(ball.power, radiance * kPi * ball.area * 2, 1e-4 * ball.power);
    // The panel: one-sided, its texture's mean over the surface.
    const hevr::EmissiveLight& panel = selection.emissive.lights[0];
    EXPECT_FALSE(panel.twosided);
    EXPECT_NEAR(panel.area, 2.4 * 1.2, 1e-5);
    EXPECT_GT(panel.power, 0.0);
    EXPECT_LT(panel.power, 2 * kPi * panel.area);
  }
}

TEST_F(EmissiveLights, SettingMustBeABoolean) {
  try {
    load(with_settings(R"("emissive_lights": "yes")"));
    FAIL() << "accepted";
  } catch (const hevr::SceneError& e) {
    EXPECT_NE(std::string(e.what()).find("settings.emissive_lights"), std::string::npos) << e.what();
  }
}

TEST_F(EmissiveLights, ImagesMatchTheImagesWithoutThemWithLessNoise) {
  // Light samples weighted against the rays that hit the surfaces: the same image as the
  // rays alone, with the tree (one and three picks) and with every light at every vertex.
  for (const char* settings : {R"("light_sampling": "tree")", R"("light_samples": 3)", R"("light_sampling": "all")"}) {
    SCOPED_TRACE(settings);
    auto off = load(with_settings(std::string(settings) + R"(, "emissive_lights": false)"));
    auto on = load(with_settings(std::string(settings) + R"(, "emissive_lights": true)"));
    const hevtest::BlockFigures a = hevtest::blocks_of(*off), b = hevtest::blocks_of(*on);
    EXPECT_TRUE(hevtest::within_noise(a, b));
    EXPECT_LT(b.total_variance(), 0.5 * a.total_variance());
    // The same check sees an image 5 % too bright.
    EXPECT_FALSE(hevtest::within_noise(a, b, 1.05));
  }
}

}  // namespace
