// hev_arealight: a rectangular emitter in its object's plane y = 0, centred on the origin,
// emitting toward the object's -y side inside an elliptic cone whose half-angles along the
// width (object x) and the height (object z) are the two spread angles.
//
// Parameters (registered as "hev_arealight"):
//
// | name                | unit                        | default | meaning                          |
// |---------------------|-----------------------------|---------|----------------------------------|
// | "power"             | W, lm or lm/m^2 ("lumen")   | 1000    | emitted power                    |
// | "color"             | linear RGB                  | 1,1,1   | emitted colour (may be textured) |
// | "alpha"             | 0..1                        | 1       | coverage seen by rays            |
// | "lumen"             | 0 W, 1 lm, 2 lm/m^2         | 1       | unit of "power"                  |
// | "efficacy"          | lm/W                        | 0       | used when > 0                    |
// | "horizontal_spread" | degrees                     | 90      | half-angle across the width      |
// | "vertical_spread"   | degrees                     | 90      | half-angle across the height     |
// | "height"            | metres                      | 1       | extent along object z            |
// | "width"             | metres                      | 1       | extent along object x            |
// | "flags"             | bits                        | 2       | 1 camera, 2 reflections, 4       |
// |                     |                             |         | shadows, 8 texture alpha         |
// | "aspect_ratio"      | -                           | 1       | declared for the UI, not read    |
//
// Lengths in metres become scene units through the scene's unit scale s (scene units per
// metre; s <= 0 means no scaling). The rectangle's corners, in object space:
//   C0 (-w/2, 0, -h/2)  C1 (-w/2, 0, +h/2)  C2 (+w/2, 0, +h/2)  C3 (+w/2, 0, -h/2)
// with triangles (C0, C1, C2) number 0 and (C2, C3, C0) number 1; a point of triangle k at
// barycentric (u, v) is V0 + u (V1 - V0) + v (V2 - V0).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "core/frame.h"
#include "core/matrix.h"
#include "host/hev_host.h"

// Bits of the "flags" parameter.
namespace hevl::area_flags {
constexpr int32_t camera = 0x1;         // visible to camera-type rays
constexpr int32_t reflections = 0x2;    // visible to reflection-type rays
constexpr int32_t shadows = 0x4;        // casts shadows
constexpr int32_t texture_alpha = 0x8;  // the colour texture's fourth output is applied
}  // namespace hevl::area_flags

class hev_area_light_installer : public hevInstaller {
 public:
  static constexpr uint32_t kBlockSize = 104;
  static constexpr uint32_t kFlags = 0x420805;

  uint32_t size() const override;
  void* defaults(hevScene& scene, void* block) const override;
  void* build(hevScene* scene, void* block) const override;
  const hevParameter_declaration* parameters() const override;
  uint32_t flags() const override;
};

class hev_arealight : public hevLight_shader {
 public:
  void shade(hevColor& out, hevRay& ray) const override;
  void illuminate(hevColor& result, hevRay& ray, hevRay& light_ray) const override;
  // The light lets shadow rays pass with their colour unchanged; whether they are blocked
  // at all is answered by hev_query_code::passes_shadow_rays.
  void shadow(hevColor& transmitted, hevRay& ray) const override;
  void init(void* unused, hevRay& ray) override;
  hevBool query(hevRay& ray, uint32_t code, void* result) override;
  uint32_t add_samplers(hevBSDF_list& list, hevRay& ray) const override;
  hevBool light_description(hevLight_description& out) override;
  hevBool geometry(hevMesh_writer& mesh_writer) const override;

  // ---- Parameters, in table order ----
  float power = 1000.0f;                    // W, lm or lm/m^2 per `lumen`
  hevColor color{1.0f, 1.0f, 1.0f};         // emitted colour
  float alpha = 1.0f;                       // coverage of the surface seen by rays
  int32_t lumen = 1;                        // 0 watts, 1 lumens, 2 lumens per m^2
  float efficacy = 0.0f;                    // lm/W, used when > 0
  float horizontal_spread = 90.0f;          // degrees, half-angle across the width
  float vertical_spread = 90.0f;            // degrees, half-angle across the height
  float height = 1.0f;                      // metres, along object z
  float width = 1.0f;                       // metres, along object x
  int32_t flags = hevl::area_flags::reflections;  // visibility and texture bits
  float aspect_ratio = 1.0f;                // declared for the UI, never read

