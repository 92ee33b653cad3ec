// Path tracer with next-event estimation, illuminance probes and power reports.
#include "render/integrator.h"

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>

#include "render/context.h"
#include "render/messages.h"
#include "render/progress.h"

namespace hevr {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kFar = 1e30;   // "no end" of a path ray (scene units)
constexpr uint32_t kTile = 16;  // tile edge in pixels
constexpr int kExtraDepth = 24; // mirror events and continuations allowed beyond max_bounces

// splitmix64 (Steele, Lea and Flood 2014): a well-mixed 64-bit value from a counter.
uint64_t mix64(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

uint64_t sample_key(uint64_t seed, uint64_t a, uint64_t b, uint64_t c) {
  return mix64(mix64(mix64(seed) ^ a) ^ (b << 1)) ^ mix64(c + 0x51ed27);
}

// PCG32 (O'Neill 2014): the random source of a rendering thread, reseeded for every sample.
class PathRandom final : public hevRandom {
 public:
  void seed(uint64_t key) {
    state_ = 0;
    inc_ = (mix64(key ^ 0xda3e39cb94b95bdbULL) << 1) | 1u;
    next();
    state_ += mix64(key);
    next();
  }
  float next_float() override { return float(next() >> 8) * (1.0f / 16777216.0f); }

 private:
  uint32_t next() {
    const uint64_t old = state_;
    state_ = old * 6364136223846793005ULL + inc_;
    const uint32_t x = uint32_t(((old >> 18u) ^ old) >> 27u);
    const uint32_t r = uint32_t(old >> 59u);
    return (x >> r) | (x << ((32u - r) & 31u));
  }
  uint64_t state_ = 0x853c49e6748fea9bULL, inc_ = 0xda3e39cb94b95bdbULL;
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
double leave_offset(const hevVector3d& p) {
  const double m = std::max(std::fabs(p.x), std::max(std::fabs(p.y), std::fabs(p.z)));
  return 1e-4 + 2e-6 * m;
}

// Orthonormal basis around a unit vector (Duff et al. 2017).
void basis(const hevVector3d& n, hevVector3d& t, hevVector3d& b) {
  const double s = std::copysign(1.0, n.z);
  const double a = -1.0 / (s + n.z);
  const double k = n.x * n.y * a;
  t = {1.0 + s * n.x * n.x * a, s * k, -s * n.x};
  b = {k, s + n.y * n.y * a, -n.y};
}

bool camera_type(const hevRay& r) { return (r.ray_type & ~hev_ray_kind::camera_mask) == 0; }

// Ray-sphere intersection: smallest t in (tmin, tmax), or -1.
double hit_sphere(const hevVector3d& o, const hevVector3d& d, const hevVector3d& c, double r,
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

}  // namespace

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
  }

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

  // Direct light at the shading point of `ray` from every light reached through illuminate.
  // The tracer multiplies each shadow ray by the receiver's cosine and `response`.
  hevColor direct(hevRay& ray, const hevColor& response, double side) {
    hevColor sum{0, 0, 0};
    set_response(ray, response, side);
    for (size_t idx : scene.direct_lights) accumulate(sum, illuminate(ray, scene.lights[idx]));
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
    for (size_t idx : scene.sphere_lights) {
      const LightUse& u = scene.lights[idx];
      float p[3];
      u.instance->world_position(p);
      const double t = hit_sphere(ray.origin, ray.direction, hevVector3d{p[0], p[1], p[2]},
                                  u.sphere_radius, ray.min_distance, bt);
      if (t > 0) {
        best = int(idx);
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
        ray.sample_flags &= ~uint64_t(0x2);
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
      const double u1 = rng.next_float(), u2 = rng.next_float();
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

Integrator::Integrator(Scene& scene) : scene_(scene) {}
Integrator::~Integrator() = default;

// ---- Rendering -----------------------------------------------------------------------------

Image Integrator::render(const RenderJob& job, RenderStats* stats) {
  Image image;
  image.width = scene_.render.width;
  image.height = scene_.render.height;
  image.rgb.assign(size_t(image.width) * image.height * 3, 0.0f);
  std::string error;
  if (!scene_.prepare(&error)) {
    hev_error("%s\n", error.c_str());
    return image;
  }
  const uint32_t spp = job.spp ? job.spp : scene_.render.spp;
  const uint64_t seed = job.has_seed ? job.seed : scene_.render.seed;
  const uint32_t x0 = job.x1 > job.x0 ? std::min(job.x0, image.width) : 0;
  const uint32_t y0 = job.y1 > job.y0 ? std::min(job.y0, image.height) : 0;
  const uint32_t x1 = job.x1 > job.x0 ? std::min(job.x1, image.width) : image.width;
  const uint32_t y1 = job.y1 > job.y0 ? std::min(job.y1, image.height) : image.height;

  // Camera frame: f forward, r right, u up; the image plane at distance 1.
  const Camera& cam = scene_.camera;
  const hevVector3d f = normalised(sub(cam.target, cam.eye));
  const hevVector3d r = normalised(cross(f, cam.up));
  const hevVector3d u = cross(r, f);
  const double tan_half = std::tan(0.5 * cam.fov_degrees * kPi / 180.0);
  const double aspect = double(image.width) / double(image.height);

  {
    EmbreeScene es(scene_);
    const uint32_t tiles_x = (x1 - x0 + kTile - 1) / kTile, tiles_y = (y1 - y0 + kTile - 1) / kTile;
    const size_t tiles = size_t(tiles_x) * tiles_y;
    tbb::enumerable_thread_specific<std::unique_ptr<Worker>> workers(
        [&] { return std::make_unique<Worker>(scene_, es); });
    auto body = [&](const tbb::blocked_range<size_t>& range) {
      auto& slot = workers.local();
      Worker& w = *slot;
      w.clock.on = job.profile;
      for (size_t tile = range.begin(); tile != range.end(); ++tile) {
        const uint64_t t_start = job.profile ? ModuleClock::now() : 0;
        const uint32_t tx = x0 + uint32_t(tile % tiles_x) * kTile, ty = y0 + uint32_t(tile / tiles_x) * kTile;
        const uint32_t ex = std::min(tx + kTile, x1), ey = std::min(ty + kTile, y1);
        for (uint32_t y = ty; y < ey; ++y)
          for (uint32_t x = tx; x < ex; ++x) {
            double sum[3] = {0, 0, 0};
            for (uint32_t s = 0; s < spp; ++s) {
              w.begin_sample(x, y, s, sample_key(seed, x, y, s));
              const double sx = (2.0 * (x + w.rng.next_float()) / image.width - 1.0) * tan_half * aspect;
              const double sy = (1.0 - 2.0 * (y + w.rng.next_float()) / image.height) * tan_half;
              hevRay ray = w.context.make_ray();
              ray.origin = cam.eye;
              ray.direction = normalised(add(f, add(scaled(r, sx), scaled(u, sy))));
              ray.min_distance = 0;
              ray.distance = kFar;
              ray.ray_type = hev_ray_kind::camera;
              ray.spawn_type = 0;
              const hevColor L = w.radiance(ray, 0);
              ++w.camera_rays;
              if (std::isfinite(L.r) && std::isfinite(L.g) && std::isfinite(L.b)) {
                sum[0] += L.r;
                sum[1] += L.g;
                sum[2] += L.b;
              } else {
                ++w.bad_samples;
              }
              w.reset_arena();
            }
            float* px = &image.rgb[(size_t(y) * image.width + x) * 3];
            for (int k = 0; k < 3; ++k) px[k] = float(sum[k] / spp);
          }
        if (job.profile) w.loop_ticks += ModuleClock::now() - t_start;
        if (job.progress) job.progress->add(uint64_t(ex - tx) * (ey - ty) * spp);
      }
    };
    const auto t0 = std::chrono::steady_clock::now();
    tbb::task_arena arena(job.threads > 0 ? int(job.threads) : tbb::task_arena::automatic);
    arena.execute([&] {
      tbb::parallel_for(tbb::blocked_range<size_t>(0, tiles, 1), body, tbb::simple_partitioner());
    });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (stats) {
      *stats = RenderStats{};
      stats->seconds = seconds;
      uint64_t module = 0, total = 0;
      for (auto& w : workers) {
        stats->camera_rays += w->camera_rays;
        stats->shadow_rays += w->tracer.shadow_rays;
        stats->continuations += w->tracer.continuations;
        stats->bad_samples += w->bad_samples;
        module += w->clock.ticks;
        total += w->loop_ticks;
      }
      if (job.profile && total > 0) stats->module_share = double(module) / double(total);
    }
  }
  scene_.finish();
  return image;
}

// ---- Probes ------------------------------------------------------------------------------

std::vector<ProbePoint> Integrator::probe(
    const std::vector<std::pair<hevVector3d, hevVector3d>>& points, uint32_t samples,
    uint64_t seed) {
  std::vector<ProbePoint> out;
  if (!scene_.prepare()) return out;
  samples = std::max(1u, samples);
  // Illuminance is the full direct light: no weights against a sampling the probe does not do.
  hevScene_settings& settings = scene_.host.settings();
  const uint8_t saved_mis = settings.light_mis;
  settings.light_mis = 0;
  {
    EmbreeScene es(scene_);
    Worker w(scene_, es);
    w.probe_mode = true;
    std::map<std::pair<const LightBlock*, const hevInstance*>, size_t> emitter_index;
    bool cosine_pass = false;
    for (size_t i = 0; i < scene_.lights.size(); ++i) {
      const LightUse& use = scene_.lights[i];
      emitter_index[{use.block, use.instance}] = i;
      if (!use.block->direct) cosine_pass = true;
    }
    for (size_t pi = 0; pi < points.size(); ++pi) {
      ProbePoint point;
      point.at = points[pi].first;
      point.normal = normalised(points[pi].second);
      const hevVector3d& n = point.normal;
      std::vector<hevColor> E(scene_.lights.size(), hevColor{0, 0, 0});
      auto shading_ray = [&]() {
        hevRay ray = w.context.make_ray();
        ray.position = point.at;
        ray.normal = n;
        ray.geometric_normal = n;
        ray.direction = scaled(n, -1.0);  // as if the point were seen head-on
        ray.origin = add(point.at, n);
        ray.distance = 1.0;
        ray.ray_type = hev_ray_kind::camera;
        return ray;
      };
      for (size_t i = 0; i < scene_.lights.size(); ++i) {
        const LightUse& use = scene_.lights[i];
        if (!use.block->direct) continue;
        for (uint32_t s = 0; s < samples; ++s) {
          w.begin_sample(uint32_t(pi), uint32_t(i), s, sample_key(seed, pi, i, s));
          hevRay ray = shading_ray();
          const hevColor e = w.direct_one(ray, use);
          accumulate(E[i], e);
          w.reset_arena();
        }
        E[i] = hevColor{E[i].r / samples, E[i].g / samples, E[i].b / samples};
      }
      if (cosine_pass) {
        // Lights without illuminate: cosine-sampled rays that reach them, E = pi x mean L.
        const uint32_t rays = 16 * samples;
        hevVector3d t, b;
        basis(n, t, b);
        const float k = float(kPi / rays);
        for (uint32_t s = 0; s < rays; ++s) {
          w.begin_sample(uint32_t(pi), 0xffffffu, s, sample_key(seed ^ 0xc05, pi, 0, s));
          hevRay ray = shading_ray();
          const double u1 = w.rng.next_float(), u2 = w.rng.next_float();
          const double r = std::sqrt(u1), phi = 2.0 * kPi * u2;
          const hevVector3d d = normalised(add(add(scaled(t, r * std::cos(phi)), scaled(b, r * std::sin(phi))),
                                               scaled(n, std::sqrt(std::max(0.0, 1.0 - u1)))));
          hevRay* c = ray.new_ray(hev_ray_kind::spawn_cosine);
          c->origin = point.at;
          c->direction = d;
          c->min_distance = leave_offset(point.at);
          c->distance = kFar;
          c->ray_type = hev_ray_kind::diffuse;
          c->bounce_count = 1;
          c->direction_pdf = float(dot(d, n) / kPi);
          Hit hit;
          if (!es.intersect(c->origin, c->direction, c->min_distance, c->distance, hit)) {
            for (size_t idx : scene_.environment_lights) {
              hevRay e = *c;
              const hevColor L = w.environment_one(e, scene_.lights[idx]);
              E[idx].r += k * L.r;
              E[idx].g += k * L.g;
              E[idx].b += k * L.b;
            }
          } else {
            es.fill_hit(*c, hit);
            const SceneObject& o = *scene_.objects[hit.object];
            if (o.emitter && !o.emitter->direct) {
              auto it = emitter_index.find({o.emitter, &o});
              hevColor L{0, 0, 0};
              const bool was = w.clock.enter();
              o.emitter->shader_object()->shade(L, *c);
              w.clock.leave(was);
              if (it != emitter_index.end()) {
                E[it->second].r += k * L.r;
                E[it->second].g += k * L.g;
                E[it->second].b += k * L.b;
              }
            }
          }
          w.pop_ray();
          w.reset_arena();
        }
      }
      for (size_t i = 0; i < scene_.lights.size(); ++i) {
        const LightUse& use = scene_.lights[i];
        const double lux = 683.0 * luma(E[i]);
        point.lights.push_back(ProbeLight{i, use.block->shader, use.where, lux});
        point.lux += lux;
      }
      out.push_back(std::move(point));
    }
  }
  settings.light_mis = saved_mis;
  scene_.finish();
  return out;
}

// ---- Power reports -------------------------------------------------------------------------

std::vector<LightReport> Integrator::report(uint32_t photons, uint64_t seed) {
  std::vector<LightReport> out;
  if (!scene_.prepare()) return out;
  {
    EmbreeScene es(scene_);
    Worker w(scene_, es);
    for (size_t i = 0; i < scene_.lights.size(); ++i) {
      const LightUse& use = scene_.lights[i];
      hevLight_shader* light = use.block->shader_object();
      LightReport rep{};
      rep.index = i;
      rep.shader = use.block->shader;
      rep.where = use.where;
      w.begin_sample(0, uint32_t(i), 0, sample_key(seed, i, 0, 0));
      hevRay q = make_cold_ray(scene_, &w.ctx(), use.instance);
      float power = 0;
      rep.has_power = light->query(q, 4104, &power) != 0;
      rep.power_w = power;
      rep.power_lm = 683.0 * power;
      double sum = 0;
      uint32_t emitted = 0;
      for (uint32_t k = 0; k < photons; ++k) {
        w.begin_sample(0, uint32_t(i), k, sample_key(seed ^ 0x9407, i, k, 1));
        hevRay ray = make_cold_ray(scene_, &w.ctx(), use.instance);
        ray.sample_flags = 0x8000;  // ask for the emitter samplers
        float p[3];
        use.instance->world_position(p);
        ray.position = hevVector3d{p[0], p[1], p[2]};
        hevBSDF_list list;
        list.count = 0;
        list.total_weight = 0;
        light->add_samplers(list, ray);
        hevColor c{0, 0, 0};
        bool ok = false;
        if (list.count > 0) {
          hevRay photon = make_cold_ray(scene_, &w.ctx(), use.instance);
          ok = list.entries[0]->sample_emitter(c, photon) != 0;
        }
        if (ok) {
          ++emitted;
          sum += luma(c);
        }
        w.reset_arena();
      }
      rep.photons = photons;
      rep.has_photons = emitted > 0;
      rep.photon_mean_w = photons ? sum / photons : 0.0;
      out.push_back(rep);
    }
  }
  scene_.finish();
  return out;
}

// ---- Preview -------------------------------------------------------------------------------

double auto_exposure(const Image& image) {
  const size_t n = size_t(image.width) * image.height;
  if (n == 0) return 0;
  double log_sum = 0;
  size_t count = 0;
  for (size_t i = 0; i < n; ++i) {
    const float* p = &image.rgb[3 * i];
    const double y = 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
    // Black pixels (the background) say nothing about how bright the lit scene is.
    if (!std::isfinite(y) || !(y > 0)) continue;
    log_sum += std::log(y);
    ++count;
  }
  if (count == 0) return 0;
  const double average = std::exp(log_sum / double(count));
  return std::log2(0.18 / std::max(average, 1e-6));
}

std::vector<uint8_t> preview_bytes(const Image& image, double exposure_stops) {
  const size_t n = size_t(image.width) * image.height;
  std::vector<uint8_t> out(3 * n);
  const double k = std::exp2(exposure_stops);
  for (size_t i = 0; i < 3 * n; ++i) {
    double x = double(image.rgb[i]) * k;
    if (!(x > 0)) x = 0;  // also NaN
    // ACES filmic tone curve, the fit of Narkowicz (2015).
    double y = (x * (2.51 * x + 0.03)) / (x * (2.43 * x + 0.59) + 0.14);
    y = std::min(1.0, std::max(0.0, y));
    // sRGB encoding (IEC 61966-2-1).
    const double s = y <= 0.0031308 ? 12.92 * y : 1.055 * std::pow(y, 1.0 / 2.4) - 0.055;
    out[i] = uint8_t(std::lround(std::min(1.0, std::max(0.0, s)) * 255.0));
  }
  return out;
}

}  // namespace hevr
