// The area light's emitter sampler (light sampling, photons, bounds) and render sampler
// (a ray that hit the rectangle).
#include "area/area_light_samplers.h"

#include <cmath>

#include "core/arena.h"
#include "core/pi_roundings.h"
#include "core/random_pair.h"
#include "emissive/transmission_sampler.h"

namespace {

constexpr float kPi = hev_constant::pi_f;
constexpr float kInvPi = hevl::kInvPiAboveF;

// A uniform point on the rectangle from two uniform numbers: the triangle by u1, then the
// square-root warp of Turk (1990, "Generating Random Points in Triangles").
struct UniformPoint {
  int k;       // triangle
  float u, v;  // barycentric weights of V1 - V0 and V2 - V0
};
UniformPoint uniform_point(float u1, float u2) {
  UniformPoint p;
  p.k = u1 >= 0.5f ? 1 : 0;
  const float uu = 2.0f * u1 - static_cast<float>(p.k);
  const float r = std::sqrt(uu);
  p.u = 1.0f - r;
  p.v = r * u2;
  return p;
}

hevVector3f triangle_point(const hevVector3f W[4], int k, float u, float v) {
  const hevVector3f& V0 = W[k == 0 ? 0 : 2];
  const hevVector3f& V1 = W[k == 0 ? 1 : 3];
  const hevVector3f& V2 = W[k == 0 ? 2 : 0];
  return hevVector3f{V0.x + u * (V1.x - V0.x) + v * (V2.x - V0.x),
                     V0.y + u * (V1.y - V0.y) + v * (V2.y - V0.y),
                     V0.z + u * (V1.z - V0.z) + v * (V2.z - V0.z)};
}

// The colour at a sampled point of the light: `color`, or the texture evaluated at `at`
// (made a hit on the light by the caller), scaled by the texture's fourth output when the
// light's flags have 0x8.
hevColor sampled_colour(const hev_arealight& light, hevRay& at) {
  if (!light.color_texture) return light.color;
  float buffer[4] = {light.color.r, light.color.g, light.color.b, 1.0f};
  hev_call_shader(buffer, at, light.color_texture);
  hevColor c{buffer[0], buffer[1], buffer[2]};
  if (light.flags & hevl::area_flags::texture_alpha) {
    c.r *= buffer[3];
    c.g *= buffer[3];
    c.b *= buffer[3];
  }
  return c;
}

bool is_camera_ray(const hevRay& ray) { return (ray.ray_type & ~hev_ray_kind::camera_mask) == 0; }

}  // namespace

// ---- Emitter sampler ----------------------------------------------------------------------

template <class Shader>
hevBool hevAreaLight_sampler<Shader>::sample(hevColor& weight_out, hevRay& ray, hevRay& out) const {
  const Shader& light = *shader;
  const float s = Shader::unit_factor(ray.scene);
  const hevl::AreaFrame f = hevl::area_frame(light, instance, s);
  const float area = light.scaled_area(s);

  int k;
  float u, v, rho;
  if (ray.sample_flags & hev_sample_flag::uniform_area_point) {
    // Uniform over the rectangle, from the host's random tables.
    const hevl::RandomPair pair = hevl::next_random_pair(ray);
    const UniformPoint p = uniform_point(pair.u1, pair.u2);
    k = p.k, u = p.u, v = p.v;
    rho = 1.0f / (area + 1e-10f);
  } else {
    // Uniform over the footprint of the shading point.
    const float u1 = ray.ctx->rng->next_float();
    const float u2 = ray.ctx->rng->next_float();
    const hevVector3f P = hevl::to_float(ray.position);
    const hevl::Footprint fp =
        hevl::footprint(f.W, P, f.t, f.B, f.n, light.tan_horizontal, light.tan_vertical);
    if (fp.empty()) return 0;
    const float su = u2 * fp.db + fp.b_lo;
    const float sv = u1 * fp.dt + fp.t_lo;
    if (su * su / (fp.x_bound * fp.x_bound) + sv * sv / (fp.z_bound * fp.z_bound) > 1.0f) return 0;
    hevl::TrianglePick pick;
    if (!hevl::pick_triangle(fp.b, fp.t, su, sv, pick)) return 0;
    k = pick.k, u = pick.b, v = pick.a;
    rho = fp.density();
  }
  const hevVector3f Q = triangle_point(f.W, k, u, v);

  out.origin = hevl::to_double(Q);
  out.cosine = 0.0f;
  out.direction_pdf = 0.0f;
  out.aux_pdf = 0.0f;
  out.area_pdf = rho;
  out.hit_triangle = static_cast<uint32_t>(k);
  out.min_distance = static_cast<double>(1e-5f);
  out.geometric_normal = hevl::to_double(f.n);
  out.normal = out.geometric_normal;
  out.sample_flags = (light.flags & hevl::area_flags::reflections) ? 0x412000000ull : 0x512000000ull;

  if (light.color_texture) {
    out.hit_uv[0] = u;
    out.hit_uv[1] = v;
    out.instance = const_cast<hevInstance*>(instance);
    if (instance && instance->transform) out.hit_transform = instance->transform + 16;
    out.render_options = ray.render_options;
    out.position = out.origin;
  }
  const hevColor c = sampled_colour(light, out);
  const float k_w = kPi * light.radiance / rho;
  weight_out = hevColor{c.r * k_w, c.g * k_w, c.b * k_w};
  return 1;
}

