// End-to-end physics of the renderer with the shipped module: rendered radiance against the
// closed form, light_mis on and off converging to the same image, three emitter kinds of
// the same size and power giving the same illuminance, probes against closed forms, power
// reports against photon means, the shadow rays' skip of see-through emitters, and
// determinism.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "render/integrate/integrator.h"
#include "render/services/messages.h"
#include "render/scene/scene_loader.h"
#include "tests/support/closed_forms.h"
#include "tests/support/module_fixture.h"
#include "tests/support/scene_fixture.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

class RenderPhysics : public hevtest::SceneTest {};

using hevtest::rectangle_irradiance;

TEST_F(RenderPhysics, FloorUnderPointLightHasTheClosedFormRadiance) {
  // Camera straight down at a white (rho 0.8) floor, a 1000 lm white point light at
  // (0.3, 1, 0.2): every pixel is rho / pi x I cos(theta) / r^2 with I = 1000 / 683 / (4 pi).
  auto s = load(R"({
    "render": { "width": 24, "height": 24, "spp": 256, "max_bounces": 0, "seed": 3 },
    "camera": { "eye": [0, 2, 0], "target": [0, 0, 0], "up": [0, 0, -1], "fov_degrees": 60 },
    "materials": { "white": { "diffuse": [0.8, 0.8, 0.8] } },
    "objects": [ { "mesh": { "quad": [10, 10] }, "material": "white", "transform": { "rotate_degrees": [180, 0, 0] } } ],
    "lights": [ { "shader": "hev_point_light", "parameters": { "power": 1000, "lumen": true },
                  "transform": { "translate": [0.3, 1, 0.2] } } ] })");
  hevr::Integrator integrator(*s);
  const hevr::Image image = integrator.render(hevr::RenderJob{});
  const double I = 1000.0 / 683.0 / (4 * kPi);
  const double t = std::tan(30 * kPi / 180);
  double worst = 0;
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x) {
      // The pixel's footprint averaged on an 8 x 8 grid (the render jitters inside the pixel).
      double expected = 0;
      for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) {
          const double sx = (2.0 * (x + (i + 0.5) / 8) / image.width - 1) * t;
          const double sy = (1.0 - 2.0 * (y + (j + 0.5) / 8) / image.height) * t;
          // Camera frame: right = +x, up = -z, forward = -y; the floor is 2 below.
          const double px = 2 * sx, pz = -2 * sy;
          const double dx = 0.3 - px, dy = 1.0, dz = 0.2 - pz;
          const double r2 = dx * dx + dy * dy + dz * dz;
          expected += 0.8 / kPi * I * (dy / std::sqrt(r2)) / r2;
        }
      expected /= 64;
      const float* p = image.pixel(x, y);
      const double error = std::fabs(p[1] - expected) / expected;
      worst = std::max(worst, error);
      ASSERT_LT(error, 0.01) << "pixel " << x << "," << y << ": " << p[1] << " vs " << expected;
    }
  EXPECT_LT(worst, 0.01);
}

