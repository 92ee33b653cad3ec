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

// ---- Per-light sums of a total-light probe ------------------------------------------------

// Where a path adds light (a light's illuminate at a vertex, an emitter or a visibility
// sphere it hits, an environment it escapes to), the light whose emission that is gets the
// path's weight times the light, in luma and double precision; the sums over lights are then
// the path's own estimate. `direct` gets the light that reaches the receiver without a
// reflection (its own next-event estimate and what its first ray meets).
struct LightCredit {
  std::vector<int32_t> object_light;  // scene object -> index in the light table, or -1
  // Per light, the current sample's sums, and the lights they are non-zero for (so that a
  // sample costs the lights it met, not the whole light table).
  std::vector<double> total, direct;
  std::vector<uint32_t> touched;
  std::vector<uint8_t> marked;
  // The current path's state.
  struct State {
    double weight[3] = {1, 1, 1};  // path weight up to the current vertex
    bool direct_now = true;        // no reflection yet
    hevColor continued{0, 0, 0};   // colours returned by continuations through an emitter
  } path;

  void add(size_t light, const hevColor& c) {
    const double v = hev_constant::luma(path.weight[0] * c.r, path.weight[1] * c.g, path.weight[2] * c.b);
    if (!marked[light]) {
      marked[light] = 1;
      touched.push_back(uint32_t(light));
    }
    total[light] += v;
    if (path.direct_now) direct[light] += v;
  }
  void resize(size_t lights) {
    total.assign(lights, 0.0);
    direct.assign(lights, 0.0);
    marked.assign(lights, 0);
    touched.clear();
    touched.reserve(lights);
  }
  // Empties the sample's sums.
  void clear() {
    for (uint32_t i : touched) {
      total[i] = direct[i] = 0;
      marked[i] = 0;
    }
    touched.clear();
  }
  void scale(const hevColor& c, double k) {
    path.weight[0] *= c.r * k;
    path.weight[1] *= c.g * k;
    path.weight[2] *= c.b * k;
  }
  // The emission `out` an emitting surface gave a ray that met it in state `at`: the surface's
  // own part is `out` less what continuations through it returned (credited where they went
  // on; a surface that dims what it lets through moves that share between the two lights, the
  // sum stays the path's). The path's state is `at` again afterwards.
  // Light of the emitting object `object` reached by a light sample.
  void add_object(uint32_t object, const hevColor& c) {
    if (object < object_light.size() && object_light[object] >= 0) add(size_t(object_light[object]), c);
  }
  void emitter(const State& at, uint32_t object, const hevColor& out) {
    const hevColor own{out.r - path.continued.r, out.g - path.continued.g, out.b - path.continued.b};
    path = at;
    if (object < object_light.size() && object_light[object] >= 0) add(size_t(object_light[object]), own);
  }
};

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
  LightCredit* credit = nullptr;  // per-light sums of a total-light probe; null: off
  uint64_t camera_rays = 0, bad_samples = 0, loop_ticks = 0;

  hevContext& ctx() { return context.ctx(); }

  // A light's contribution scaled to its maintained value (SceneObject::maintenance_factor).
  static hevColor maintained(const hevColor& c, const SceneObject* o) {
    if (!o || o->maintenance_factor == 1.0) return c;
    const float k = float(o->maintenance_factor);
    return hevColor{k * c.r, k * c.g, k * c.b};
  }

  // Direct light (direct_light.cpp).
  hevColor illuminate(hevRay& ray, const LightUse& u, float picks = 0.0f);
  hevColor direct(hevRay& ray, const hevColor& response, double side);
  hevColor direct_one(hevRay& ray, const LightUse& u);
  hevColor environment_one(hevRay& ray, const LightUse& u);
  hevColor environment(hevRay& ray);
  // Emissive surfaces as lights (emissive_lights.cpp).
  hevColor emissive_direct(hevRay& ray, double side, const EmissiveLight& e, double picks, uint32_t draw = 0);
  // Sequence pair of the first draw's point on an emissive surface (after the pixel position,
  // the light pick and the direction).
  static constexpr uint32_t kEmissivePointPair = 3;
  double emissive_hit_weight(const hevRay& ray, uint32_t object) const;
  // How often the vertex a path ray left asked the light that weighs its hits on `object`
  // (hevRay::light_picks for its shade; 0 when that light is asked at every vertex).
  float light_picks_for_hit(const hevRay& ray, uint32_t object) const;

  // The path (path_worker.cpp).
  // The visibility sphere or luminous opening of a point-like light nearest along a
  // camera-type ray before tmax: index into the light table (and whether it is the
  // opening), or -1.
  int nearest_visible(const hevRay& ray, double tmax, double& t_out, bool& opening);
  hevColor seen_light(hevRay& ray, size_t light, double t, bool opening);
  // Maintained radiant intensity (W/sr per channel) of a point-like light toward the
  // origin of `ray`, whose hit fields are set on the light.
  hevColor intensity_toward_origin(hevRay& ray, const LightUse& u);
  hevColor radiance(hevRay& ray, int depth);
  // Light leaving the surface point of `ray` (already hit) by material `m`. Every branch
  // that sends the path on multiplies `credit`'s weight by what it multiplies the returned
  // light by (credit->scale), so that a total-light probe's per-light sums stay the path's.
  hevColor surface_light(hevRay& ray, const Material& m, int depth);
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
