// Total-light probes (interreflections included) against closed forms: a point light inside
// a closed diffuse sphere, a closed box whose figure stops changing once the bounces cover
// the light, per-light figures that add up, the seed and the sample count.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "render/api/hev_api.h"
#include "render/integrate/integrator.h"
#include "render/integrate/probe_grid.h"
#include "render/integrate/vector_math.h"
#include "render/scene/daylight.h"
#include "render/scene/scene.h"
#include "tests/support/closed_forms.h"
#include "tests/support/module_fixture.h"
#include "tests/support/scene_fixture.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

class ProbeTotal : public hevtest::SceneTest {
 protected:
  hevr::TotalProbeResults probe(const std::string& text, const hevr::ProbeList& points, uint32_t samples,
                                uint32_t bounces, uint64_t seed = 1) {
    auto s = load(text);
    EXPECT_NE(s, nullptr);
    if (!s) return {};
    hevr::Integrator integrator(*s);
    return integrator.probe_total(points, samples, bounces, seed);
  }
};

// Area of the loader's geodesic sphere of radius r (the mesh the scene traces).
double sphere_mesh_area(float r) {
  const hevr::MeshData m = hevr::make_sphere(r, 4);
  double a = 0;
  for (size_t k = 0; k + 2 < m.indices.size(); k += 3) {
    const float* p0 = &m.xyz[3 * m.indices[k]];
    const float* p1 = &m.xyz[3 * m.indices[k + 1]];
    const float* p2 = &m.xyz[3 * m.indices[k + 2]];
    const double e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    const double e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    const double c[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    a += 0.5 * std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
  }
  return a;
}

std::string sphere_scene(double rho, double radius, double lumens) {
  const std::string r = std::to_string(rho);
  return R"({ "materials": { "wall": { "diffuse": [)" + r + "," + r + "," + r + R"(] } },
    "objects": [ { "mesh": { "sphere": )" + std::to_string(radius) + R"( }, "material": "wall" } ],
    "lights": [ { "shader": "hev_point_light", "parameters": { "power": )" + std::to_string(lumens) +
         R"(, "lumen": true, "radius": 0 } } ] })";
}

// Inside a closed sphere of reflectance rho the light reflected once is spread evenly over
// the wall (every point of a sphere sees every patch with the same form factor), so the
// reflected illuminance is rho Phi / (A (1 - rho)) everywhere, and the total Phi / (4 pi R^2
// (1 - rho)). 28 bounces leave out rho^29 < 0.2 % of it at rho = 0.8.
TEST_F(ProbeTotal, ClosedSphereHoldsTheInterreflectedLight) {
  const double R = 2.0, phi = 1000.0;
  const double area = sphere_mesh_area(float(R));
  // On the wall, facing the centre, just inside the mesh (its facets lie inside radius R).
  const double r = 0.99 * R;
  const hevr::ProbeList points{{{0, -r, 0}, {0, 1, 0}}, {{r * 0.6, 0, r * 0.8}, {-0.6, 0, -0.8}}};
  for (double rho : {0.3, 0.5, 0.8}) {
    SCOPED_TRACE("reflectance " + std::to_string(rho));
    const auto out = probe(sphere_scene(rho, R, phi), points, 20000, 28);
    ASSERT_EQ(out.lux.size(), points.size());
    const double direct = phi / (4 * kPi * r * r);
    const double reflected = rho * phi / (area * (1 - rho));
    for (size_t k = 0; k < points.size(); ++k) {
      EXPECT_NEAR(out.direct_lux[k], direct, 0.002 * direct);
      EXPECT_NEAR(out.lux[k], direct + reflected, 0.01 * (direct + reflected));
      // The closed form of the ideal sphere, as a lighting handbook states it.
      const double ideal = phi / (4 * kPi * R * R * (1 - rho));
      EXPECT_NEAR(out.lux[k], ideal, 0.02 * ideal);
      printf("rho %.1f point %zu: total %.4f (expected %.4f, ideal %.4f) direct %.4f (expected %.4f)\n", rho, k,
             out.lux[k], direct + reflected, ideal, out.direct_lux[k], direct);
    }
  }
}

// A closed box 4 x 3 x 5 m of reflectance rho around the origin, with the given lights and
// optional extra objects.
std::string box_scene(double rho, const std::string& lights, const std::string& objects = "") {
  const std::string r = std::to_string(rho);
  return R"({ "materials": { "wall": { "diffuse": [)" + r + "," + r + "," + r + R"(] },
      "glow": { "shader": "hev_emissive", "parameters": { "intensity": 2, "twosided": false } },
      "dark": { "shader": "hev_emissive", "parameters": { "intensity": 0, "twosided": false } } },
    "objects": [ { "mesh": { "box": [4, 3, 5] }, "material": "wall" })" + (objects.empty() ? "" : ", " + objects) +
         R"( ], "lights": [ )" + lights + " ] }";
}
const char* const kBoxPoint = R"({ "name": "bulb", "shader": "hev_point_light", "parameters": { "power": 800, "lumen": true, "radius": 0 },
    "transform": { "translate": [0.5, 0.8, 0.3] } })";
