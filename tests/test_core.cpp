// Core utilities linked from the module's sources: matrices, fast_sincos, the arena and
// BSDF list, the random-table fetch and the table layout rule.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/arena.h"
#include "core/fast_sincos.h"
#include "core/fast_trig.h"
#include "core/frame.h"
#include "core/matrix.h"
#include "core/parameter_table.h"
#include "core/random_pair.h"
#include "render/services/context.h"
#include "render/services/host_scene.h"
#include "render/services/memory.h"
#include "render/services/messages.h"
#include "render/testing/scripted.h"
#include "tests/support/stats.h"

namespace {

using hevl::matrix_identity;

TEST(Matrix, RotationAboutXMatchesTheWorkedExample) {
  double m[16];
  matrix_identity(m);
  const double ax = 0.3, zero = 0.0;
  hevl::matrix_rotate(m, &ax, &zero, &zero);
  const double expected[16] = {1, 0, 0, 0, 0, 0.9553, 0.2955, 0, 0, -0.2955, 0.9553, 0, 0, 0, 0, 1};
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], expected[i], 5e-5) << "element " << i;
}

TEST(Matrix, RotationsComposeInXYZOrderAndDegreesConvert) {
  double a[16], b[16];
  matrix_identity(a);
  matrix_identity(b);
  const double rx = 0.2, ry = -0.7, rz = 1.1;
  hevl::matrix_rotate(a, &rx, &ry, &rz);
  const double dx = rx * 180 / M_PI, dy = ry * 180 / M_PI, dz = rz * 180 / M_PI;
  hevl::matrix_rotate_degrees(b, &dx, &dy, &dz);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a[i], b[i], 1e-12);
  // A rotation keeps lengths and has determinant 1; its inverse is its transpose.
  EXPECT_NEAR(hevl::matrix_determinant(a), 1.0, 1e-12);
  double inv[16], tr[16];
  std::copy(a, a + 16, inv);
  std::copy(a, a + 16, tr);
  ASSERT_TRUE(hevl::matrix_invert(inv));
  hevl::matrix_transpose(tr);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(inv[i], tr[i], 1e-12);
}

TEST(Matrix, InversionOfAGeneralMatrixAndRefusalOfASingularOne) {
  double m[16] = {2, 0, 1, 0, 1, 3, 0, 0, 0, 1, 4, 0, 5, -2, 7, 1};
  double inv[16];
  std::copy(m, m + 16, inv);
  ASSERT_TRUE(hevl::matrix_invert(inv));
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += m[4 * i + k] * inv[4 * k + j];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
    }
  // Two proportional rows: singular, left as it was.
  double singular[16] = {1, 2, 3, 0, 2, 4, 6, 0, 0, 1, 5, 0, 0, 0, 0, 1};
  double copy[16];
  std::copy(singular, singular + 16, copy);
  EXPECT_FALSE(hevl::matrix_invert(singular));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(singular[i], copy[i]);
  EXPECT_NEAR(hevl::matrix_determinant(copy), 0.0, 1e-12);
}

TEST(Matrix, DirectionsIgnoreTranslationAndPointsLoseTheirScale) {
  double t[16];
  matrix_identity(t);
  t[12] = 5, t[13] = -3, t[14] = 2;
  const hevVector3f d{0.25f, -0.5f, 0.75f};
  hevVector3f out{};
  hevl::transform_direction(t, d, out);
  EXPECT_EQ(out.x, d.x);
  EXPECT_EQ(out.y, d.y);
  EXPECT_EQ(out.z, d.z);

  // Uniform scale 3 with a translation: the point keeps its size, moved by the translation.
  double s[16];
  matrix_identity(s);
  s[0] = s[5] = s[10] = 3.0;
  s[12] = 1, s[13] = 2, s[14] = 3;
  hevl::transform_point_unscaled(s, hevVector3f{1, 1, 1}, out);
  EXPECT_NEAR(out.x, 2.0f, 1e-6);
  EXPECT_NEAR(out.y, 3.0f, 1e-6);
  EXPECT_NEAR(out.z, 4.0f, 1e-6);
}

