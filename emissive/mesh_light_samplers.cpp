// The mesh light's light sampler (points on the triangles, emission density, photons,
// bounds) and render sampler (radiance of a hit light surface, bake).
#include "emissive/mesh_light_samplers.h"

#include <cmath>

#include "core/fast_sincos.h"
#include "core/frame.h"
#include "core/random_pair.h"
#include "emissive/mesh_light.h"
#include "emissive/transmission_sampler.h"

namespace hevl {

namespace {

constexpr float kPi = hev_constant::pi_f;
constexpr float kInvPi = static_cast<float>(1.0 / hev_constant::pi);

inline hevVector3d to_double(const hevVector3f& v) { return hevVector3d{v.x, v.y, v.z}; }

// The light's colour at a record, through its texture when it has one (the texture reads
// the record's hit fields).
inline hevColor light_colour(const hev_mesh_light& light, hevRay& at) {
  hevColor col = light.color;
  if (light.color_texture != nullptr) {
    float texel[4] = {col.r, col.g, col.b, 1.0f};
    hev_call_shader(texel, at, light.color_texture);
    col = hevColor{texel[0], texel[1], texel[2]};
  }
  return col;
}

inline int emitting_sides(const hev_mesh_light& light) {
  return (light.apply_front != 0 ? 1 : 0) + (light.apply_back != 0 ? 1 : 0);
}

// Pair of the random tables for the next sample of the pixel (sample_index + 1) at the
// current dimension, leaving the context as it was.
inline RandomPair pair_of_next_sample(hevRay& ray) {
  hevContext& ctx = *ray.ctx;
  const uint32_t sample_index = ctx.sample_index;
  const uint32_t dimension = ctx.dimension;
  ctx.sample_index = sample_index + 1u;
  const RandomPair p = next_random_pair(ray);
  ctx.sample_index = sample_index;
  ctx.dimension = dimension;
  return p;
}

}  // namespace

Light_point sample_point(const hev_mesh_light& light, const hevEmissive_object_info& record,
                         float u, float v, float w) {
  const hevAlias_sampler& alias = *record.alias;
  const uint32_t tri = alias_select(alias, static_cast<float>(alias.count) * u);
  const World_triangle t = world_triangle(record, tri);

  // Two-sided lights split each triangle's share between the sides by the fractional part
  // of u * triangle_count (below 0.5: back).
  bool back = false;
  if (light.apply_back != 0) {
    const float x = u * static_cast<float>(record.triangle_count);
    const float g = std::fabs(x) >= 8388608.0f ? 0.0f : x - std::trunc(x);
    back = light.apply_front == 0 || g < 0.5f;
  }
  const hevVector3f c = back ? hevVector3f{-t.c.x, -t.c.y, -t.c.z} : t.c;

  const float r = std::sqrt(v);
  const float b1 = 1.0f - r;
  const float b2 = w * r;
  Light_point out;
  out.q = hevVector3f{t.p0.x + b1 * t.e1.x + b2 * t.e2.x, t.p0.y + b1 * t.e1.y + b2 * t.e2.y,
                      t.p0.z + b1 * t.e1.z + b2 * t.e2.z};
  const float inv = 1.0f / std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
  out.n = hevVector3f{c.x * inv, c.y * inv, c.z * inv};
  out.triangle = tri;
  return out;
}

}  // namespace hevl

// ---- Light sampler ---------------------------------------------------------------------

