// The luminous opening of a point-like light: the rectangle a photometric light draws its
// shadow-ray origins from (an IES light's width and length), which camera rays and mirror
// chains see with the luminance the light's distribution implies, and which a glare
// evaluation measures. Like the visibility spheres it is seen, not sampled: it is not part
// of the traced scene, so it casts no shadow and diffuse bounces never add it on top of the
// light's illuminate.
#pragma once

#include "host/hev_host.h"

namespace hevr {

struct HEV_HOST_API LightOpening {
  hevVector3d centre{0, 0, 0};  // world position of the light (scene units)
  hevVector3d normal{0, 1, 0};  // unit normal of the rectangle's plane (the light's axis)
  hevVector3d tangent{1, 0, 0};    // unit edge direction of the width
  hevVector3d bitangent{0, 0, 1};  // unit edge direction of the length
  double half_width = 0, half_length = 0;  // scene units
  double area() const { return 4.0 * half_width * half_length; }  // scene units^2
};

// The opening a light's emitter statistics describe: a box of non-zero size around `centre`
// spanned by the two tangents of the axis (Duff et al. 2017, the frame the lights draw their
// rectangle points in). The half edges are solved from the box's half extents
// e_k = w |t_k| + l |b_k| by least squares. False for a box of no size (a point).
HEV_HOST_API bool opening_from_stats(const hevEmitter_stats& stats, const hevVector3d& centre,
                                     LightOpening& out);

// Distance along the ray (o, unit d) to the opening, in (tmin, tmax), or -1.
HEV_HOST_API double hit_opening(const LightOpening& opening, const hevVector3d& o, const hevVector3d& d,
                                double tmin, double tmax);

// Area of the opening projected on the plane normal to `toward` (unit), scene units^2.
HEV_HOST_API double projected_area(const LightOpening& opening, const hevVector3d& toward);

// Solid angle (sr) the opening subtends at the point `eye` (exact, for the rectangle as two
// triangles by the formula of Van Oosterom and Strackee 1983).
HEV_HOST_API double opening_solid_angle(const LightOpening& opening, const hevVector3d& eye);

}  // namespace hevr
