// 4 x 4 double matrices (row-major, row vectors, translation in row 3) and the two ways
// lights take single-precision vectors through them.
#pragma once

#include "host/hev_types.h"

namespace hevl {

void matrix_identity(double* m);
void matrix_transpose(double* m);
// m = m x Rx(ax) x Ry(ay) x Rz(az), angles in radians.
void matrix_rotate(double* m, const double* ax, const double* ay, const double* az);
// The same with angles in degrees.
void matrix_rotate_degrees(double* m, const double* ax, const double* ay, const double* az);
double matrix_determinant(const double* m);
// Inverts in place; false (m unchanged) when |det| < 1e-30.
bool matrix_invert(double* m);
// out = in x M3 (upper-left 3 x 3), sums in double; in and out must differ.
void transform_direction(const double* m, const hevVector3f& in, hevVector3f& out);
// The point through m with each axis's scale divided out; in and out must differ.
void transform_point_unscaled(const double* m, const hevVector3f& in, hevVector3f& out);

}  // namespace hevl