TEST_F(RenderPhysics, LightMisOnAndOffConvergeToTheSameImage) {
  // A floor and a wall lit by a one-sided mesh-light quad and an area light, with one
  // indirect bounce: the lights' own MIS weights and the integrator's cosine sampling must
  // pair up, so the means agree within the noise. Every light at every vertex: the pairing
  // of the weights is what is tested here (the light tree has its own convergence test).
  const std::string scene = R"({
    "settings": { "light_mis": MIS, "light_sampling": "all" },
    "render": { "width": 24, "height": 18, "spp": 96, "max_bounces": 1, "seed": 5 },
    "camera": { "eye": [0, 1.5, 3], "target": [0, 0.4, 0], "up": [0, 1, 0], "fov_degrees": 60 },
    "materials": { "white": { "diffuse": [0.7, 0.7, 0.7] } },
    "objects": [
      { "mesh": { "quad": [8, 8] }, "material": "white", "transform": { "rotate_degrees": [180, 0, 0] } },
      { "mesh": { "quad": [8, 3] }, "material": "white", "transform": { "rotate_degrees": [-90, 0, 0], "translate": [0, 1.5, -1] } },
      { "mesh": { "quad": [0.6, 0.6] }, "material": "white", "transform": { "translate": [-0.8, 0.8, 0] },
        "light": { "shader": "hev_mesh_light", "parameters": { "power": 2, "lumen": 0, "apply to back of geometry": false } } } ],
    "lights": [ { "shader": "hev_arealight", "parameters": { "power": 2, "lumen": 0, "width": 0.5, "height": 0.5 },
                  "transform": { "translate": [0.8, 0.9, 0] } } ] })";
  auto render = [&](const char* mis) {
    std::string text = scene;
    text.replace(text.find("MIS"), 3, mis);
    auto s = load(text);
    hevr::Integrator integrator(*s);
    return integrator.render(hevr::RenderJob{});
  };
  const hevr::Image on = render("true"), off = render("false");
  // Block means (6 x 6 pixels) and the whole-image mean.
  double total_on = 0, total_off = 0;
  for (uint32_t by = 0; by < 3; ++by)
    for (uint32_t bx = 0; bx < 4; ++bx) {
      double a = 0, b = 0;
      for (uint32_t y = by * 6; y < by * 6 + 6; ++y)
        for (uint32_t x = bx * 6; x < bx * 6 + 6; ++x) {
          a += on.pixel(x, y)[1];
          b += off.pixel(x, y)[1];
        }
      total_on += a;
      total_off += b;
      EXPECT_NEAR(a / b, 1.0, 0.06) << "block " << bx << "," << by << ": " << a / 36 << " vs " << b / 36;
    }
  EXPECT_NEAR(total_on / total_off, 1.0, 0.015) << total_on << " vs " << total_off;
}

TEST_F(RenderPhysics, ThreeEmitterKindsOfTheSameSizeAndPowerGiveTheSameIlluminance) {
  // 1 x 1 m, 100 W, one-sided, facing down from 1 m: a mesh light, an emissive quad of
  // radiance 100 / pi and an area light, far enough apart not to light each other's probes.
  auto s = load(R"({
    "materials": { "g": { "diffuse": [0.5, 0.5, 0.5] },
                   "glow": { "shader": "hev_emissive", "parameters": { "intensity": 31.830988618, "twosided": false } } },
    "objects": [
      { "mesh": { "quad": [60, 60] }, "material": "g", "transform": { "rotate_degrees": [180, 0, 0] } },
      { "mesh": { "quad": [1, 1] }, "material": "g", "transform": { "translate": [0, 1, 0] },
        "light": { "shader": "hev_mesh_light", "parameters": { "power": 100, "lumen": 0, "apply to back of geometry": false } } },
      { "mesh": { "quad": [1, 1] }, "material": "glow", "transform": { "translate": [20, 1, 0] } } ],
    "lights": [ { "shader": "hev_arealight", "parameters": { "power": 100, "lumen": 0, "width": 1, "height": 1 },
                  "transform": { "translate": [-20, 1, 0] } } ] })");
  hevr::Integrator integrator(*s);
  const double offsets[][2] = {{0, 0}, {0.7, 0.3}, {-0.2, 1.1}};
  std::vector<std::pair<hevVector3d, hevVector3d>> points;
  for (double cx : {0.0, 20.0, -20.0})
    for (const auto& o : offsets) points.push_back({{cx + o[0], 0, o[1]}, {0, 1, 0}});
  const auto result = integrator.probe(points, 3000, 11);
  ASSERT_EQ(result.size(), 9u);
  for (size_t k = 0; k < 3; ++k) {
    // Closed form: rectangle [-0.5, 0.5]^2 seen from the offset point at distance 1.
    const double ox = offsets[k][0], oz = offsets[k][1];
    const double E = rectangle_irradiance(100 / kPi, -0.5 - ox, 0.5 - ox, -0.5 - oz, 0.5 - oz, 1.0);
    const double lux = 683 * E;
    const double mesh = result[k].lights[1].lux, emissive = result[3 + k].lights[2].lux,
                 area = result[6 + k].lights[0].lux;
    EXPECT_NEAR(mesh / lux, 1.0, 0.01) << "mesh light at offset " << k;
    EXPECT_NEAR(emissive / lux, 1.0, 0.02) << "emissive at offset " << k;
    EXPECT_NEAR(area / lux, 1.0, 0.01) << "area light at offset " << k;
  }
}