const char* const kBoxPanel = R"({ "name": "panel", "shader": "hev_arealight", "parameters": { "power": 20, "lumen": 0, "width": 0.6, "height": 0.6 },
    "transform": { "translate": [-0.8, 1.4, -1] } })";
// A ceiling panel that emits by its material: met only by the rays that hit it (large, so that
// they meet it often).
const char* const kBoxGlow = R"({ "name": "glow", "mesh": { "quad": [1.5, 1.5] }, "material": "glow", "transform": { "translate": [0.5, 1.45, 1] } })";
const hevr::ProbeList kBoxPoints{{{0, -1.2, 0}, {0, 1, 0}}, {{1.99, 0, -1}, {-1, 0, 0}}, {{-1, 1.49, 1}, {0, -1, 0}}};

// Once the bounces cover all but a negligible tail of the light (0.5^21), more of them change
// nothing; fewer leave out a share that shows. Every light kind: one met only by illuminate,
// one weighted by its own multiple-importance rule, one met by the rays that hit it.
TEST_F(ProbeTotal, ClosedBoxConvergesOnceTheBouncesCoverTheLight) {
  const std::string scene = box_scene(0.5, std::string(kBoxPoint) + ", " + kBoxPanel, kBoxGlow);
  const auto few = probe(scene, kBoxPoints, 10000, 2);
  const auto twenty = probe(scene, kBoxPoints, 40000, 20, 7);
  const auto forty = probe(scene, kBoxPoints, 40000, 40, 8);
  ASSERT_EQ(twenty.lux.size(), kBoxPoints.size());
  for (size_t k = 0; k < kBoxPoints.size(); ++k) {
    SCOPED_TRACE("point " + std::to_string(k));
    // Within four standard errors of the difference, and those small.
    const double noise = std::hypot(forty.lux_error[k], twenty.lux_error[k]);
    EXPECT_LT(noise, 0.015 * twenty.lux[k]);
    EXPECT_NEAR(forty.lux[k], twenty.lux[k], 4 * noise);
    EXPECT_LT(few.lux[k], 0.95 * twenty.lux[k]);  // rho^3 = 12 % of the reflected light is missing
    EXPECT_NEAR(few.direct_lux[k], twenty.direct_lux[k], 0.02 * twenty.direct_lux[k]);
    EXPECT_LT(twenty.direct_lux[k], 0.8 * twenty.lux[k]);
  }
}

