// Asking a light for its emitter samplers: what the power report draws photons from and what
// the light tree reads the lights' bounds and cones from.
#pragma once

#include "render/scene/scene.h"

namespace hevr {

// sample_flags bit of a ray that asks `add_samplers` for the emitter samplers.
constexpr uint64_t kAskEmitterSamplers = hev_sample_flag::emitter_request;

// A cold ray at the light's place (its instance's world position) asking for the emitter
// samplers; then the list the light fills from that ray.
inline hevRay emitter_sampler_ray(Scene& scene, hevContext* ctx, const LightUse& use) {
  hevRay ray = make_cold_ray(scene, ctx, use.instance);
  ray.sample_flags = kAskEmitterSamplers;
  if (use.instance) {
    float p[3];
    use.instance->world_position(p);
    ray.position = hevVector3d{p[0], p[1], p[2]};
  }
  return ray;
}

inline void add_emitter_samplers(const LightUse& use, hevRay& ray, hevBSDF_list& list) {
  list.count = 0;
  list.total_weight = 0;
  use.block->shader_object()->add_samplers(list, ray);
}

}  // namespace hevr