template <class Shader>
hevBool hevAreaLight_sampler<Shader>::eval(hevColor& value, hevRay& at, hevRay& out) const {
  const double cd = out.direction.x * at.geometric_normal.x + out.direction.y * at.geometric_normal.y +
                    out.direction.z * at.geometric_normal.z;
  const float c = static_cast<float>(cd);
  const float f = -kInvPi * c;
  value = hevColor{f, f, f};
  const float s = Shader::unit_factor(out.scene ? out.scene : at.scene);
  const float area_density = 1.0f / (shader->scaled_area(s) + 1e-10f);
  out.direction_pdf = f;
  out.aux_pdf = area_density;
  out.area_pdf = area_density;
  return c < 0.0f ? 1 : 0;
}

template <class Shader>
hevBool hevAreaLight_sampler<Shader>::sample_emitter(hevColor& power, hevRay& out) const {
  const Shader& light = *shader;
  const float s = Shader::unit_factor(out.scene);
  hevRandom& rng = *out.ctx->rng;

  // A uniform point.
  const float u1 = rng.next_float();
  const float u2 = rng.next_float();
  const UniformPoint p = uniform_point(u1, u2);
  const hevl::AreaFrame f = hevl::area_frame(light, instance, s);
  const hevVector3f Q = triangle_point(f.W, p.k, p.u, p.v);
  const hevVector3f origin{Q.x + 1e-6f * f.n.x, Q.y + 1e-6f * f.n.y, Q.z + 1e-6f * f.n.z};
  out.origin = hevl::to_double(origin);

  // A direction whose projection onto the light's plane is uniform over the ellipse of
  // semi-axes sh (along B) and sv (along t): density cos / (pi sh sv) over the spread
  // cone. The ellipse angle phi is uniform; the polar angle psi of the ellipse point and
  // its radius rho_e make the radius R = rho_e sqrt(u4) uniform over the area.
  const float u3 = rng.next_float();
  float integral;
  const float frac = std::modf(2.0f * u3, &integral);
  const float phi = 2.0f * hev_constant::pi_f * frac;
  const float sigma = std::sin(phi);
  const float sh = light.sin_horizontal, sv = light.sin_vertical;
  const float rho_e = std::sqrt(sh * sh + sigma * sigma * (sv * sv - sh * sh));
  const float sin_psi = sigma * sv / rho_e;
  float cos_psi = std::sqrt(std::fmax(0.0f, 1.0f - sin_psi * sin_psi));
  if (integral >= 1.0f) cos_psi = -cos_psi;
  const float u4 = rng.next_float();
  const float R = rho_e * std::sqrt(u4);
  const float cb = R * cos_psi, ct = R * sin_psi;
  const float cn = std::sqrt(std::fmax(0.0f, 1.0f - R * R));
  out.direction = hevVector3d{cn * f.n.x + ct * f.t.x + cb * f.B.x, cn * f.n.y + ct * f.t.y + cb * f.B.y,
                              cn * f.n.z + ct * f.t.z + cb * f.B.z};

  // The photon record.
  out.min_distance = static_cast<double>(1e-5f);
  out.spawn_type = hev_ray_kind::spawn_light;
  out.ray_type = hev_ray_kind::shadow;
  out.direction_pdf = static_cast<float>(1.0 / hev_constant::pi) * cn / (sh * sv);
  out.aux_pdf = out.direction_pdf;
  out.cosine = cn;
  out.hit_triangle = static_cast<uint32_t>(p.k);
  out.geometric_normal = hevl::to_double(f.n);
  out.normal = out.geometric_normal;
  out.area_pdf = 1.0f / (light.scaled_area(s) + 1e-10f);

  // Colour at the point.
  if (light.color_texture) {
    out.position = out.origin;
    out.instance = const_cast<hevInstance*>(instance);
    out.hit_uv[0] = p.u;
    out.hit_uv[1] = p.v;
  }
  const hevColor c = sampled_colour(light, out);

  // The photon carries the whole power.
  float pw = light.radiance_scale;
  if (light.lumen == 2) pw *= light.scaled_area(s);
  power = hevColor{c.r * pw, c.g * pw, c.b * pw};
  return 1;
}

