// The area light placed in any orientation, through the scene loader and the renderer:
// illuminance in front of a turned, tilted, mirrored or non-uniformly scaled light equals a
// mesh-light quad of the same size, power and place (and the closed form on its axis), and
// nothing reaches points behind it; a light with narrow spreads gives the same illuminance
// when the light and the receiver are turned together; images with light_mis on and off,
// and with each sampling extension the host may ask for, converge to the same means.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "render/integrate/integrator.h"
#include "render/scene/scene_loader.h"
#include "render/services/messages.h"
#include "tests/support/image_blocks.h"
#include "tests/support/module_fixture.h"

namespace {

using nlohmann::json;

constexpr double kPi = 3.14159265358979323846;

struct V3 {
  double x, y, z;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator*(double k, V3 a) { return {k * a.x, k * a.y, k * a.z}; }
V3 operator-(V3 a) { return {-a.x, -a.y, -a.z}; }
V3 unit(V3 a) {
  const double l = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
  return {a.x / l, a.y / l, a.z / l};
}
hevVector3d to_hev(V3 a) { return hevVector3d{a.x, a.y, a.z}; }

// World image of an object direction under rotations about x, y and z (degrees), the order
// the scene loader composes them in.
V3 rotated(const double rotate_degrees[3], V3 v) {
  double m[16];
  const double zero[3] = {0, 0, 0}, one[3] = {1, 1, 1};
  hevr::compose_transform(zero, rotate_degrees, one, m);
  return {v.x * m[0] + v.y * m[4] + v.z * m[8], v.x * m[1] + v.y * m[5] + v.z * m[9],
          v.x * m[2] + v.y * m[6] + v.z * m[10]};
}

// Irradiance (W/m^2) on the axis of a Lambertian square of side a and radiance L at
// distance d: four corner form factors (Howell's catalogue, configuration B-3).
double square_axis_irradiance(double L, double a, double d) {
  const double X = a / 2 / d;
  const double s = std::sqrt(1 + X * X);
  const double corner = 2 * (X / s) * std::atan(X / s) / (2 * kPi);
  return kPi * L * 4 * corner;
}

class AreaOrientation : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host.load_module(hevtest::module_path(), &error)) << error;
  }
  std::unique_ptr<hevr::Scene> load(const json& scene) {
    return hevr::load_scene_text(host, scene.dump(), hevtest::source_dir() + "/examples/scenes",
                                 "test.json");
  }
  static json transform(const V3& at, const double rotate[3], const double scale[3]) {
    return json{{"translate", {at.x, at.y, at.z}},
                {"rotate_degrees", {rotate[0], rotate[1], rotate[2]}},
                {"scale", {scale[0], scale[1], scale[2]}}};
  }
  hevr::HostScene host;
  hevr::MessageCapture messages;
};

// ---- Illuminance in any orientation ----------------------------------------------------

