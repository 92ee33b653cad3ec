// The host's samplers by statistics: alias tables, the 2D importance sampler, the HDR image
// sampler and the random tables draw what their densities say; the zenith luminance stays
// positive.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "host/hev_host.h"
#include "render/services/host_scene.h"
#include "render/services/memory.h"
#include "tests/support/stats.h"

namespace {

// Significance level for a whole test. Each test hands it to corrected_alpha together with its
// number of chi-square checks and compares its p-values with the result.
constexpr double kAlpha = 0.01;

// Uniform floats in [0, 1) from a fixed seed.
class Uniform {
 public:
  explicit Uniform(uint32_t seed) : engine_(seed) {}
  // A float holds 24 significant bits, so the largest result is 16777215 / 16777216. Converting
  // all 32 bits could round up to exactly 1.
  float operator()() {
    return float(engine_() >> 8) * (1.0f / 16777216.0f);  // 24 bits: exactly in [0, 1)
  }

 private:
  std::mt19937 engine_;
};

// ---- Alias sampler ------------------------------------------------------------------------

// The lights' reading of an alias table (count, then {first, second, threshold}).
uint32_t alias_pick(const hevAlias_sampler& s, float x) {
  // One number serves two choices: the whole part of count * x selects the slot, and the fraction
  // decides between the slot's two items. With 8 entries, x = 0.4375 gives t = 3.5, so slot 3 with
  // fraction 0.5.
  const float t = float(s.count) * x;
  uint32_t k = uint32_t(t);
  // For x just below 1 the float product can round up to count, which would index one past the
  // last entry.
  if (k >= s.count) k = s.count - 1;
  const float f = t - float(k);
  // The comparison is strict, so a fraction of 0 takes first even when the threshold is 0. That is
  // why first must never be an item of zero weight.
  return f > s.entries[k].threshold ? s.entries[k].second : s.entries[k].first;
}

struct AliasCase {
  const char* name;
  std::vector<float> weights;
};

std::vector<AliasCase> alias_cases() {
  std::vector<AliasCase> cases = {
      {"single item", {2.5f}},
      {"ramp", {1, 2, 3, 4, 5, 6, 7, 8}},
      {"zeros between", {0, 5, 0, 1, 0, 0, 3, 0}},
      {"one of many", {0, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
      {"tiny and huge", {1e-4f, 1, 1e4f, 1e-3f, 10}},
      {"negative counts as zero", {-1, 2, 1}},
  };
  Uniform u(7);
  std::vector<float> random(200);
  // About three in ten weights become zero, and the product of two uniforms skews the rest towards
  // small values.
  for (auto& w : random) w = u() < 0.3f ? 0.0f : u() * u();
  cases.push_back({"random with zeros", random});
  return cases;
}

TEST(AliasSampler, PicksItemsInProportionToWeightAndNeverZeroWeights) {
  const auto cases = alias_cases();
  const double alpha = hevtest::corrected_alpha(kAlpha, int(cases.size()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t n = uint32_t(c.weights.size());
    hevAlias_sampler* s = hev_get_alias_sampler(c.weights.data(), n);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->count, n);
    double total = 0;
    // Negative weights count as zero, so {-1, 2, 1} has a total of 3 and its items get the
    // probabilities 0, 2/3 and 1/3.
    for (float w : c.weights) total += std::max(w, 0.0f);

    // Exact probabilities the table encodes, and which items can be reached at all.
    std::vector<double> p(n, 0.0);
    for (uint32_t k = 0; k < n; ++k) {
      const hevAlias_entry& e = s->entries[k];
      ASSERT_LT(e.first, n);
      ASSERT_LT(e.second, n);
      ASSERT_GE(e.threshold, 0.0f);
      ASSERT_LE(e.threshold, 1.0f);
      // `first` is reached for every f <= threshold, including f = 0 at x = k / m.
      EXPECT_GT(c.weights[e.first], 0.0f) << "slot " << k;
      // With a threshold of 1 the fraction can never exceed it, so second is unreachable there and
      // may name any valid item.
      if (e.threshold < 1.0f) {
        EXPECT_GT(c.weights[e.second], 0.0f) << "slot " << k;
      }
      // Each slot is chosen with probability 1 / n. It passes the threshold's share of that to
      // first and the remainder to second, so summing over the slots recovers every item's
      // probability without drawing.
      p[e.first] += e.threshold / double(n);
      p[e.second] += (1.0 - e.threshold) / double(n);
    }
    for (uint32_t i = 0; i < n; ++i)
      EXPECT_NEAR(p[i], std::max(c.weights[i], 0.0f) / total, 2e-6) << "item " << i;

    // Slot boundaries x = k / m are where a zero threshold would leak.
    for (uint32_t k = 0; k < n; ++k)
      EXPECT_GT(c.weights[alias_pick(*s, float(k) / float(n))], 0.0f) << "boundary " << k;

    const int draws = 200000;
    std::vector<double> observed(n, 0.0), expected(n);
    Uniform u(11);
    for (int d = 0; d < draws; ++d) observed[alias_pick(*s, u())] += 1;
    for (uint32_t i = 0; i < n; ++i) {
      expected[i] = std::max(c.weights[i], 0.0f) / total * draws;
      // Items of zero weight are required to have no draws at all, a stricter demand than a
      // statistical comparison.
      if (expected[i] == 0) {
        EXPECT_EQ(observed[i], 0) << "zero-weight item " << i;
      }
    }
    const auto r = hevtest::chi_square(observed, expected);
    EXPECT_GT(r.p_value, alpha) << r.table;
    hev_free_alias_sampler(s);
  }
}

TEST(AliasSampler, RefusesWeightsThatCannotBeSampled) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* name;
    std::vector<float> weights;
  } cases[] = {
      {"no items", {}},
      {"all zero", {0, 0, 0}},
      {"all negative", {-1, -2}},
      {"NaN weight", {1, nan, 2}},
      {"infinite weight", {1, inf}},
  };
  // Refused input may not leave a partly built table behind, which the equal block count at the
  // end confirms.
  const auto before = hevr::memory_stats().live_blocks;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hev_get_alias_sampler(c.weights.data(), uint32_t(c.weights.size())), nullptr);
  }
  // A null array with a non-zero count is refused, and freeing a null sampler is allowed.
  EXPECT_EQ(hev_get_alias_sampler(nullptr, 4), nullptr);
  hev_free_alias_sampler(nullptr);
  EXPECT_EQ(hevr::memory_stats().live_blocks, before);
}

