// The light tree: pick probabilities against a brute-force measure of the unit interval,
// conservative importance (never zero where a light can reach the receiver), merged bounds
// that hold their parts, the grouping of a scene's lights, and images rendered with the tree
// converging to the images rendered with every light at every vertex. The host's scrambled
// Sobol' numbers: stratified pairs, and images that converge to the random numbers' images.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "render/integrate/integrator.h"
#include "render/integrate/light_selection.h"
#include "render/integrate/light_tree.h"
#include "render/integrate/sample_sequence.h"
#include "render/scene/scene_loader.h"
#include "render/services/context.h"
#include "render/services/messages.h"
#include "render/testing/scripted.h"
#include "tests/support/block_noise.h"
#include "tests/support/module_fixture.h"
#include "tests/support/scene_fixture.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

using hevr::LightBounds;
using hevr::LightTree;

float uniform(std::mt19937& g, float lo, float hi) {
  return std::uniform_real_distribution<float>(lo, hi)(g);
}

void random_unit(std::mt19937& g, float* v) {
  const float z = uniform(g, -1, 1), phi = uniform(g, 0, float(2 * kPi));
  const float r = std::sqrt(std::max(0.0f, 1 - z * z));
  v[0] = r * std::cos(phi), v[1] = r * std::sin(phi), v[2] = z;
}

// A light of random place, size, power and cones: points (zero size) and boxes, emitters to
// every side, cones of normals, spot-like cones of emission.
LightBounds random_light(std::mt19937& g) {
  LightBounds b;
  const float size = uniform(g, 0, 1) < 0.4f ? 0.0f : uniform(g, 0.01f, 1.0f);
  for (int k = 0; k < 3; ++k) {
    const float c = uniform(g, -4, 4);
    b.box_min[k] = c - size * uniform(g, 0, 1);
    b.box_max[k] = c + size * uniform(g, 0, 1);
  }
  b.phi = std::exp(uniform(g, -3, 3));
  random_unit(g, b.axis);
  const int kind = int(uniform(g, 0, 3));
  b.cos_normal = kind == 0 ? -1.0f : std::cos(uniform(g, 0, float(kPi)));
  b.cos_emission = kind == 2 ? std::cos(uniform(g, 0.05f, 1.5f)) : 0.0f;
  return b;
}

// Brute-force probability of each light: the share of a fine grid over [0, 1) for which
// sample picks it.
std::vector<double> grid_probabilities(const LightTree& tree, const float* p, const float* n, uint32_t lights) {
  constexpr int kGrid = 200000;
  std::vector<double> share(lights, 0.0);
  LightTree::Pick picks[LightTree::kMaxPicks];
  for (int i = 0; i < kGrid; ++i) {
    const uint32_t count = tree.sample(p, n, (i + 0.5f) / kGrid, picks);
    for (uint32_t k = 0; k < count; ++k) share[picks[k].light] += 1.0 / kGrid;
  }
  return share;
}