TEST_F(AreaOrientation, IlluminanceEqualsAMeshQuadOfTheSameSizePowerAndPlace) {
  // 1 x 1 m, 100 W, spreads of 90 degrees. A negative width or height turns the light over,
  // as a mirrored quad turns the mesh light over; a non-uniform instance scale leaves the
  // light's metric size as it is, so its quad is the unscaled one.
  const struct {
    const char* what;
    double rotate[3];
    float width, height;
    double scale[3];
  } rows[] = {
      {"unrotated", {0, 0, 0}, 1, 1, {1, 1, 1}},
      {"30 about x", {30, 0, 0}, 1, 1, {1, 1, 1}},
      {"60 about x", {60, 0, 0}, 1, 1, {1, 1, 1}},
      {"90 about x (wall light)", {90, 0, 0}, 1, 1, {1, 1, 1}},
      {"180 about x (facing up)", {180, 0, 0}, 1, 1, {1, 1, 1}},
      {"30 about z", {0, 0, 30}, 1, 1, {1, 1, 1}},
      {"60 about z", {0, 0, 60}, 1, 1, {1, 1, 1}},
      {"90 about z", {0, 0, 90}, 1, 1, {1, 1, 1}},
      {"180 about z", {0, 0, 180}, 1, 1, {1, 1, 1}},
      {"negative width", {0, 0, 0}, -1, 1, {1, 1, 1}},
      {"negative height, 60 about x", {60, 0, 0}, 1, -1, {1, 1, 1}},
      {"non-uniform scale, 30 about x and 40 about y", {30, 40, 0}, 1, 1, {2, 0.5, 3}},
  };
  const V3 C{0, 3, 0};
  const double irradiance_on_axis = square_axis_irradiance(100 / kPi, 1.0, 2.0);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const double turn = (row.width < 0) != (row.height < 0) ? -1.0 : 1.0;
    const V3 n = turn * rotated(row.rotate, V3{0, -1, 0});  // the side the light shines toward
    const V3 u = rotated(row.rotate, V3{1, 0, 0}), v = rotated(row.rotate, V3{0, 0, 1});

    const json area{{"lights",
                     {{{"shader", "hev_arealight"},
                       {"parameters", {{"power", 100}, {"lumen", 0}, {"width", row.width}, {"height", row.height}}},
                       {"transform", transform(C, row.rotate, row.scale)}}}}};
    const double mirror[3] = {row.width < 0 ? -1.0 : 1.0, 1, row.height < 0 ? -1.0 : 1.0};
    const json mesh{
        {"materials", {{"g", {{"diffuse", {0.5, 0.5, 0.5}}}}}},
        {"objects",
         {{{"mesh", {{"quad", {1, 1}}}},
           {"material", "g"},
           {"light", {{"shader", "hev_mesh_light"},
                      {"parameters", {{"power", 100}, {"lumen", 0}, {"apply to back of geometry", false}}}}},
           {"transform", transform(C, row.rotate, mirror)}}}}};

    // In front: on the axis facing the light, and off the axis with a tilted receiver.
    // Behind: on the axis, and three points just behind the plane, beside the panel, each
    // facing its centre (grazing views of the back).
    const V3 off = C + 2.0 * n + 0.8 * u + -0.5 * v;
    std::vector<std::pair<hevVector3d, hevVector3d>> points = {
        {to_hev(C + 2.0 * n), to_hev(-n)},
        {to_hev(off), to_hev(unit(-n + 0.3 * u))},
        {to_hev(C + -2.0 * n), to_hev(n)},
    };
    for (const V3 side : {1.5 * u, -1.5 * v, 1.2 * v + -0.9 * u}) {
      const V3 p = C + -0.3 * n + side;
      points.push_back({to_hev(p), to_hev(unit(C + -p))});
    }
    auto sa = load(area), sm = load(mesh);
    hevr::Integrator ia(*sa), im(*sm);
    const auto ra = ia.probe(points, 4000, 7), rm = im.probe(points, 4000, 7);
    ASSERT_EQ(ra.size(), points.size());
    ASSERT_EQ(rm.size(), points.size());
    for (size_t k = 0; k < 2; ++k) {
      EXPECT_GT(rm[k].lux, 100.0) << "the mesh quad lights front point " << k;
      EXPECT_NEAR(ra[k].lux / rm[k].lux, 1.0, 0.01)
          << "front point " << k << ": area " << ra[k].lux << " lx, mesh " << rm[k].lux << " lx";
    }
    EXPECT_NEAR(ra[0].lux / (683 * irradiance_on_axis), 1.0, 0.01) << "closed form on the axis";
    for (size_t k = 2; k < points.size(); ++k) {
      EXPECT_EQ(ra[k].lux, 0.0) << "behind point " << k;
      EXPECT_EQ(rm[k].lux, 0.0) << "behind point " << k << " (mesh quad)";
    }
  }
}

TEST_F(AreaOrientation, NarrowSpreadsTurnWithTheLight) {
  // A 2 x 0.5 m light with spreads of 20 degrees across the width and 50 along the height:
  // turning the light and the receivers together leaves every illuminance as it is, so the
  // spreads stay tied to the light's own width and height directions. The points lie well
  // inside the lit pool, and one well outside it along the width.
  const double none[3] = {0, 0, 0}, one[3] = {1, 1, 1};
  const V3 C{0, 2.5, 0};
  auto scene_with = [&](const double rotate[3]) {
    return json{{"lights",
                 {{{"shader", "hev_arealight"},
                   {"parameters", {{"power", 50}, {"lumen", 0}, {"width", 2}, {"height", 0.5},
                                   {"horizontal_spread", 20}, {"vertical_spread", 50}}},
                   {"transform", transform(C, rotate, one)}}}}};
  };
  // Offsets from the centre in the light's frame (width, normal, height) and receiver normals.
  const struct {
    V3 at, normal;
  } local[] = {
      {{0.2, -2.0, 0.4}, {0, 1, 0}},
      {{-0.6, -1.5, -0.9}, {0.2, 1, 0.1}},
      {{0.0, -1.0, 1.0}, {0, 1, -0.4}},
      {{2.5, -1.0, 0.0}, {-0.5, 1, 0}},  // beyond the 20-degree cone across the width
  };
  auto probe = [&](const double rotate[3]) {
    auto s = load(scene_with(rotate));
    std::vector<std::pair<hevVector3d, hevVector3d>> points;
    for (const auto& p : local) {
      const V3 w = C + rotated(rotate, V3{p.at.x, p.at.y, p.at.z});
      points.push_back({to_hev(w), to_hev(rotated(rotate, unit(p.normal)))});
    }
    hevr::Integrator integrator(*s);
    return integrator.probe(points, 600, 3);
  };
  const auto reference = probe(none);
  ASSERT_EQ(reference.size(), 4u);
  EXPECT_EQ(reference[3].lux, 0.0);
  const double turns[][3] = {{0, 90, 0}, {30, 45, 0}, {0, 0, 120}, {90, 0, 0}, {180, 30, 0}, {-40, 70, 15}};
  for (const auto& r : turns) {
    SCOPED_TRACE(::testing::Message() << "rotated " << r[0] << ", " << r[1] << ", " << r[2]);
    const auto turned = probe(r);
    ASSERT_EQ(turned.size(), 4u);
    for (size_t k = 0; k < 3; ++k)
      EXPECT_NEAR(turned[k].lux / reference[k].lux, 1.0, 0.01)
          << "point " << k << ": " << turned[k].lux << " vs " << reference[k].lux;
    EXPECT_EQ(turned[3].lux, 0.0);
  }
}