// ---- 2D importance sampler ---------------------------------------------------------------

// The bilinear grid function with nodes at u = j / (C - 1), v = i / (R - 1).
double grid_value(const std::vector<float>& map, uint32_t C, uint32_t R, double u, double v) {
  // Scales to cell units, so that the whole part is the cell and the remainder the position inside
  // it. The grid needs at least two columns and two rows, otherwise the unsigned C - 2 or R - 2
  // wraps around.
  const double su = u * (C - 1), sv = v * (R - 1);
  // At u = 1 the cell index would be C - 1, which has no right neighbour. The clamp uses the last
  // cell instead, with s = 1, and so still returns the last node's value.
  const uint32_t j = std::min(uint32_t(su), C - 2), i = std::min(uint32_t(sv), R - 2);
  const double s = su - j, t = sv - i;
  auto m = [&](uint32_t r, uint32_t c) { return double(std::max(map[r * C + c], 0.0f)); };
  return (1 - t) * ((1 - s) * m(i, j) + s * m(i, j + 1)) +
         t * ((1 - s) * m(i + 1, j) + s * m(i + 1, j + 1));
}

// Its exact integral over [u0, u1) x [v0, v1): per cell, the area times the value at the
// centre of the overlap (exact for a bilinear function).
double grid_integral(const std::vector<float>& map, uint32_t C, uint32_t R, double u0, double u1,
                     double v0, double v1) {
  double sum = 0;
  for (uint32_t j = 0; j + 1 < C; ++j) {
    // Clips the requested range to this cell's column. The function is bilinear only within one
    // cell, so the midpoint value may not be used across a cell border.
    const double a = std::max(u0, double(j) / (C - 1)), b = std::min(u1, double(j + 1) / (C - 1));
    if (b <= a) continue;
    for (uint32_t i = 0; i + 1 < R; ++i) {
      const double c = std::max(v0, double(i) / (R - 1)), d = std::min(v1, double(i + 1) / (R - 1));
      if (d <= c) continue;
      sum += (b - a) * (d - c) * grid_value(map, C, R, 0.5 * (a + b), 0.5 * (c + d));
    }
  }
  return sum;
}

