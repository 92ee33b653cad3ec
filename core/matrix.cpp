#include "core/matrix.h"

#include <cmath>
#include <cstring>

namespace hevl {

void matrix_identity(double* m) {
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0 : 0.0;
}

void matrix_transpose(double* m) {
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) {
      const double t = m[4 * i + j];
      m[4 * i + j] = m[4 * j + i];
      m[4 * j + i] = t;
    }
}

namespace {
void multiply_in_place(double* m, const double* r) {
  double out[16];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0.0;
      for (int k = 0; k < 4; ++k) s += m[4 * i + k] * r[4 * k + j];
      out[4 * i + j] = s;
    }
  std::memcpy(m, out, sizeof(out));
}
}  // namespace

void matrix_rotate(double* m, const double* ax, const double* ay, const double* az) {
  double c = std::cos(*ax), s = std::sin(*ax);
  const double rx[16] = {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1};
  multiply_in_place(m, rx);
  c = std::cos(*ay);
  s = std::sin(*ay);
  const double ry[16] = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1};
  multiply_in_place(m, ry);
  c = std::cos(*az);
  s = std::sin(*az);
  const double rz[16] = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  multiply_in_place(m, rz);
}

void matrix_rotate_degrees(double* m, const double* ax, const double* ay, const double* az) {
  const double k = hev_constant::pi / 180.0;  // radians per degree
  const double x = *ax * k, y = *ay * k, z = *az * k;
  matrix_rotate(m, &x, &y, &z);
}

namespace {

// The 2 x 2 minors of the upper two rows (s) and of the lower two rows (c); the determinant
// is their Laplace expansion.
struct Minors {
  double s0, s1, s2, s3, s4, s5, c0, c1, c2, c3, c4, c5;
  explicit Minors(const double* m)
      : s0(m[0] * m[5] - m[4] * m[1]),
        s1(m[0] * m[6] - m[4] * m[2]),
        s2(m[0] * m[7] - m[4] * m[3]),
        s3(m[1] * m[6] - m[5] * m[2]),
        s4(m[1] * m[7] - m[5] * m[3]),
        s5(m[2] * m[7] - m[6] * m[3]),
        c0(m[8] * m[13] - m[12] * m[9]),
        c1(m[8] * m[14] - m[12] * m[10]),
        c2(m[8] * m[15] - m[12] * m[11]),
        c3(m[9] * m[14] - m[13] * m[10]),
        c4(m[9] * m[15] - m[13] * m[11]),
        c5(m[10] * m[15] - m[14] * m[11]) {}
  double determinant() const { return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0; }
};

}  // namespace

double matrix_determinant(const double* m) { return Minors(m).determinant(); }

bool matrix_invert(double* m) {
  const Minors n(m);
  const double s0 = n.s0, s1 = n.s1, s2 = n.s2, s3 = n.s3, s4 = n.s4, s5 = n.s5;
  const double c0 = n.c0, c1 = n.c1, c2 = n.c2, c3 = n.c3, c4 = n.c4, c5 = n.c5;
  const double det = n.determinant();
  if (std::fabs(det) < 1e-30) return false;
  const double k = 1.0 / det;
  double r[16];
  r[0] = (m[5] * c5 - m[6] * c4 + m[7] * c3) * k;
  r[1] = (-m[1] * c5 + m[2] * c4 - m[3] * c3) * k;
  r[2] = (m[13] * s5 - m[14] * s4 + m[15] * s3) * k;
  r[3] = (-m[9] * s5 + m[10] * s4 - m[11] * s3) * k;
  r[4] = (-m[4] * c5 + m[6] * c2 - m[7] * c1) * k;
  r[5] = (m[0] * c5 - m[2] * c2 + m[3] * c1) * k;
  r[6] = (-m[12] * s5 + m[14] * s2 - m[15] * s1) * k;
  r[7] = (m[8] * s5 - m[10] * s2 + m[11] * s1) * k;
  r[8] = (m[4] * c4 - m[5] * c2 + m[7] * c0) * k;
  r[9] = (-m[0] * c4 + m[1] * c2 - m[3] * c0) * k;
  r[10] = (m[12] * s4 - m[13] * s2 + m[15] * s0) * k;
  r[11] = (-m[8] * s4 + m[9] * s2 - m[11] * s0) * k;
  r[12] = (-m[4] * c3 + m[5] * c1 - m[6] * c0) * k;
  r[13] = (m[0] * c3 - m[1] * c1 + m[2] * c0) * k;
  r[14] = (-m[12] * s3 + m[13] * s1 - m[14] * s0) * k;
  r[15] = (m[8] * s3 - m[9] * s1 + m[10] * s0) * k;
  std::memcpy(m, r, sizeof(r));
  return true;
}

void transform_direction(const double* m, const hevVector3f& in, hevVector3f& out) {
  out.x = static_cast<float>(double(in.x) * m[0] + double(in.y) * m[4] + double(in.z) * m[8]);
  out.y = static_cast<float>(double(in.x) * m[1] + double(in.y) * m[5] + double(in.z) * m[9]);
  out.z = static_cast<float>(double(in.x) * m[2] + double(in.y) * m[6] + double(in.z) * m[10]);
}

void transform_point_unscaled(const double* m, const hevVector3f& in, hevVector3f& out) {
  float* o = &out.x;
  for (int j = 0; j < 3; ++j) {
    const float rx = static_cast<float>(m[4 * j + 0]);
    const float ry = static_cast<float>(m[4 * j + 1]);
    const float rz = static_cast<float>(m[4 * j + 2]);
    const float len = std::sqrt(static_cast<float>(double(rx) * rx + double(ry) * ry + double(rz) * rz));
    const double num = double(in.x) * m[j] + double(in.y) * m[4 + j] + double(in.z) * m[8 + j];
    o[j] = static_cast<float>(num / double(len + 1e-10f) + m[12 + j]);
  }
}

}  // namespace hevl
