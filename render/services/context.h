// A rendering thread's context as the host sets it up: random source, tracer, ray stack
// and sampler arena; and ray records ready for the lights.
#pragma once

#include <memory>

#include "host/hev_host.h"
#include "render/services/host_scene.h"
#include "render/services/tracer.h"

namespace hevr {

// A fresh root ray of `scene` in context `ctx`: ctx, scene and render options set,
// importance and throughput 1, position_pdf and alpha 1, everything else zero.
HEV_HOST_API hevRay root_ray(HostScene& scene, hevContext* ctx);

class HEV_HOST_API ThreadContext {
 public:
  // Arena blocks of `arena_capacity` bytes; a ray stack of `stack_records` records.
  ThreadContext(HostScene& scene, hevRandom* rng, hevTracer* tracer,
                uint32_t arena_capacity = 4096, uint32_t stack_records = 64);
  ~ThreadContext();
  ThreadContext(const ThreadContext&) = delete;
  ThreadContext& operator=(const ThreadContext&) = delete;

  hevContext& ctx() { return ctx_; }
  HostScene& host_scene() { return scene_; }
  // A fresh root ray in this context (root_ray).
  hevRay make_ray();
  // Frees every arena block (the host empties the arena between rays).
  void reset_arena();
  // Number of records currently taken from the ray stack.
  uint32_t ray_stack_depth() const;

 private:
  HostScene& scene_;
  hevContext ctx_;
  std::unique_ptr<unsigned char[]> stack_;
};

}  // namespace hevr
