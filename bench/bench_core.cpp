// Costs of the shared pieces: the random-table fetch, fast_sincos against the library, a
// BSDF-list append, and the floor of a light sample (its random draws and host calls with
// no light arithmetic).
#include <cmath>

#include "bench/bench_support.h"
#include "core/arena.h"
#include "core/fast_sincos.h"
#include "core/random_pair.h"

namespace hevbench {

void run_illuminate(benchmark::State& state, Host& host, hevr::ShaderBlock& light, hevRay& ray,
                    hevRay& light_ray) {
  hevColor result{0, 0, 0};
  for (auto _ : state) {
    light.shader()->illuminate(result, ray, light_ray);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
}

namespace {

Host& host() {
  static Host h;
  return h;
}

void BM_next_random_pair(benchmark::State& state) {
  hevRay ray = host().context->make_ray();
  ray.ctx->pixel_x = 12;
  ray.ctx->pixel_y = 34;
  float sum = 0;
  for (auto _ : state) {
    ray.ctx->dimension &= 0xff;
    const hevl::RandomPair p = hevl::next_random_pair(ray);
    sum += p.u1 + p.u2;
    ray.ctx->sample_index += 1;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_next_random_pair)->Name("next_random_pair");

void BM_fast_sincos(benchmark::State& state) {
  float phi = -6.0f, acc = 0;
  for (auto _ : state) {
    const hevl::SinCos sc = hevl::fast_sincos(phi);
    acc += sc.cos + sc.sin;
    phi += 0.001f;
    if (phi > 6.0f) phi = -6.0f;
    benchmark::DoNotOptimize(phi);
  }
  benchmark::DoNotOptimize(acc);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_fast_sincos)->Name("fast_sincos");

void BM_std_sin_cos(benchmark::State& state) {
  float phi = -6.0f, acc = 0;
  for (auto _ : state) {
    acc += std::cos(phi) + std::sin(phi);
    phi += 0.001f;
    if (phi > 6.0f) phi = -6.0f;
    benchmark::DoNotOptimize(phi);
  }
  benchmark::DoNotOptimize(acc);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_std_sin_cos)->Name("std_sin_cos");

struct BenchSampler : public hevBSDF_sampler {
  hevBool sample(hevColor&, hevRay&, hevRay&) const override { return 1; }
  hevBool eval(hevColor&, hevRay&, hevRay&) const override { return 0; }
  float payload[8];
};

void BM_bsdf_append(benchmark::State& state) {
  hevRay ray = host().context->make_ray();
  hevBSDF_list list{};
  for (auto _ : state) {
    if (list.count == hevBSDF_LIST_CAPACITY) {
      list.count = 0;
      host().context->reset_arena();
    }
    BenchSampler* s = hevl::arena_new<BenchSampler>(ray);
    s->weight = 1.0f;
    hevl::append_sampler(list, s);
  }
  host().context->reset_arena();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_bsdf_append)->Name("bsdf_list/append");

// The floor of one light sample: two random draws, a light ray filled from the shading
// point, one trace_shadow call and the accumulation, with no light arithmetic.
void BM_illuminate_floor(benchmark::State& state) {
  Host& h = host();
  hevRay ray = h.shading_ray(0, 0, 0, 0, 1, 0);
  hevRay light_ray = h.light_ray();
  hevColor result{0, 0, 0};
  for (auto _ : state) {
    const float u1 = light_ray.ctx->rng->next_float();
    const float u2 = light_ray.ctx->rng->next_float();
    light_ray.origin = hevVector3d{u1, 2.0, u2};
    light_ray.direction = hevVector3d{0, -1, 0};
    light_ray.distance = 2.0;
    float c[3] = {1.0f, 1.0f, 1.0f};
    if (light_ray.trace_shadow(c, ray)) {
      result.r += c[0];
      result.g += c[1];
      result.b += c[2];
    }
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_illuminate_floor)->Name("illuminate/floor");

}  // namespace
}  // namespace hevbench

BENCHMARK_MAIN();
