// Emissive surfaces as lights: gathering them once per render, and at a diffuse vertex the
// light sample on one of them and the weight of a cosine-sampled ray that hits one.
#include "render/integrate/emissive_lights.h"

#include <algorithm>
#include <cmath>

#include "render/integrate/path_worker.h"
#include "render/trace/glass_pass.h"

namespace hevr {

namespace {

// Points at which the emitted radiance is sampled for an object's power.
constexpr uint32_t kPowerSamples = 64;
// A light sample counts when the first hit lies this close (relative) to the sampled point.
constexpr double kSameHitRelative = 1e-3;
constexpr double kSameHitAbsolute = 1e-5;  // scene units

const float* corner(const SceneObject& o, uint32_t triangle, int k) {
  return &o.world_xyz[3 * size_t(o.mesh().indices[3 * size_t(triangle) + size_t(k)])];
}

double triangle_area(const SceneObject& o, uint32_t t) {
  const float *a = corner(o, t, 0), *b = corner(o, t, 1), *c = corner(o, t, 2);
  const hevVector3d e1{double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
  const hevVector3d e2{double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
  return 0.5 * length(cross(e1, e2));
}

// Barycentric (u, v) of a uniform point of a triangle from two uniform numbers.
void uniform_barycentric(float u1, float u2, float& bu, float& bv) {
  const float s = std::sqrt(u1);
  bu = s * (1.0f - u2);
  bv = s * u2;
}

}  // namespace

void EmissiveLight::sample_point(const SceneObject& o, float u1, float u2, hevVector3d& point) const {
  const size_t k = size_t(std::upper_bound(cdf.begin(), cdf.end(), u1) - cdf.begin());
  const size_t i = std::min(k, cdf.size() - 1);
  const uint32_t t = triangles[i];
  const float lo = i > 0 ? cdf[i - 1] : 0.0f, width = cdf[i] - lo;
  u1 = width > 0 ? std::min(std::max((u1 - lo) / width, 0.0f), 0x1.fffffep-1f) : 0.5f;
  float bu, bv;
  uniform_barycentric(u1, u2, bu, bv);
  const float *a = corner(o, t, 0), *b = corner(o, t, 1), *c = corner(o, t, 2);
  const double w = 1.0 - double(bu) - double(bv);
  point = hevVector3d{w * a[0] + bu * b[0] + bv * c[0], w * a[1] + bu * b[1] + bv * c[1],
                      w * a[2] + bu * b[2] + bv * c[2]};
}

void EmissiveLights::build(Scene& scene, const EmbreeScene& es, hevContext& ctx) {
  lights.clear();
  of_object.assign(scene.objects.size(), -1);
  for (uint32_t i = 0; i < scene.objects.size(); ++i) {
    SceneObject& o = *scene.objects[i];
    if (!o.has_geometry || !o.emitter || o.emitter->direct || o.emitter->shader != "hev_emissive") continue;
    // World vertices and normals of its own (emitters are never traced as instances).
    if (o.mesh().triangle_count() == 0 || o.front_normals.size() < 3 * size_t(o.mesh().triangle_count()) ||
        o.world_xyz.size() < 3 * size_t(o.mesh().vertex_count()))
      continue;
    hevLight_shader* shader = o.emitter->shader_object();
    hevRay q = make_cold_ray(scene, &ctx, &o);
    // A surface that lets part of the rays through is left to the rays that reach it.
    if (shader->query(q, hev_query_code::visibility_setting, nullptr) != 0) continue;

    EmissiveLight light;
    light.object = i;
    light.twosided = o.emitter->block->get_integer("twosided") != 0;
    double area = 0;
    hevVector3d normal_sum{0, 0, 0};
    for (uint32_t t = 0; t < o.mesh().triangle_count(); ++t) {
      const double a = triangle_area(o, t);
      if (!(a > 0) || !std::isfinite(a)) continue;
      area += a;
      light.cdf.push_back(float(area));
      light.triangles.push_back(t);
      const float* n = &o.front_normals[3 * size_t(t)];
      normal_sum = add(normal_sum, scaled(hevVector3d{n[0], n[1], n[2]}, a));
    }
    if (!(area > 0) || !std::isfinite(area)) continue;
    for (float& c : light.cdf) c = float(double(c) / area);
    light.cdf.back() = 1.0f;
    light.area = area;

    // Mean emitted radiance through the material's shade on a cosine-sampled ray that meets
    // the front side at stratified points (so textures count by their mean).
    double luma_sum = 0;
    for (uint32_t k = 0; k < kPowerSamples; ++k) {
      const float u0 = (float(k) + 0.5f) / float(kPowerSamples);
      // R2 sequence (Roberts 2018) for the point in the triangle.
      const float u1 = float(std::fmod(0.5 + k * 0.7548776662466927, 1.0));
      const float u2 = float(std::fmod(0.5 + k * 0.5698402909980532, 1.0));
      const size_t j = std::min(size_t(std::upper_bound(light.cdf.begin(), light.cdf.end(), u0) - light.cdf.begin()),
                                light.cdf.size() - 1);
      Hit hit;
      hit.t = 1.0f;
      hit.object = i;
      hit.triangle = light.triangles[j];
      uniform_barycentric(u1, u2, hit.u, hit.v);
      hevRay r = make_cold_ray(scene, &ctx, &o);
      const float* n = &o.front_normals[3 * size_t(hit.triangle)];
      hevVector3d at;
      {
        const float *a = corner(o, hit.triangle, 0), *b = corner(o, hit.triangle, 1), *c = corner(o, hit.triangle, 2);
        const double w = 1.0 - double(hit.u) - double(hit.v);
        at = hevVector3d{w * a[0] + hit.u * b[0] + hit.v * c[0], w * a[1] + hit.u * b[1] + hit.v * c[1],
                         w * a[2] + hit.u * b[2] + hit.v * c[2]};
      }
      r.direction = hevVector3d{-double(n[0]), -double(n[1]), -double(n[2])};
      r.origin = sub(at, r.direction);
      r.ray_type = hev_ray_kind::diffuse;
      r.spawn_type = hev_ray_kind::spawn_cosine;
      r.bounce_count = 1;
      es.fill_hit(r, hit);
      hevColor out{0, 0, 0};
      shader->shade(out, r);
      const double l = luma(out);
      if (std::isfinite(l) && l > 0) luma_sum += l;
    }
    release_arena(ctx);
    const double radiance = luma_sum / kPowerSamples;  // W / (sr m^2) times the unit scale's square
    light.power = radiance * kPi * area * (light.twosided ? 2.0 : 1.0);

    // Bounds for the tree: the surface's box, its cone of normals (every direction for a
    // two-sided surface), emission over the hemisphere of each normal.
    float box_min[3] = {INFINITY, INFINITY, INFINITY}, box_max[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (uint32_t t : light.triangles)
      for (int c = 0; c < 3; ++c) {
        const float* v = corner(o, t, c);
        for (int k = 0; k < 3; ++k) {
          box_min[k] = std::min(box_min[k], v[k]);
          box_max[k] = std::max(box_max[k], v[k]);
        }
      }
    const double axis_length = length(normal_sum);
    float axis[3] = {0, 0, 1};
    float normal_angle = float(kPi);
    if (!light.twosided && axis_length > 1e-9 * area) {
      const hevVector3d ax = scaled(normal_sum, 1.0 / axis_length);
      double cos_min = 1;
      for (uint32_t t : light.triangles) {
        const float* n = &o.front_normals[3 * size_t(t)];
        cos_min = std::min(cos_min, ax.x * n[0] + ax.y * n[1] + ax.z * n[2]);
      }
      axis[0] = float(ax.x), axis[1] = float(ax.y), axis[2] = float(ax.z);
      // A little margin so that rounding never narrows the cone below a triangle's normal.
      normal_angle = float(std::min(kPi, std::acos(std::max(-1.0, std::min(1.0, cos_min))) + 1e-3));
    }
    if (!(light.power > 0) ||
        !cone_bounds(box_min, box_max, axis, normal_angle, float(kPi / 2), float(light.power), light.bounds))
      light.bounds.phi = 0;  // sampled at every vertex
    of_object[i] = int32_t(lights.size());
    lights.push_back(std::move(light));
  }
}

// A light sample on emissive surface `e` for the diffuse vertex of `ray` (facing side `side`):
// the emission the path's own cosine-sampled ray would see there, times the receiver's
// cosine and response and the balance weight against cosine sampling, over the density
// p_light of the sample; `picks` is the number of picks times the pick probability. The
// caller divides by `picks`. `draw` is the number of the vertex's draw from the tree.
hevColor Integrator::Worker::emissive_direct(hevRay& ray, double side, const EmissiveLight& e, double picks,
                                             uint32_t draw) {
  const hevColor black{0, 0, 0};
  const SceneObject& o = *scene.objects[e.object];
  // The point: at the first diffuse hit from the pixel's scrambled Sobol' pairs (one pair per
  // draw of the vertex), else from the random source.
  float u1, u2;
  if (use_sequence && ray.bounce_count == 0) {
    sequence.pair(kEmissivePointPair + draw, u1, u2);
  } else {
    u1 = rng.next_float();
    u2 = rng.next_float();
  }
  hevVector3d x;
  e.sample_point(o, u1, u2, x);
  const hevVector3d p = ray.position;
  hevVector3d d = sub(x, p);
  const double dist = length(d);
  if (!(dist > 0)) return black;
  d = scaled(d, 1.0 / dist);
  const double cos_r = dot(d, scaled(ray.geometric_normal, side));
  if (!(cos_r > 0)) return black;

  const double tmin = leave_offset(p);
  Hit hit;
  ++tracer.shadow_rays;
  // Thin glass on the way lets the path's ray through as the same ray (glass_vertex.cpp), on
  // average times its transmittance.
  double transmitted = 1.0;
  if (!intersect_past_glass(es, p, d, tmin, dist * (1.0 + kSameHitRelative) + kSameHitAbsolute, hit, transmitted))
    return black;
  if (hit.object != e.object || double(hit.t) < dist * (1.0 - kSameHitRelative) - kSameHitAbsolute) return black;

  // The ray the path would have sent in this direction.
  hevRay* c = ray.new_ray(hev_ray_kind::spawn_cosine);
  c->origin = p;
  c->direction = d;
  c->min_distance = tmin;
  c->distance = kFar;
  c->ray_type = hev_ray_kind::diffuse;
  c->bounce_count = uint16_t(ray.bounce_count + 1);
  c->direction_pdf = float(cos_r / kPi);
  c->importance = ray.importance;
  c->throughput = 1.0f;
  es.fill_hit(*c, hit);
  const double cos_l = std::fabs(dot(d, c->geometric_normal));
  hevColor out{0, 0, 0};
  const uint64_t before = tracer.continuations;
  const bool was = clock.enter();
  o.emitter->shader_object()->shade(out, *c);
  clock.leave(was);
  out = maintained(out, &o);  // the surface's maintained emission, as a ray that hits it sees
  pop_ray();
  if (tracer.continuations != before || !(cos_l > 0)) return black;

  const double t = double(hit.t);
  const double p_light = t * t / (cos_l * e.area);  // per steradian
  // weight / p_light with weight = picks p_light / (picks p_light + p_cosine); the receiver's
  // cosine and response as the tracer applies them to shadow rays.
  const double k = transmitted * picks / (picks * p_light + cos_r / kPi);
  float colour[3] = {float(k * out.r), float(k * out.g), float(k * out.b)};
  if (!tracer.receiver_response(ray, d, colour)) return black;
  return hevColor{colour[0], colour[1], colour[2]};
}

// Balance weight of a cosine-sampled ray that hits `object`'s emissive surface against the
// light samples its vertex drew; 1 for surfaces that are not sampled as lights.
double Integrator::Worker::emissive_hit_weight(const hevRay& ray, uint32_t object) const {
  const EmissiveLight* e = selection ? selection->emissive.of(object) : nullptr;
  if (!e || !ray.parent || !(ray.direction_pdf > 0)) return 1.0;
  const double picks = e->tree_light != UINT32_MAX ? double(selection->picks_at(*ray.parent, e->tree_light)) : 1.0;
  const double cos_l = std::fabs(dot(ray.direction, ray.geometric_normal));
  if (!(picks > 0) || !(cos_l > 0)) return 1.0;
  const double t = ray.distance;
  return balance(double(ray.direction_pdf), picks * t * t / (cos_l * e->area));
}

}  // namespace hevr