// Each light's share is what the scene gives with that light alone (the others dark, their
// surfaces in place), total and direct; the shares add up to the point's figures.
TEST_F(ProbeTotal, EachLightIsCreditedWithItsOwnLight) {
  std::string dark_glow = kBoxGlow, faint_panel = kBoxPanel;
  dark_glow.replace(dark_glow.find("\"material\": \"glow\""), 18, "\"material\": \"dark\"");
  faint_panel.replace(faint_panel.find("\"power\": 20"), 11, "\"power\": 1e-9");
  const auto both = probe(box_scene(0.6, std::string(kBoxPoint) + ", " + kBoxPanel, kBoxGlow), kBoxPoints, 20000, 12);
  const auto point = probe(box_scene(0.6, std::string(kBoxPoint) + ", " + faint_panel, dark_glow), kBoxPoints, 20000, 12, 3);
  const auto panel = probe(box_scene(0.6, kBoxPanel, dark_glow), kBoxPoints, 20000, 12, 4);
  const auto glow = probe(box_scene(0.6, faint_panel, kBoxGlow), kBoxPoints, 20000, 12, 5);
  ASSERT_EQ(both.light_count, 3u);
  ASSERT_EQ(point.light_count, 3u);
  // The lights in table order: the scene's lights, then the emitting surface.
  const hevr::TotalProbeResults* alone[3] = {&point, &panel, &glow};
  for (size_t k = 0; k < kBoxPoints.size(); ++k) {
    double sum = 0, sum_direct = 0;
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE("point " + std::to_string(k) + " light " + std::to_string(i));
      const double t = both.light_lux[k * 3 + i], d = both.light_direct_lux[k * 3 + i];
      const double noise = std::hypot(both.lux_error[k], alone[i]->lux_error[k]);
      EXPECT_NEAR(t, alone[i]->lux[k], 4 * noise);
      EXPECT_NEAR(d, alone[i]->direct_lux[k], 4 * noise + 1e-3);
      sum += t;
      sum_direct += d;
    }
    EXPECT_LT(both.lux_error[k], 0.015 * both.lux[k]);
    EXPECT_NEAR(sum, both.lux[k], 1e-9 * both.lux[k]);
    EXPECT_NEAR(sum_direct, both.direct_lux[k], 1e-9 * both.lux[k]);
  }
}

// Light a mirror sends on is credited with the mirror's reflectance: a receiver facing down
// over a floor mirror of reflectance 0.5 sees a glowing ceiling panel only in the mirror,
// as if the panel lay 3 m away (its image), at half its radiance.
TEST_F(ProbeTotal, MirrorsPassOnTheirShare) {
  const std::string scene = R"({ "materials": { "mirror": { "mirror": [0.5, 0.5, 0.5] },
      "glow": { "shader": "hev_emissive", "parameters": { "intensity": 31.830988618, "twosided": false } } },
    "objects": [ { "mesh": { "quad": [60, 60] }, "material": "mirror", "transform": { "rotate_degrees": [180, 0, 0] } },
                 { "name": "panel", "mesh": { "quad": [1, 1] }, "material": "glow", "transform": { "translate": [0, 2, 0] } } ] })";
  const hevVector3d at{0.2, 1, 0.1};
  const auto out = probe(scene, {{at, {0, -1, 0}}}, 200000, 4);
  ASSERT_EQ(out.lux.size(), 1u);
  const double image = 683 * 0.5 * hevtest::rectangle_irradiance(100 / kPi, -0.5 - at.x, 0.5 - at.x, -0.5 - at.z,
                                                                   0.5 - at.z, 3.0);
  EXPECT_NEAR(out.lux[0], image, 4 * out.lux_error[0]);
  EXPECT_LT(out.lux_error[0], 0.02 * image);
  EXPECT_EQ(out.direct_lux[0], 0.0);  // all of it reflected
}