// One density to test: a row-major map of columns x rows nodes, and the number of histogram bins
// in each direction.
struct GridCase {
  const char* name;
  uint32_t columns, rows;
  std::vector<float> map;
  uint32_t bins_u, bins_v;
};

std::vector<GridCase> grid_cases() {
  std::vector<GridCase> cases;
  {
    // In this case and the next two the bin counts are multiples of the cell counts, here 16 over
    // 4 cells and 24 over 3. Bin edges then fall on cell edges, and a bin lies either wholly
    // inside or wholly outside the support.
    GridCase c{"one hot value", 5, 4, std::vector<float>(20, 0.0f), 16, 24};
    c.map[2 * 5 + 3] = 1.0f;  // row 2, column 3
    cases.push_back(c);
  }
  {
    // The only positive node is at u = v = 1, so the density is confined to the right-hand cell
    // and rises towards the corner. This exercises the ends of both ranges.
    GridCase c{"corner value in the last row", 3, 2, {0, 0, 0, 0, 0, 4}, 12, 12};
    cases.push_back(c);
  }
  {
    Uniform u(3);
    GridCase c{"random 7 x 5 with zeros", 7, 5, std::vector<float>(35), 18, 16};
    for (auto& v : c.map) v = u() < 0.25f ? 0.0f : 3.0f * u();
    cases.push_back(c);
  }
  {
    // The IES light's shape: 90 columns of sine-weighted intensity, 180 rows of azimuth.
    GridCase c{"90 x 180 sine-weighted", 90, 180, std::vector<float>(90 * 180), 89, 36};
    for (uint32_t i = 0; i < 180; ++i)
      for (uint32_t j = 0; j < 90; ++j) {
        // The quarter-step shift keeps the first column above zero and puts the last one slightly
        // past pi, where the sine is negative; hence the absolute value below. Row 179 is a full
        // turn, so it repeats row 0.
        const double theta = (j + 0.25) * M_PI / 89, phi = i * 2 * M_PI / 179;
        c.map[i * 90 + j] = float(std::fabs(std::sin(theta)) * (1.2 + std::cos(theta)) *
                                  (1.5 + std::cos(2 * phi)));
      }
    cases.push_back(c);
  }
  return cases;
}