template <class Light, class Record>
hevBool hevMesh_light_sampler<Light, Record>::sample(hevColor& weight_out, hevRay& ray,
                                                     hevRay& out) const {
  hevContext& ctx = *ray.ctx;
  float u, v, w;
  if (ray.bounce_count != 0 || ctx.draw_mode != 0) {
    u = hevl::next_random_single(ray);
    const hevl::RandomPair p = hevl::next_random_pair(ray);
    v = p.u1;
    w = p.u2;
  } else {
    // Camera bounce: the triangle number from a hash of the sample number, the point from
    // the next sample's table pair; the dimension counter stays where it is.
    const uint32_t h = ctx.sample_index * 0xD3281161u - 0x2C23E982u;
    u = static_cast<float>(h & 0x7fffffffu) * 4.656612873077393e-10f;  // 2^-31
    const hevl::RandomPair p = hevl::pair_of_next_sample(ray);
    v = p.u1;
    w = p.u2;
  }

  const hevl::Light_point lp = hevl::sample_point(*light, *record, u, v, w);
  out.cosine = 0.0f;
  out.origin = hevl::to_double(lp.q);
  out.area_pdf = record->inverse_area;
  out.direction_pdf = 0.0f;
  out.aux_pdf = 0.0f;
  out.min_distance = static_cast<double>(1e-5f);
  out.geometric_normal = hevl::to_double(lp.n);
  out.normal = out.geometric_normal;
  out.hit_triangle = lp.triangle;

  hevColor col = light->color;
  if (light->color_texture != nullptr) {
    const float r = std::sqrt(v);
    out.hit_uv[0] = 1.0f - r;
    out.hit_uv[1] = r * w;
    out.instance = instance;
    out.hit_transform =
        (instance != nullptr && instance->transform != nullptr) ? instance->transform + 16 : nullptr;
    out.position = out.origin;
    out.render_options = ray.render_options;
    col = hevl::light_colour(*light, out);
  }

  uint64_t flags = 0x2000000u;
  if (light->apply_front != 0) flags |= 0x10000000u;
  if (light->apply_back != 0) flags |= 0x20000000u;
  if (light->visible_in_reflections == 0) flags |= hev_sample_flag::hidden_in_reflections;
  out.sample_flags = flags;

  // pi * radiance * area: the object's emitted power per side in every unit mode.
  const float k = hevl::kPi * record->radiance / record->inverse_area;
  weight_out = hevColor{col.r * k, col.g * k, col.b * k};
  return 1;
}

template <class Light, class Record>
hevBool hevMesh_light_sampler<Light, Record>::eval(hevColor& value, hevRay& at,
                                                   hevRay& out) const {
  const double xd = at.geometric_normal.x * out.direction.x +
                    at.geometric_normal.y * out.direction.y +
                    at.geometric_normal.z * out.direction.z;
  const float x = static_cast<float>(xd);
  // The direction leaves the light toward -normal's side when only one side emits.
  const float cos_theta = (light->apply_front != 0 && light->apply_back != 0) ? std::fabs(x) : -x;
  const float v = cos_theta * hevl::kInvPi;
  out.direction_pdf = v;
  out.aux_pdf = record->inverse_area;
  out.area_pdf = record->inverse_area;
  value = hevColor{v, v, v};
  return cos_theta > 0.0f ? 1 : 0;
}

template <class Light, class Record>
hevBool hevMesh_light_sampler<Light, Record>::sample_emitter(hevColor& power, hevRay& out) const {
  if (out.ctx == nullptr || out.ctx->rng == nullptr) return 0;
  hevRandom& rng = *out.ctx->rng;
  const float u = rng.next_float();
  const float v = rng.next_float();
  const float w = rng.next_float();
  const hevl::Light_point lp = hevl::sample_point(*light, *record, u, v, w);
  const hevVector3f n = lp.n;
  const hevl::Basis frame = hevl::orthonormal_basis(n);  // Duff et al. 2017

  // Cosine-distributed direction: concentric map of the square onto the disk (Shirley
  // and Chiu 1997), lifted onto the hemisphere.
  const float A = 2.0f * rng.next_float() - 1.0f;
  const float B = 2.0f * rng.next_float() - 1.0f;
  float rho, phi;
  if (B * B > A * A) {
    rho = B;
    phi = 0.25f * hev_constant::pi_f * (A / B);
  } else if (A == 0.0f) {
    rho = 0.0f;
    phi = 0.0f;
  } else {
    rho = A;
    phi = 0.5f * hev_constant::pi_f - 0.25f * hev_constant::pi_f * (B / A);
  }
  const hevl::SinCos sc = hevl::fast_sincos(phi);
  const float dx = rho * sc.cos;
  const float dy = rho * sc.sin;
  const float dz = std::sqrt(std::fabs(1.0f - dx * dx - dy * dy));

  out.direction = hevVector3d{dx * frame.tangent.x + dy * frame.bitangent.x + dz * n.x,
                              dx * frame.tangent.y + dy * frame.bitangent.y + dz * n.y,
                              dx * frame.tangent.z + dy * frame.bitangent.z + dz * n.z};
  const hevVector3f origin{lp.q.x + 1e-6f * n.x, lp.q.y + 1e-6f * n.y, lp.q.z + 1e-6f * n.z};
  out.origin = hevl::to_double(origin);
  out.min_distance = static_cast<double>(1e-5f);
  out.spawn_type = hev_ray_kind::spawn_light;
  out.ray_type = hev_ray_kind::shadow;
  out.hit_triangle = lp.triangle;
  out.area_pdf = record->inverse_area;
  out.cosine = dz;
  out.direction_pdf = dz * hevl::kInvPi;
  out.aux_pdf = dz * hevl::kInvPi;
  out.geometric_normal = hevl::to_double(n);
  out.normal = out.geometric_normal;

  hevColor col = light->color;
  if (light->color_texture != nullptr) {
    out.position = out.origin;
    out.instance = instance;
    const float r = std::sqrt(v);
    out.hit_uv[0] = 1.0f - r;
    out.hit_uv[1] = r * w;
    col = hevl::light_colour(*light, out);
  }
  const float k = record->emitted_power * static_cast<float>(hevl::emitting_sides(*light));
  power = hevColor{col.r * k, col.g * k, col.b * k};
  return 1;
}