// The direct part is the direct-light probe's figure, light by light, for every kind of
// light and with the lights' multiple-importance weights on or off.
TEST_F(ProbeTotal, DirectPartIsTheDirectProbe) {
  const std::string sky = R"({ "name": "sky", "shader": "cie2003_sky", "parameters": { "sky_type": 16, "illuminance": 5000,
      "no_sun_adjust": true, "sundir": [0, 0.5, 0.8], "transform": { "rotate_degrees": [-90, 0, 0] } } })";
  const std::string floor = R"({ "mesh": { "quad": [3, 3] }, "material": "grey", "transform": { "rotate_degrees": [180, 0, 0], "translate": [0, -0.5, 0] } })";
  for (const char* mis : {"true", "false"}) {
    SCOPED_TRACE(std::string("light_mis ") + mis);
    const std::string text = std::string(R"({ "settings": { "light_mis": )") + mis + R"( },
      "materials": { "grey": { "diffuse": [0.5, 0.5, 0.5] }, "glow": { "shader": "hev_emissive", "parameters": { "intensity": 2, "twosided": false } } },
      "objects": [ )" + floor + ", " + kBoxGlow + R"( ], "lights": [ )" + kBoxPoint + ", " + kBoxPanel + ", " + sky + " ] }";
    const hevr::ProbeList points{{{0, 0, 0}, {0, 1, 0}}, {{1, -0.3, 1.2}, {0.3, 1, 0}}};
    auto s = load(text);
    ASSERT_NE(s, nullptr);
    hevr::Integrator integrator(*s);
    const auto direct = integrator.probe(points, 20000, 2);
    const auto total = integrator.probe_total(points, 20000, 3, 2);
    ASSERT_EQ(direct.size(), points.size());
    ASSERT_EQ(total.light_count, direct[0].lights.size());
    for (size_t k = 0; k < points.size(); ++k)
      for (size_t i = 0; i < total.light_count; ++i) {
        SCOPED_TRACE("point " + std::to_string(k) + " light " + std::to_string(i));
        const double want = direct[k].lights[i].lux;
        EXPECT_NEAR(total.light_direct_lux[k * total.light_count + i], want, 0.02 * want + 1e-6);
        EXPECT_GE(total.light_lux[k * total.light_count + i], 0.98 * want);
      }
  }
}

// The estimate depends on the seed, and its spread over seeds falls like 1 / sqrt(samples).
TEST_F(ProbeTotal, NoiseFallsLikeOneOverRootSamples) {
  auto s = load(box_scene(0.7, std::string(kBoxPoint) + ", " + kBoxPanel, kBoxGlow));
  ASSERT_NE(s, nullptr);
  hevr::Integrator integrator(*s);
  const hevr::ProbeList point{kBoxPoints[0]};
  auto spread = [&](uint32_t samples) {
    std::vector<double> v;
    for (uint64_t seed = 1; seed <= 12; ++seed) v.push_back(integrator.probe_total(point, samples, 10, seed).lux[0]);
    const double mean = std::accumulate(v.begin(), v.end(), 0.0) / v.size();
    double ss = 0;
    for (double x : v) ss += (x - mean) * (x - mean);
    return std::sqrt(ss / (v.size() - 1)) / mean;
  };
  const double a = spread(64), b = spread(1024);
  EXPECT_GT(a, 0.0);  // different seeds, different estimates
  // 16 x the samples: a quarter of the spread (sample spreads of 12 values: within a factor 2).
  EXPECT_GT(a / b, 2.0);
  EXPECT_LT(a / b, 8.0);
  // The same seed gives the same figure.
  EXPECT_EQ(integrator.probe_total(point, 64, 10, 5).lux[0], integrator.probe_total(point, 64, 10, 5).lux[0]);
}

// A point facing down into nothing is told apart from a point in the dark.
TEST_F(ProbeTotal, PointThatSeesNothingIsMarked) {
  const std::string text = box_scene(0.5, kBoxPoint);
  const hevr::ProbeList points{{{0, 5, 0}, {0, 1, 0}}, {{0, -5, 0}, {0, -1, 0}}, {{0, 0, 0}, {0, 1, 0}}};
  const auto out = probe(text, points, 64, 4);
  ASSERT_EQ(out.sees_nothing.size(), 3u);
  EXPECT_EQ(out.sees_nothing[0], 1);  // above the box, facing away from it
  EXPECT_EQ(out.sees_nothing[1], 1);
  EXPECT_EQ(out.sees_nothing[2], 0);  // inside, lit
  EXPECT_EQ(out.lux[0], 0.0);
}