TEST(LightTree, PickProbabilitiesMatchTheShareOfTheUnitIntervalThatPicksEachLight) {
  struct Case {
    uint32_t lights, infinite;
    bool omni;  // lights that emit to every side, a receiver lit from every side
    bool beams = false;  // every third light a beam (one normal, a cone of emission)
  };
  const Case cases[] = {{1, 0, false}, {2, 0, false}, {3, 0, false}, {5, 1, false}, {8, 0, false},
                        {13, 2, false}, {40, 0, false}, {0, 2, false}, {6, 0, true}, {9, 1, true},
                        {12, 0, false, true}, {30, 1, false, true}};
  std::mt19937 g(11);
  for (const Case& c : cases) {
    std::vector<LightBounds> lights;
    for (uint32_t i = 0; i < c.lights; ++i) {
      lights.push_back(random_light(g));
      if (c.omni) lights.back().cos_normal = -1, lights.back().cos_emission = 0;
      if (c.beams && i % 3 == 0) lights.back().cos_normal = 1, lights.back().cos_emission = std::cos(uniform(g, 0.1f, 0.6f));
    }
    LightTree tree;
    tree.build(lights, c.infinite);
    const uint32_t total = c.lights + c.infinite;
    for (int trial = 0; trial < 6; ++trial) {
      float p[3], n[3];
      // Receivers among the lights (where the tree splits) and far from them.
      for (float& x : p) x = uniform(g, -6, 6) * (trial < 3 ? 1.0f : 30.0f);
      random_unit(g, n);
      if (trial == 0 || c.omni) n[0] = n[1] = n[2] = 0;  // a receiver lit from every side
      std::vector<double> pmf(total);
      double sum = 0;
      for (uint32_t l = 0; l < total; ++l) sum += pmf[l] = tree.pmf(p, n, l);
      const std::vector<double> share = grid_probabilities(tree, p, n, total);
      SCOPED_TRACE(::testing::Message() << c.lights << " lights, " << c.infinite << " infinite, trial " << trial);
      // Branches below a split draw from a scrambled copy of the grid: the grid's share there
      // is a sample of 200,000 draws (binomial spread), elsewhere exact to the grid's step.
      for (uint32_t l = 0; l < total; ++l)
        EXPECT_NEAR(share[l], pmf[l], 2e-4 + 4.5 * std::sqrt(pmf[l] * (1 - std::min(1.0, pmf[l])) / 200000))
            << "light " << l;
      // Far from every light nothing splits (but groups of beams): one pick per call, and
      // where every light reaches the receiver the probabilities sum to one.
      if (trial >= 3 && !c.beams) {
        EXPECT_LE(sum, 1.0 + 1e-5);
        if (c.omni) {
          EXPECT_NEAR(sum, 1.0, 1e-5);
        }
      }
      // The probability a pick reports is that of its light.
      for (float u : {0.01f, 0.3f, 0.55f, 0.999f}) {
        LightTree::Pick picks[LightTree::kMaxPicks];
        const uint32_t count = tree.sample(p, n, u, picks);
        for (uint32_t k = 0; k < count; ++k)
          EXPECT_NEAR(picks[k].pmf, pmf[picks[k].light], 1e-5 * pmf[picks[k].light] + 1e-7);
      }
    }
  }
}

// Whether any point of `b` could light the receiver (p, n): a point y of the box with a normal
// in the cone whose emission spread reaches p, and p's facing side toward y.
bool reaches(const LightBounds& b, const float* p, const float* n, std::mt19937& g) {
  const float theta_o = std::acos(b.cos_normal), theta_e = std::acos(b.cos_emission);
  for (int i = 0; i < 400; ++i) {
    float y[3], d[3];
    for (int k = 0; k < 3; ++k) {
      y[k] = uniform(g, b.box_min[k], b.box_max[k] + 1e-9f);
      d[k] = p[k] - y[k];
    }
    const float l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const float cos_axis = (d[0] * b.axis[0] + d[1] * b.axis[1] + d[2] * b.axis[2]) / l;
    const bool emits = std::acos(std::max(-1.0f, std::min(1.0f, cos_axis))) < theta_o + theta_e - 1e-3f;
    const bool faces = -(n[0] * d[0] + n[1] * d[1] + n[2] * d[2]) / l > 1e-3f;
    if (emits && faces) return true;
  }
  return false;
}

TEST(LightTree, ImportanceIsZeroOnlyWhereNoPointOfTheBoundsCanLightTheReceiver) {
  std::mt19937 g(5);
  int reached = 0, ruled_out = 0;
  for (int i = 0; i < 3000; ++i) {
    const LightBounds b = random_light(g);
    float p[3], n[3];
    for (float& x : p) x = uniform(g, -6, 6);
    random_unit(g, n);
    const float importance = hevr::light_importance(b, p, n);
    if (reaches(b, p, n, g)) {
      ++reached;
      EXPECT_GT(importance, 0.0f) << "case " << i;
    } else if (importance == 0.0f) {
      ++ruled_out;
    }
  }
  // Both kinds of case occur in the sample (the test sees lights ruled out and lights kept).
  EXPECT_GT(reached, 500);
  EXPECT_GT(ruled_out, 300);
}

