// Small matrix helpers of the host (row vectors, translation in row 3).
#pragma once

#include <cmath>
#include <cstring>

namespace hevr {

// Works in place on 4x4 double matrices stored as 16 values, row by row, with element (i, j) at 4
// * i + j. The diagonal therefore falls on indices 0, 5, 10 and 15, the multiples of 5.
inline void identity16(double* m) {
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0 : 0.0;
}

// Gauss-Jordan inversion with partial pivoting; false (m unchanged) when singular.
inline bool invert16(double* m) {
  // The left half starts as m and the right half as the identity; m itself is written only after
  // the last pivot succeeds.
  double a[4][8];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      a[i][j] = m[4 * i + j];
      a[i][j + 4] = (i == j) ? 1.0 : 0.0;
    }
  for (int c = 0; c < 4; ++c) {
    int pivot = c;
    for (int r = c + 1; r < 4; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
    if (std::fabs(a[pivot][c]) < 1e-300) return false;
    if (pivot != c)
      for (int j = 0; j < 8; ++j) std::swap(a[c][j], a[pivot][j]);
    const double k = 1.0 / a[c][c];
    for (int j = 0; j < 8; ++j) a[c][j] *= k;
    // Clears the column above the pivot as well as below, so no back substitution is needed.
    for (int r = 0; r < 4; ++r) {
      if (r == c) continue;
      const double f = a[r][c];
      if (f == 0.0) continue;
      for (int j = 0; j < 8; ++j) a[r][j] -= f * a[c][j];
    }
  }
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m[4 * i + j] = a[i][j + 4];
  return true;
}

// out = a x b.
inline void multiply16(const double* a, const double* b, double* out) {
  // The local result lets out be the same array as a or b.
  double r[16];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0.0;
      for (int k = 0; k < 4; ++k) s += a[4 * i + k] * b[4 * k + j];
      r[4 * i + j] = s;
    }
  std::memcpy(out, r, sizeof(r));
}

}  // namespace hevr