// The designer's check of a total-light figure: a small white patch at the point, rendered
// from 0.5 m straight in front (a 2-degree view the patch fills), reflects E / pi; its mean
// pixel luma x pi x 683 is the illuminance the probe gives at the patch's face, within the
// noise of both, at 8 bounces. In the daylight office: on the desk, on the floor at the back
// and on the ceiling (only interreflected light). In the window room (sun and sky through a
// thin-glass pane, a glossy floor, a mirror ball, brushed metal): on a wall, on the ceiling
// and on the floor.
TEST_F(ProbeTotal, ScenesAgreeWithRenderedPatches) {
  struct Patch {
    const char* scene;
    const char* name;
    hevVector3d at, normal;
  };
  const Patch patches[] = {{"daylight_office.json", "desk", {-0.9, 0.762, -3.2}, {0, 1, 0}},
                           {"daylight_office.json", "floor at the back", {1.0, 0.002, -5.0}, {0, 1, 0}},
                           {"daylight_office.json", "ceiling", {0.3, 2.998, -3.0}, {0, -1, 0}},
                           {"window.json", "right wall", {1.998, 1.2, 0.2}, {-1, 0, 0}},
                           {"window.json", "ceiling", {0.5, 2.998, 0.5}, {0, -1, 0}},
                           {"window.json", "floor", {1.2, 0.002, -1.5}, {0, 1, 0}}};
  for (const Patch& p : patches) {
    SCOPED_TRACE(std::string(p.scene) + ", " + p.name);
    std::ifstream in(hevtest::source_dir() + "/examples/scenes/" + p.scene);
    std::stringstream text;
    text << in.rdbuf();
    std::string scene = text.str();
    ASSERT_FALSE(scene.empty());
    // The patch, 10 cm square and white, its face at the point (a quad lies in y = 0; a
    // wall patch is turned upright).
    const bool wall = p.normal.y == 0;
    const hevVector3d centre = hevr::add(p.at, hevr::scaled(p.normal, -0.0005));
    const std::string patch = R"(    { "name": "patch", "mesh": { "quad": [0.1, 0.1] }, "material": "patch white", "transform": { )" +
                              std::string(wall ? R"("rotate_degrees": [0, 0, 90], )" : "") + R"("translate": [)" +
                              std::to_string(centre.x) + "," + std::to_string(centre.y) + "," +
                              std::to_string(centre.z) + "] } },\n";
    const size_t objects = scene.find("\"objects\": [");
    ASSERT_NE(objects, std::string::npos);
    scene.insert(scene.find('\n', objects) + 1, patch);
    scene.replace(scene.find("\"materials\": {") + 14, 0, R"( "patch white": { "diffuse": [1, 1, 1] },)");
    auto s = load(scene);
    ASSERT_NE(s, nullptr);
    s->render.max_bounces = 8;
    s->camera.eye = hevr::add(p.at, hevr::scaled(p.normal, 0.5));
    s->camera.target = p.at;
    s->camera.up = wall ? hevVector3d{0, 1, 0} : hevVector3d{0, 0, -1};
    s->camera.fov_degrees = 2;
    s->render.width = 320;
    s->render.height = 240;
    hevr::Integrator integrator(*s);
    hevr::RenderJob job;
    job.spp = 512;
    job.x0 = 152, job.x1 = 168, job.y0 = 112, job.y1 = 128;
    const hevr::Image image = integrator.render(job);
    double sum = 0, sum2 = 0;
    const int n = 16 * 16;
    for (uint32_t y = job.y0; y < job.y1; ++y)
      for (uint32_t x = job.x0; x < job.x1; ++x) {
        const float* c = image.pixel(x, y);
        const double e = 683.0 * kPi * (0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]);
        sum += e;
        sum2 += e * e;
      }
    const double rendered = sum / n, rendered_error = std::sqrt((sum2 / n - rendered * rendered) / (n - 1));
    const auto probed = integrator.probe_total({{p.at, p.normal}}, 8192, 8, 11);
    ASSERT_EQ(probed.lux.size(), 1u);
    const double noise = std::hypot(rendered_error, probed.lux_error[0]);
    printf("%s, %s: probe %.2f +- %.2f lx (direct %.2f), rendered patch %.2f +- %.2f lx\n", p.scene, p.name,
           probed.lux[0], probed.lux_error[0], probed.direct_lux[0], rendered, rendered_error);
    EXPECT_LT(noise, 0.05 * rendered);
    EXPECT_NEAR(probed.lux[0], rendered, 4 * noise);
  }
}