TEST(LightTree, MergedBoundsHoldBothParts) {
  std::mt19937 g(9);
  for (int i = 0; i < 2000; ++i) {
    const LightBounds a = random_light(g), b = random_light(g);
    const LightBounds m = hevr::merge_bounds(a, b);
    EXPECT_NEAR(m.phi, a.phi + b.phi, 1e-5f * m.phi);
    for (int k = 0; k < 3; ++k) {
      EXPECT_LE(m.box_min[k], std::min(a.box_min[k], b.box_min[k]));
      EXPECT_GE(m.box_max[k], std::max(a.box_max[k], b.box_max[k]));
    }
    EXPECT_LE(m.cos_emission, std::min(a.cos_emission, b.cos_emission));
    const double theta_m = std::acos(double(m.cos_normal));
    for (const LightBounds* part : {&a, &b}) {
      // Angle between the axes by atan2 (acos of a dot product near 1 loses half its digits).
      const double ma[3] = {m.axis[0], m.axis[1], m.axis[2]}, pa[3] = {part->axis[0], part->axis[1], part->axis[2]};
      const double cx = ma[1] * pa[2] - ma[2] * pa[1], cy = ma[2] * pa[0] - ma[0] * pa[2], cz = ma[0] * pa[1] - ma[1] * pa[0];
      const double between = std::atan2(std::sqrt(cx * cx + cy * cy + cz * cz), ma[0] * pa[0] + ma[1] * pa[1] + ma[2] * pa[2]);
      if (m.cos_normal > -1.0f) {
        EXPECT_LE(std::min(between + std::acos(double(part->cos_normal)), kPi), theta_m + 1e-4) << "case " << i;
      }
    }
  }
}

TEST(SampleSequence, EveryPairOfAPixelIsStratifiedOverItsSamples) {
  // The first 2^k samples of each pair form a (0, k, 2)-net: every elementary interval of area
  // 2^-k (1 x 2^k, 2 x 2^(k-1), ..., 2^k x 1 cells) holds exactly one point.
  for (uint32_t pixel_seed : {1u, 77u, 0xdeadbeefu})
    for (uint32_t pair = 0; pair < 3; ++pair) {
      constexpr int k = 6, n = 1 << k;
      hevr::PixelSequence sequence;
      sequence.pixel_seed = pixel_seed;
      std::vector<float> u(n), v(n);
      for (uint32_t i = 0; i < n; ++i) {
        sequence.index = i;
        sequence.pair(pair, u[i], v[i]);
        ASSERT_GE(u[i], 0.0f);
        ASSERT_LT(u[i], 1.0f);
      }
      for (int a = 0; a <= k; ++a) {
        const int cols = 1 << a, rows = n / cols;
        std::vector<int> count(n, 0);
        for (int i = 0; i < n; ++i) ++count[int(u[i] * cols) * rows + int(v[i] * rows)];
        for (int c = 0; c < n; ++c)
          EXPECT_EQ(count[c], 1) << "seed " << pixel_seed << ", pair " << pair << ", " << cols << " x " << rows;
      }
    }
  // Pairs of one pixel, and one pair of two pixels, are not the same points.
  hevr::PixelSequence a, b;
  a.pixel_seed = 5;
  b.pixel_seed = 6;
  float a0, a1, b0, b1, c0, c1;
  a.pair(0, a0, a1);
  a.pair(1, c0, c1);
  b.pair(0, b0, b1);
  EXPECT_NE(a0, b0);
  EXPECT_NE(a0, c0);
}

// ---- Scenes ------------------------------------------------------------------------------

class LightTreeScene : public hevtest::SceneTest {};

// A floor and a wall under a sun, point lights of mixed power, two spot lights, an area light
// and a one-sided mesh-light quad; SETTINGS is replaced by each test.
const char* kMixedLights = R"({
  "settings": { SETTINGS },
  "render": { "width": 24, "height": 18, "spp": 48, "max_bounces": 1, "seed": 5 },
  "camera": { "eye": [0, 1.6, 3.2], "target": [0, 0.5, 0], "up": [0, 1, 0], "fov_degrees": 60 },
  "materials": { "white": { "diffuse": [0.7, 0.7, 0.7] } },
  "objects": [
    { "mesh": { "quad": [8, 8] }, "material": "white", "transform": { "rotate_degrees": [180, 0, 0] } },
    { "mesh": { "quad": [8, 3] }, "material": "white", "transform": { "rotate_degrees": [-90, 0, 0], "translate": [0, 1.5, -1] } },
    { "mesh": { "quad": [0.5, 0.5] }, "material": "white", "transform": { "translate": [-1.2, 1.2, -0.4] },
      "light": { "shader": "hev_mesh_light", "parameters": { "power": 3, "lumen": 0, "apply to back of geometry": false } } } ],
  "lights": [
    { "shader": "sun_light", "parameters": { "emittance": 0.3, "direction": [0.3, 1, 0.6] } },
    { "shader": "hev_point_light", "parameters": { "power": 4, "lumen": false }, "transform": { "translate": [-0.9, 0.4, 0.3] } },
    { "shader": "hev_point_light", "parameters": { "power": 0.5, "lumen": false }, "transform": { "translate": [0.2, 0.15, 0.6] } },
    { "shader": "hev_point_light", "parameters": { "power": 1.5, "lumen": false, "color": [1, 0.6, 0.3] }, "transform": { "translate": [1.1, 1.8, -0.5] } },
    { "shader": "hev_point_light", "parameters": { "power": 8, "lumen": false }, "transform": { "translate": [0.5, 2.5, 1.5] } },
    { "shader": "hev_point_light", "parameters": { "power": 0.2, "lumen": false }, "transform": { "translate": [-0.3, 0.3, -0.8] } },
    { "shader": "hev_spotlight", "parameters": { "power": 6, "lumen": false, "angle": 40, "focus_power_in_cone": true },
      "transform": { "translate": [0.6, 2, 0.2] } },
    { "shader": "hev_spotlight", "parameters": { "power": 3, "lumen": false, "angle": 30, "focus_power_in_cone": true },
      "transform": { "rotate_degrees": [-60, 0, 0], "translate": [-0.5, 1.2, 1.0] } },
    { "shader": "hev_arealight", "parameters": { "power": 2, "lumen": 0, "width": 0.4, "height": 0.4 },
      "transform": { "translate": [1.3, 1.4, 0.2] } } ] })";