  // ---- Private state ----
  int32_t samples = 9;                      // largest number of samples per illuminate
  int32_t v9 = 0;                           // 1 for scenes of versions 1 to 9 (set by build)
  float radiance_scale = 0.0f;              // power in W x s^2 (per m^2 when lumen is 2)
  float sin_horizontal = 1.0f;              // sin of the horizontal spread, 1 for a hemisphere
  float sin_vertical = 1.0f;                // sin of the vertical spread, 1 for a hemisphere
  // tan of the horizontal spread; a hemisphere is marked by the largest float, so that
  // D tan stays 0 for a point in the light's plane (D = 0)
  float tan_horizontal = 3.4028235e38f;
  // tan of the vertical spread; a hemisphere is marked by +infinity
  float tan_vertical = INFINITY;
  hevShader* color_texture = nullptr;       // sub-shader connected to "color", or null
  // Emitted radiance Le in W/(sr scene unit^2) (emitted_radiance with the scene's unit
  // scale), derived by init for the hot paths
  float radiance = 0.0f;
  uint32_t reserved_tail = 0;               // unused: keeps the block at 104 bytes

  // ---- Helpers shared by the shader and its samplers (read-only) ----

  // Scene units per metre of a ray's scene: s when s > 0, else 1.
  static float unit_factor(const hevScene* scene) {
    const float s = scene && scene->settings ? scene->settings->unit_scale : 0.0f;
    return s > 0.0f ? s : 1.0f;
  }
  // Emitting area in m^2. A negative width or height turns the light over (it then shines
  // toward +y); the area stays a magnitude so that radiance, densities and powers keep
  // their sign.
  float metric_area() const { return std::fabs(width * height); }
  // Emitting area in scene units^2.
  float scaled_area(float s) const { return metric_area() * (s * s); }
  // Emitted radiance Le in W/(sr scene unit^2): the power spread as a Lambertian emitter
  // over the area, renormalised to the projected solid angle pi sh sv of the spread cone.
  float emitted_radiance(float s) const {
    float le = static_cast<float>(static_cast<double>(radiance_scale) * (1.0 / hev_constant::pi));
    if (lumen != 2) le *= 1.0f / (scaled_area(s) + 1e-10f);
    const float cone = sin_horizontal * sin_vertical;
    return le / (cone > 1e-10f ? cone : 1e-10f);
  }
  // World corners W0..W3 of the rectangle with scaled sizes, through the instance's
  // object-to-world matrix with the object's axis scales divided out (object space without
  // an instance or transform), so that the rectangle keeps its metric size. Each object
  // axis (row 0 for x, row 2 for z) is divided by its own length before the corner's
  // coordinates weight it: under a non-uniform scale of a rotated object that keeps the
  // corners a w x h rectangle, the one the geometry export gives the host. (Dividing each
  // world component by the length of the row of the same number instead is the same for a
  // uniform scale only.)
  void world_corners(const hevInstance* instance, float s, hevVector3f out[4]) const {
    const float hw = 0.5f * width * s, hh = 0.5f * height * s;
    const float cx[4] = {-hw, -hw, hw, hw}, cz[4] = {-hh, hh, hh, -hh};
    const double* m = instance && instance->transform ? instance->transform + 16 : nullptr;
    if (!m) {
      for (int i = 0; i < 4; ++i) out[i] = hevVector3f{cx[i], 0.0f, cz[i]};
      return;
    }
    const double inv_x = inverse_axis_length(m), inv_z = inverse_axis_length(m + 8);
    for (int j = 0; j < 3; ++j) {
      const double ax = m[j] * inv_x, az = m[8 + j] * inv_z;
      for (int i = 0; i < 4; ++i)
        (&out[i].x)[j] = static_cast<float>(double(cx[i]) * ax + double(cz[i]) * az + m[12 + j]);
    }
  }

