// The luminous opening of a point-like light, from its emitter statistics.
#include "render/scene/light_opening.h"

#include <algorithm>
#include <cmath>

namespace hevr {

namespace {

inline double dot3(const hevVector3d& a, const hevVector3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline hevVector3d minus(const hevVector3d& a, const hevVector3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline double length3(const hevVector3d& a) { return std::sqrt(dot3(a, a)); }

// Solid angle of the triangle (a, b, c) seen from the origin (Van Oosterom and Strackee 1983):
// tan(omega / 2) = |a . (b x c)| / (|a||b||c| + (a.b)|c| + (a.c)|b| + (b.c)|a|).
double triangle_solid_angle(const hevVector3d& a, const hevVector3d& b, const hevVector3d& c) {
  const hevVector3d bc{b.y * c.z - b.z * c.y, b.z * c.x - b.x * c.z, b.x * c.y - b.y * c.x};
  const double la = length3(a), lb = length3(b), lc = length3(c);
  const double num = std::fabs(dot3(a, bc));
  const double den = la * lb * lc + dot3(a, b) * lc + dot3(a, c) * lb + dot3(b, c) * la;
  return 2.0 * std::atan2(num, den);
}

}  // namespace

bool opening_from_stats(const hevEmitter_stats& stats, const hevVector3d& centre, LightOpening& out) {
  hevVector3d n{stats.axis[0], stats.axis[1], stats.axis[2]};
  const double ln = length3(n);
  if (!(ln > 0) || !std::isfinite(ln)) return false;
  n = {n.x / ln, n.y / ln, n.z / ln};
  // The tangent frame of the axis (Duff et al. 2017), as the lights build it.
  const double s = std::copysign(1.0, n.z);
  const double a = -1.0 / (s + n.z);
  const double k = n.x * n.y * a;
  const hevVector3d t{1.0 + s * n.x * n.x * a, s * k, -s * n.x};
  const hevVector3d b{k, s + n.y * n.y * a, -n.y};
  const double c[3] = {centre.x, centre.y, centre.z};
  double e[3], at[3] = {std::fabs(t.x), std::fabs(t.y), std::fabs(t.z)},
               ab[3] = {std::fabs(b.x), std::fabs(b.y), std::fabs(b.z)};
  double largest = 0, size = 1;
  for (int i = 0; i < 3; ++i) {
    e[i] = 0.5 * (double(stats.box_max[i]) - double(stats.box_min[i]));
    if (!std::isfinite(e[i]) || e[i] < 0) return false;
    largest = std::max(largest, e[i]);
    size = std::max(size, std::fabs(c[i]));
  }
  // A point light's box is its centre to single-precision rounding.
  if (!(largest > 1e-6 * size)) return false;
  double saa = 0, sab = 0, sbb = 0, sae = 0, sbe = 0;
  for (int i = 0; i < 3; ++i) {
    saa += at[i] * at[i];
    sab += at[i] * ab[i];
    sbb += ab[i] * ab[i];
    sae += at[i] * e[i];
    sbe += ab[i] * e[i];
  }
  const double det = saa * sbb - sab * sab;
  double w, l;
  if (det > 1e-9 * saa * sbb) {
    w = (sbb * sae - sab * sbe) / det;
    l = (saa * sbe - sab * sae) / det;
  } else {
    // The two tangents have the same extents along every axis: a square fits the box.
    double num = 0, den = 0;
    for (int i = 0; i < 3; ++i) {
      num += (at[i] + ab[i]) * e[i];
      den += (at[i] + ab[i]) * (at[i] + ab[i]);
    }
    w = l = den > 0 ? num / den : 0;
  }
  // Rounding of the box can leave an edge of a line-like opening slightly below zero.
  w = std::max(0.0, w);
  l = std::max(0.0, l);
  if (!(w > 0 && l > 0)) return false;
  out.centre = centre;
  out.normal = n;
  out.tangent = t;
  out.bitangent = b;
  out.half_width = w;
  out.half_length = l;
  return true;
}

double hit_opening(const LightOpening& q, const hevVector3d& o, const hevVector3d& d, double tmin,
                   double tmax) {
  const double dn = dot3(d, q.normal);
  if (dn == 0) return -1;
  const double t = dot3(minus(q.centre, o), q.normal) / dn;
  if (!(t > tmin && t < tmax)) return -1;
  const hevVector3d p{o.x + t * d.x - q.centre.x, o.y + t * d.y - q.centre.y, o.z + t * d.z - q.centre.z};
  if (std::fabs(dot3(p, q.tangent)) > q.half_width || std::fabs(dot3(p, q.bitangent)) > q.half_length)
    return -1;
  return t;
}

double projected_area(const LightOpening& q, const hevVector3d& toward) {
  return q.area() * std::fabs(dot3(toward, q.normal));
}

double opening_solid_angle(const LightOpening& q, const hevVector3d& eye) {
  hevVector3d corner[4];
  const double su[4] = {-1, 1, 1, -1}, sv[4] = {-1, -1, 1, 1};
  for (int i = 0; i < 4; ++i) {
    const double u = su[i] * q.half_width, v = sv[i] * q.half_length;
    corner[i] = {q.centre.x + u * q.tangent.x + v * q.bitangent.x - eye.x,
                 q.centre.y + u * q.tangent.y + v * q.bitangent.y - eye.y,
                 q.centre.z + u * q.tangent.z + v * q.bitangent.z - eye.z};
  }
  return triangle_solid_angle(corner[0], corner[1], corner[2]) +
         triangle_solid_angle(corner[0], corner[2], corner[3]);
}

}  // namespace hevr