TEST_F(RenderPhysics, ProbesFollowTheClosedForms) {
  auto s = load(R"({
    "materials": { "g": { "diffuse": [0.5, 0.5, 0.5] } },
    "objects": [ { "mesh": { "box": [0.4, 0.1, 0.4] }, "material": "g", "transform": { "translate": [10, 1, 0] } } ],
    "lights": [
      { "shader": "hev_point_light", "parameters": { "power": 1000, "lumen": true }, "transform": { "translate": [0, 2, 0] } },
      { "shader": "sun_light", "parameters": { "emittance": 1, "direction": [0, 1, 1] } },
      { "shader": "hev_ies_light", "parameters": { "file": "../ies/batwing_downlight.ies" }, "transform": { "translate": [-5, 2, 0] } },
      { "shader": "hev_point_light", "parameters": { "power": 1000, "lumen": true }, "transform": { "translate": [10, 2, 0] } } ] })");
  hevr::Integrator integrator(*s);
  const double I = 1000 / (4 * kPi);  // candela of the point lights
  struct Point {
    hevVector3d at, normal;
  };
  const Point points[] = {
      {{0, 0, 0}, {0, 1, 0}},                                  // straight below
      {{1.5, 0, 0}, {0, 1, 0}},                                // oblique: cos / r^2
      {{0, 0, 0}, {std::sin(0.6), std::cos(0.6), 0}},          // tilted receiver
      {{0, 0, 0}, {0, -1, 0}},                                 // facing away: nothing
      {{-5, 0, 0}, {0, 1, 0}},                                 // below the IES light
      {{10, 0, 0}, {0, 1, 0}},                                 // in the box's shadow
  };
  std::vector<std::pair<hevVector3d, hevVector3d>> list;
  for (const Point& p : points) list.push_back({p.at, p.normal});
  const auto r = integrator.probe(list, 64, 1);
  ASSERT_EQ(r.size(), 6u);
  EXPECT_NEAR(r[0].lights[0].lux, I / 4, 1e-3 * I / 4);
  const double d2 = 1.5 * 1.5 + 4;
  EXPECT_NEAR(r[1].lights[0].lux, I * (2 / std::sqrt(d2)) / d2, 1e-3 * I / d2);
  EXPECT_NEAR(r[2].lights[0].lux, I * std::cos(0.6) / 4, 1e-3 * I / 4);
  EXPECT_EQ(r[3].lights[0].lux, 0.0);
  // Sun: irradiance = emittance x cos(45 deg) for an upward receiver; none facing down.
  EXPECT_NEAR(r[0].lights[1].lux, 683 * std::sqrt(0.5), 0.01 * 683);
  EXPECT_EQ(r[3].lights[1].lux, 0.0);
  // The IES file's 900 cd at the nadir, 2 m down.
  EXPECT_NEAR(r[4].lights[2].lux, 900.0 / 4, 0.01 * 900 / 4);
  // Shadow of the box.
  EXPECT_EQ(r[5].lights[3].lux, 0.0);
  EXPECT_NEAR(r[5].lux, r[5].lights[1].lux + r[5].lights[0].lux + r[5].lights[2].lux, 1e-9);
}

TEST_F(RenderPhysics, PhotonMeansAgreeWithThePowerQueries) {
  auto s = load(R"({
    "materials": { "g": { "diffuse": [0.5, 0.5, 0.5] } },
    "objects": [ { "mesh": { "quad": [4, 4] }, "material": "g",
                   "light": { "shader": "hev_mesh_light", "parameters": { "power": 30, "lumen": 0 } } } ],
    "lights": [
      { "shader": "hev_point_light", "parameters": { "power": 500 } },
      { "shader": "hev_spotlight", "parameters": { "power": 50, "angle": 50 } },
      { "shader": "hev_spotlight", "parameters": { "power": 50, "angle": 50, "focus_power_in_cone": true } },
      { "shader": "hev_ies_light", "parameters": { "file": "../ies/batwing_downlight.ies", "multiplier": 2 } },
      { "shader": "sun_light", "parameters": { "emittance": 3 } },
      { "shader": "hev_arealight", "parameters": { "power": 40, "lumen": 0, "width": 2, "height": 1 } } ] })");
  hevr::Integrator integrator(*s);
  const auto lights = integrator.report(40000, 3);
  ASSERT_EQ(lights.size(), 7u);
  for (const auto& l : lights) {
    SCOPED_TRACE(l.shader + " " + l.where);
    ASSERT_TRUE(l.has_power);
    ASSERT_TRUE(l.has_photons);
    EXPECT_GT(l.power_w, 0);
    EXPECT_NEAR(l.photon_mean_w / l.power_w, 1.0, 0.02);
    EXPECT_DOUBLE_EQ(l.power_lm, 683 * l.power_w);
  }
}