// Through the embedding API a daylight factor measures a copy of the scene: a scene file
// whose lights read files beside it loads again for it, and the session's own scene keeps
// its lights and figures. The direct probe's figures come back as their own direct part.
TEST(ProbeTotalApi, DaylightFactorLeavesTheSessionsSceneAsItIs) {
  hevapi::Session session(hevtest::module_path());
  session.load_scene(hevtest::source_dir() + "/examples/scenes/ies_light.json");
  const std::vector<hevapi::ProbePoint> at{{{0, 0.01, 0}, {0, 1, 0}}, {{0.5, 0.01, 0.3}, {0, 1, 0}}};
  const hevapi::ProbeResult before = session.probe(at, 16, 3);
  ASSERT_EQ(before.lux.size(), 2u);
  EXPECT_EQ(before.direct_lux, before.lux);
  EXPECT_EQ(before.light_direct_lux, before.light_lux);
  EXPECT_TRUE(before.lux_error.empty());
  hevapi::ProbeOptions options;
  options.samples = 64;
  options.daylight_factor = true;
  options.sky_type = 1;
  const hevapi::ProbeResult df = session.probe(at, options);
  ASSERT_EQ(df.lights.size(), 1u);
  EXPECT_EQ(df.sky, "CIE overcast sky type 1");
  EXPECT_EQ(df.lights[0].name, df.sky);
  ASSERT_EQ(df.daylight_factor.size(), 2u);
  EXPECT_DOUBLE_EQ(df.daylight_factor[0], 100 * df.lux[0] / df.sky_lux);
  const hevapi::ProbeResult after = session.probe(at, 16, 3);
  EXPECT_EQ(after.lux, before.lux);
  EXPECT_EQ(after.lights.size(), before.lights.size());
  // Out of range: refused as bad input.
  for (auto change : {std::function<void(hevapi::ProbeOptions&)>([](hevapi::ProbeOptions& o) { o.bounces = -2; }),
                      std::function<void(hevapi::ProbeOptions&)>([](hevapi::ProbeOptions& o) { o.bounces = 257; }),
                      std::function<void(hevapi::ProbeOptions&)>([](hevapi::ProbeOptions& o) { o.sky_type = 12; })}) {
    hevapi::ProbeOptions bad = options;
    change(bad);
    try {
      session.probe(at, bad);
      ADD_FAILURE() << "accepted";
    } catch (const hevapi::Error& e) {
      EXPECT_EQ(e.kind(), hevapi::ErrorKind::bad_input) << e.what();
    }
  }
}

// ---- Daylight factor ------------------------------------------------------------------------

constexpr double kOvercastLux = 10000;

// Total illuminance under the overcast sky that replaces the scene's lights, in per cent of
// the sky's unobstructed horizontal illuminance.
class DaylightFactor : public ProbeTotal {
 protected:
  std::vector<double> factor(const std::string& text, const hevr::ProbeList& points, int sky, uint32_t samples,
                             uint32_t bounces) {
    auto s = load(text);
    EXPECT_NE(s, nullptr);
    if (!s) return {};
    std::string why;
    EXPECT_TRUE(hevr::use_overcast_sky(*s, sky, kOvercastLux, &why)) << why;
    EXPECT_EQ(s->lights.size(), 1u);
    hevr::Integrator integrator(*s);
    const auto out = integrator.probe_total(points, samples, bounces, 3);
    std::vector<double> df;
    for (double e : out.lux) df.push_back(100.0 * e / kOvercastLux);
    return df;
  }
};

// Relative luminance of the two overcast skies at zenith angle Z: the traditional sky
// (1 + 2 cos Z) / 3 and the CIE general sky type 1 (gradation a = 4, b = -0.7, no
// indicatrix), both 1 at the zenith.
double overcast_luminance(int sky, double cos_z) {
  if (sky == 16) return (1 + 2 * cos_z) / 3;
  return (1 + 4 * std::exp(-0.7 / cos_z)) / (1 + 4 * std::exp(-0.7));
}
// Its horizontal illuminance for a zenith luminance of 1, by quadrature over the zenith angle.
double overcast_horizontal(int sky) {
  const int n = 20000;
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    const double z = (i + 0.5) / n * kPi / 2;
    sum += overcast_luminance(sky, std::cos(z)) * std::cos(z) * std::sin(z);
  }
  return 2 * kPi * sum * (kPi / 2) / n;
}

