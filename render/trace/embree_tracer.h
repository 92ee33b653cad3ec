// Room render/trace: the Embree scene and the shadow and continuation queries. Includes
// render/scene, render/services and host/.
//
// Ray tracing with Embree 3: the scene's objects (and the meshes lights hand over) as
// triangle geometry, closest-hit queries for path rays, and the hevTracer that answers the
// lights' shadow rays and continuation rays for one rendering thread.
#pragma once

#include <cstdint>
#include <cmath>
#include <memory>
#include <vector>

#include "host/hev_host.h"
#include "render/scene/scene.h"
#include "render/services/tracer.h"

namespace hevr {

// Time spent inside the light module's operations, measured exclusively: the clock runs
// while module code runs and stops while the module calls back into the host (shadow rays,
// continuation rays). Off unless `on` is set; then it reads the time-stamp counter.
struct HEV_HOST_API ModuleClock {
  bool on = false;
  bool running = false;
  uint64_t start = 0;
  uint64_t ticks = 0;  // accumulated module time

  static uint64_t now();
  // Entering module code; returns the previous state for leave().
  bool enter() {
    if (!on) return false;
    const bool was = running;
    const uint64_t t = now();
    if (running) ticks += t - start;
    running = true;
    start = t;
    return was;
  }
  void leave(bool was) {
    if (!on) return;
    const uint64_t t = now();
    if (running) ticks += t - start;
    running = was;
    start = t;
  }
  // The module calls the host: stop the clock until resume().
  bool pause() { return enter_host(); }
  void resume(bool was) { leave(was); }

 private:
  bool enter_host() {
    if (!on) return false;
    const bool was = running;
    const uint64_t t = now();
    if (running) ticks += t - start;
    running = false;
    start = t;
    return was;
  }
};

// What a closest-hit query found.
struct Hit {
  float t = 0;            // distance along the ray
  uint32_t object = 0;    // index into Scene::objects
  uint32_t triangle = 0;  // triangle of the object's mesh
  float u = 0, v = 0;     // barycentric coordinates (V0 + u (V1 - V0) + v (V2 - V0))
};

// Embree scenes of one prepared Scene. Read-only (and shared by all threads) once built.
class HEV_HOST_API EmbreeScene {
 public:
  explicit EmbreeScene(const Scene& scene);
  ~EmbreeScene();
  EmbreeScene(const EmbreeScene&) = delete;
  EmbreeScene& operator=(const EmbreeScene&) = delete;

  // Closest hit on any object between tmin and tmax.
  bool intersect(const hevVector3d& origin, const hevVector3d& direction, double tmin,
                 double tmax, Hit& hit) const;
  // Whether an object that always blocks shadow rays lies between tmin and tmax.
  bool occluded_by_opaque(const hevVector3d& origin, const hevVector3d& direction, double tmin,
                          double tmax) const;
  // Closest hit on an emitter that may let shadow rays through.
  bool intersect_passable(const hevVector3d& origin, const hevVector3d& direction, double tmin,
                          double tmax, Hit& hit) const;
  bool has_passable() const { return passable_count_ > 0; }
  // Whether the segment from `origin` along `direction` over [tmin, tmax] may meet a
  // see-through emitter: it meets the box around all of them and, while there are at most
  // kListedPassableBoxes, one emitter's own box. False means it meets none of them.
  bool may_meet_passable(const hevVector3d& origin, const hevVector3d& direction, double tmin,
                         double tmax) const;

  // Writes a hit into a ray record: position, geometric and shading normal (the front
  // normal), back-side flag 0x2 of sample_flags, triangle, barycentric coordinates, the
  // hit object as instance and its object-to-world matrix, distance.
  void fill_hit(hevRay& ray, const Hit& hit) const;

  const Scene& scene() const { return scene_; }