// ---- Images: multiple importance sampling and the sampling extensions -------------------

// A floor lit by three turned area lights: a wall light facing -z, one tilted 60 degrees
// about z, and one turned face up by 180 degrees about x and back down by a negative height.
// With `bounces` diffuse bounces; light_mis and the sampling extensions as given.
json turned_lights_scene(bool light_mis, uint32_t bounces) {
  return json{
      {"settings", {{"light_mis", light_mis}}},
      {"render", {{"width", 24}, {"height", 18}, {"spp", 64}, {"max_bounces", bounces}, {"seed", 4}}},
      {"camera", {{"eye", {0, 3, 3.5}}, {"target", {0, 0, -0.5}}, {"up", {0, 1, 0}}, {"fov_degrees", 60}}},
      {"materials", {{"white", {{"diffuse", {0.7, 0.7, 0.7}}}}}},
      {"objects",
       {{{"mesh", {{"quad", {8, 8}}}}, {"material", "white"}, {"transform", {{"rotate_degrees", {180, 0, 0}}}}},
        {{"mesh", {{"quad", {8, 3}}}},
         {"material", "white"},
         {"transform", {{"rotate_degrees", {-90, 0, 0}}, {"translate", {0, 1.5, -2}}}}}}},
      {"lights",
       {{{"shader", "hev_arealight"},
         {"parameters", {{"power", 3}, {"lumen", 0}, {"width", 0.6}, {"height", 0.4}}},
         {"transform", {{"rotate_degrees", {90, 0, 0}}, {"translate", {0, 0.7, 1.0}}}}},
        {{"shader", "hev_arealight"},
         {"parameters", {{"power", 3}, {"lumen", 0}, {"width", 0.5}, {"height", 0.5}, {"vertical_spread", 60}}},
         {"transform", {{"rotate_degrees", {0, 0, 60}}, {"translate", {-1.6, 1.0, -0.5}}}}},
        {{"shader", "hev_arealight"},
         {"parameters", {{"power", 3}, {"lumen", 0}, {"width", 0.4}, {"height", -0.7}}},
         {"transform", {{"rotate_degrees", {180, 0, 0}}, {"translate", {1.3, 1.4, 0.2}}}}}}}};
}

TEST_F(AreaOrientation, LightMisOnAndOffAgreeForTurnedLights) {
  hevtest::expect_mis_on_and_off_agree(
      [&](bool mis) {
        auto s = load(turned_lights_scene(mis, 0));
        s->host.settings().sampling_extensions = 0;
        return s;
      },
      0.05, 0.015);
}

TEST_F(AreaOrientation, SamplingExtensionsKeepTheMeans) {
  // Direct light and one bounce, light_mis on: each extension on its own and both together
  // converge to the image without them (and to light_mis off); the illuminance probes,
  // which weigh nothing and sit at the first vertex, do not move at all.
  const std::vector<std::pair<hevVector3d, hevVector3d>> points = {
      {{0.1, 0, 0.3}, {0, 1, 0}}, {{-1.0, 0, -0.6}, {0, 1, 0}}, {{1.2, 0.1, 0.4}, {0.3, 0.9, 0}}};
  struct Result {
    std::vector<double> blocks;
    std::vector<double> lux;
  };
  auto run = [&](bool mis, uint8_t bits) {
    auto s = load(turned_lights_scene(mis, 1));
    s->host.settings().sampling_extensions = bits;
    hevr::Integrator integrator(*s);
    Result r;
    r.blocks = hevtest::block_means(integrator.render(hevr::RenderJob{}));
    for (const auto& p : integrator.probe(points, 64, 5)) r.lux.push_back(p.lux);
    return r;
  };
  const Result base = run(true, 0);
  const Result plain = run(false, 0);
  hevtest::expect_same_means(base.blocks, plain.blocks, 0.05, 0.015);
  const uint8_t settings[] = {hev_sampling::mis_counts_samples, hev_sampling::bounce_samples,
                              hev_sampling::mis_counts_samples | hev_sampling::bounce_samples};
  for (uint8_t bits : settings) {
    SCOPED_TRACE(::testing::Message() << "sampling_extensions " << int(bits));
    const Result r = run(true, bits);
    hevtest::expect_same_means(r.blocks, base.blocks, 0.05, 0.015);
    ASSERT_EQ(r.lux.size(), base.lux.size());
    for (size_t k = 0; k < r.lux.size(); ++k) EXPECT_DOUBLE_EQ(r.lux[k], base.lux[k]) << "probe " << k;
  }
}

}  // namespace