 private:
  // 1 / (length of an object axis + 1e-10), the row's components rounded to float. A unit
  // row (no scale along this axis, the usual case) gives exactly 1 without the root and the
  // division.
  static double inverse_axis_length(const double* row) {
    const float rx = static_cast<float>(row[0]), ry = static_cast<float>(row[1]),
                rz = static_cast<float>(row[2]);
    const float sq = static_cast<float>(double(rx) * rx + double(ry) * ry + double(rz) * rz);
    return sq == 1.0f ? 1.0 : 1.0 / double(std::sqrt(sq) + 1e-10f);
  }
};

namespace hevl {

// The flat record light_description hands the host (56 bytes).
struct AreaLightDescription {
  hevShader* color_texture;  // colour texture or null
  hevColor color;            // "color"
  float radiance;            // radiance_scale
  uint32_t per_area;         // 1 when lumen is 2
  float tangents[2];         // tan_horizontal, tan_vertical
  float sines[2];            // sin_horizontal, sin_vertical
  float size[2];             // "height", "width" (metres, unscaled)
  uint32_t flags;            // "flags"
};
static_assert(sizeof(AreaLightDescription) == 56, "area light description is 56 bytes");
static_assert(offsetof(AreaLightDescription, color) == 8, "description layout");
static_assert(offsetof(AreaLightDescription, radiance) == 20, "description layout");
static_assert(offsetof(AreaLightDescription, per_area) == 24, "description layout");
static_assert(offsetof(AreaLightDescription, tangents) == 28, "description layout");
static_assert(offsetof(AreaLightDescription, sines) == 36, "description layout");
static_assert(offsetof(AreaLightDescription, size) == 44, "description layout");
static_assert(offsetof(AreaLightDescription, flags) == 52, "description layout");

// Small vector helpers of the area light (single precision).
inline hevVector3f sub(const hevVector3f& a, const hevVector3f& b) {
  return hevVector3f{a.x - b.x, a.y - b.y, a.z - b.z};
}
inline float dot(const hevVector3f& a, const hevVector3f& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline hevVector3f cross(const hevVector3f& a, const hevVector3f& b) {
  return hevVector3f{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline hevVector3f to_float(const hevVector3d& v) {
  return hevVector3f{static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}
inline hevVector3d to_double(const hevVector3f& v) { return hevVector3d{v.x, v.y, v.z}; }

// The light's own frame, taken from its world corners so that any rotation, a negative
// width or height (the light turned over) and a non-uniform instance scale are followed:
// n = (W2 - W0) x (W1 - W0) normalised is the emission normal (the side the light shines
// toward, the front of the host's triangles), t = W1 - W0 normalised the height direction
// and B = t x n the width direction. For an unrotated light with positive sizes n is
// (0, -1, 0), t is +z and B is +x.
struct AreaFrame {
  hevVector3f W[4];  // world corners (scaled sizes)
  hevVector3f n;     // emission normal, unit
  hevVector3f t;     // height direction, unit
  hevVector3f B;     // width direction, unit
  // False for a rectangle of zero area (or one whose corners are not finite): it has no
  // plane, and nothing can be sampled on it.
  bool valid;
};

inline AreaFrame area_frame(const hev_arealight& light, const hevInstance* instance, float s) {
  AreaFrame f;
  light.world_corners(instance, s, f.W);
  const hevVector3f e20 = sub(f.W[2], f.W[0]);
  const hevVector3f e10 = sub(f.W[1], f.W[0]);
  const hevVector3f c = cross(e20, e10);
  const float c2 = dot(c, c), t2 = dot(e10, e10);
  f.valid = c2 > 0.0f && t2 > 0.0f && c2 < INFINITY;
  f.n = normalize_newton(c);
  f.t = normalize_newton(e10);
  f.B = cross(f.t, f.n);
  return f;
}

// max / min that keep their first argument when the second is NaN: a clip bound D tan
// that is NaN (0 x infinity) leaves the rectangle's own extent unclipped.
inline float keep_max(float a, float b) { return a < b ? b : a; }
inline float keep_min(float a, float b) { return b < a ? b : a; }

// The footprint of the rectangle for a point O: the rectangle's extent in the light's frame
// (width direction B, height direction t, normal n) clipped to the spread cone's box
// [-D tan_h, D tan_h] x [-D tan_v, D tan_v] around O, D the distance of O from the plane.
struct Footprint {
  float b[4], t[4];  // corner offsets from O along B and t
  float x_bound;     // D tan_horizontal
  float z_bound;     // D tan_vertical
  float b_lo, db;    // clipped extent along B: [b_lo, b_lo + db]
  float t_lo, dt;    // clipped extent along t: [t_lo, t_lo + dt]
  // True when the clipped box has a positive area (a point level with the light, or one
  // whose cone misses the rectangle, has none).
  bool empty() const { return !(db > 0.0f && dt > 0.0f); }
  // Area density over the footprint; 0 for an empty footprint (light sampling cannot
  // reach any point then, which is what the multiple-importance weights need).
  float density() const { return empty() ? 0.0f : 1.0f / (db * dt); }
};

inline Footprint footprint(const hevVector3f W[4], const hevVector3f& o, const hevVector3f& t,
                           const hevVector3f& b, const hevVector3f& n, float tan_h,
                           float tan_v) {
  Footprint f;
  float b_min = INFINITY, b_max = -INFINITY, t_min = INFINITY, t_max = -INFINITY;
  for (int i = 0; i < 4; ++i) {
    const hevVector3f d = sub(W[i], o);
    f.t[i] = dot(t, d);
    f.b[i] = dot(b, d);
    b_min = f.b[i] < b_min ? f.b[i] : b_min;
    b_max = f.b[i] > b_max ? f.b[i] : b_max;
    t_min = f.t[i] < t_min ? f.t[i] : t_min;
    t_max = f.t[i] > t_max ? f.t[i] : t_max;
  }
  const float D = std::fabs(dot(n, sub(W[0], o)));
  f.x_bound = tan_h * D;
  f.z_bound = tan_v * D;
  f.b_lo = keep_max(b_min, -f.x_bound);
  f.db = keep_min(b_max, f.x_bound) - f.b_lo;
  f.t_lo = keep_max(t_min, -f.z_bound);
  f.dt = keep_min(t_max, f.z_bound) - f.t_lo;
  return f;
}

// Locates an offset point (sx, sz) of the footprint on one of the rectangle's two
// triangles, given the corner offsets x[i], z[i]: triangle 0 (corners 0, 1, 2) when the
// point lies on corner 1's side of the diagonal 0-2, else triangle 1 (corners 2, 3, 0).
// Writes the triangle and the weights a (of V2 - V0) and b (of V1 - V0); false for a
// degenerate split or a point outside the triangle.
struct TrianglePick {
  int k;      // triangle number
  int v[3];   // its corner numbers V0, V1, V2
  float a;    // weight of V2 - V0
  float b;    // weight of V1 - V0
};
inline bool pick_triangle(const float x[4], const float z[4], float sx, float sz,
                          TrianglePick& p) {
  if ((sz - z[0]) * (x[2] - x[0]) > (sx - x[0]) * (z[2] - z[0])) {
    p.k = 0;
    p.v[0] = 0, p.v[1] = 1, p.v[2] = 2;
  } else {
    p.k = 1;
    p.v[0] = 2, p.v[1] = 3, p.v[2] = 0;
  }
  const float e1x = x[p.v[1]] - x[p.v[0]], e1z = z[p.v[1]] - z[p.v[0]];
  const float e2x = x[p.v[2]] - x[p.v[0]], e2z = z[p.v[2]] - z[p.v[0]];
  const float qx = sx - x[p.v[0]], qz = sz - z[p.v[0]];
  const float det = e1z * e2x - e1x * e2z;
  if (std::fabs(det) < 1e-10f) return false;
  const float inv_det = 1.0f / det;
  p.a = (e1z * qx - e1x * qz) * inv_det;
  p.b = (e2x * qz - e2z * qx) * inv_det;
  return p.b >= 0.0f && p.b <= 1.0f && p.a >= 0.0f && p.a + p.b <= 1.0f;
}

}  // namespace hevl