template <class Light, class Record>
hevBool hevMesh_light_sampler<Light, Record>::emitter_stats(hevRay& ray,
                                                            hevEmitter_stats& stats) const {
  for (int k = 0; k < 3; ++k) {
    stats.box_min[k] = record->box_min[k];
    stats.box_max[k] = record->box_max[k];
  }
  stats.power = static_cast<float>(hevl::emitting_sides(*light)) * record->emitted_power;
  stats.emission_angle = 0.5f * hevl::kPi;
  if (light->apply_front != 0 && light->apply_back != 0) {
    stats.normal_angle = hevl::kPi;
    stats.axis[0] = 0.0f, stats.axis[1] = 1.0f, stats.axis[2] = 0.0f;
  } else {
    stats.normal_angle = record->cone_angle;
    const float sign = (light->apply_front == 0 && light->apply_back != 0) ? -1.0f : 1.0f;
    for (int k = 0; k < 3; ++k) stats.axis[k] = sign * record->cone_axis[k];
  }
  return 1;
}

template class hevMesh_light_sampler<hev_mesh_light, hevEmissive_object_info>;

// ---- Render sampler --------------------------------------------------------------------

hevBool hevMesh_light_render::sample(hevColor& weight_out, hevRay& ray, hevRay& out) const {
  const bool caustic_emitters = ray.scene != nullptr && ray.scene->settings != nullptr &&
                                ray.scene->settings->caustic_emitters != 0;
  if ((ray.ray_type & hev_ray_kind::caustic_mask) != 0 &&
      (ray.spawn_type & hev_ray_kind::spawn_cosine) == 0 && !caustic_emitters)
    return 0;
  if ((ray.ray_type & hev_ray_kind::shadow) != 0) return 0;
  const bool back_hit = (ray.sample_flags & hev_sample_flag::back_side) != 0;
  const bool front = light->apply_front != 0, back = light->apply_back != 0;
  if (!(front && back) && !(front && !back_hit) && !(back && back_hit)) return 0;

  out.spawn_type = hev_ray_kind::spawn_light;
  out.sample_flags = hev_sample_flag::light_seen;
  const double cd = ray.direction.x * normal[0] + ray.direction.y * normal[1] +
                    ray.direction.z * normal[2];
  const float cos_theta = std::fabs(static_cast<float>(cd));
  out.aux_pdf = cos_theta * hevl::kInvPi;
  out.area_pdf = record->inverse_area;
  const hevColor col = hevl::light_colour(*light, ray);
  const float L = record->radiance;
  weight_out = hevColor{col.r * L, col.g * L, col.b * L};
  return 1;
}

hevBool hevMesh_light_render::eval(hevColor& value, hevRay& at, hevRay& out) const { return 0; }

hevBool hevMesh_light_render::bake(hevRay& ray, hevBSDF_baked& baked) const {
  const hevColor col = hevl::light_colour(*light, ray);
  const float L = record->radiance;
  hevl::append_emission_lobe(baked, ray, hevColor{col.r * L, col.g * L, col.b * L});
  return 1;
}