template <class Shader>
hevBool hevAreaLight_sampler<Shader>::emitter_stats(hevRay& ray, hevEmitter_stats& stats) const {
  const Shader& light = *shader;
  const float s = Shader::unit_factor(ray.scene);
  const hevl::AreaFrame f = hevl::area_frame(light, instance, s);
  const hevVector3f* W = f.W;
  for (int j = 0; j < 3; ++j) {
    float lo = (&W[0].x)[j], hi = lo;
    for (int i = 1; i < 4; ++i) {
      lo = std::fmin(lo, (&W[i].x)[j]);
      hi = std::fmax(hi, (&W[i].x)[j]);
    }
    stats.box_min[j] = lo;
    stats.box_max[j] = hi;
  }
  float pe = light.radiance_scale;
  if (light.lumen == 2) pe = light.radiance_scale * light.scaled_area(s);
  stats.power = pe / std::fmax(light.sin_horizontal * light.sin_vertical, 0.01f);
  stats.normal_angle = 0.0f;
  stats.emission_angle = std::fmax(std::fmax(light.vertical_spread, light.horizontal_spread), 0.1f) *
                         hevl::kDegreeAboveF;
  // The axis is the normal the samplers emit along: from the world corners, so that a
  // light turned over by a negative width or height reports the side it shines toward.
  // A rectangle without area keeps the object's -y axis.
  hevVector3f axis{0.0f, -1.0f, 0.0f};
  if (f.valid) {
    axis = f.n;
  } else if (instance && instance->transform) {
    hevVector3f world;
    hevl::transform_direction(instance->transform + 16, axis, world);
    axis = hevl::normalize_newton(world);
  }
  stats.axis[0] = axis.x;
  stats.axis[1] = axis.y;
  stats.axis[2] = axis.z;
  return 1;
}

template class hevAreaLight_sampler<hev_arealight>;

// ---- Render sampler -----------------------------------------------------------------------

hevBool hevAreaLight_render::sample(hevColor& weight_out, hevRay& ray, hevRay& out) const {
  const hev_arealight& light = *shader;
  const hevScene_settings* settings = ray.scene ? ray.scene->settings : nullptr;
  // Rays that may not see the emission.
  const bool caustic_blocked = (ray.ray_type & hev_ray_kind::caustic_mask) != 0 &&
                               !(ray.spawn_type & hev_ray_kind::spawn_cosine) &&
                               !(settings && settings->caustic_emitters);
  if (caustic_blocked || (ray.ray_type & hev_ray_kind::shadow) || (ray.sample_flags & hev_sample_flag::back_side)) return 0;

  // Frame at the hit.
  const float s = hev_arealight::unit_factor(ray.scene);
  hevVector3f W[4];
  light.world_corners(instance, s, W);
  const hevVector3f t = hevl::normalize_newton(hevl::sub(W[1], W[0]));
  const hevVector3f N = hevl::to_float(ray.normal);
  const hevVector3f B = hevl::cross(t, N);
  const hevVector3f d = hevl::to_float(ray.direction);

  // Spread cone (camera rays see the surface when the light is visible to them).
  if (!(is_camera_ray(ray) && (light.flags & hevl::area_flags::camera))) {
    const float dn = hevl::dot(N, d);
    const float qb = hevl::dot(B, d) / (light.tan_horizontal * dn);
    const float qt = hevl::dot(t, d) / (light.tan_vertical * dn);
    if (!(qb * qb + qt * qt <= 1.0f)) return 0;
  }

  // The record: a light sample, the footprint density at the ray's origin and the
  // emission density of its direction.
  out.spawn_type = hev_ray_kind::spawn_light;
  out.sample_flags = hev_sample_flag::light_seen;
  out.area_pdf = hevl::footprint(W, hevl::to_float(ray.origin), t, B, N, light.tan_horizontal,
                                 light.tan_vertical)
                     .density();
  const double dn = ray.direction.x * normal[0] + ray.direction.y * normal[1] + ray.direction.z * normal[2];
  out.aux_pdf = std::fabs(static_cast<float>(dn)) * kInvPi / (light.sin_horizontal * light.sin_vertical);

  // The radiance seen.
  const float le = light.radiance;
  weight_out = hevColor{albedo.r * le, albedo.g * le, albedo.b * le};
  return 1;
}

hevBool hevAreaLight_render::eval(hevColor& value, hevRay& at, hevRay& out) const {
  (void)value;
  (void)at;
  (void)out;
  return 0;
}

hevBool hevAreaLight_render::bake(hevRay& ray, hevBSDF_baked& baked) const {
  const hev_arealight& light = *shader;
  hevColor c = light.color;
  if (light.color_texture) {
    float buffer[4] = {light.color.r, light.color.g, light.color.b, 1.0f};
    hev_call_shader(buffer, ray, light.color_texture);
    c = hevColor{buffer[0], buffer[1], buffer[2]};
  }
  const float le = light.radiance;
  hevl::append_emission_lobe(baked, ray, hevColor{c.r * le, c.g * le, c.b * le});
  return 1;
}
