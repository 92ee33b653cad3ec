// Two-dimensional importance sampler over a grid of non-negative values.
//
// The grid (columns C, rows R, value m[i][j] at map[i * C + j]) holds node values:
// column j sits at u = j / (C - 1), row i at v = i / (R - 1), and the density is the
// bilinear interpolation of the four nodes around (u, v), divided by its integral F over
// [0, 1]^2. The IES light fills its map with samples at φ = 2π i / (R - 1) (first and last
// rows meet at φ = 0 and 2π) and at θ ≈ π j / (C - 1), so the nodes sit where the light
// took its values.
//
// Sampling by inversion: ξ2 picks the row interval from the marginal over row intervals,
// ξ1 the column interval from that row interval's conditional (cell weights are the means
// of the four corners); the rescaled remainders then place the point inside the cell by
// inverting first the cell's marginal in v (linear) and then its conditional in u given v
// (linear). The product of these steps is exactly the bilinear density.
//
// Flat table (C x (R - 1) floats, 4 C (R - 1) bytes): for row interval i, at i * C, the
// marginal CDF at the end of the interval, then at i * C + 1 + j (j = 0 .. C - 2) the
// conditional CDF at the end of column interval j (the last of them is 1). Every CDF value
// from the last non-empty cell on is exactly 1, so an empty cell is never chosen.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "host/hev_host.h"
#include "render/services/unit_interval.h"

hevImportance2d_sampler::~hevImportance2d_sampler() = default;

namespace {

using hevr::cell_point;
using hevr::clamp_unit;

// Position t in [0, 1) with density proportional to a (1 - t) + b t, a, b >= 0, a + b > 0,
// for the uniform r: the root of the quadratic CDF written without cancellation,
// t = r (a + b) / (a + sqrt(a^2 + r (b^2 - a^2))).
inline float invert_linear(float a, float b, float r) {
  const float disc = a * a + r * (b * b - a * a);
  const float den = a + std::sqrt(std::max(disc, 0.0f));
  if (!(den > 0.0f)) return r;
  return clamp_unit(r * (a + b) / den);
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
    const uint32_t row_intervals = rows_ - 1, column_intervals = columns_ - 1;

    // Row interval: first marginal CDF value above ξ2.
    uint32_t lo = 0, hi = row_intervals - 1;
    while (lo < hi) {
      const uint32_t mid = (lo + hi) / 2;
      if (marginal(mid) > xi2) hi = mid; else lo = mid + 1;
    }
    const uint32_t i = lo;
    const float m0 = i == 0 ? 0.0f : marginal(i - 1);
    const float m1 = marginal(i);
    const float r2 = m1 > m0 ? clamp_unit((xi2 - m0) / (m1 - m0)) : 0.5f;

    // Column interval inside that row interval: first conditional CDF value above ξ1.
    const float* cond = table_ + size_t(i) * columns_ + 1;  // column_intervals values
    lo = 0;
    hi = column_intervals - 1;
    while (lo < hi) {
      const uint32_t mid = (lo + hi) / 2;
      if (cond[mid] > xi1) hi = mid; else lo = mid + 1;
    }
    const uint32_t j = lo;
    const float c0 = j == 0 ? 0.0f : cond[j - 1];
    const float c1 = cond[j];
    const float r1 = c1 > c0 ? clamp_unit((xi1 - c0) / (c1 - c0)) : 0.5f;

    // Inside the cell: corners a (i, j), b (i, j + 1), c (i + 1, j), d (i + 1, j + 1).
    const float* low = values_ + size_t(i) * columns_ + j;
    const float* high = low + columns_;
    const float a = low[0], b = low[1], c = high[0], d = high[1];
    const float t = invert_linear(a + b, c + d, r2);
    const float s = invert_linear(a + t * (c - a), b + t * (d - b), r1);
    u = cell_point(j, s, column_intervals);
    v = cell_point(i, t, row_intervals);
  }

  float pdf(float u, float v) const override {
    if (!(u >= 0.0f && u <= 1.0f && v >= 0.0f && v <= 1.0f)) return 0.0f;
    const float su = u * float(columns_ - 1);
    const uint32_t j = std::min(uint32_t(su), columns_ - 2);
    const float s = su - float(j);
    const float sv = v * float(rows_ - 1);
    const uint32_t i = std::min(uint32_t(sv), rows_ - 2);
    const float t = sv - float(i);
    const float* low = values_ + size_t(i) * columns_ + j;
    const float* high = low + columns_;
    const float bottom = low[0] + s * (low[1] - low[0]);
    const float top = high[0] + s * (high[1] - high[0]);
    return std::max(bottom + t * (top - bottom), 0.0f) * inverse_integral_;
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

  // Cell weights: the mean of the four corners, in double.
  const uint32_t row_intervals = rows - 1, column_intervals = columns - 1;
  std::vector<double> row_weight(row_intervals, 0.0);
  std::vector<double> cell(column_intervals);
  for (uint32_t i = 0; i < row_intervals; ++i) {
    const float* low = values + size_t(i) * columns;
    const float* high = low + columns;
    double sum = 0.0;
    uint32_t last = 0;
    for (uint32_t j = 0; j < column_intervals; ++j) {
      cell[j] = 0.25 * (double(low[j]) + low[j + 1] + high[j] + high[j + 1]);
      sum += cell[j];
      if (cell[j] > 0.0) last = j;
    }
    row_weight[i] = sum;
    float* cond = table + size_t(i) * columns + 1;
    if (sum > 0.0) {
      double run = 0.0;
      for (uint32_t j = 0; j < column_intervals; ++j) {
        run += cell[j];
        cond[j] = j >= last ? 1.0f : std::min(1.0f, float(run / sum));
      }
    } else {
      // Never chosen by the marginal; uniform keeps the table well formed.
      for (uint32_t j = 0; j < column_intervals; ++j)
        cond[j] = float(j + 1) / float(column_intervals);
    }
  }
  double integral = 0.0;
  uint32_t last_row = 0;
  for (uint32_t i = 0; i < row_intervals; ++i) {
    integral += row_weight[i];
    if (row_weight[i] > 0.0) last_row = i;
  }
  if (!(integral > 0.0)) {  // a positive value always touches a cell; kept as a guard
    hev_free(values);
    hev_free(table);
    return nullptr;
  }
  double run = 0.0;
  for (uint32_t i = 0; i < row_intervals; ++i) {
    run += row_weight[i];
    table[size_t(i) * columns] = i >= last_row ? 1.0f : std::min(1.0f, float(run / integral));
  }

  // F = integral of the bilinear function: each cell has area 1 / ((C - 1)(R - 1)).
  const double area_integral = integral / (double(column_intervals) * row_intervals);
  auto* sampler = new (std::nothrow)
      BilinearImportance(columns, rows, values, table, float(1.0 / area_integral));
  if (!sampler) {
    hev_free(values);
    hev_free(table);
  }
  return sampler;
}