TEST(FastSinCos, WithinFiveTenMillionthsOfTheLibraryOverTwoTurns) {
  double worst = 0;
  const int n = 200000;
  for (int i = 0; i <= n; ++i) {
    const float phi = static_cast<float>(-2 * M_PI + 4 * M_PI * i / n);
    const hevl::SinCos sc = hevl::fast_sincos(phi);
    worst = std::max(worst, std::fabs(double(sc.cos) - std::cos(double(phi))));
    worst = std::max(worst, std::fabs(double(sc.sin) - std::sin(double(phi))));
  }
  EXPECT_LT(worst, 5e-7);
}

TEST(FastSinCos, QuadrantEdges) {
  struct Case {
    float phi, cos, sin;
  } cases[] = {{0.0f, 1, 0}, {float(-M_PI / 2), 0, -1}, {float(M_PI), -1, 0},
               {float(M_PI / 2), 0, 1}, {float(-M_PI), -1, 0}, {float(3 * M_PI / 2), 0, -1}};
  for (const Case& c : cases) {
    const hevl::SinCos sc = hevl::fast_sincos(c.phi);
    EXPECT_NEAR(sc.cos, c.cos, 1e-6) << c.phi;
    EXPECT_NEAR(sc.sin, c.sin, 1e-6) << c.phi;
  }
}

TEST(FastTrig, WithinAMillionthOfARadianOfTheLibrary) {
  double worst_acos = 0, worst_atan2 = 0;
  const int n = 400000;
  for (int i = 0; i <= n; ++i) {
    const float x = -1.0f + 2.0f * float(i) / float(n);
    worst_acos = std::max(worst_acos, std::fabs(double(hevl::fast_acos(x)) - std::acos(double(x))));
    const double a = -M_PI + 2 * M_PI * i / n;
    const float r = i % 2 ? 3.5f : 1e-3f;  // the angle only depends on the ratio
    const float y = r * float(std::sin(a)), xx = r * float(std::cos(a));
    worst_atan2 = std::max(worst_atan2, std::fabs(double(hevl::fast_atan2(y, xx)) -
                                                  std::atan2(double(y), double(xx))));
  }
  EXPECT_LT(worst_acos, 1e-6);
  EXPECT_LT(worst_atan2, 1e-6);
  // The edges the goniometric lookup meets: poles, axes, signed zeros, the origin.
  struct Case {
    float y, x, atan2;
  } cases[] = {{0, 1, 0}, {1, 0, float(M_PI / 2)}, {0, -1, float(M_PI)}, {-0.0f, -1, float(-M_PI)},
               {-1, 0, float(-M_PI / 2)}, {0, 0, 0}, {1, 1, float(M_PI / 4)}};
  for (const Case& c : cases) EXPECT_NEAR(hevl::fast_atan2(c.y, c.x), c.atan2, 1e-6) << c.y << "," << c.x;
  EXPECT_NEAR(hevl::fast_acos(1.0f), 0.0f, 1e-6);
  EXPECT_NEAR(hevl::fast_acos(-1.0f), float(M_PI), 1e-6);
  EXPECT_NEAR(hevl::fast_acos(0.0f), float(M_PI / 2), 1e-6);
}

TEST(Frame, DuffBasisIsOrthonormalForEverySignOfZ) {
  const hevVector3f normals[] = {{0, 0, 1}, {0, 0, -1}, {1, 0, -0.0f}, {1, 0, 0},
                                 {0.6f, 0.0f, -0.8f}, {0.267f, 0.535f, 0.802f}};
  for (hevVector3f n : normals) {
    n = hevl::normalize_newton(n);
    const hevl::Basis b = hevl::orthonormal_basis(n);
    auto dot = [](hevVector3f a, hevVector3f c) { return a.x * c.x + a.y * c.y + a.z * c.z; };
    EXPECT_NEAR(dot(b.tangent, b.tangent), 1, 1e-6);
    EXPECT_NEAR(dot(b.bitangent, b.bitangent), 1, 1e-6);
    EXPECT_NEAR(dot(b.tangent, b.bitangent), 0, 1e-6);
    EXPECT_NEAR(dot(b.tangent, n), 0, 1e-6);
    EXPECT_NEAR(dot(b.bitangent, n), 0, 1e-6);
  }
  // -0 counts as negative: the tangent of (0, 0, -0) is (1, -0, 0) with sgn = -1, so the
  // bitangent is (0, -1, 0).
  const hevl::Basis b = hevl::orthonormal_basis(hevVector3f{0, 0, -0.0f});
  EXPECT_EQ(b.bitangent.y, -1.0f);
}

