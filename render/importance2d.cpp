// Two-dimensional importance sampler over a grid of non-negative values.
//
// Reading of the grid (columns C, rows R, value m[i][j] at map[i * C + j]):
// - across u the grid is piecewise constant: column j covers [j / C, (j + 1) / C);
// - across v it is piecewise linear: row i sits at v = i / (R - 1), and between rows i and
//   i + 1 the value runs linearly from m[i][j] to m[i + 1][j].
// So the density is f(u, v) = ((1 - t) m[i][j] + t m[i + 1][j]) / F with t the position of
// v inside row interval i and F the integral of the grid function over [0, 1)^2. This is
// how the IES light builds its importance map: rows are samples at φ = 2π i / (R - 1), so
// the first and last rows meet at φ = 0 and 2π, and column j stands for the vertical angles
// jπ/C to (j + 1)π/C.
//
// Sampling by inversion: ξ2 picks the row interval from the marginal over row intervals
// (cell integrals (m[i][j] + m[i + 1][j]) / 2 summed over j), ξ1 picks the column from that
// interval's conditional; the rescaled remainders place the point inside the cell, u
// uniformly across the column and v by inverting the linear density of the cell. The
// product of these steps is exactly f.
//
// Flat table (C x (R - 1) floats, 4 C (R - 1) bytes): for row interval i, at i * C, the
// marginal CDF at the end of the interval, then at i * C + 1 + j (j = 0 .. C - 2) the
// conditional CDF at the end of column j. The last conditional value (1) is implied. All
// CDF values that follow the last non-empty cell are exactly 1, so an empty cell is never
// chosen.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "host/hev_host.h"

hevImportance2d_sampler::~hevImportance2d_sampler() = default;

namespace {

constexpr float kBelowOne = 0.99999994f;  // largest float below 1

inline float clamp_unit(float x) {
  if (!(x > 0.0f)) return 0.0f;  // also NaN
  return x < kBelowOne ? x : kBelowOne;
}

// Position t in [0, 1) with density proportional to a (1 - t) + b t, a, b >= 0, a + b > 0,
// for the uniform r: the root of the quadratic CDF written without cancellation,
// t = r (a + b) / (a + sqrt(a^2 + r (b^2 - a^2))).
inline float invert_linear(float a, float b, float r) {
  const float disc = a * a + r * (b * b - a * a);
  const float den = a + std::sqrt(std::max(disc, 0.0f));
  if (!(den > 0.0f)) return r;
  return clamp_unit(r * (a + b) / den);
}

// (k + f) / n for f in [0, 1), kept inside [k / n, (k + 1) / n) as a reader computes the
// cell index, floor(n x) in float: rounding must not carry a draw into a neighbouring cell,
// which may have no density at all.
inline float cell_point(uint32_t k, float f, uint32_t n) {
  float x = (float(k) + f) / float(n);
  if (x > kBelowOne) x = kBelowOne;
  while (x > 0.0f && uint32_t(x * float(n)) > k) x = std::nextafter(x, 0.0f);
  while (x < kBelowOne && uint32_t(x * float(n)) < k) x = std::nextafter(x, 1.0f);
  return x;
}

class BilinearImportance final : public hevImportance2d_sampler {
 public:
  BilinearImportance(uint32_t columns, uint32_t rows, float* values, float* table,
                     float inverse_integral)
      : columns_(columns),
        rows_(rows),
        values_(values),
        table_(table),
        inverse_integral_(inverse_integral) {}
  ~BilinearImportance() override {
    hev_free(values_);
    hev_free(table_);
  }

  void sample(float xi1, float xi2, float& u, float& v) const override {
    xi1 = clamp_unit(xi1);
    xi2 = clamp_unit(xi2);
    const uint32_t intervals = rows_ - 1;

    // Row interval: first marginal CDF value above ξ2.
    uint32_t lo = 0, hi = intervals - 1;
    while (lo < hi) {
      const uint32_t mid = (lo + hi) / 2;
      if (marginal(mid) > xi2) hi = mid; else lo = mid + 1;
    }
    const uint32_t i = lo;
    const float m0 = i == 0 ? 0.0f : marginal(i - 1);
    const float m1 = marginal(i);
    const float r2 = m1 > m0 ? clamp_unit((xi2 - m0) / (m1 - m0)) : 0.5f;

    // Column inside that interval: first conditional CDF value above ξ1.
    const float* cond = table_ + size_t(i) * columns_ + 1;  // columns - 1 values
    lo = 0;
    hi = columns_ - 1;
    while (lo < hi) {
      const uint32_t mid = (lo + hi) / 2;
      if (cond[mid] > xi1) hi = mid; else lo = mid + 1;
    }
    const uint32_t j = lo;
    const float c0 = j == 0 ? 0.0f : cond[j - 1];
    const float c1 = j + 1 < columns_ ? cond[j] : 1.0f;
    const float r1 = c1 > c0 ? clamp_unit((xi1 - c0) / (c1 - c0)) : 0.5f;

    const float a = values_[size_t(i) * columns_ + j];
    const float b = values_[size_t(i + 1) * columns_ + j];
    u = cell_point(j, r1, columns_);
    v = cell_point(i, invert_linear(a, b, r2), intervals);
  }