std::string with_settings(const std::string& settings) { return hevtest::with_settings(kMixedLights, settings); }

TEST_F(LightTreeScene, SettingsOutsideTheirRangeAreRefusedWithTheirPath) {
  struct Case {
    const char* settings;
    const char* message;
  };
  const Case cases[] = {
      {R"("light_sampling": "some")", "settings.light_sampling: unknown mode \"some\" (choices: \"tree\", \"all\")"},
      {R"("light_samples": 0)", "settings.light_samples"},
      {R"("camera_importance": 1.5)", "settings.camera_importance: must lie between 0 and 1"},
      {R"("camera_importance": -0.1)", "settings.camera_importance: must lie between 0 and 1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    try {
      load(with_settings(c.settings));
      ADD_FAILURE() << "accepted";
    } catch (const hevr::SceneError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  auto s = load(with_settings(R"("light_sampling": "all", "light_samples": 4, "camera_importance": 0.5)"));
  EXPECT_EQ(s->render.light_sampling, hevr::LightSampling::all);
  EXPECT_EQ(s->render.light_samples, 4u);
  EXPECT_EQ(s->render.camera_importance, 0.5f);
}

TEST_F(LightTreeScene, LightsFallIntoTheirGroups) {
  struct Case {
    const char* settings;
    size_t always, tree, infinite;
  };
  // With light_mis the area and mesh lights weigh their own samples: the tree picks them too
  // when it tells them how often (host_light_picks, on by default), else they stay out of it;
  // the sun's bounds hold the scene; "all" asks every light.
  const Case cases[] = {{R"("light_mis": true)", 0, 9, 1},
                        {R"("light_mis": true, "host_light_picks": false)", 2, 7, 1},
                        {R"("light_mis": false)", 0, 9, 1},
                        {R"("light_mis": true, "light_sampling": "all")", 10, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    auto s = load(with_settings(c.settings));
    const hevr::PreparedScene prepared(*s);
    hevr::ScriptedRandom rng;
    hevr::ThreadContext context(host, &rng, nullptr);
    hevr::LightSelection selection;
    selection.build(*s, context.ctx());
    EXPECT_EQ(selection.always.size(), c.always);
    EXPECT_EQ(selection.tree.light_count(), c.tree);
    EXPECT_EQ(selection.tree.infinite_count(), c.infinite);
    EXPECT_EQ(selection.use_tree, c.tree + c.infinite > 0);
  }
}

using hevtest::blocks_of;
using hevtest::BlockFigures;

TEST_F(LightTreeScene, ImagesWithTheTreeConvergeToImagesWithEveryLight) {
  // The tree divides each pick by its probability: the same image in expectation as asking
  // every light, block by block, with light_mis on (area and mesh light outside the tree)
  // and off (every light but the sun in the tree), one and three picks per vertex.
  for (const char* settings : {R"("light_mis": true)", R"("light_mis": false)",
                               R"("light_mis": false, "light_samples": 3)"}) {
    SCOPED_TRACE(settings);
    auto all = load(with_settings(std::string(settings) + R"(, "light_sampling": "all")"));
    const BlockFigures a = blocks_of(*all);
    auto tree = load(with_settings(std::string(settings) + R"(, "light_sampling": "tree")"));
    const BlockFigures t = blocks_of(*tree);
    double total_a = 0, total_t = 0, total_var = 0;
    for (size_t b = 0; b < a.mean.size(); ++b) {
      const double sigma = std::sqrt(a.variance[b] + t.variance[b]);
      EXPECT_LT(std::fabs(t.mean[b] - a.mean[b]), 4.5 * sigma + 1e-4 * a.mean[b])
          << "block " << b << ": tree " << t.mean[b] << ", all " << a.mean[b] << ", sigma " << sigma;
      total_a += a.mean[b];
      total_t += t.mean[b];
      total_var += a.variance[b] + t.variance[b];
    }
    EXPECT_LT(std::fabs(total_t - total_a), 4.0 * std::sqrt(total_var)) << total_t << " vs " << total_a;
    EXPECT_GT(total_a, 0.0);
  }
}

TEST_F(LightTreeScene, TreePicksOfLightsThatWeighTheirHitsMatchAskingThemAtEveryVertex) {
  // The area and mesh lights with light_mis, picked by the tree and told how often, against
  // the same lights asked at every vertex: the same image block by block, in one and three
  // picks per vertex; an image 5 % too bright fails the same check.

  // A mesh-light quad and an area light beside a point light in a cluster above the floor,
  // so that the tree picks each of them with a probability well below one.
  const std::string scene = R"({
    "settings": { SETTINGS },
    "render": { "width": 24, "height": 18, "spp": 64, "max_bounces": 1, "seed": 5 },
    "camera": { "eye": [0, 1.6, 3.2], "target": [0, 0.5, 0], "up": [0, 1, 0], "fov_degrees": 60 },
    "materials": { "white": { "diffuse": [0.7, 0.7, 0.7] } },
    "objects": [
      { "mesh": { "quad": [8, 8] }, "material": "white", "transform": { "rotate_degrees": [180, 0, 0] } },
      { "mesh": { "quad": [8, 3] }, "material": "white", "transform": { "rotate_degrees": [-90, 0, 0], "translate": [0, 1.5, -1] } },
      { "mesh": { "quad": [0.7, 0.7] }, "material": "white", "transform": { "translate": [-0.4, 1.5, -0.3] },
        "light": { "shader": "hev_mesh_light", "parameters": { "power": 3, "lumen": 0, "apply to back of geometry": false } } } ],
    "lights": [
      { "shader": "hev_point_light", "parameters": { "power": 3, "lumen": false }, "transform": { "translate": [0.0, 1.6, -0.2] } },
      { "shader": "hev_arealight", "parameters": { "power": 3, "lumen": 0, "width": 0.7, "height": 0.7 },
        "transform": { "translate": [0.4, 1.5, -0.3] } } ] })";
  auto with = [&](const std::string& settings) { return hevtest::with_settings(scene, settings); };
  for (const char* settings : {R"("light_mis": true)", R"("light_mis": true, "light_samples": 3)"}) {
    SCOPED_TRACE(settings);
    // One after the other: the host's settings are those of the scene loaded last.
    auto every = load(with(std::string(settings) + R"(, "host_light_picks": false)"));
    const BlockFigures a = blocks_of(*every);
    auto picked = load(with(std::string(settings) + R"(, "host_light_picks": true)"));
    const BlockFigures t = blocks_of(*picked);
    EXPECT_TRUE(hevtest::within_noise(a, t));
    EXPECT_FALSE(hevtest::within_noise(a, t, 1.05));
  }
}

TEST_F(LightTreeScene, LowDiscrepancyNumbersConvergeToTheRandomImageWithLessNoise) {
  // The scrambled Sobol' numbers of the first hit change the noise, not the image.
  auto random = load(with_settings(R"("light_mis": true, "low_discrepancy": false)"));
  auto sobol = load(with_settings(R"("light_mis": true)"));
  const BlockFigures r = blocks_of(*random), q = blocks_of(*sobol);
  double var_r = 0, var_q = 0;
  for (size_t b = 0; b < r.mean.size(); ++b) {
    const double sigma = std::sqrt(r.variance[b] + q.variance[b]);
    EXPECT_LT(std::fabs(q.mean[b] - r.mean[b]), 4.5 * sigma + 1e-4 * r.mean[b])
        << "block " << b << ": sobol " << q.mean[b] << ", random " << r.mean[b] << ", sigma " << sigma;
    var_r += r.variance[b];
    var_q += q.variance[b];
  }
  EXPECT_LT(var_q, var_r);
}

}  // namespace
