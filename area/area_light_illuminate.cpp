// Direct light from the area light (illuminate) and what a ray that hits its rectangle
// sees (shade). Both share the emitted radiance Le and the footprint: the part of the
// rectangle inside the box that bounds the spread cone of the receiving point.
//
// With the scene setting light_mis, the two form the balance heuristic (Veach and Guibas
// 1995, "Optimally Combining Sampling Techniques for Monte Carlo Rendering") between the
// footprint density 1/S (area measure) and the BSDF density converted to area measure:
// illuminate assumes a cosine-distributed BSDF (cos_r / pi), shade uses the direction_pdf
// of the ray that arrived. When the host asks for weights that count the light samples,
// the footprint density enters as n / S for the n samples illuminate takes at the vertex
// (the balance heuristic over n light samples and one BSDF sample).
//
// Everything is measured in the light's own frame (area_frame): distances from its plane
// along its normal, footprint offsets along its width and height directions.
#include <cmath>

#include "area/area_light.h"
#include "core/frame.h"
#include "core/light_picks.h"
#include "core/pi_roundings.h"

using hevl::area_flags::camera;
using hevl::area_flags::reflections;
using hevl::area_flags::texture_alpha;

namespace {

bool is_camera_ray(const hevRay& ray) { return (ray.ray_type & ~hev_ray_kind::camera_mask) == 0; }

uint8_t sampling_extensions(const hevRay& ray) {
  return ray.scene && ray.scene->settings ? ray.scene->settings->sampling_extensions : 0;
}

// Number of illuminate samples at the shading point of `vertex`: samples x sqrt(importance),
// times 4 unless the scene turns the boost off, at most `samples`; a single sample past the
// first bounce (past the vertex the first diffuse bounce reaches, when the host asks for
// light samples there too).
int sample_count(const hev_arealight& light, const hevRay& vertex) {
  const int max_samples = light.samples > 0 ? light.samples : 1;
  const float imp = vertex.importance;
  // A non-positive or NaN importance asks for no extra samples.
  const float root = imp > 0.0f ? std::sqrt(imp) : 0.0f;
  const float cf = static_cast<float>(max_samples) * root;
  // Truncation of cf, kept within int range (n never exceeds max_samples anyway).
  int64_t c = cf >= static_cast<float>(max_samples) ? max_samples : static_cast<int64_t>(cf);
  const hevScene_settings* st = vertex.scene ? vertex.scene->settings : nullptr;
  if (!st || st->no_sample_boost == 0) c *= 4;
  const unsigned full_up_to = (sampling_extensions(vertex) & hev_sampling::bounce_samples) ? 1u : 0u;
  if (c > 0 && vertex.bounce_count <= full_up_to)
    return static_cast<int>(c < max_samples ? c : max_samples);
  return 1;
}

// The number of light samples the illuminate call at the vertex that spawned `carrier` took:
// `carrier` is the ray whose direction density enters shade's weight (the ray itself, its
// first non-continuation ancestor, or the delta event's parent). Its parent is that vertex.
// Without a parent the vertex is rebuilt from the carrier: a cosine-sampled ray has one
// diffuse bounce more than the point it left.
int spawning_vertex_samples(const hev_arealight& light, const hevRay& carrier) {
  if (carrier.parent) return sample_count(light, *carrier.parent);
  hevRay vertex = carrier;
  if ((carrier.spawn_type & hev_ray_kind::spawn_cosine) && vertex.bounce_count > 0) --vertex.bounce_count;
  return sample_count(light, vertex);
}

}  // namespace

