// Direct illumination of a mesh light: the samples are spread over the object's triangles
// in proportion to area by a stratified walk through the alias table (n equal strata
// offset by one random number), placed on their triangles with the progressive sample
// pattern rotated by one random offset per call (Cranley-Patterson rotation), and each
// traced as one shadow ray. The unoccluded radiance is converted from area to solid angle
// and, with light_mis, weighted by the balance heuristic (Veach 1997) against
// cosine-weighted BSDF sampling, whose weight shade applies to the other half.
//
// A host may ask for three refinements (hev_sampling bits of the scene settings): weights
// that count the n light samples (mesh_light_sampling.h), the full sample count on the first
// diffuse bounce, and a systematic walk over the Hilbert order of the triangles
// (triangle_walk.h) instead of the alias table's order, which follows the mesh's stored
// order and can line every sample of a call up along one ring of a mesh listed ring by ring.
#include <cmath>
#include <cstdint>

#include "emissive/emissive_object_info.h"
#include "emissive/mesh_light.h"
#include "emissive/mesh_light_sampling.h"
#include "emissive/sample_pattern.h"
#include "emissive/triangle_cache.h"
#include "emissive/triangle_walk.h"

namespace {

constexpr float kInvPi = static_cast<float>(1.0 / hev_constant::pi);
constexpr float kTwoToMinus31 = 4.656612873077393e-10f;

inline float low31(uint32_t g) { return static_cast<float>(g & 0x7fffffffu) * kTwoToMinus31; }

}  // namespace