TEST(Importance2dSampler, DrawsFollowTheGridDensity) {
  const auto cases = grid_cases();
  const double alpha = hevtest::corrected_alpha(kAlpha, int(cases.size()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<hevImportance2d_sampler> s(
        hev_importance2d_bilinear_sampler(c.columns, c.rows, c.map.data()));
    ASSERT_NE(s, nullptr);
    // One float for each column of each row interval; there is one interval fewer than there are
    // rows.
    EXPECT_EQ(s->table_bytes(), 4u * c.columns * (c.rows - 1));
    // The integral over the whole square turns grid values into a density that integrates to one.
    const double F = grid_integral(c.map, c.columns, c.rows, 0, 1, 0, 1);

    // The expected entries are plain integrals, not multiplied by the number of draws; only their
    // proportions carry meaning.
    std::vector<double> observed(c.bins_u * c.bins_v, 0.0), expected(observed.size());
    for (uint32_t bv = 0; bv < c.bins_v; ++bv)
      for (uint32_t bu = 0; bu < c.bins_u; ++bu)
        expected[bv * c.bins_u + bu] =
            grid_integral(c.map, c.columns, c.rows, double(bu) / c.bins_u,
                          double(bu + 1) / c.bins_u, double(bv) / c.bins_v,
                          double(bv + 1) / c.bins_v);

    Uniform rng(5);
    const int draws = 400000;
    double worst_pdf_error = 0;
    for (int d = 0; d < draws; ++d) {
      // Starting at -1 makes an output that sample leaves unwritten fail the range checks.
      float u = -1, v = -1;
      s->sample(rng(), rng(), u, v);
      ASSERT_GE(u, 0.0f);
      ASSERT_LT(u, 1.0f);
      ASSERT_GE(v, 0.0f);
      ASSERT_LT(v, 1.0f);
      // Although u is below 1, the float product with the bin count can round up to it, so the
      // index is clamped.
      const uint32_t bu = std::min(uint32_t(u * c.bins_u), c.bins_u - 1);
      const uint32_t bv = std::min(uint32_t(v * c.bins_v), c.bins_v - 1);
      observed[bv * c.bins_u + bu] += 1;
      // The density the sampler reports at its own draws, against the grid function.
      const double f = grid_value(c.map, c.columns, c.rows, u, v) / F;
      ASSERT_GT(f, 0.0) << "draw where the density is zero at " << u << ", " << v;
      // The reported density is compared on every 97th draw only, about 4100 of the 400000, as a
      // relative error.
      if (d % 97 == 0) worst_pdf_error = std::max(worst_pdf_error, std::fabs(s->pdf(u, v) - f) / f);
    }
    EXPECT_LT(worst_pdf_error, 1e-3);
    for (size_t k = 0; k < observed.size(); ++k)
      if (expected[k] == 0) {
        EXPECT_EQ(observed[k], 0) << "bin " << k << " has zero density";
      }
    const auto r = hevtest::chi_square(observed, expected);
    EXPECT_GT(r.p_value, alpha) << r.table;
  }
}

TEST(Importance2dSampler, PdfIntegratesToOneAndTableIsTheIesSize) {
  const auto cases = grid_cases();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<hevImportance2d_sampler> s(
        hev_importance2d_bilinear_sampler(c.columns, c.rows, c.map.data()));
    ASSERT_NE(s, nullptr);
    // Midpoint rule on a grid aligned with the cells: exact for a bilinear function.
    const int nu = int(c.columns - 1) * 4, nv = int(c.rows - 1) * 4;
    double sum = 0;
    for (int b = 0; b < nv; ++b)
      for (int a = 0; a < nu; ++a) sum += s->pdf((a + 0.5f) / nu, (b + 0.5f) / nv);
    EXPECT_NEAR(sum / (double(nu) * nv), 1.0, 1e-4);
    // Outside the square, and for NaN, the density must be 0 rather than a value read from an
    // out-of-range cell.
    EXPECT_EQ(s->pdf(-0.1f, 0.5f), 0.0f);
    EXPECT_EQ(s->pdf(0.5f, std::numeric_limits<float>::quiet_NaN()), 0.0f);
  }
  std::vector<float> ies(90 * 180, 1.0f);
  std::unique_ptr<hevImportance2d_sampler> s(hev_importance2d_bilinear_sampler(90, 180, ies.data()));
  ASSERT_NE(s, nullptr);
  // 4 bytes * 90 columns * 179 row intervals = 64440.
  EXPECT_EQ(s->table_bytes(), 64440u);
  ASSERT_NE(s->table(), nullptr);
}

TEST(Importance2dSampler, RefusesDegenerateGrids) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* name;
    uint32_t columns, rows;
    std::vector<float> map;
  } cases[] = {
      {"one column", 1, 3, {1, 1, 1}},
      {"one row", 3, 1, {1, 1, 1}},
      {"all zero", 2, 2, {0, 0, 0, 0}},
      {"negative only", 2, 2, {-1, -1, 0, 0}},
      {"NaN value", 2, 2, {1, nan, 1, 1}},
      {"infinite value", 2, 2, {1, 1, inf, 1}},
  };
  const auto before = hevr::memory_stats().live_blocks;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hev_importance2d_bilinear_sampler(c.columns, c.rows, c.map.data()), nullptr);
  }
  EXPECT_EQ(hev_importance2d_bilinear_sampler(4, 4, nullptr), nullptr);
  EXPECT_EQ(hevr::memory_stats().live_blocks, before);
}

