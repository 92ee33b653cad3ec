// Internal to the integrator (not installed): one rendering thread's state and its path
// operations, shared by the path tracer, the illuminance probes and the power reports. The
// direct light is in direct_light.cpp, the path itself in path_worker.cpp.
#pragma once

#include <cstring>
#include <map>
#include <vector>

#include "render/integrate/integrator.h"
#include "render/integrate/light_selection.h"
#include "render/integrate/path_random.h"
#include "render/integrate/ray_geometry.h"
#include "render/integrate/sample_key.h"
#include "render/integrate/sample_sequence.h"
#include "render/integrate/vector_math.h"
#include "render/services/context.h"
#include "render/services/messages.h"

namespace hevr {

constexpr uint32_t kTile = 16;  // tile edge in pixels
constexpr int kExtraDepth = 24; // mirror events and continuations allowed beyond max_bounces

// ---- Worker: one rendering thread --------------------------------------------------------

struct Integrator::Worker final : public ContinuationHandler {
  Worker(Scene& s, const EmbreeScene& e);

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

  // Direct light (direct_light.cpp).
  hevColor illuminate(hevRay& ray, const LightUse& u);
  hevColor direct(hevRay& ray, const hevColor& response, double side);
  hevColor direct_one(hevRay& ray, const LightUse& u);
  hevColor environment_one(hevRay& ray, const LightUse& u);
  hevColor environment(hevRay& ray);

  // The path (path_worker.cpp).
  int nearest_sphere(const hevRay& ray, double tmax, double& t_out);
  hevColor radiance(hevRay& ray, int depth);
  bool emission_after_last() const;
  hevColor bounce(hevRay& ray, const hevVector3d& p, const hevVector3d& d, double cosine, float importance,
                  bool last, int depth);
  hevColor reflect(hevRay& ray, float importance, int depth);
  // Materials beyond diffuse and mirror (glossy_vertex.cpp, glass_vertex.cpp).
  hevColor glossy(hevRay& ray, const Material& m, const hevColor& base, double side, int depth);
  hevColor glass(hevRay& ray, const Hit& hit, int depth);
  bool continue_ray(hevRay& ray, float* colour) override;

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

  // The two uniform numbers of a bounce direction: the camera sample's low-discrepancy pair
  // at the path's first diffuse hit, else the random source.
  void direction_numbers(const hevRay& ray, float& v1, float& v2) {
    if (use_sequence && ray.bounce_count == 0) {
      sequence.pair(2, v1, v2);
    } else {
      v1 = rng.next_float();
      v2 = rng.next_float();
    }
  }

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
};

}  // namespace hevr