  // Bytes the Embree scenes of `scene` will hold once built, an estimate made before
  // building them: the hierarchies over every object's triangles (one per mesh that
  // ordinary surfaces share, two per other object) and the instances.
  static uint64_t estimated_bytes(const Scene& scene);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  const Scene& scene_;
  uint32_t passable_count_ = 0;
  // World bounding boxes of the see-through emitters, 6 floats each (min xyz, max xyz),
  // widened by a relative margin so that rounding never misses a surface on a box face.
  std::vector<float> passable_boxes_;
  float passable_union_[6] = {INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY};
  // Largest number of see-through emitters whose boxes are tested one by one.
  static constexpr size_t kListedPassableBoxes = 3;
};

// Continues a ray that a light sends on from its hit point (hevRay::trace).
class HEV_HOST_API ContinuationHandler {
 public:
  virtual ~ContinuationHandler();
  virtual bool continue_ray(hevRay& ray, float* colour) = 0;
};

// Bits of hevRay::host_flags the tracer reads on the shading ray a light lights.
constexpr uint64_t hevHOST_APPLY_RESPONSE = 0x1;  // multiply shadow-ray colours by the
                                                  // receiver's cosine and host_values[0..2]
                                                  // (host_values[3]: side of the normal, +-1)
constexpr uint64_t hevHOST_SURFACE_RESPONSE = 0x2;  // with 0x1: the response is the tracer's
                                                    // `surface` (a BSDF that depends on the
                                                    // light's direction), not host_values[0..2]

// A direction-dependent response of the receiver of shadow rays (a glossy BSDF): multiplies
// `colour` by the BSDF value (1/sr) for light arriving from the unit direction `to_light`.
struct SurfaceResponse {
  void (*apply)(const void* bsdf, const hevVector3d& to_light, float* colour) = nullptr;
  const void* bsdf = nullptr;
};

// The tracer of one rendering thread.
class HEV_HOST_API EmbreeTracer final : public hevTracer {
 public:
  explicit EmbreeTracer(const EmbreeScene& scene);

  // Shadow ray from the light (origin) toward the shading point over `distance`. The
  // receiver's response is applied first (a light behind the receiver gives false); then
  // opaque objects block, and emitters that let shadow rays pass (query 4099) attenuate the
  // colour through their `shadow`, thin glass by its transmittance at the ray's angle.
  bool trace_shadow(hevRay& shadow_ray, float* colour, const hevRay& from) override;
  // A continuation ray: handed to the handler (the integrator), else black.
  bool trace(hevRay& ray, float* colour) override;

  ContinuationHandler* handler = nullptr;
  ModuleClock* clock = nullptr;
  // The receiver's part of light arriving from the unit direction `to_light` at the shading
  // ray `from` (flags hevHOST_APPLY_RESPONSE, hevHOST_SURFACE_RESPONSE): colour times the
  // cosine and the response; false when the light lies behind the receiver.
  bool receiver_response(const hevRay& from, const hevVector3d& to_light, float* colour) const;

  SurfaceResponse surface;      // read for receivers flagged hevHOST_SURFACE_RESPONSE
  uint64_t shadow_rays = 0;     // shadow rays traced
  uint64_t continuations = 0;   // continuation rays traced

 private:
  const EmbreeScene& scene_;
};

inline bool EmbreeTracer::receiver_response(const hevRay& from, const hevVector3d& to_light, float* colour) const {
  if (!(from.host_flags & hevHOST_APPLY_RESPONSE)) return true;
  // The receiver: cosine between its normal (turned to the side the light is lit from)
  // and the direction to the light, times its response.
  const double side = from.host_values[3];
  const double c = side * (from.normal.x * to_light.x + from.normal.y * to_light.y + from.normal.z * to_light.z);
  if (!(c > 0)) return false;
  if ((from.host_flags & hevHOST_SURFACE_RESPONSE) && surface.apply) {
    for (int k = 0; k < 3; ++k) colour[k] *= float(c);
    surface.apply(surface.bsdf, to_light, colour);
  } else {
    for (int k = 0; k < 3; ++k) colour[k] *= float(c) * from.host_values[k];
  }
  return true;
}

}  // namespace hevr