// Extreme uniform numbers stay inside [0, 1)^2 and inside the support.
TEST(Importance2dSampler, EdgeNumbersStayInsideTheSupport) {
  std::vector<float> map(4 * 3, 0.0f);
  map[1 * 4 + 2] = 1.0f;  // row 1, column 2 (node at u = 2/3, v = 1/2): support (1/3, 1) x (0, 1)
  std::unique_ptr<hevImportance2d_sampler> s(hev_importance2d_bilinear_sampler(4, 3, map.data()));
  ASSERT_NE(s, nullptr);
  // Includes both ends: 0.99999994 is the largest float below 1, and 1 itself lies outside the
  // half-open range that random numbers normally keep to.
  const float edges[] = {0.0f, 1e-30f, 0.5f, 0.99999994f, 1.0f};
  for (float a : edges)
    for (float b : edges) {
      float u, v;
      s->sample(a, b, u, v);
      // The lower bound is the left edge of the support, so even an input of exactly 0 may not
      // land in the empty cells to its left.
      EXPECT_GE(u, 1.0f / 3.0f) << a << ", " << b;
      EXPECT_LT(u, 1.0f) << a << ", " << b;
      EXPECT_GE(v, 0.0f) << a << ", " << b;
      EXPECT_LT(v, 1.0f) << a << ", " << b;
    }
}

// ---- Images and the HDR image sampler ----------------------------------------------------

hevImage* make_image(uint32_t w, uint32_t h, const std::vector<float>& values) {
  // Values go in row by row from index 0 and may not number more than w * h. The caller owns the
  // image and releases it with hev_image_free.
  hevImage* image = hev_image_create_float(w, h);
  EXPECT_NE(image, nullptr);
  for (size_t k = 0; k < values.size(); ++k) image->pixels()[k] = values[k];
  return image;
}

TEST(Image, IsZeroFilledAndReadsZeroOutside) {
  const auto before = hevr::memory_stats().live_blocks;
  hevImage* image = hev_image_create_float(80, 40);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width(), 80u);
  EXPECT_EQ(image->height(), 40u);
  for (uint32_t k = 0; k < 80 * 40; ++k) ASSERT_EQ(image->pixels()[k], 0.0f);
  // Written by index and read back by coordinates, which pins the layout: row 3, column 7 is
  // element 3 * 80 + 7 = 247.
  image->pixels()[3 * 80 + 7] = 2.5f;
  EXPECT_EQ(image->get_pixel(7, 3), 2.5f);
  // 80 and 40 are the first coordinates past the edge. Reading by index would give the next row's
  // pixel in one case and leave the buffer in the other.
  EXPECT_EQ(image->get_pixel(80, 3), 0.0f);
  EXPECT_EQ(image->get_pixel(7, 40), 0.0f);
  hev_image_free(nullptr, image, false);
  hev_image_free(nullptr, nullptr, false);
  EXPECT_EQ(hev_image_create_float(0, 4), nullptr);
  EXPECT_EQ(hev_image_create_float(4, 0), nullptr);
  EXPECT_EQ(hevr::memory_stats().live_blocks, before);

  // keep_pixels hands the pixel block to the caller.
  image = hev_image_create_float(2, 2);
  float* kept = image->pixels();
  hev_image_free(nullptr, image, true);
  // The image object itself is gone and one block remains, the pixels, which the caller now has to
  // release with hev_free.
  EXPECT_EQ(hevr::memory_stats().live_blocks, before + 1);
  hev_free(kept);
  EXPECT_EQ(hevr::memory_stats().live_blocks, before);
}

struct ImageCase {
  const char* name;
  uint32_t width, height;
  std::vector<float> pixels;
};