class ArenaTest : public ::testing::Test {
 protected:
  hevr::HostScene scene;
  hevr::ScriptedRandom rng;
  hevr::ThreadContext context{scene, &rng, nullptr, 256};
  struct Small : public hevBSDF_sampler {
    hevBool sample(hevColor&, hevRay&, hevRay&) const override { return 1; }
    hevBool eval(hevColor&, hevRay&, hevRay&) const override { return 0; }
    char payload[32];
  };
  struct Large : public Small {
    char more[600];
  };
};

TEST_F(ArenaTest, BlocksAreMadeOnDemandAndOversizedSamplersGetExactBlocks) {
  hevRay ray = context.make_ray();
  hevArena& arena = ray.ctx->arena;
  ASSERT_EQ(arena.head, nullptr);
  Small* a = hevl::arena_new<Small>(ray);
  EXPECT_EQ(arena.block_count, 1u);
  EXPECT_EQ(arena.head->used, sizeof(Small));
  EXPECT_EQ(static_cast<void*>(a), arena.head->data());
  hevl::arena_new<Small>(ray);
  EXPECT_EQ(arena.block_count, 1u);
  EXPECT_EQ(arena.head->used, 2 * sizeof(Small));
  // Larger than the 256-byte capacity: a block of exactly its size, every time.
  const auto before = hevr::memory_stats().live_bytes;
  hevl::arena_new<Large>(ray);
  EXPECT_EQ(arena.block_count, 2u);
  EXPECT_EQ(arena.head->used, sizeof(Large));
  EXPECT_EQ(hevr::memory_stats().live_bytes - before, int64_t(sizeof(Large) + 16));
  hevl::arena_new<Large>(ray);
  EXPECT_EQ(arena.block_count, 3u);
  // A block whose room is used up is not reused by a small sampler that does not fit.
  hevl::arena_new<Small>(ray);
  EXPECT_EQ(arena.block_count, 4u);
}

TEST_F(ArenaTest, ListTakes255SamplersAndRefusesThe256th) {
  hevRay ray = context.make_ray();
  hevBSDF_list list{};
  hevr::MessageCapture messages;
  for (int i = 0; i < 254; ++i) {
    Small* s = hevl::arena_new<Small>(ray);
    s->weight = 1.0f;
    hevl::append_sampler(list, s);
  }
  Small* s = hevl::arena_new<Small>(ray);
  s->weight = 0.5f;
  hevl::append_sampler(list, s);
  EXPECT_EQ(list.count, 255u);
  EXPECT_FLOAT_EQ(list.total_weight, 254.5f);
  EXPECT_EQ(list.entries[254], s);
  EXPECT_EQ(messages.count(hevr::Level::critical), 0u);
  hevl::append_sampler(list, s);
  EXPECT_EQ(list.count, 255u);
  EXPECT_FLOAT_EQ(list.total_weight, 254.5f);
  EXPECT_EQ(messages.count(hevr::Level::critical, "Cannot add bsdf\n"), 1u);
}

