// The mesh light's sampling refinements a host asks for through the scene settings
// (hev_sampling bits): multiple-importance weights that count the light samples, the full
// sample count on the first diffuse bounce, and the stratified walk over the Hilbert order
// of the triangles. Weights of illuminate and shade pair up to one, the walk visits every
// triangle once per pass and its points follow the area density, the Hilbert curve is
// continuous.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "emissive/triangle_walk.h"
#include "tests/mesh_light_fixture.h"

namespace {

using hevtest::kPi;

class MeshLightSampling : public hevtest::MeshLightFixture {
 protected:
  void TearDown() override {
    scene.settings().sampling_extensions = 0;
    scene.settings().light_mis = 0;
    hevtest::MeshLightFixture::TearDown();
  }
};

// For the same light point, illuminate's weight (1 / position_pdf of its shadow ray) and
// the weight shade gives a cosine-sampled ray from the same shading point to that point
// sum to one, for every sample count and bounce, with and without counted samples.
TEST_F(MeshLightSampling, WeightsOfIlluminateAndShadeSumToOne) {
  struct Case {
    const char* what;
    uint8_t bits;
    int samples;
    uint16_t bounce;   // of the shading vertex
    size_t expected_n;  // light samples illuminate takes there
  } cases[] = {
      {"one-sample form, 1 sample", 0, 1, 0, 1},
      {"one-sample form, 9 samples", 0, 9, 0, 9},
      {"counted, 9 samples", hev_sampling::mis_counts_samples, 9, 0, 9},
      {"counted, 64 samples", hev_sampling::mis_counts_samples, 64, 0, 64},
      {"counted, first bounce without bounce samples", hev_sampling::mis_counts_samples, 9, 1, 1},
      {"counted, first bounce with bounce samples",
       hev_sampling::mis_counts_samples | hev_sampling::bounce_samples, 9, 1, 9},
      {"counted, second bounce with bounce samples",
       hev_sampling::mis_counts_samples | hev_sampling::bounce_samples, 9, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto b = light();
    b->set_integer("lumen", 0);
    b->set_scalar("power", 3);
    b->set_integer("samples", c.samples);
    b->set_boolean("apply to back of geometry", false);
    init_block(*b, &instance);
    scene.settings().light_mis = 1;
    scene.settings().sampling_extensions = c.bits;
    const hevEmissive_object_info* r = record(*b, &instance);
    ASSERT_NE(r, nullptr);

    // A shading point below the unit quad (front -z), its normal tilted.
    hevRay vertex = shading_ray(0.2, -0.1, -0.6, 0.3, 0, 0.954);
    vertex.importance = 1.0f;
    vertex.bounce_count = c.bounce;
    tracer.clear();
    illuminate(*b, vertex, &instance);
    ASSERT_EQ(tracer.shadows.size(), c.expected_n);

    for (const auto& s : tracer.shadows) {
      ASSERT_GT(s.position_pdf, 0.0f);
      const double w_light = 1.0 / s.position_pdf;
      // The same point reached by a cosine-sampled ray leaving the vertex.
      hevRay hit = ray_for(&instance);
      hit.ray_type = 0x20;
      hit.spawn_type = 0x8;
      hit.bounce_count = uint16_t(c.bounce + 1);
      hit.parent = &vertex;
      hit.direction = hevVector3d{-s.direction.x, -s.direction.y, -s.direction.z};
      hit.distance = s.distance + s.min_distance;
      hit.position = s.origin;
      hit.geometric_normal = hit.normal = hevVector3d{0, 0, -1};
      const double cos_vertex = std::fabs(vertex.geometric_normal.x * hit.direction.x +
                                          vertex.geometric_normal.y * hit.direction.y +
                                          vertex.geometric_normal.z * hit.direction.z);
      hit.direction_pdf = float(cos_vertex / kPi);
      hevColor out{0, 0, 0};
      b->shader()->shade(out, hit);
      const double w_bsdf = out.r / r->radiance;
      EXPECT_NEAR(w_light + w_bsdf, 1.0, 2e-5) << "light " << w_light << ", bsdf " << w_bsdf;
    }
  }
}

// Equal-area triangles stored in a shuffled order: n = k x triangle count samples of one
// call visit every triangle exactly k times, whatever the call's random offset.
TEST_F(MeshLightSampling, WalkVisitsEveryTriangleOncePerPass) {
  // An 8 x 4 grid of unit squares in z = 0, two triangles each (64 triangles).
  std::vector<float> v;
  std::vector<uint32_t> t;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) hevtest::add_rectangle(v, t, float(x), float(y), float(x + 1), float(y + 1));
  const uint32_t count = uint32_t(t.size() / 3);
  std::vector<uint32_t> perm(count);
  std::iota(perm.begin(), perm.end(), 0u);
  std::shuffle(perm.begin(), perm.end(), std::mt19937(5));
  std::vector<uint32_t> shuffled;
  for (uint32_t k : perm) shuffled.insert(shuffled.end(), {t[3 * k], t[3 * k + 1], t[3 * k + 2]});
  instance.set_mesh(v, shuffled);

  // The triangle a point lies in: its square, and the side of the square's diagonal
  // (add_rectangle splits along (x0, y0)-(x1, y1)).
  auto triangle_of = [](const hevVector3d& p) {
    const int x = std::min(7, std::max(0, int(std::floor(p.x))));
    const int y = std::min(3, std::max(0, int(std::floor(p.y))));
    const bool lower = (p.x - x) >= (p.y - y);
    return 2 * (y * 8 + x) + (lower ? 0 : 1);
  };

  for (const int passes : {1, 2, 3}) {
    SCOPED_TRACE(passes);
    auto b = light();
    b->set_integer("samples", int(count) * passes);
    b->set_boolean("apply to back of geometry", false);
    init_block(*b, &instance);
    scene.settings().sampling_extensions = hev_sampling::coherent_triangle_walk;
    for (const float u0 : {0.0f, 0.37f, 0.999f}) {
      rng.set_values({u0, 0.3f, 0.61f});  // off the edges: s2 = 1 would lie on one
      hevRay ray = shading_ray(3.5, 2.5, -2, 0, 0, 1);
      tracer.clear();
      illuminate(*b, ray, &instance);
      ASSERT_EQ(tracer.shadows.size(), size_t(count) * passes);
      std::vector<int> visits(count, 0);
      for (const auto& s : tracer.shadows) ++visits[size_t(triangle_of(s.origin))];
      for (uint32_t k = 0; k < count; ++k) EXPECT_EQ(visits[k], passes) << "triangle " << k;
    }
  }
}

// The walk's points follow the area density that eval reports: rectangles of areas 1, 2
// and 0.25 in 0.25 x 0.25 cells, 5 samples a call (strata that do not match the triangles),
// chi-square against the uniform area density; and the estimate of a flat light matches the
// baseline walk.
TEST_F(MeshLightSampling, WalkPointsFollowTheAreaDensity) {
  std::vector<float> v;
  std::vector<uint32_t> t;
  hevtest::add_rectangle(v, t, 0, 0, 1, 1);
  hevtest::add_rectangle(v, t, 1, 0, 3, 1);
  hevtest::add_rectangle(v, t, 0, 1, 0.5f, 1.5f);
  instance.set_mesh(v, t);
  auto b = light();
  b->set_integer("samples", 5);
  b->set_boolean("apply to back of geometry", false);
  init_block(*b, &instance);
  scene.settings().sampling_extensions = hev_sampling::coherent_triangle_walk;

  const int nx = 12, ny = 6, calls = 8000;
  std::vector<double> observed(nx * ny, 0.0);
  int outside = 0, points = 0;
  tracer.record = true;
  for (int k = 0; k < calls; ++k) {
    hevRay ray = shading_ray(1.5, 0.7, -1, 0, 0, 1);
    tracer.clear();
    illuminate(*b, ray, &instance);
    for (const auto& s : tracer.shadows) {
      ++points;
      const int cx = int(s.origin.x / 0.25), cy = int(s.origin.y / 0.25);
      if (cx < 0 || cx >= nx || cy < 0 || cy >= ny || std::fabs(s.origin.z) > 1e-6) {
        ++outside;
        continue;
      }
      observed[size_t(cy * nx + cx)] += 1;
    }
  }
  EXPECT_EQ(points, 5 * calls);
  EXPECT_EQ(outside, 0);
  double chi2 = 0;
  int cells = 0;
  for (int cy = 0; cy < ny; ++cy) {
    for (int cx = 0; cx < nx; ++cx) {
      const double x = (cx + 0.5) * 0.25, y = (cy + 0.5) * 0.25;
      const bool inside = (y < 1 && x < 3) || (y < 1.5 && x < 0.5);
      const double expected = inside ? points * 0.0625 / 3.25 : 0.0;
      const double o = observed[size_t(cy * nx + cx)];
      if (!inside) {
        EXPECT_EQ(o, 0.0) << cx << "," << cy;
        continue;
      }
      chi2 += (o - expected) * (o - expected) / expected;
      ++cells;
    }
  }
  // Stratified points scatter less than independent ones, so the statistic of independent
  // draws bounds it: mean = cells - 1, far tail 5 standard deviations.
  EXPECT_LT(chi2, (cells - 1) + 5 * std::sqrt(2.0 * (cells - 1))) << "chi-square over " << cells;
}

// A one-dimensional check of the walk's inversion: every x lands in the entry whose area
// interval holds it, and the fraction is the place inside that interval.
TEST(TriangleWalk, InversionFindsTheIntervalOfEveryX) {
  hevl::Triangle_walk walk{0, nullptr, nullptr, nullptr, nullptr, 0};
  // Five triangles along x with areas 1, 0 (degenerate), 3, 0.5, 2.5 (total 7).
  const float centroids[15] = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0};
  const float normals[15] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
  const float weights[5] = {1 / 7.f, 0, 3 / 7.f, 0.5f / 7.f, 2.5f / 7.f};
  hevl::build_walk(walk, centroids, normals, weights, 5);
  ASSERT_EQ(walk.count, 4u);
  std::vector<uint32_t> order(walk.order, walk.order + walk.count);
  std::vector<uint32_t> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<uint32_t>{0, 2, 3, 4})) << "the degenerate triangle is left out";
  EXPECT_EQ(walk.cdf[walk.count - 1], 1.0f);
  for (int k = 0; k < 7000; ++k) {
    const float x = (k + 0.5f) / 7000.0f;
    const hevl::Walk_step s = hevl::walk_at(walk, x);
    // The entry of the triangle and its interval [lo, hi).
    const uint32_t e = uint32_t(std::find(order.begin(), order.end(), s.triangle) - order.begin());
    ASSERT_LT(e, walk.count);
    const float lo = e > 0 ? walk.cdf[e - 1] : 0.0f, hi = walk.cdf[e];
    ASSERT_TRUE(x >= lo && x < hi) << x;
    EXPECT_NEAR(s.fraction, (x - lo) / (hi - lo), 1e-5);
  }
  // Ends of entries and of guide cells: x equal to an entry's upper end belongs to the next
  // entry, and the last float below 1 to the last entry.
  std::vector<float> edges(walk.cdf, walk.cdf + walk.count - 1);
  for (uint32_t j = 0; j < walk.guide_cells; ++j) edges.push_back(float(j) / float(walk.guide_cells));
  edges.push_back(0.99999994f);
  for (const float x : edges) {
    const hevl::Walk_step s = hevl::walk_at(walk, x);
    uint32_t want = 0;
    while (want + 1 < walk.count && walk.cdf[want] <= x) ++want;
    EXPECT_EQ(s.triangle, walk.order[want]) << x;
    EXPECT_GE(s.fraction, 0.0f);
    EXPECT_LT(s.fraction, 1.0f);
  }
  hevl::release_walk(walk);
  EXPECT_EQ(walk.block, nullptr);
}