void hev_arealight::illuminate(hevColor& result, hevRay& ray, hevRay& light_ray) const {
  const float s = unit_factor(ray.scene);
  const hevScene_settings* settings = ray.scene ? ray.scene->settings : nullptr;
  const bool light_mis = settings && settings->light_mis != 0;

  // The light's own frame from its world corners (any orientation, either side).
  const hevl::AreaFrame f = hevl::area_frame(*this, light_ray.instance, s);
  const hevVector3f* W = f.W;

  // Samples and the emitted radiance.
  const int n = sample_count(*this, ray);
  const float inv_n = n == 1 ? 1.0f : 1.0f / static_cast<float>(n);
  // With the sample-counting weights the light's density enters as n p_l against p_b, times
  // how often the host asks this light at the vertex.
  const float n_mis =
      ((sampling_extensions(ray) & hev_sampling::mis_counts_samples) ? static_cast<float>(n) : 1.0f) *
      hevl::host_light_picks(ray);
  const float le = radiance;
  hevColor acc{0.0f, 0.0f, 0.0f};

  const hevVector3f P = hevl::to_float(ray.position);
  // A point behind the light (on the side opposite its normal) receives nothing.
  if (hevl::dot(f.n, hevl::sub(P, W[0])) < 0.0f) return;

  // The footprint: the corners' offsets from P along the width and height directions,
  // clipped to the box of the spread cone at P's distance from the light's plane; the same
  // for every sample.
  const hevl::Footprint fp = hevl::footprint(W, P, f.t, f.B, f.n, tan_horizontal, tan_vertical);
  // An empty footprint (a point level with the light, one whose cone misses the
  // rectangle, or a rectangle without area) can receive nothing; its samples still count
  // in n and draw their numbers, but are not placed on a zero or negative area.
  const bool empty = !f.valid || fp.empty();
  const float S = fp.db * fp.dt;
  const float inv_s = 1.0f / S + 1e-30f;  // footprint density (area measure)
  // The ellipse's squared semi-axes, inverted once (0 for an unbounded cone).
  const float inv_x2 = 1.0f / (fp.x_bound * fp.x_bound), inv_z2 = 1.0f / (fp.z_bound * fp.z_bound);
  const hevVector3f ns = hevl::to_float(ray.normal);
  const hevVector3f g = hevl::to_float(ray.geometric_normal);

  for (int i = 0; i < n; ++i) {
    // Two numbers from the shading ray's random source (drawn for every sample).
    const float u1 = ray.ctx->rng->next_float();
    const float u2 = ray.ctx->rng->next_float();
    if (empty) continue;

    // A point of the footprint (u2 across the width, u1 along the height); outside the
    // spread ellipse it adds nothing.
    const float sx = u2 * fp.db + fp.b_lo;
    const float sz = u1 * fp.dt + fp.t_lo;
    if (sz * sz * inv_z2 + sx * sx * inv_x2 > 1.0f) continue;

    // Its triangle and the light point on the rectangle.
    hevl::TrianglePick pick;
    if (!hevl::pick_triangle(fp.b, fp.t, sx, sz, pick)) continue;
    const hevVector3f& V0 = W[pick.v[0]];
    const hevVector3f& V1 = W[pick.v[1]];
    const hevVector3f& V2 = W[pick.v[2]];
    const hevVector3f Q{V0.x + pick.a * (V2.x - V0.x) + pick.b * (V1.x - V0.x),
                        V0.y + pick.a * (V2.y - V0.y) + pick.b * (V1.y - V0.y),
                        V0.z + pick.a * (V2.z - V0.z) + pick.b * (V1.z - V0.z)};

    // Direction from the light point to the shading point, tilted by the bias.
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

    // The shadow ray, kept off the light point by a distance relative to its coordinates.
    const float eps = std::fmax(1e-5f, 1e-6f * (std::fabs(Q.x) + std::fabs(Q.y) + std::fabs(Q.z)));
    light_ray.origin = hevl::to_double(Q);
    light_ray.min_distance = eps;
    light_ray.direction = hevl::to_double(omega);
    light_ray.distance = L - eps;

    // Colour, from the texture at the light point when one is connected.
    hevColor c = color;
    if (color_texture) {
      light_ray.hit_triangle = static_cast<uint32_t>(pick.k);
      light_ray.render_options = ray.render_options;
      light_ray.geometric_normal = hevl::to_double(f.n);
      light_ray.normal = light_ray.geometric_normal;
      light_ray.hit_uv[0] = pick.b;
      light_ray.hit_uv[1] = pick.a;
      light_ray.position = light_ray.origin;
      float buffer[4] = {color.r, color.g, color.b, 1.0f};
      hev_call_shader(buffer, light_ray, color_texture);
      c = hevColor{buffer[0], buffer[1], buffer[2]};
    }

    // Cosine at the light, against its own normal.
    const float cos_l = std::fabs(hevl::dot(f.n, omega));
    light_ray.cosine = cos_l;
    if (cos_l == 0.0f) continue;

    // Densities and the multiple-importance weight: the balance heuristic between the
    // footprint density (n samples of it) and a cosine-distributed BSDF in area measure.
    light_ray.area_pdf = L2 * inv_s;
    float weight = 1.0f;
    if (light_mis) {
      const float cos_r = std::fabs(hevl::dot(g, omega));
      const float p_l = n_mis * inv_s;
      weight = p_l / (cos_r * cos_l * hevl::kInvPiAboveF * (inv_l * inv_l) + p_l);
      light_ray.position_pdf = 1.0f / weight;
    } else {
      light_ray.position_pdf = 1.0f;
    }

    // Reflection visibility for the host's integrator.
    if (!(flags & reflections)) {
      light_ray.sample_flags |= hev_sample_flag::hidden_in_reflections | hev_sample_flag::light_seen;
      light_ray.position_pdf = 0.0f;
    } else {
      light_ray.sample_flags |= hev_sample_flag::light_seen;
    }

    // Contribution Le cos_l / L^2 over the footprint density (times S: dividing by the
    // density, whose 1e-30 only keeps it finite), one n-th of it per sample; traced.
    const float k = le * weight * (cos_l * (inv_l * inv_l)) * S * inv_n;
    float colour[3] = {c.r * k, c.g * k, c.b * k};
    if (light_ray.trace_shadow(colour, ray)) {
      acc.r += colour[0];
      acc.g += colour[1];
      acc.b += colour[2];
    }
  }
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
    if (!(r->spawn_type & hev_ray_kind::spawn_diffuse_mask)) continue;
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
  if (ray.spawn_type & hev_ray_kind::spawn_diffuse_mask) F *= scaled_area;
  return F < 0.01f ? F * F * 10000.0f : 1.0f;
}

}  // namespace

