// Shared set-up of the benchmarks: the shipped module loaded into a host scene, a random
// source, a tracer that answers "unblocked" at once and records nothing, and a shading ray.
#pragma once

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "render/services/context.h"
#include "render/services/host_scene.h"
#include "render/services/messages.h"
#include "render/testing/scripted.h"
#include "render/services/shader_block.h"

namespace hevbench {

struct Host {
  hevr::HostScene scene;
  hevr::ScriptedRandom rng{{}, 7};
  hevr::ScriptedTracer tracer;
  std::unique_ptr<hevr::ThreadContext> context;
  hevr::SimpleInstance instance;

  Host() {
    tracer.record = false;
    context = std::make_unique<hevr::ThreadContext>(scene, &rng, &tracer);
    std::string error;
    if (!scene.load_module(HEV_MODULE_PATH, &error)) throw std::runtime_error(error);
  }

  // A block of the named light, prepared with init (messages silenced).
  std::unique_ptr<hevr::ShaderBlock> make_light(const std::string& name,
                                                hevInstance* inst = nullptr) {
    auto block = std::make_unique<hevr::ShaderBlock>(scene, name);
    if (!block->valid()) return nullptr;
    hevr::MessageCapture quiet;
    hevRay ray = context->make_ray();
    ray.instance = inst ? inst : &instance;
    block->shader()->init(nullptr, ray);
    return block;
  }

  // A shading ray at position p with normal n, and a light ray for the light's instance.
  hevRay shading_ray(double px, double py, double pz, double nx, double ny, double nz) {
    hevRay r = context->make_ray();
    r.position = hevVector3d{px, py, pz};
    r.normal = r.geometric_normal = hevVector3d{nx, ny, nz};
    r.ray_type = 0x20;
    r.bounce_count = 1;
    return r;
  }
  hevRay light_ray(hevInstance* inst = nullptr) {
    hevRay r = context->make_ray();
    r.instance = inst ? inst : &instance;
    r.ray_type = 0x1000;
    return r;
  }
};

// Runs a light's illuminate once per iteration; items = samples.
void run_illuminate(benchmark::State& state, Host& host, hevr::ShaderBlock& light,
                    hevRay& ray, hevRay& light_ray);

}  // namespace hevbench