std::vector<ImageCase> image_cases() {
  std::vector<ImageCase> cases = {
      {"one pixel", 1, 1, {3.0f}},
      {"one bright pixel among zeros", 4, 3, {0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0}},
      {"row of zeros", 3, 3, {1, 2, 3, 0, 0, 0, 4, 0, 5}},
  };
  Uniform u(17);
  ImageCase sky{"80 x 40 wide range", 80, 40, std::vector<float>(80 * 40)};
  // The exponent runs from -2 to 2, so the non-zero pixels span 0.01 to 100, and about a tenth of
  // all pixels are zero.
  for (auto& p : sky.pixels) p = u() < 0.1f ? 0.0f : std::pow(10.0f, 4.0f * u() - 2.0f);
  cases.push_back(sky);
  return cases;
}

TEST(HDRImageSampler, DrawsFollowPixelValues) {
  const auto cases = image_cases();
  // Each image gets two chi-square checks, one for the choice of pixel and one for the position
  // inside it, hence the factor of 2.
  const double alpha = hevtest::corrected_alpha(kAlpha, 2 * int(cases.size()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hevImage* image = make_image(c.width, c.height, c.pixels);
    hevHDR_image_sampler sampler;
    ASSERT_TRUE(sampler.init(image, false));
    double sum = 0;
    for (float p : c.pixels) sum += p;
    float got_sum, got_average;
    sampler.get_sum_and_average(got_sum, got_average);
    EXPECT_NEAR(got_sum, sum, 1e-5 * sum);
    EXPECT_NEAR(got_average, sum / c.pixels.size(), 1e-5 * sum / c.pixels.size());

    // Row sums split a pixel's probability into the chance of its row and the chance of the pixel
    // within that row, which the error bound below needs.
    std::vector<double> row_sum(c.height, 0.0);
    for (uint32_t y = 0; y < c.height; ++y)
      for (uint32_t x = 0; x < c.width; ++x) row_sum[y] += c.pixels[y * c.width + x];
    const hevImage_distribution& dist = sampler.distribution();
    const uint32_t n = c.width * c.height;
    std::vector<double> observed(n, 0.0), expected(c.pixels.begin(), c.pixels.end());
    // Inside-pixel position: sub-cells of each pixel should be equally likely.
    const uint32_t sub = 4;
    std::vector<double> inside(sub * sub, 0.0);
    Uniform rng(23);
    const int draws = 300000;
    for (int d = 0; d < draws; ++d) {
      float u = -1, v = -1;
      const float r = dist.sample(rng(), rng(), u, v);
      ASSERT_GE(u, 0.0f);
      ASSERT_LT(u, 1.0f);
      ASSERT_GE(v, 0.0f);
      ASSERT_LT(v, 1.0f);
      const uint32_t x = std::min(uint32_t(u * c.width), c.width - 1);
      const uint32_t y = std::min(uint32_t(v * c.height), c.height - 1);
      const float value = c.pixels[y * c.width + x];
      ASSERT_GT(value, 0.0f) << "drew a zero pixel " << x << ", " << y;
      ASSERT_GT(r, 0.0f);
      // r is the density of the draw: the pixel's value over the average, up to the float
      // rounding of the two CDF differences that give the pixel's probability.
      const double p_row = row_sum[y] / sum, p_column = value / row_sum[y];
      // The bound grows as either probability shrinks, since a fixed rounding error in a CDF
      // weighs more on a small difference. A row with probability 0.01 adds 3e-5 to the relative
      // tolerance.
      ASSERT_NEAR(r, value / got_average,
                  (value / got_average) * (1e-5 + 3e-7 / p_row + 3e-7 / p_column));
      // Equality is exact on purpose: looking the drawn point up again must find the same pixel
      // and the same density.
      ASSERT_EQ(dist.pdf(u, v), r);
      observed[y * c.width + x] += 1;
      // The offset within the pixel, 0 to 1, is divided into four steps; the clamp covers rounding
      // at the pixel's right edge.
      const uint32_t sx = std::min(uint32_t((u * c.width - x) * sub), sub - 1);
      const uint32_t sy = std::min(uint32_t((v * c.height - y) * sub), sub - 1);
      inside[sy * sub + sx] += 1;
    }
    for (uint32_t k = 0; k < n; ++k)
      if (expected[k] == 0) {
        EXPECT_EQ(observed[k], 0);
      }
    auto r = hevtest::chi_square(observed, expected);
    EXPECT_GT(r.p_value, alpha) << r.table;
    // Equal weights for all 16 sub-cells, because the density is constant across a pixel.
    r = hevtest::chi_square(inside, std::vector<double>(sub * sub, 1.0));
    EXPECT_GT(r.p_value, alpha) << r.table;

    sampler.exit();
    hev_image_free(nullptr, image, false);
  }
}

TEST(HDRImageSampler, RefusesImagesThatCannotBeSampledAndReleasesItsStorage) {
  const auto before = hevr::memory_stats().live_blocks;
  {
    hevHDR_image_sampler sampler;
    // Exit must be harmless on a sampler that was never initialised.
    sampler.exit();  // without init
    EXPECT_FALSE(sampler.init(nullptr, false));
    hevImage empty;  // no pixels
    EXPECT_FALSE(sampler.init(&empty, false));

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
      const char* name;
      std::vector<float> pixels;
    } bad[] = {
        {"all zero", {0, 0, 0, 0}},
        {"negative only", {-1, -2, 0, 0}},
        {"NaN pixel", {1, nan, 1, 1}},
        {"infinite pixel", {1, 1, inf, 1}},
    };
    for (const auto& c : bad) {
      SCOPED_TRACE(c.name);
      hevImage* image = make_image(2, 2, c.pixels);
      EXPECT_FALSE(sampler.init(image, false));
      float u = -1, v = -1;
      // After a refused init the distribution stays usable, and a density of 0 tells the caller
      // that there is no valid draw.
      EXPECT_EQ(sampler.distribution().sample(0.5f, 0.5f, u, v), 0.0f);
      hev_image_free(nullptr, image, false);
    }
    EXPECT_EQ(hevr::memory_stats().live_blocks, before);

    // A second init replaces the first one's storage; exit twice is harmless.
    hevImage* image = make_image(2, 2, {1, 2, 3, 4});
    ASSERT_TRUE(sampler.init(image, false));
    // The block count after the first init is the reference: a second init has to release the old
    // tables before or after building the new ones, or the count would grow.
    const auto one = hevr::memory_stats().live_blocks;
    ASSERT_TRUE(sampler.init(image, false));
    EXPECT_EQ(hevr::memory_stats().live_blocks, one);
    sampler.exit();
    sampler.exit();
    hev_image_free(nullptr, image, false);
  }
  EXPECT_EQ(hevr::memory_stats().live_blocks, before);
}

