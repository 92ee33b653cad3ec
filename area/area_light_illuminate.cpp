// Direct light from the area light (illuminate) and what a ray that hits its rectangle
// sees (shade). Both share the emitted radiance Le and the footprint: the part of the
// rectangle inside the box that bounds the spread cone of the receiving point.
//
// With the scene setting light_mis, the two form the balance heuristic (Veach and Guibas
// 1995, "Optimally Combining Sampling Techniques for Monte Carlo Rendering") between the
// footprint density 1/S (area measure) and the BSDF density converted to area measure:
// illuminate assumes a cosine-distributed BSDF (cos_r / pi), shade uses the direction_pdf
// of the ray that arrived.
#include <cmath>

#include "area/area_light.h"
#include "core/frame.h"

using hevl::area_flags::camera;
using hevl::area_flags::reflections;
using hevl::area_flags::texture_alpha;

namespace {

bool is_camera_ray(const hevRay& ray) { return (ray.ray_type & ~hev_ray_kind::camera_mask) == 0; }

// Number of illuminate samples: samples x sqrt(importance), times 4 unless the scene turns
// the boost off, at most `samples`, and a single sample past the first bounce.
int sample_count(const hev_arealight& light, const hevRay& ray) {
  const int max_samples = light.samples > 0 ? light.samples : 1;
  const float imp = ray.importance;
  // A non-positive or NaN importance asks for no extra samples.
  const float root = imp > 0.0f ? std::sqrt(imp) : 0.0f;
  const float cf = static_cast<float>(max_samples) * root;
  // Truncation of cf, kept within int range (n never exceeds max_samples anyway).
  int64_t c = cf >= static_cast<float>(max_samples) ? max_samples : static_cast<int64_t>(cf);
  const hevScene_settings* st = ray.scene ? ray.scene->settings : nullptr;
  if (!st || st->no_sample_boost == 0) c *= 4;
  if (c > 0 && ray.bounce_count == 0) return static_cast<int>(c < max_samples ? c : max_samples);
  return 1;
}

}  // namespace