TEST_F(DaylightFactor, UnobstructedPointReadsOneHundred) {
  // A scene of its own lights (replaced) and a floor far below.
  const std::string text = box_scene(0.5, kBoxPoint);
  for (int sky : {1, 16}) {
    SCOPED_TRACE("sky " + std::to_string(sky));
    const auto df = factor(text, {{{0, 3, 0}, {0, 1, 0}}}, sky, 20000, 4);
    ASSERT_EQ(df.size(), 1u);
    EXPECT_NEAR(df[0], 100.0, 1.0);
  }
}

TEST_F(DaylightFactor, PointInClosedBoxReadsZero) {
  const auto df = factor(box_scene(0.8, std::string(kBoxPoint) + ", " + kBoxPanel, kBoxGlow), kBoxPoints, 16, 256, 8);
  ASSERT_EQ(df.size(), kBoxPoints.size());
  for (double v : df) EXPECT_EQ(v, 0.0);
}

// Below a 1 m x 1 m opening in the ceiling of a black room 2 m high the daylight factor is
// the sky component: the sky's luminance over the opening, L cos^2 / d^2 dA for a horizontal
// opening (the receiver's and the opening's cosines are both h / d), by the midpoint rule.
TEST_F(DaylightFactor, BelowAnOpeningItIsTheSkyComponent) {
  const double h = 2.0;
  auto quad = [](double w, double d, const char* rotate, double x, double y, double z) {
    return R"({ "mesh": { "quad": [)" + std::to_string(w) + "," + std::to_string(d) + R"(] }, "material": "black",
               "transform": { "rotate_degrees": )" + rotate + R"(, "translate": [)" + std::to_string(x) + "," +
           std::to_string(y) + "," + std::to_string(z) + "] } }";
  };
  const std::string room = "{ \"materials\": { \"black\": { \"diffuse\": [0, 0, 0] } }, \"objects\": [ " +
                           quad(4, 4, "[180, 0, 0]", 0, 0, 0) + ", " + quad(4, 1.5, "[0, 0, 0]", 0, h, 1.25) + ", " +
                           quad(4, 1.5, "[0, 0, 0]", 0, h, -1.25) + ", " + quad(1.5, 1, "[0, 0, 0]", 1.25, h, 0) + ", " +
                           quad(1.5, 1, "[0, 0, 0]", -1.25, h, 0) + ", " + quad(4, h, "[90, 0, 0]", 0, h / 2, 2) + ", " +
                           quad(4, h, "[-90, 0, 0]", 0, h / 2, -2) + ", " + quad(h, 4, "[0, 0, 90]", -2, h / 2, 0) +
                           ", " + quad(h, 4, "[0, 0, -90]", 2, h / 2, 0) + " ], \"lights\": [ ] }";
  const hevr::ProbeList points{{{0, 0.001, 0}, {0, 1, 0}}, {{0.7, 0.001, -0.4}, {0, 1, 0}}};
  for (int sky : {1, 16}) {
    SCOPED_TRACE("sky " + std::to_string(sky));
    const auto df = factor(room, points, sky, 200000, 4);
    ASSERT_EQ(df.size(), points.size());
    for (size_t k = 0; k < points.size(); ++k) {
      const hevVector3d p = points[k].first;
      const int m = 400;
      double sum = 0;
      for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) {
          const double x = -0.5 + (i + 0.5) / m - p.x, z = -0.5 + (j + 0.5) / m - p.z, dy = h - p.y;
          const double d2 = x * x + z * z + dy * dy, c = dy / std::sqrt(d2);
          sum += overcast_luminance(sky, c) * c * c / d2;
        }
      const double component = 100.0 * sum / (double(m) * m) / overcast_horizontal(sky);
      EXPECT_NEAR(df[k], component, 0.01 * component);
      printf("sky %d point %zu: daylight factor %.4f %% (sky component %.4f %%)\n", sky, k, df[k], component);
    }
  }
}

}  // namespace