TEST_F(RenderPhysics, ShadowRaysSkipSeeThroughEmittersOnlyWhereTheyCannotMeetOne) {
  // Mesh lights that let shadow rays through (a tilted quad, a sphere, a thin box): every
  // segment that meets one of them must be seen by the box test that lets the tracer skip
  // the see-through query.
  auto s = load(R"({
    "materials": { "g": { "diffuse": [0.5, 0.5, 0.5] } },
    "objects": [
      { "mesh": { "quad": [1, 0.5] }, "material": "g", "transform": { "rotate_degrees": [30, 40, 0], "translate": [0, 1, 0] },
        "light": { "shader": "hev_mesh_light", "parameters": { "power": 1, "lumen": 0 } } },
      { "mesh": { "sphere": 0.4 }, "transform": { "translate": [1.5, 0.5, -1] },
        "light": { "shader": "hev_mesh_light", "parameters": { "power": 1, "lumen": 0 } } },
      { "mesh": { "box": [2, 0.01, 0.3] }, "transform": { "translate": [-1, 2, 1] },
        "light": { "shader": "hev_mesh_light", "parameters": { "power": 1, "lumen": 0 } } } ] })");
  const hevr::PreparedScene prepared(*s);
  {
    hevr::EmbreeScene es(*s);
    ASSERT_TRUE(es.has_passable());
    std::mt19937 g(3);
    std::uniform_real_distribution<double> box(-3, 3), unit(-1, 1);
    int met = 0, skipped = 0;
    for (int i = 0; i < 20000; ++i) {
      const hevVector3d o{box(g), box(g) + 1, box(g)};
      hevVector3d d{unit(g), unit(g), unit(g)};
      // Axis-parallel directions now and then (the slab test's special case).
      if (i % 7 == 0) d = hevVector3d{0, i % 2 ? 1.0 : -1.0, 0};
      const double l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
      d = hevVector3d{d.x / l, d.y / l, d.z / l};
      const double tmax = 6 * std::fabs(unit(g));
      hevr::Hit hit;
      const bool meets = es.intersect_passable(o, d, 0, tmax, hit);
      const bool may = es.may_meet_passable(o, d, 0, tmax);
      if (meets) {
        ++met;
        EXPECT_TRUE(may) << "segment " << i;
      }
      if (!may) ++skipped;
    }
    EXPECT_GT(met, 150);
    EXPECT_GT(skipped, 5000);
  }
}

TEST_F(RenderPhysics, ImagesDependOnTheSeedOnly) {
  const std::string text = R"({
    "render": { "width": 40, "height": 30, "spp": 4, "max_bounces": 2, "seed": 9 },
    "settings": { "light_mis": true },
    "camera": { "eye": [0, 1, 3], "target": [0, 0.5, 0] },
    "materials": { "white": { "diffuse": [0.7, 0.7, 0.7] } },
    "objects": [ { "mesh": { "quad": [6, 6] }, "material": "white", "transform": { "rotate_degrees": [180, 0, 0] } },
                 { "mesh": { "sphere": 0.3 }, "material": "white", "transform": { "translate": [0, 0.8, 0] },
                   "light": { "shader": "hev_mesh_light", "parameters": { "power": 3, "lumen": 0 } } } ],
    "lights": [ { "shader": "hev_arealight", "parameters": { "power": 5, "lumen": 0 }, "transform": { "translate": [1, 2, 0] } } ] })";
  auto s = load(text);
  hevr::Integrator integrator(*s);
  hevr::RenderJob one, many;
  one.threads = 1;
  many.threads = 4;
  const hevr::Image a = integrator.render(one), b = integrator.render(many);
  EXPECT_EQ(a.rgb, b.rgb);
  hevr::RenderJob other = many;
  other.has_seed = true;
  other.seed = 10;
  const hevr::Image c = integrator.render(other);
  EXPECT_NE(a.rgb, c.rgb);
  EXPECT_EQ(messages.count(hevr::Level::critical), 0u);
}

}  // namespace