void hev_arealight::illuminate(hevColor& result, hevRay& ray, hevRay& light_ray) const {
  const float s = unit_factor(ray.scene);
  const hevScene_settings* settings = ray.scene ? ray.scene->settings : nullptr;
  const bool light_mis = settings && settings->light_mis != 0;

  // 1. Orientation: the light is taken as horizontal, normal (0, -sigma, 0).
  const float w = width * s, h = height * s;
  const float sigma_h = hevl::sign_newton(h);
  const float sigma = hevl::sign_newton(w * h);
  hevVector3f W[4];
  world_corners(light_ray.instance, s, W);

  // 2. Samples and the emitted radiance.
  const int n = sample_count(*this, ray);
  const float inv_n = n == 1 ? 1.0f : 1.0f / static_cast<float>(n);
  const float le = radiance;
  hevColor acc{0.0f, 0.0f, 0.0f};

  const hevVector3f P = hevl::to_float(ray.position);
  // 3. A point behind the light receives nothing.
  if ((W[0].y - P.y) * sigma < 0.0f) return;

  // Corner offsets from P (for positive sizes the corners' x and z minus P's), the
  // distance from the light's plane and the cone's box; the same for every sample.
  float dx[4], dz[4];
  float x_min = INFINITY, x_max = -INFINITY, z_min = INFINITY, z_max = -INFINITY;
  for (int i = 0; i < 4; ++i) {
    dx[i] = (P.x - W[i].x) * (-sigma_h * sigma);
    dz[i] = (W[i].z - P.z) * sigma_h;
    x_min = dx[i] < x_min ? dx[i] : x_min;
    x_max = dx[i] > x_max ? dx[i] : x_max;
    z_min = dz[i] < z_min ? dz[i] : z_min;
    z_max = dz[i] > z_max ? dz[i] : z_max;
  }
  const float D = std::fabs(P.y - W[0].y);
  const float X = tan_horizontal * D;
  const float Z = tan_vertical * D;
  const float x_lo = hevl::keep_max(x_min, -X), x_hi = hevl::keep_min(x_max, X);
  const float z_lo = hevl::keep_max(z_min, -Z), z_hi = hevl::keep_min(z_max, Z);
  const float delta_x = x_hi - x_lo, delta_z = z_hi - z_lo;
  // An empty footprint (a point level with the light, or one whose cone misses the
  // rectangle) can receive nothing; its samples still count in n but are not drawn
  // against a zero or negative area.
  const bool empty = !(delta_x > 0.0f && delta_z > 0.0f);
  const float S = delta_x * delta_z;
  const float inv_s = 1.0f / S + 1e-30f;  // footprint density (area measure)
  // Dividing by the density is multiplying by S (the 1e-30 only keeps the density finite).
  const float s_eff = S;
  // The ellipse's squared semi-axes, inverted once (0 for an unbounded cone).
  const float inv_x2 = 1.0f / (X * X), inv_z2 = 1.0f / (Z * Z);
  const hevVector3f ns = hevl::to_float(ray.normal);
  const hevVector3f g = hevl::to_float(ray.geometric_normal);

  for (int i = 0; i < n; ++i) {
    // 4.1 Two numbers from the shading ray's random source (drawn for every sample).
    const float u1 = ray.ctx->rng->next_float();
    const float u2 = ray.ctx->rng->next_float();
    if (empty) continue;

    // 4.5 A point of the footprint; outside the spread ellipse it adds nothing.
    const float sx = u2 * delta_x + x_lo;
    const float sz = u1 * delta_z + z_lo;
    if (sz * sz * inv_z2 + sx * sx * inv_x2 > 1.0f) continue;

    // 4.6-4.8 Its triangle and the light point on the true rectangle.
    hevl::TrianglePick pick;
    if (!hevl::pick_triangle(dx, dz, sx, sz, pick)) continue;
    const hevVector3f& V0 = W[pick.v[0]];
    const hevVector3f& V1 = W[pick.v[1]];
    const hevVector3f& V2 = W[pick.v[2]];
    const hevVector3f Q{V0.x + pick.a * (V2.x - V0.x) + pick.b * (V1.x - V0.x),
                        V0.y + pick.a * (V2.y - V0.y) + pick.b * (V1.y - V0.y),
                        V0.z + pick.a * (V2.z - V0.z) + pick.b * (V1.z - V0.z)};

    // 4.9 Direction from the light point to the shading point, tilted by the bias.
    const hevVector3f d = hevl::sub(P, Q);
    const float L2 = hevl::dot(d, d);
    if (!(L2 > 0.0f)) continue;  // a zero distance adds nothing
    const float inv_l = 1.0f / std::sqrt(L2);
    hevVector3f omega{d.x * inv_l, d.y * inv_l, d.z * inv_l};
    const float L = L2 * inv_l;
    if (ray.bias > 0.0f) {
      const float b = hevl::dot(ns, omega) < 0.0f ? ray.bias : -ray.bias;
      omega = hevl::normalize_newton(
          hevVector3f{omega.x + b * ns.x, omega.y + b * ns.y, omega.z + b * ns.z});
    }

    // 4.10 The shadow ray.
    const float eps = std::fmax(1e-5f, 1e-6f * (std::fabs(Q.x) + std::fabs(Q.y) + std::fabs(Q.z)));
    light_ray.origin = hevl::to_double(Q);
    light_ray.min_distance = eps;
    light_ray.direction = hevl::to_double(omega);
    light_ray.distance = L - eps;

    // 4.11 Colour, from the texture at the light point when one is connected.
    hevColor c = color;
    if (color_texture) {
      light_ray.hit_triangle = static_cast<uint32_t>(pick.k);
      light_ray.render_options = ray.render_options;
      light_ray.geometric_normal = hevVector3d{0.0, -sigma, 0.0};
      light_ray.normal = light_ray.geometric_normal;
      light_ray.hit_uv[0] = pick.b;
      light_ray.hit_uv[1] = pick.a;
      light_ray.position = light_ray.origin;
      float buffer[4] = {color.r, color.g, color.b, 1.0f};
      hev_call_shader(buffer, light_ray, color_texture);
      c = hevColor{buffer[0], buffer[1], buffer[2]};
    }

    // 4.12 Cosine at the light.
    const float cos_l = std::fabs(omega.y);
    light_ray.cosine = cos_l;
    if (cos_l == 0.0f) continue;

    // 4.13-4.14 Densities and the multiple-importance weight.
    light_ray.area_pdf = L2 * inv_s;
    float weight = 1.0f;
    if (light_mis) {
      const float cos_r = std::fabs(hevl::dot(g, omega));
      weight = inv_s / (cos_r * cos_l * 0.3183099f * (inv_l * inv_l) + inv_s);
      light_ray.position_pdf = 1.0f / weight;
    } else {
      light_ray.position_pdf = 1.0f;
    }

    // 4.15 Reflection visibility for the host's integrator.
    if (!(flags & reflections)) {
      light_ray.sample_flags |= 0x100000800ull;
      light_ray.position_pdf = 0.0f;
    } else {
      light_ray.sample_flags |= 0x800ull;
    }

    // 4.16-4.17 Contribution Le cos_l / L^2 over the footprint density, traced.
    const float k = le * weight * (cos_l * (inv_l * inv_l)) * s_eff * inv_n;
    float colour[3] = {c.r * k, c.g * k, c.b * k};
    if (light_ray.trace_shadow(colour, ray)) {
      acc.r += colour[0];
      acc.g += colour[1];
      acc.b += colour[2];
    }
  }
  // 5.
  result.r += acc.r;
  result.g += acc.g;
  result.b += acc.b;
}

