// Thread contexts and the ray record's host operations.
#include "render/services/context.h"

#include <cstring>

#include "render/services/tracer.h"

namespace hevr {

ThreadContext::ThreadContext(HostScene& scene, hevRandom* rng, hevTracer* tracer,
                             uint32_t arena_capacity, uint32_t stack_records)
    : scene_(scene), ctx_{} {
  ctx_.rng = rng;
  ctx_.tracer = tracer;
  ctx_.arena.capacity = arena_capacity;
  const size_t bytes = size_t(stack_records) * hevRAY_STACK_RECORD_BYTES;
  stack_.reset(new unsigned char[bytes + 64]);
  uint64_t base = reinterpret_cast<uint64_t>(stack_.get());
  base = (base + 63) / 64 * 64;
  ctx_.ray_stack = base;
  ctx_.ray_stack_base = base;
  ctx_.ray_stack_limit = base + bytes;
}

ThreadContext::~ThreadContext() { reset_arena(); }

hevRay root_ray(HostScene& scene, hevContext* ctx) {
  hevRay r;
  std::memset(&r, 0, sizeof(r));
  r.ctx = ctx;
  r.scene = &scene.scene();
  r.render_options = &scene.render_options();
  r.importance = 1.0f;
  r.throughput = 1.0f;
  r.position_pdf = 1.0f;
  r.alpha = 1.0f;
  return r;
}

hevRay ThreadContext::make_ray() { return root_ray(scene_, &ctx_); }

void ThreadContext::reset_arena() {
  hevArena_block* b = ctx_.arena.head;
  while (b) {
    hevArena_block* next = b->next;
    hev_free(b);
    b = next;
  }
  ctx_.arena.head = nullptr;
  ctx_.arena.block_count = 0;
}

uint32_t ThreadContext::ray_stack_depth() const {
  return static_cast<uint32_t>((ctx_.ray_stack - ctx_.ray_stack_base) / hevRAY_STACK_RECORD_BYTES);
}

}  // namespace hevr

hevBool hevRay::trace_shadow(float* colour, const hevRay& from) {
  if (!ctx || !ctx->tracer) return 1;
  return ctx->tracer->trace_shadow(*this, colour, from) ? 1 : 0;
}

hevRay* hevRay::new_ray(hevRay_type spawn) {
  hevContext* c = ctx;
  if (c->ray_stack + hevRAY_STACK_RECORD_BYTES > c->ray_stack_limit) {
    hev_critical("Ray stack exhausted\n");
    // Reuse the last record rather than writing past the stack; the caller still lowers
    // the stack by one record, so keep the top consistent.
    c->ray_stack = c->ray_stack_limit - hevRAY_STACK_RECORD_BYTES;
  }
  hevRay* r = reinterpret_cast<hevRay*>(c->ray_stack);
  c->ray_stack += hevRAY_STACK_RECORD_BYTES;
  std::memset(r, 0, sizeof(hevRay));
  r->ctx = c;
  r->scene = scene;
  r->render_options = render_options;
  r->instance = nullptr;
  r->parent = this;
  r->spawn_type = spawn;
  r->ray_type = ray_type;
  r->bounce_count = bounce_count;
  r->importance = importance;
  r->throughput = throughput;
  r->position_pdf = 1.0f;
  r->alpha = 1.0f;
  r->carried_value = carried_value;
  return r;
}

hevBool hevRay::trace(float* colour) {
  if (!ctx || !ctx->tracer) {
    colour[0] = colour[1] = colour[2] = 0.0f;
    return 0;
  }
  return ctx->tracer->trace(*this, colour) ? 1 : 0;
}