  float pdf(float u, float v) const override {
    if (!(u >= 0.0f && u <= 1.0f && v >= 0.0f && v <= 1.0f)) return 0.0f;
    const uint32_t j = std::min(uint32_t(u * float(columns_)), columns_ - 1);
    const float s = v * float(rows_ - 1);
    const uint32_t i = std::min(uint32_t(s), rows_ - 2);
    const float t = s - float(i);
    const float a = values_[size_t(i) * columns_ + j];
    const float b = values_[size_t(i + 1) * columns_ + j];
    return ((1.0f - t) * a + t * b) * inverse_integral_;
  }

  const void* table() const override { return table_; }
  uint32_t table_bytes() const override {
    return uint32_t(sizeof(float) * size_t(columns_) * (rows_ - 1));
  }

 private:
  float marginal(uint32_t i) const { return table_[size_t(i) * columns_]; }

  uint32_t columns_;
  uint32_t rows_;
  float* values_;  // the grid with negative values cleared, columns x rows
  float* table_;   // the flat CDF table described above
  float inverse_integral_;  // 1 / F
};

}  // namespace

hevImportance2d_sampler* hev_importance2d_bilinear_sampler(uint32_t columns, uint32_t rows,
                                                           const float* map) {
  if (!map || columns < 2 || rows < 2) return nullptr;
  const size_t cells = size_t(columns) * rows;
  const size_t entries = size_t(columns) * (rows - 1);
  // The table size is reported in 32 bits.
  if (entries > UINT32_MAX / sizeof(float)) return nullptr;

  // Negative values have no meaning as a density and count as zero; a NaN or infinity
  // anywhere makes the grid unusable.
  double total = 0.0;
  for (size_t k = 0; k < cells; ++k) {
    if (!std::isfinite(map[k])) return nullptr;
    if (map[k] > 0.0f) total += map[k];
  }
  if (!(total > 0.0) || !std::isfinite(total)) return nullptr;

  float* values = static_cast<float*>(hev_malloc(cells * sizeof(float)));
  float* table = static_cast<float*>(hev_malloc(entries * sizeof(float)));
  if (!values || !table) {
    hev_free(values);
    hev_free(table);
    return nullptr;
  }
  for (size_t k = 0; k < cells; ++k) values[k] = map[k] > 0.0f ? map[k] : 0.0f;

  // Cell weights (m[i][j] + m[i + 1][j]) / 2 of the row intervals, in double.
  const uint32_t intervals = rows - 1;
  std::vector<double> row_weight(intervals, 0.0);
  std::vector<double> cell(columns);
  for (uint32_t i = 0; i < intervals; ++i) {
    double sum = 0.0;
    uint32_t last = 0;
    for (uint32_t j = 0; j < columns; ++j) {
      cell[j] = 0.5 * (double(values[size_t(i) * columns + j]) +
                       double(values[size_t(i + 1) * columns + j]));
      sum += cell[j];
      if (cell[j] > 0.0) last = j;
    }
    row_weight[i] = sum;
    float* cond = table + size_t(i) * columns + 1;
    if (sum > 0.0) {
      double run = 0.0;
      for (uint32_t j = 0; j + 1 < columns; ++j) {
        run += cell[j];
        cond[j] = j >= last ? 1.0f : std::min(1.0f, float(run / sum));
      }
    } else {
      // Never chosen by the marginal; uniform keeps the table well formed.
      for (uint32_t j = 0; j + 1 < columns; ++j) cond[j] = float(j + 1) / float(columns);
    }
  }
  double integral = 0.0;
  uint32_t last_row = 0;
  for (uint32_t i = 0; i < intervals; ++i) {
    integral += row_weight[i];
    if (row_weight[i] > 0.0) last_row = i;
  }
  if (!(integral > 0.0)) {  // every positive value sits in no cell: cannot happen for
    hev_free(values);       // rows >= 2, kept as a guard
    hev_free(table);
    return nullptr;
  }
  double run = 0.0;
  for (uint32_t i = 0; i < intervals; ++i) {
    run += row_weight[i];
    table[size_t(i) * columns] = i >= last_row ? 1.0f : std::min(1.0f, float(run / integral));
  }

  // F = integral of the grid function: each cell has area 1 / (C (R - 1)).
  const double area_integral = integral / (double(columns) * intervals);
  auto* sampler = new (std::nothrow)
      BilinearImportance(columns, rows, values, table, float(1.0 / area_integral));
  if (!sampler) {
    hev_free(values);
    hev_free(table);
  }
  return sampler;
}