// ---- Zenith luminance --------------------------------------------------------------------

TEST(ZenithLuminance, PositiveAndBetweenClearAndOvercast) {
  // The last three values, -3, 7 and NaN, are outside the 0 to 1 range of the mix and must still
  // give a finite, positive luminance.
  const float ks[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, -3.0f, 7.0f,
                      std::numeric_limits<float>::quiet_NaN()};
  for (float k : ks)
    for (int d = -90; d <= 90; ++d) {
      // The sweep covers a sun below the horizon and one straight overhead, where the tangent in
      // the clear-sky formula grows without bound; the result must still stay below 100.
      const float alpha = float(d * M_PI / 180);
      const float lz = hev_get_cie_sky_zenith_luminance_ies(alpha, k);
      ASSERT_TRUE(std::isfinite(lz)) << d << " degrees, k " << k;
      ASSERT_GT(lz, 0.0f) << d << " degrees, k " << k;
      ASSERT_LT(lz, 100.0f) << d << " degrees, k " << k;
    }
  EXPECT_GT(hev_get_cie_sky_zenith_luminance_ies(std::numeric_limits<float>::quiet_NaN(), 1), 0);
  EXPECT_GT(hev_get_cie_sky_zenith_luminance_ies(std::numeric_limits<float>::infinity(), 0), 0);

  // At 30 degrees: overcast 8.6 / 2 + 0.123, clear (1.376 x 2.45 - 1.81) tan 30 + 0.38, the
  // intermediate sky their mean.
  const float a = float(M_PI / 6);
  // sin 30 is 1/2 and tan 30 is 1 / sqrt(3), so clear is about 1.281 and the mean of the two about
  // 2.852. A k of 1 selects the overcast sky and 0 the clear one.
  const double overcast = 4.423, clear = (1.376 * 2.45 - 1.81) / std::sqrt(3.0) + 0.38;
  EXPECT_NEAR(hev_get_cie_sky_zenith_luminance_ies(a, 1.0f), overcast, 1e-4);
  EXPECT_NEAR(hev_get_cie_sky_zenith_luminance_ies(a, 0.0f), clear, 1e-4);
  EXPECT_NEAR(hev_get_cie_sky_zenith_luminance_ies(a, 0.5f), 0.5 * (overcast + clear), 1e-4);
  // The overcast zenith brightens as the sun climbs.
  float previous = 0;
  for (int d = 0; d <= 90; d += 5) {
    const float lz = hev_get_cie_sky_zenith_luminance_ies(float(d * M_PI / 180), 1.0f);
    EXPECT_GT(lz, previous);
    previous = lz;
  }
}

