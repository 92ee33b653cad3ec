// Internal to the integrator (not installed): one rendering thread's state and its path
// operations, shared by the path tracer, the illuminance probes and the power reports.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "render/integrate/integrator.h"
#include "render/integrate/light_selection.h"
#include "render/integrate/sample_sequence.h"
#include "render/services/context.h"
#include "render/services/messages.h"
#include "render/services/pcg32.h"

namespace hevr {


constexpr double kPi = hev_constant::pi;
constexpr double kFar = 1e30;   // "no end" of a path ray (scene units)
constexpr uint32_t kTile = 16;  // tile edge in pixels
constexpr int kExtraDepth = 24; // mirror events and continuations allowed beyond max_bounces

// splitmix64 (Steele, Lea and Flood 2014): a well-mixed 64-bit value from a counter.
inline uint64_t mix64(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

inline uint64_t sample_key(uint64_t seed, uint64_t a, uint64_t b, uint64_t c) {
  return mix64(mix64(mix64(seed) ^ a) ^ (b << 1)) ^ mix64(c + 0x51ed27);
}

// PCG32 (O'Neill 2014): the random source of a rendering thread, reseeded for every sample.
class PathRandom final : public hevRandom {
 public:
  void seed(uint64_t key) { pcg_.seed(mix64(key), mix64(key ^ 0xda3e39cb94b95bdbULL)); }
  float next_float() override { return pcg_.next_float(); }

 private:
  Pcg32 pcg_;
};

inline double dot(const hevVector3d& a, const hevVector3d& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline hevVector3d scaled(const hevVector3d& a, double k) { return {a.x * k, a.y * k, a.z * k}; }
inline hevVector3d add(const hevVector3d& a, const hevVector3d& b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline hevVector3d sub(const hevVector3d& a, const hevVector3d& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline hevVector3d cross(const hevVector3d& a, const hevVector3d& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline hevVector3d normalised(const hevVector3d& a) {
  const double l = std::sqrt(dot(a, a));
  return l > 0 ? scaled(a, 1.0 / l) : hevVector3d{0, 0, 0};
}
inline void accumulate(hevColor& a, const hevColor& b) {
  a.r += b.r;
  a.g += b.g;
  a.b += b.b;
}
inline float max3(const hevColor& c) { return std::max(c.r, std::max(c.g, c.b)); }

// Start offset of rays leaving a surface point (scene units): keeps them off the surface
// they leave, relative to the size of the coordinates.
inline double leave_offset(const hevVector3d& p) {
  const double m = std::max(std::fabs(p.x), std::max(std::fabs(p.y), std::fabs(p.z)));
  return 1e-4 + 2e-6 * m;
}

// Orthonormal basis around a unit vector (Duff et al. 2017).
inline void basis(const hevVector3d& n, hevVector3d& t, hevVector3d& b) {
  const double s = std::copysign(1.0, n.z);
  const double a = -1.0 / (s + n.z);
  const double k = n.x * n.y * a;
  t = {1.0 + s * n.x * n.x * a, s * k, -s * n.x};
  b = {k, s + n.y * n.y * a, -n.y};
}

inline bool camera_type(const hevRay& r) { return (r.ray_type & ~hev_ray_kind::camera_mask) == 0; }

// Ray-sphere intersection: smallest t in (tmin, tmax), or -1.
inline double hit_sphere(const hevVector3d& o, const hevVector3d& d, const hevVector3d& c, double r,
                  double tmin, double tmax) {
  const hevVector3d oc = sub(o, c);
  const double b = dot(oc, d);
  const double q = dot(oc, oc) - r * r;
  const double disc = b * b - q;
  if (disc < 0) return -1;
  const double s = std::sqrt(disc);
  for (double t : {-b - s, -b + s})
    if (t > tmin && t < tmax) return t;
  return -1;
}


// ---- Worker: one rendering thread --------------------------------------------------------

struct Integrator::Worker final : public ContinuationHandler {
  Worker(Scene& s, const EmbreeScene& e)
      : scene(s), es(e), tracer(e), context(s.host, &rng, &tracer, 4096, 512) {
    tracer.handler = this;
    tracer.clock = &clock;
    max_bounces = s.render.max_bounces;
    max_depth = int(max_bounces) + kExtraDepth;
    light_mis = s.host.settings().light_mis != 0;
    caustics = s.host.settings().caustic_emitters;
    for (const auto& o : s.objects) {
      if (!o->has_geometry || !o->emitter) continue;
      if (o->emitter->direct)
        has_mis_emitters = true;
      else
        has_plain_emitters = true;
    }
    // Visibility spheres: their centres are fixed for the render.
    spheres.reserve(s.sphere_lights.size());
    for (size_t idx : s.sphere_lights) {
      const LightUse& u = s.lights[idx];
      float p[3];
      u.instance->world_position(p);
      spheres.push_back(Sphere{hevVector3d{p[0], p[1], p[2]}, u.sphere_radius, idx});
    }
  }

  struct Sphere {
    hevVector3d centre;  // world position of the light (scene units)
    double radius;       // scene units
    size_t light;        // index into the scene's light table
  };
  std::vector<Sphere> spheres;
  // The lights a diffuse vertex asks for direct light; null: every light (probes, reports).
  const LightSelection* selection = nullptr;
  // Low-discrepancy numbers of the current camera sample for the decisions at the path's first
  // diffuse hit (set by the path tracer; off: every decision draws from the random source).
  bool use_sequence = false;
  PixelSequence sequence;

  // host_flags bit of a path ray that only collects emission (the ray after the last bounce).
  static constexpr uint64_t kEmissionOnly = 0x100;
  bool has_mis_emitters = false;    // surfaces whose light also comes through illuminate
  bool has_plain_emitters = false;  // surfaces seen only by rays that reach them

  Scene& scene;
  const EmbreeScene& es;
  PathRandom rng;
  EmbreeTracer tracer;
  ThreadContext context;
  ModuleClock clock;
  uint32_t max_bounces = 4;
  int max_depth = 28;
  bool light_mis = false;
  uint8_t caustics = 0;
  bool probe_mode = false;  // continuations give the emission they reach, nothing more
  uint64_t camera_rays = 0, bad_samples = 0, loop_ticks = 0;

  hevContext& ctx() { return context.ctx(); }

  void begin_sample(uint32_t x, uint32_t y, uint32_t s, uint64_t key) {
    rng.seed(key);
    hevContext& c = ctx();
    c.pixel_x = x;
    c.pixel_y = y;
    c.sample_index = s;
    c.dimension = 0;
    c.draw_mode = 0;
    c.shadow_state = 0;
    c.caustics_enabled = caustics;
  }

  // Empties the arena between samples, keeping its first block for the next one.
  void reset_arena() {
    hevArena& a = ctx().arena;
    if (!a.head) return;
    hevArena_block* keep = a.head;
    while (keep->next) {
      // Free every block but the oldest (the one of standard size made first).
      hevArena_block* next = keep->next;
      hev_free(keep);
      keep = next;
    }
    keep->used = 0;
    a.head = keep;
    a.block_count = 1;
  }

  void pop_ray() { ctx().ray_stack -= hevRAY_STACK_RECORD_BYTES; }

  hevRay light_ray(hevRay& from, hevInstance* instance) {
    hevRay r;
    std::memset(&r, 0, sizeof(r));
    r.ctx = &ctx();
    r.scene = from.scene;
    r.render_options = from.render_options;
    r.instance = instance;
    r.ray_type = hev_ray_kind::shadow;
    r.spawn_type = hev_ray_kind::spawn_light;
    r.bounce_count = from.bounce_count;
    r.importance = from.importance;
    r.throughput = 1.0f;
    r.position_pdf = 1.0f;
    r.alpha = 1.0f;
    r.parent = &from;
    return r;
  }

  void set_response(hevRay& ray, const hevColor& response, double side) {
    ray.host_flags |= hevHOST_APPLY_RESPONSE;
    ray.host_values[0] = response.r;
    ray.host_values[1] = response.g;
    ray.host_values[2] = response.b;
    ray.host_values[3] = float(side);
  }

  // Direct light of one light at the shading point of `ray` (its response set).
  hevColor illuminate(hevRay& ray, const LightUse& u) {
    hevRay lr = light_ray(ray, u.instance);
    hevColor res{0, 0, 0};
    const bool was = clock.enter();
    u.block->shader_object()->illuminate(res, ray, lr);
    clock.leave(was);
    return res;
  }

  // Direct light at the shading point of `ray` from the lights reached through illuminate:
  // every one of them, or those the selection always samples plus picks from the light tree,
  // each pick divided by the number of picks times its probability. The tracer multiplies
  // each shadow ray by the receiver's cosine and `response`.
  hevColor direct(hevRay& ray, const hevColor& response, double side) {
    hevColor sum{0, 0, 0};
    set_response(ray, response, side);
    if (!selection || !selection->use_tree) {
      for (size_t idx : scene.direct_lights) accumulate(sum, illuminate(ray, scene.lights[idx]));
    } else {
      for (size_t idx : selection->always) accumulate(sum, illuminate(ray, scene.lights[idx]));
      const float p[3] = {float(ray.position.x), float(ray.position.y), float(ray.position.z)};
      const float n[3] = {float(side * ray.normal.x), float(side * ray.normal.y), float(side * ray.normal.z)};
      const uint32_t draws = selection->samples_per_vertex;
      const float inv_draws = 1.0f / float(draws);
      // One offset for all picks: draw k takes the k-th of `draws` equal strata.
      float offset, spare;
      if (use_sequence && ray.bounce_count == 0)
        sequence.pair(1, offset, spare);
      else
        offset = rng.next_float();
      LightTree::Pick picks[LightTree::kMaxPicks];
      for (uint32_t k = 0; k < draws; ++k) {
        const float u = std::min((float(k) + offset) * inv_draws, 0x1.fffffep-1f);
        const uint32_t count = selection->tree.sample(p, n, u, picks);
        for (uint32_t i = 0; i < count; ++i) {
          const hevColor c = illuminate(ray, scene.lights[selection->picked[picks[i].light]]);
          const float w = inv_draws / picks[i].pmf;
          sum.r += w * c.r;
          sum.g += w * c.g;
          sum.b += w * c.b;
        }
      }
    }
    ray.host_flags &= ~hevHOST_APPLY_RESPONSE;
    return sum;
  }

  // Irradiance of one light at the point of `ray` (the probe's receiver: cosine only).
  hevColor direct_one(hevRay& ray, const LightUse& u) {
    set_response(ray, hevColor{1, 1, 1}, 1.0);
    const hevColor e = illuminate(ray, u);
    ray.host_flags &= ~hevHOST_APPLY_RESPONSE;
    return e;
  }

  // What an environment light gives a ray that leaves the scene (nothing when its
  // add_samplers refuses the ray).
  hevColor environment_one(hevRay& ray, const LightUse& u) {
    ray.distance = kFar;
    ray.instance = u.instance;
    hevBSDF_list list;
    list.count = 0;
    list.total_weight = 0;
    hevLight_shader* light = u.block->shader_object();
    const bool was = clock.enter();
    const uint32_t n = light->add_samplers(list, ray);
    hevColor out{0, 0, 0};
    if (n > 0) light->shade(out, ray);
    clock.leave(was);
    return out;
  }

  // What a ray that leaves the scene sees: every environment light that accepts the ray.
  hevColor environment(hevRay& ray) {
    hevColor sum{0, 0, 0};
    for (size_t idx : scene.environment_lights) accumulate(sum, environment_one(ray, scene.lights[idx]));
    return sum;
  }

  // The visibility sphere of a point-like light nearest along a camera-type ray, if any
  // lies before tmax: index into the light table, or -1.
  int nearest_sphere(const hevRay& ray, double tmax, double& t_out) {
    int best = -1;
    double bt = tmax;
    for (const Sphere& sp : spheres) {
      const double t = hit_sphere(ray.origin, ray.direction, sp.centre, sp.radius, ray.min_distance, bt);
      if (t > 0) {
        best = int(sp.light);
        bt = t;
      }
    }
    t_out = bt;
    return best;
  }

  hevColor radiance(hevRay& ray, int depth) {
    hevColor L{0, 0, 0};
    if (depth > max_depth) return L;
    Hit hit;
    const bool found = es.intersect(ray.origin, ray.direction, ray.min_distance, ray.distance, hit);

    if (camera_type(ray) && !scene.sphere_lights.empty()) {
      double t;
      const int s = nearest_sphere(ray, found ? double(hit.t) : ray.distance, t);
      if (s >= 0) {
        const LightUse& u = scene.lights[size_t(s)];
        float p[3];
        u.instance->world_position(p);
        ray.distance = t;
        ray.position = add(ray.origin, scaled(ray.direction, t));
        ray.geometric_normal =
            normalised(sub(ray.position, hevVector3d{p[0], p[1], p[2]}));
        ray.normal = ray.geometric_normal;
        ray.sample_flags &= ~hev_sample_flag::back_side;
        ray.instance = u.instance;
        ray.hit_object = nullptr;
        ray.hit_transform = u.instance->object_to_world();
        const bool was = clock.enter();
        u.block->shader_object()->shade(L, ray);
        clock.leave(was);
        return L;
      }
    }
    if (!found) return probe_mode && depth == 0 ? L : environment(ray);

    es.fill_hit(ray, hit);
    const SceneObject& o = *scene.objects[hit.object];
    if (o.emitter) {
      const uint64_t before = tracer.continuations;
      hevColor out{0, 0, 0};
      const bool was = clock.enter();
      o.emitter->shader_object()->shade(out, ray);
      clock.leave(was);
      if (tracer.continuations != before) return out;  // the surface let the ray through
      // A light reached through illuminate counts its emission in full there when light
      // sampling is not weighted against cosine sampling.
      if (o.emitter->direct && (probe_mode || (!light_mis && (ray.spawn_type & hev_ray_kind::spawn_cosine))))
        out = hevColor{0, 0, 0};
      L = out;
    }
    if (!o.material || probe_mode || (ray.host_flags & kEmissionOnly)) return L;

    const Material& m = *o.material;
    hevColor colour = m.colour;
    if (m.texture) {
      float rgba[4] = {1, 1, 1, 1};
      m.texture->eval(ray, rgba);
      colour = hevColor{std::min(1.0f, std::max(0.0f, rgba[0])), std::min(1.0f, std::max(0.0f, rgba[1])),
                        std::min(1.0f, std::max(0.0f, rgba[2]))};
    }
    const hevVector3d& ng = ray.geometric_normal;
    const double side = dot(ray.direction, ng) < 0 ? 1.0 : -1.0;  // normal side facing the ray
    const hevVector3d nf = scaled(ng, side);
    const hevVector3d p = ray.position;

    if (m.kind == MaterialKind::diffuse) {
      const float k = float(1.0 / kPi);
      accumulate(L, direct(ray, hevColor{colour.r * k, colour.g * k, colour.b * k}, side));
      // After the last bounce the cosine-sampled ray still goes out, but only for the light it
      // reaches directly: emitters weighted against their illuminate, and environments.
      const bool last = ray.bounce_count >= max_bounces;
      if (last && !(light_mis && has_mis_emitters) && scene.environment_lights.empty() && !has_plain_emitters)
        return L;
      float q = 1.0f;  // Russian roulette from the fourth diffuse bounce on
      if (!last && ray.bounce_count >= 3) {
        q = std::min(0.95f, max3(colour));
        if (!(rng.next_float() < q)) return L;
      }
      // Cosine-weighted direction about the facing normal (Malley's method).
      float v1, v2;
      if (use_sequence && ray.bounce_count == 0) {
        sequence.pair(2, v1, v2);
      } else {
        v1 = rng.next_float();
        v2 = rng.next_float();
      }
      const double u1 = v1, u2 = v2;
      const double r = std::sqrt(u1), phi = 2.0 * kPi * u2;
      const double cz = std::sqrt(std::max(0.0, 1.0 - u1));
      hevVector3d t, b;
      basis(nf, t, b);
      const hevVector3d d = normalised(add(add(scaled(t, r * std::cos(phi)), scaled(b, r * std::sin(phi))),
                                           scaled(nf, cz)));
      const double cosine = dot(d, nf);
      if (!(cosine > 0)) return L;
      hevRay* c = ray.new_ray(hev_ray_kind::spawn_cosine);
      c->origin = p;
      c->direction = d;
      c->min_distance = leave_offset(p);
      c->distance = kFar;
      c->ray_type = hev_ray_kind::diffuse;
      c->bounce_count = uint16_t(ray.bounce_count + 1);
      c->direction_pdf = float(cosine / kPi);
      c->importance = ray.importance * max3(colour);
      c->throughput = 1.0f;
      if (last) c->host_flags |= kEmissionOnly;
      const hevColor Li = radiance(*c, depth + 1);
      pop_ray();
      L.r += colour.r * Li.r / q;
      L.g += colour.g * Li.g / q;
      L.b += colour.b * Li.b / q;
      return L;
    }

    // Mirror.
    if (!(max3(colour) > 0)) return L;
    const hevVector3d d = normalised(sub(ray.direction, scaled(ng, 2.0 * dot(ray.direction, ng))));
    hevRay* c = ray.new_ray(hev_ray_kind::spawn_delta);
    c->origin = p;
    c->direction = d;
    c->min_distance = leave_offset(p);
    c->distance = kFar;
    c->ray_type = hev_ray_kind::mirror | (ray.bounce_count > 0 ? hev_ray_kind::caustic : 0u);
    c->bounce_count = ray.bounce_count;
    c->direction_pdf = 0.0f;  // a delta event has no density
    c->importance = ray.importance * max3(colour);
    c->throughput = 1.0f;
    const hevColor Li = radiance(*c, depth + 1);
    pop_ray();
    L.r += colour.r * Li.r;
    L.g += colour.g * Li.g;
    L.b += colour.b * Li.b;
    return L;
  }

  bool continue_ray(hevRay& ray, float* colour) override {
    // A continuation is the same path going on: it has the depth and mode of its parents.
    if (ray.parent && (ray.parent->host_flags & kEmissionOnly)) ray.host_flags |= kEmissionOnly;
    int depth = 0;
    for (const hevRay* r = ray.parent; r && depth <= max_depth; r = r->parent) ++depth;
    const hevColor c = radiance(ray, depth);
    colour[0] = c.r;
    colour[1] = c.g;
    colour[2] = c.b;
    ray.alpha = 1.0f;
    return true;
  }
};

}  // namespace hevr