void hev_mesh_light::illuminate(hevColor& result, hevRay& ray, hevRay& light_ray) const {
  const hevEmissive_object_info* record = hevl::get_record(*this, light_ray);
  if (record == nullptr || record->triangle_count == 0) return;
  const hevScene_settings* settings =
      ray.scene != nullptr ? ray.scene->settings : (light_ray.scene != nullptr ? light_ray.scene->settings : nullptr);
  const bool boost = settings == nullptr || settings->no_sample_boost == 0;
  const bool mis = settings != nullptr && settings->light_mis != 0;
  hevContext& ctx = *ray.ctx;
  hevRandom& rng = *ctx.rng;

  // Sample count: "samples" scaled by the square root of the ray's importance (x4 with the
  // sample boost), on the camera bounce (and with bounce samples the first diffuse bounce);
  // later bounces take one sample.
  const uint32_t n = hevl::light_sample_count(samples, ray.importance, ray.bounce_count, settings);
  const float inv = n > 1 ? 1.0f / static_cast<float>(n) : 1.0f;
  // Counted samples times how often the host asks this light at the vertex.
  const float n_mis = hevl::mis_sample_count(n, settings) * hevl::host_light_picks(ray);
  const hevl::Triangle_walk& walk = hevl::walk_of(*record);
  const bool coherent =
      (hevl::sampling_extensions(settings) & hev_sampling::coherent_triangle_walk) != 0 &&
      walk.count > 0;

  // One random triple for the whole call.
  float u0, u1, u2;
  if (boost) {
    u0 = rng.next_float();
    u1 = rng.next_float();
    u2 = rng.next_float();
  } else {
    // Pixel hash: the same pixel and sample number always give the same triple.
    const uint32_t s = ctx.sample_index + 1u;
    const uint32_t a = ctx.pixel_x + s;
    const uint32_t g0 = (ctx.pixel_y + s) * (s * a + 89297u) + 12345u * s + 31u * a;
    const uint32_t g1 = g0 * 0xD3281161u - 0x2C23E982u;
    const uint32_t g2 = g1 * 0xC2A29A69u - 0x2C23E982u;
    const uint32_t g3 = g2 * 1103515245u + 12345u;
    u0 = low31(g1);
    u1 = low31(g2);
    u2 = low31(g3);
  }

  const hevAlias_sampler& alias = *record->alias;
  const float m = static_cast<float>(alias.count);
  const float Px = static_cast<float>(ray.position.x);
  const float Py = static_cast<float>(ray.position.y);
  const float Pz = static_cast<float>(ray.position.z);
  const float bias = ray.bias;
  const float inv_area = record->inverse_area + 1e-10f;  // A'
  const float radiance = record->radiance;
  const bool front = apply_front != 0, back = apply_back != 0;
  const uint64_t flag_bits = visible_in_reflections == 0 ? (hev_sample_flag::hidden_in_reflections | hev_sample_flag::light_seen) : hev_sample_flag::light_seen;

  float acc[3] = {0.0f, 0.0f, 0.0f};
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t tri;
    float walk_fraction = 0.0f;
    if (coherent) {
      // Sample i at (i + u0) / n along the Hilbert-ordered walk: systematic sampling of a
      // space-filling order (Steigleder and McCool 2003, "Generalized stratified sampling
      // using the Hilbert curve"). The strata are equal-area compact patches of the surface
      // facing one way, and one offset for all of them keeps the points evenly spaced along
      // the curve, like a lattice on the surface. A separate jitter per stratum lets
      // neighbours bunch up: its noise also falls with every count, but on the benchmark's
      // torus it was 1.1 to 1.5 times as high (9.6 % against 8.6 % at 9 samples, 1.9 %
      // against 1.3 % at 96), and the one-bounce example paid 15 % more for equal noise.
      // Each point is uniform in area (u0 is uniform), and the curve's order cannot line
      // the samples up with rings of the stored order. The place inside the triangle's share of the walk, rotated by
      // u1, is the first point coordinate, and the pattern's y rotated by u2 the second:
      // without u1 every triangle of a walk whose strata match its triangles would take its
      // point at the same barycentric place u0, a vertex when u0 is 0.
      const hevl::Walk_step step = hevl::walk_at(walk, inv * (static_cast<float>(i) + u0));
      tri = step.triangle;
      walk_fraction = step.fraction;
    } else {
      // Stratified walk: sample i covers [i, i + 1) / n of the alias table.
      const float t = m * inv * (static_cast<float>(i) + u0);
      tri = hevl::alias_select(alias, t);
    }
    // World-space corner, edges and unit front normal, made once by the world-space pass.
    const hevl::Cached_triangle w = hevl::triangle_of(*record, tri);
    const float d = (Px - w.p0.x) * w.n.x + (Py - w.p0.y) * w.n.y + (Pz - w.p0.z) * w.n.z;

    bool use_back;
    if (front && back) {
      use_back = rng.next_float() < 0.5f;
    } else if (front) {
      if (d < 0.0f) continue;
      use_back = false;
    } else if (back) {
      if (d > 0.0f) continue;
      use_back = true;
    } else {
      if (d != 0.0f) continue;
      use_back = false;
    }

    float s1, s2;
    if (coherent) {
      s1 = walk_fraction + u1;
      s2 = u2 + (i < hevl::kSamplePatternCount ? hevl::kSamplePattern[2 * i + 1] : rng.next_float());
    } else if (i < hevl::kSamplePatternCount) {
      s1 = u1 + hevl::kSamplePattern[2 * i];
      s2 = u2 + hevl::kSamplePattern[2 * i + 1];
    } else {
      const float z1 = rng.next_float();
      const float z2 = rng.next_float();
      s1 = u1 + z1;
      s2 = u2 + z2;
    }
    if (s1 > 1.0f) s1 -= 1.0f;
    if (s2 > 1.0f) s2 -= 1.0f;

    // Uniform point on the triangle.
    const float r = std::sqrt(s1);
    const float b1 = 1.0f - r;
    const float b2 = s2 * r;
    const float qx = w.p0.x + b1 * w.e1.x + b2 * w.e2.x;
    const float qy = w.p0.y + b1 * w.e1.y + b2 * w.e2.y;
    const float qz = w.p0.z + b1 * w.e1.z + b2 * w.e2.z;
    const float side = use_back ? -1.0f : 1.0f;
    const float nx = side * w.n.x, ny = side * w.n.y, nz = side * w.n.z;

    // From the light point to the shading point.
    const float Dx = Px - qx, Dy = Py - qy, Dz = Pz - qz;
    const float len2 = Dx * Dx + Dy * Dy + Dz * Dz;
    const float len = std::sqrt(len2);
    const float inv_len = 1.0f / len;
    float dx = Dx * inv_len, dy = Dy * inv_len, dz = Dz * inv_len;
    if (bias > 0.0f) {
      // Tilt the end of the shadow ray off the shading surface.
      double ox = bias * ray.normal.x, oy = bias * ray.normal.y, oz = bias * ray.normal.z;
      const float nd = static_cast<float>(ray.normal.x) * dx + static_cast<float>(ray.normal.y) * dy +
                       static_cast<float>(ray.normal.z) * dz;
      if (nd >= 0.0f) ox = -ox, oy = -oy, oz = -oz;
      dx += static_cast<float>(ox);
      dy += static_cast<float>(oy);
      dz += static_cast<float>(oz);
      const float k = 1.0f / std::sqrt(dx * dx + dy * dy + dz * dz);
      dx *= k, dy *= k, dz *= k;
    }

    const float a1 = std::fabs(qx) + std::fabs(qy) + std::fabs(qz);
    const float mdist = 1e-6f * a1 > 1e-5f ? 1e-6f * a1 : 1e-5f;
    light_ray.origin = hevVector3d{qx, qy, qz};
    light_ray.min_distance = mdist;
    light_ray.distance = len - mdist;
    light_ray.direction = hevVector3d{dx, dy, dz};

    hevColor col = color;
    if (color_texture != nullptr) {
      light_ray.hit_triangle = tri;
      light_ray.hit_uv[0] = b1;
      light_ray.hit_uv[1] = b2;
      light_ray.position = light_ray.origin;
      light_ray.geometric_normal = hevVector3d{nx, ny, nz};
      light_ray.normal = light_ray.geometric_normal;
      light_ray.render_options = ray.render_options;
      float texel[4] = {col.r, col.g, col.b, 1.0f};
      hev_call_shader(texel, light_ray, color_texture);
      col = hevColor{texel[0], texel[1], texel[2]};
    }

    const float cos_light = std::fabs(nx * dx + ny * dy + nz * dz);
    light_ray.cosine = cos_light;
    if (!(cos_light > 0.0f) || len2 == 0.0f) continue;
    light_ray.area_pdf = len2 * inv_area;

    // Radiance converted from area to solid angle, cos_light / (d^2 p_light), over the n
    // samples; with light_mis weighted by the balance heuristic against cosine-weighted
    // BSDF sampling (p_bsdf d^2 = cos_shading cos_light / pi), per light sample (n_mis 1)
    // or for all n of them.
    float k;
    if (mis) {
      const float cos_shading =
          std::fabs(static_cast<float>(ray.geometric_normal.x) * dx +
                    static_cast<float>(ray.geometric_normal.y) * dy +
                    static_cast<float>(ray.geometric_normal.z) * dz);
      const hevl::Light_sample_mis w =
          hevl::light_sample_mis(n_mis, len2 * inv_area, cos_shading * cos_light * kInvPi);
      light_ray.position_pdf = w.inverse_weight;
      k = radiance * inv * cos_light * w.per_cosine;
    } else {
      light_ray.position_pdf = 1.0f;
      k = radiance * inv * cos_light / (len2 * inv_area);
    }
    if (visible_in_reflections == 0) light_ray.position_pdf = 0.0f;
    light_ray.sample_flags |= flag_bits;

    float colour[3] = {col.r * k, col.g * k, col.b * k};
    if (light_ray.trace_shadow(colour, ray)) {
      acc[0] += colour[0];
      acc[1] += colour[1];
      acc[2] += colour[2];
    }
  }
  result.r += acc[0];
  result.g += acc[1];
  result.b += acc[2];
}