// ---- Random tables -----------------------------------------------------------------------

TEST(RandomTables, PairsAreUniformOverTheSquare) {
  hevr::HostScene scene;
  const float* tables = scene.random_tables();
  ASSERT_NE(tables, nullptr);
  EXPECT_EQ(tables, hev_get_random_tables(scene.scene()));
  const size_t pairs = size_t(hevRANDOM_TABLE_COUNT) * hevRANDOM_TABLE_PAIRS;
  const int bins = 64;
  std::vector<double> all(bins * bins, 0.0);
  for (size_t k = 0; k < pairs; ++k) {
    const float a = tables[2 * k], b = tables[2 * k + 1];
    ASSERT_GE(a, 0.0f);
    ASSERT_LT(a, 1.0f);
    ASSERT_GE(b, 0.0f);
    ASSERT_LT(b, 1.0f);
    // The second number of a pair selects the row and the first the column: (0.5, 0.25) goes to 16
    // * 64 + 32 = 1056. The range checks above keep this index inside the array.
    all[int(b * bins) * bins + int(a * bins)] += 1;
  }
  // One check for all tables together plus one for each table.
  const double alpha = hevtest::corrected_alpha(kAlpha, 1 + int(hevRANDOM_TABLE_COUNT));
  auto r = hevtest::chi_square(all, std::vector<double>(all.size(), 1.0));
  EXPECT_GT(r.p_value, alpha) << r.table;

  // Each table on its own covers the square evenly, and tables differ from one another.
  for (uint32_t t = 0; t < hevRANDOM_TABLE_COUNT; ++t) {
    std::vector<double> cells(16 * 16, 0.0);
    // Tables lie one after another, and each pair takes two floats, hence the factor of 2.
    const float* table = tables + size_t(t) * hevRANDOM_TABLE_PAIRS * 2;
    for (uint32_t k = 0; k < hevRANDOM_TABLE_PAIRS; ++k)
      cells[int(table[2 * k + 1] * 16) * 16 + int(table[2 * k] * 16)] += 1;
    r = hevtest::chi_square(cells, std::vector<double>(cells.size(), 1.0));
    EXPECT_GT(r.p_value, alpha) << "table " << t << "\n" << r.table;
    if (t > 0) {
      const float* previous = table - hevRANDOM_TABLE_PAIRS * 2;
      int same = 0;
      // Counts equal numbers at equal positions. A few coincidences are tolerated, whereas a
      // repeated table would match everywhere.
      for (uint32_t k = 0; k < 2 * hevRANDOM_TABLE_PAIRS; ++k) same += table[k] == previous[k];
      EXPECT_LT(same, 16) << "table " << t << " repeats table " << t - 1;
    }
  }
}

}  // namespace
