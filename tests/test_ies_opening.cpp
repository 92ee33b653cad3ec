// The luminous opening of an IES light seen by the camera: its pixels show the luminance the
// file implies, I(theta, phi) / (A cos theta), so that the mean luminance of the pixels
// inside it times its projected area is the file's candela toward the eye, and the pixels'
// luminance summed with their solid angles is the illuminance I / d^2 at the eye. The
// opening takes nothing from the light's illuminate (it casts no shadow; probes are
// unchanged), and a light without an opening stays invisible.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "render/integrate/integrator.h"
#include "tests/support/scene_fixture.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

class IesOpening : public hevtest::SceneTest {};

struct View {
  const char* what;
  const char* parameters;  // of the IES light
  double eye[3];
  double width, length;  // of the opening (m)
};

std::string opening_scene(const View& v, uint32_t size, double fov) {
  char buf[1024];
  std::snprintf(buf, sizeof buf, R"({ "render": { "width": %u, "height": %u, "spp": 4, "max_bounces": 0 },
      "camera": { "eye": [%.17g, %.17g, %.17g], "target": [0, 3, 0], "fov_degrees": %.17g },
      "lights": [ { "name": "lum", "shader": "hev_ies_light", "parameters": { "file": "../ies/downlight.ies", %s },
                    "transform": { "translate": [0, 3, 0] } } ] })",
                size, size, v.eye[0], v.eye[1], v.eye[2], fov, v.parameters);
  return buf;
}

// Candela of the light toward a point (the light's own answer, query code 2).
double candela_toward(hevr::Scene& scene, const hevVector3d& eye) {
  hevContext ctx{};
  const hevr::LightUse& use = scene.lights.at(0);
  hevRay ray = hevr::make_cold_ray(scene, &ctx, use.instance);
  float p[3];
  use.instance->world_position(p);
  const double d[3] = {eye.x - p[0], eye.y - p[1], eye.z - p[2]};
  const double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  ray.direction = hevVector3d{d[0] / l, d[1] / l, d[2] / l};
  float cd = 0;
  EXPECT_TRUE(use.block->shader_object()->query(ray, 2, &cd));
  return cd;
}

TEST_F(IesOpening, PixelsShowTheCandelaOverTheProjectedArea) {
  const View views[] = {
      {"rectangle from below, off axis", R"("shape": 1, "width": 0.2, "length": 0.1)", {0.5, 0.6, 0.3}, 0.2, 0.1},
      {"rectangle nearly straight below", R"("shape": 1, "width": 0.1, "length": 0.2)", {0.02, 1, 0}, 0.1, 0.2},
      {"file's opening (0.12 m square)", R"("shape": 2)", {-0.4, 0.9, 0.7}, 0.12, 0.12},
  };
  const uint32_t size = 160;
  const double fov = 8;
  for (const View& v : views) {
    auto scene = load(opening_scene(v, size, fov));
    ASSERT_NE(scene, nullptr);
    hevr::PreparedScene prepared(*scene);
    ASSERT_EQ(scene->opening_lights.size(), 1u) << v.what;
    const hevr::LightOpening& q = scene->lights[0].opening;
    EXPECT_NEAR(q.area(), v.width * v.length, 1e-5 * v.width * v.length) << v.what;
    const hevVector3d eye{v.eye[0], v.eye[1], v.eye[2]};
    const double cd = candela_toward(*scene, eye);
    ASSERT_GT(cd, 0) << v.what;
    const double dx = eye.x, dy = eye.y - 3, dz = eye.z;
    const double d2 = dx * dx + dy * dy + dz * dz;
    const double cos_view = std::fabs(dy) / std::sqrt(d2);  // the opening faces down (-y)
    const double a_proj = v.width * v.length * cos_view;

    hevr::Integrator integrator(*scene);
    hevr::RenderJob job;
    job.threads = 2;
    const hevr::Image image = integrator.render(job);
    // Luminance (cd/m^2) per pixel; the pixels wholly inside the opening are those whose
    // eight neighbours are lit too.
    auto luminance = [&](uint32_t x, uint32_t y) {
      const float* c = image.pixel(x, y);
      return 683.0 * (0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]);
    };
    const double tan_half = std::tan(0.5 * fov * kPi / 180);
    const double pixel = 2 * tan_half / size;  // pixel edge on the image plane at distance 1
    double inside = 0, illuminance = 0;
    int count = 0;
    for (uint32_t y = 0; y < size; ++y)
      for (uint32_t x = 0; x < size; ++x) {
        const double L = luminance(x, y);
        const double sx = (x + 0.5) * pixel - tan_half, sy = (y + 0.5) * pixel - tan_half;
        const double c3 = std::pow(1 + sx * sx + sy * sy, -1.5);  // cos^3 of the pixel's angle
        illuminance += L * pixel * pixel * c3;
        if (x == 0 || y == 0 || x + 1 == size || y + 1 == size || !(L > 0)) continue;
        bool whole = true;
        for (int j = -1; j <= 1; ++j)
          for (int i = -1; i <= 1; ++i) whole = whole && luminance(x + i, y + j) > 0;
        if (whole) {
          inside += L;
          ++count;
        }
      }
    ASSERT_GT(count, 50) << v.what;
    EXPECT_NEAR(inside / count * a_proj, cd, 0.02 * cd) << v.what;
    EXPECT_NEAR(illuminance, cd / d2, 0.02 * cd / d2) << v.what;
  }
}

TEST_F(IesOpening, ALightWithoutOpeningStaysInvisibleAndProbesAreUnchanged) {
  const View point{"no opening", R"("shape": 0)", {0.5, 0.6, 0.3}, 0, 0};
  const View rect{"rectangle", R"("shape": 1, "width": 0.2, "length": 0.1)", {0.5, 0.6, 0.3}, 0.2, 0.1};
  auto a = load(opening_scene(point, 32, 8));
  hevr::Integrator ia(*a);
  hevr::RenderJob job;
  const hevr::Image image = ia.render(job);
  double sum = 0;
  for (float c : image.rgb) sum += c;
  EXPECT_EQ(sum, 0.0);
  {
    hevr::PreparedScene prepared(*a);
    EXPECT_TRUE(a->opening_lights.empty());
  }
  // The opening is seen, not traced: a probe looking up through it reads the light's
  // illuminate alone, I / d^2 averaged over the opening (no shadow of the opening itself).
  auto b = load(opening_scene(rect, 32, 8));
  hevr::Integrator ib(*b);
  const auto p = ib.probe({{{0, 0, 0}, {0, 1, 0}}}, 4096, 1);
  ASSERT_EQ(p.size(), 1u);
  // 2400 cd straight down (downlight.ies) at 3 m; the 0.2 m x 0.1 m rectangle changes it by
  // well under 1 %.
  EXPECT_NEAR(p[0].lux, 2400.0 / 9.0, 0.01 * 2400.0 / 9.0);
}

}  // namespace