TEST(ParameterTable, LayoutRuleAlignsVectorsToEightBytes) {
  // Three booleans after a colour and scalars, then a vector: the sky's "sundir" case.
  constexpr hevParameter_declaration table[] = {
      hevl::parameter(hevPARAM_SCALAR, "a", ""),  hevl::parameter(hevPARAM_SCALAR, "b", ""),
      hevl::parameter(hevPARAM_INTEGER, "c", ""), hevl::parameter(hevPARAM_INTEGER, "d", ""),
      hevl::parameter(hevPARAM_INTEGER, "e", ""), hevl::parameter(hevPARAM_SCALAR, "f", ""),
      hevl::parameter(hevPARAM_INTEGER, "g", ""), hevl::parameter(hevPARAM_SCALAR, "h", ""),
      hevl::parameter(hevPARAM_SCALAR, "i", ""),  hevl::parameter(hevPARAM_COLOR, "j", ""),
      hevl::parameter(hevPARAM_BOOLEAN, "k", ""), hevl::parameter(hevPARAM_BOOLEAN, "l", ""),
      hevl::parameter(hevPARAM_BOOLEAN, "m", ""), hevl::parameter(hevPARAM_VECTOR, "n", ""),
      hevl::parameter(hevPARAM_TRANSFORM, "o", ""), hevl::end_of_table()};
  static_assert(hevl::layout_offset(table, 9) == 44, "colour after nine 4-byte fields");
  static_assert(hevl::layout_offset(table, 12) == 64, "third boolean");
  static_assert(hevl::layout_offset(table, 13) == 72, "vector after three booleans");
  static_assert(hevl::layout_offset(table, 14) == 96, "transform");
  static_assert(hevl::layout_end(table) == 224, "end of the parameters");
  const hevParameter_declaration& end = table[15];
  EXPECT_EQ(end.type, 0u);
  ASSERT_NE(end.name, nullptr);
  ASSERT_NE(end.hint, nullptr);
  EXPECT_STREQ(end.name, "");
  EXPECT_STREQ(end.hint, "");
}

TEST(RandomPair, AdvancesTheDimensionAndFollowsTheTables) {
  hevr::HostScene scene;
  hevr::ScriptedRandom rng;
  hevr::ThreadContext context(scene, &rng, nullptr);
  hevRay ray = context.make_ray();
  ray.ctx->pixel_x = 17;
  ray.ctx->pixel_y = 5;
  ray.ctx->sample_index = 3;
  const hevl::RandomPair a = hevl::next_random_pair(ray);
  EXPECT_EQ(ray.ctx->dimension, 2u);
  const hevl::RandomPair b = hevl::next_random_pair(ray);
  EXPECT_EQ(ray.ctx->dimension, 4u);
  EXPECT_NE(a.u1, b.u1);
  // Same inputs, same numbers: the fetch is a pure function of pixel, sample, dimension.
  ray.ctx->dimension = 0;
  const hevl::RandomPair c = hevl::next_random_pair(ray);
  EXPECT_EQ(a.u1, c.u1);
  EXPECT_EQ(a.u2, c.u2);
  // Every number is one of the table's entries at an even/odd pair position.
  const float* t = scene.random_tables();
  bool found = false;
  for (size_t k = 0; k < size_t(hevRANDOM_TABLE_COUNT) * hevRANDOM_TABLE_PAIRS && !found; ++k)
    found = (t[2 * k] == a.u1 && t[2 * k + 1] == a.u2);
  EXPECT_TRUE(found);
  ray.ctx->dimension = 0;
  const float s = hevl::next_random_single(ray);
  EXPECT_EQ(ray.ctx->dimension, 1u);
  EXPECT_GE(s, 0.0f);
  EXPECT_LT(s, 1.0f);
}

TEST(RandomPair, PairsOverManyPixelsAndSamplesAreUniform) {
  hevr::HostScene scene;
  hevr::ScriptedRandom rng;
  hevr::ThreadContext context(scene, &rng, nullptr);
  hevRay ray = context.make_ray();
  const int bins = 16;
  std::vector<double> observed(bins * bins, 0.0), expected(bins * bins, 1.0);
  for (uint32_t px = 0; px < 64; ++px)
    for (uint32_t py = 0; py < 16; ++py)
      for (uint32_t s = 0; s < 64; ++s) {
        ray.ctx->pixel_x = px;
        ray.ctx->pixel_y = py;
        ray.ctx->sample_index = s;
        ray.ctx->dimension = 6;
        const hevl::RandomPair p = hevl::next_random_pair(ray);
        ASSERT_GE(p.u1, 0.0f);
        ASSERT_LT(p.u1, 1.0f);
        observed[int(p.u1 * bins) * bins + int(p.u2 * bins)] += 1;
      }
  const hevtest::ChiSquareResult r = hevtest::chi_square(observed, expected);
  EXPECT_GT(r.p_value, 1e-3) << r.table;
}

}  // namespace