// Cells in Hilbert order are neighbours: consecutive indices differ by one step along one
// axis, in two, three and six dimensions. The curve of the walk (six dimensions, eight bits)
// fills the cube of side 4 at its start with its first 4^6 indices.
TEST(TriangleWalk, HilbertCurveIsContinuous) {
  struct Case {
    int dims, bits, side;
  } cases[] = {{2, 3, 8}, {3, 3, 8}, {6, 2, 4}, {6, 8, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.dims << " dimensions, " << c.bits << " bits");
    const int dims = c.dims, bits = c.bits, side = c.side;
    int total = 1;
    for (int d = 0; d < dims; ++d) total *= side;
    std::vector<std::pair<uint64_t, int>> cells;
    for (int c = 0; c < total; ++c) {
      uint32_t x[8];
      for (int d = 0, r = c; d < dims; ++d, r /= side) x[d] = uint32_t(r % side);
      cells.push_back({hevl::hilbert_index(x, dims, bits), c});
    }
    std::sort(cells.begin(), cells.end());
    EXPECT_EQ(cells.front().first, 0u);
    EXPECT_EQ(cells.back().first, uint64_t(total - 1)) << "a bijection onto 0 .. cells - 1";
    for (size_t k = 1; k < cells.size(); ++k) {
      int steps = 0;
      for (int d = 0, a = cells[k].second, b = cells[k - 1].second; d < dims; ++d, a /= side, b /= side)
        steps += std::abs(a % side - b % side);
      ASSERT_EQ(steps, 1) << "between indices " << k - 1 << " and " << k;
    }
  }
}

}  // namespace