namespace {

// Fade of emission seen along weak paths: the product of the geometry terms of the links
// made by diffuse or cosine sampling, times the light's area for such a last link; values
// below 0.01 are faded quadratically.
float weak_path_fade(const hevRay& ray, float scaled_area) {
  float F = 1.0f;
  for (const hevRay* r = &ray; r->parent != nullptr; r = r->parent) {
    if (!(r->spawn_type & 0x28)) continue;
    const hevRay* p = r->parent;
    const hevVector3d& dr = r->direction;
    const double a = r->geometric_normal.x * dr.x + r->geometric_normal.y * dr.y +
                     r->geometric_normal.z * dr.z;
    const double b = p->geometric_normal.x * dr.x + p->geometric_normal.y * dr.y +
                     p->geometric_normal.z * dr.z;
    const float fa = static_cast<float>(a), fb = static_cast<float>(b);
    const float dist = static_cast<float>(r->distance);
    F *= std::fabs(fa * fb * r->direction_pdf) / (dist * dist + 1e-5f);
  }
  if (ray.spawn_type & 0x28) F *= scaled_area;
  return F < 0.01f ? F * F * 10000.0f : 1.0f;
}

}  // namespace

void hev_arealight::shade(hevColor& out, hevRay& ray) const {
  // 1.
  out = hevColor{0.0f, 0.0f, 0.0f};
  const float s = unit_factor(ray.scene);
  const hevScene_settings* settings = ray.scene ? ray.scene->settings : nullptr;
  const bool camera_ray = is_camera_ray(ray);

  // 2. Hidden from this ray?
  const bool hidden = (camera_ray && !(flags & camera)) ||
                      (!(flags & reflections) && (ray.ray_type & 0x26) != 0 && ray.bounce_count == 0);

  // 3. Coverage and colour.
  float a = alpha;
  hevColor c = color;
  if (color_texture) {
    float buffer[4] = {color.r, color.g, color.b, 1.0f};
    hev_call_shader(buffer, ray, color_texture);
    c = hevColor{buffer[0], buffer[1], buffer[2]};
    if (flags & texture_alpha) a *= buffer[3];
  }

  // 4. Continue behind the light when it is hidden or not covered here.
  const float u = ray.ctx->rng->next_float();
  if (u > a || hidden) {
    hevRay* r = ray.new_ray(hev_ray_kind::spawn_continuation);
    r->direction = ray.direction;
    r->origin = ray.position;
    r->carried_value = ray.carried_value;
    r->distance = static_cast<double>(1e20f);
    r->sample_flags |= 0x4000000000ull;
    r->alpha = 1.0f;
    r->bounce_count = ray.bounce_count;
    r->min_distance = 1e-6 * ray.distance + static_cast<double>(1e-5f);
    float colour[3] = {0.0f, 0.0f, 0.0f};
    if (r->trace(colour)) {
      out = hevColor{colour[0], colour[1], colour[2]};
      ray.alpha = r->alpha;
    } else {
      out = hevColor{0.0f, 0.0f, 0.0f};
    }
    ray.ctx->ray_stack -= hevRAY_STACK_RECORD_BYTES;
    return;
  }

  // 5. Frame at the hit: t the height direction, N the normal, B = t x N the width.
  hevVector3f W[4];
  world_corners(ray.instance, s, W);
  const hevVector3f t = hevl::normalize_newton(hevl::sub(W[1], W[0]));
  const hevVector3f N = hevl::to_float(ray.normal);
  const hevVector3f B = hevl::cross(t, N);
  const hevVector3f d = hevl::to_float(ray.direction);

  // 6. Outside the spread cone the light sends nothing (camera rays see the surface).
  if (!camera_ray) {
    const float dn = hevl::dot(N, d);
    const float qb = hevl::dot(B, d) / (tan_horizontal * dn);
    const float qt = hevl::dot(t, d) / (tan_vertical * dn);
    if (!(qb * qb + qt * qt <= 1.0f)) return;
  }

  // 7.
  if (!(flags & reflections)) ray.position_pdf = 0.0f;

  // 8. Fade of weak paths.
  const float fade = settings && settings->fade_weak_paths ? weak_path_fade(ray, scaled_area(s)) : 1.0f;

  // 9.
  float le = radiance;

  // 10. Which sampling made the ray, and its density.
  float p_b = ray.direction_pdf;
  bool mis = false;
  if (ray.spawn_type & 0x8)
    mis = true;
  else if (ray.bounce_count == 0)
    mis = (ray.spawn_type & 0x20) != 0;
  if (ray.spawn_type == hev_ray_kind::spawn_continuation) {
    // The density is that of the first ancestor that is not a continuation ray; a chain
    // of continuations only gets no weight.
    mis = false;
    for (const hevRay* A = ray.parent; A != nullptr; A = A->parent) {
      if (A->spawn_type == hev_ray_kind::spawn_continuation) continue;
      p_b = A->direction_pdf;
      mis = (A->spawn_type & 0x68) != 0;
      break;
    }
  }

  // 11.-12. Balance-heuristic weight against the footprint density at the previous vertex.
  const hevVector3f g = hevl::to_float(ray.geometric_normal);
  const float cos_g = std::fabs(hevl::dot(g, d));
  const bool through_delta =
      (ray.spawn_type & 0x4) != 0 && ray.parent != nullptr && ray.parent->spawn_type == 0x40;
  if (through_delta || mis) {
    const hevVector3f O = hevl::to_float(ray.origin);
    const float rho = hevl::footprint(W, O, t, B, N, tan_horizontal, tan_vertical).density();
    float k, l;
    if (through_delta) {
      k = cos_g * ray.parent->direction_pdf;
      l = static_cast<float>(ray.parent->distance + ray.distance);
    } else {
      k = cos_g * p_b;
      l = static_cast<float>(ray.distance);
    }
    le *= k / (l * l * rho + 1e-30f + k);
  } else if ((ray.ray_type & hev_ray_kind::caustic_mask) != 0 && ray.ctx->caustics_enabled == 0) {
    return;
  }

  // 13. The back of the light is dark.
  if (ray.sample_flags & 0x2) return;

  // 14.
  const float k = fade * le;
  out = hevColor{c.r * k, c.g * k, c.b * k};
  ray.sample_flags |= 0x800ull;
}