void hev_arealight::shade(hevColor& out, hevRay& ray) const {
  // Black unless the light is seen.
  out = hevColor{0.0f, 0.0f, 0.0f};
  const float s = unit_factor(ray.scene);
  const hevScene_settings* settings = ray.scene ? ray.scene->settings : nullptr;
  const bool camera_ray = is_camera_ray(ray);

  // Hidden from this ray?
  const bool hidden =
      (camera_ray && !(flags & camera)) ||
      (!(flags & reflections) && (ray.ray_type & hev_ray_kind::reflection_mask) != 0 &&
       ray.bounce_count == 0);

  // Coverage and colour.
  float a = alpha;
  hevColor c = color;
  if (color_texture) {
    float buffer[4] = {color.r, color.g, color.b, 1.0f};
    hev_call_shader(buffer, ray, color_texture);
    c = hevColor{buffer[0], buffer[1], buffer[2]};
    if (flags & texture_alpha) a *= buffer[3];
  }

  // Continue behind the light when it is hidden or not covered here.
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

  // Frame at the hit: t the height direction, N the normal, B = t x N the width.
  hevVector3f W[4];
  world_corners(ray.instance, s, W);
  const hevVector3f t = hevl::normalize_newton(hevl::sub(W[1], W[0]));
  const hevVector3f N = hevl::to_float(ray.normal);
  const hevVector3f B = hevl::cross(t, N);
  const hevVector3f d = hevl::to_float(ray.direction);

  // Outside the spread cone the light sends nothing (camera rays see the surface).
  if (!camera_ray) {
    const float dn = hevl::dot(N, d);
    const float qb = hevl::dot(B, d) / (tan_horizontal * dn);
    const float qt = hevl::dot(t, d) / (tan_vertical * dn);
    if (!(qb * qb + qt * qt <= 1.0f)) return;
  }

  // A light hidden from reflections gives the integrator no density to weigh with.
  if (!(flags & reflections)) ray.position_pdf = 0.0f;

  // Fade of weak paths.
  const float fade = settings && settings->fade_weak_paths ? weak_path_fade(ray, scaled_area(s)) : 1.0f;

  // Emitted radiance.
  float le = radiance;

  // Which sampling made the ray, and its density.
  float p_b = ray.direction_pdf;
  const hevRay* carrier = &ray;  // the ray whose direction density p_b is
  bool mis = false;
  if (ray.spawn_type & hev_ray_kind::spawn_cosine)
    mis = true;
  else if (ray.bounce_count == 0)
    mis = (ray.spawn_type & hev_ray_kind::spawn_diffuse) != 0;
  if (ray.spawn_type == hev_ray_kind::spawn_continuation) {
    // The density is that of the first ancestor that is not a continuation ray; a chain
    // of continuations only gets no weight.
    mis = false;
    for (const hevRay* A = ray.parent; A != nullptr; A = A->parent) {
      if (A->spawn_type == hev_ray_kind::spawn_continuation) continue;
      p_b = A->direction_pdf;
      carrier = A;
      mis = (A->spawn_type & hev_ray_kind::spawn_weighted_mask) != 0;
      break;
    }
  }

  // Balance-heuristic weight against the footprint density at the previous vertex.
  const hevVector3f g = hevl::to_float(ray.geometric_normal);
  const float cos_g = std::fabs(hevl::dot(g, d));
  const bool through_delta =
      (ray.spawn_type & hev_ray_kind::spawn_delta) != 0 && ray.parent != nullptr &&
      ray.parent->spawn_type == hev_ray_kind::spawn_sampled;
  if (through_delta || mis) {
    const hevVector3f O = hevl::to_float(ray.origin);
    float rho = hevl::footprint(W, O, t, B, N, tan_horizontal, tan_vertical).density();
    float k, l;
    if (through_delta) {
      k = cos_g * ray.parent->direction_pdf;
      l = static_cast<float>(ray.parent->distance + ray.distance);
      carrier = ray.parent;
    } else {
      k = cos_g * p_b;
      l = static_cast<float>(ray.distance);
    }
    // With the sample-counting weights the footprint density counts the n light samples
    // the spawning vertex's illuminate took, so that the two weights sum to one.
    if (sampling_extensions(ray) & hev_sampling::mis_counts_samples)
      rho *= static_cast<float>(spawning_vertex_samples(*this, *carrier));
    rho *= hevl::host_light_picks(ray);
    le *= k / (l * l * rho + 1e-30f + k);
  } else if ((ray.ray_type & hev_ray_kind::caustic_mask) != 0 && ray.ctx->caustics_enabled == 0) {
    return;
  }

  // The back of the light is dark.
  if (ray.sample_flags & hev_sample_flag::back_side) return;

  // The light seen, marked for the integrator.
  const float k = fade * le;
  out = hevColor{c.r * k, c.g * k, c.b * k};
  ray.sample_flags |= hev_sample_flag::light_seen;
}
