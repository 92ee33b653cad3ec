// Area light: the cost of one illuminate sample, and how many samples are wasted (outside
// the spread ellipse or the triangles) when the footprint is sampled, against plain uniform
// sampling of the rectangle, for 30-degree spreads.
#include <cmath>

#include "bench/bench_support.h"

namespace hevbench {
namespace {

Host& host() {
  static Host h;
  return h;
}

void BM_illuminate_area_light(benchmark::State& state) {
  Host& h = host();
  auto light = h.make_light("hev_arealight");
  if (!light) {
    state.SkipWithError("hev_arealight is not registered");
    return;
  }
  // Light at the origin, 1 m x 1 m, shining down; a point below it past the first bounce
  // (one sample per call); the tracer answers "unblocked" at once.
  hevRay ray = h.shading_ray(0.1, -1.0, 0.05, 0, 1, 0);
  hevRay light_ray = h.light_ray();
  run_illuminate(state, h, *light, ray, light_ray);
}
BENCHMARK(BM_illuminate_area_light)->Name("illuminate/hev_arealight");

// Shading points on a grid under a 1 m x 1 m light with both spreads at 30 degrees, at
// depths 0.25, 0.5 and 1 m, over the region from which the cone can reach the rectangle.
// Counters: footprint_wasted is the fraction of illuminate's samples that trace no shadow
// ray; uniform_wasted the fraction of uniform points on the rectangle that lie outside the
// point's spread ellipse (the waste of sampling the whole rectangle).
void BM_area_wasted_samples(benchmark::State& state) {
  Host& h = host();
  auto light = h.make_light("hev_arealight");
  if (!light) {
    state.SkipWithError("hev_arealight is not registered");
    return;
  }
  light->set_scalar("horizontal_spread", 30);
  light->set_scalar("vertical_spread", 30);
  {
    hevr::MessageCapture quiet;
    hevRay init_ray = h.context->make_ray();
    init_ray.instance = &h.instance;
    light->shader()->init(nullptr, init_ray);
  }
  const double t30 = std::tan(30 * 3.141592653589793 / 180);
  const double depths[3] = {0.25, 0.5, 1.0};
  const int grid = 16;
  hevRay light_ray = h.light_ray();
  hevr::ScriptedRandom uniform({}, 11);
  uint64_t samples = 0, uniform_wasted = 0;
  const uint64_t shadows_before = h.tracer.shadow_count;
  int step = 0;
  hevColor result{0, 0, 0};
  for (auto _ : state) {
    const int k = step++ % (3 * grid * grid);
    const double D = depths[k / (grid * grid)];
    const double reach = 0.5 + D * t30;
    const double px = -reach + 2 * reach * ((k % grid) + 0.5) / grid;
    const double pz = -reach + 2 * reach * (((k / grid) % grid) + 0.5) / grid;
    hevRay ray = h.shading_ray(px, -D, pz, 0, 1, 0);
    light->shader()->illuminate(result, ray, light_ray);
    ++samples;
    // Plain uniform sampling of the rectangle for the same point.
    const double x = uniform.next_float() - 0.5, z = uniform.next_float() - 0.5;
    const double u = (x - px) / (D * t30), v = (z - pz) / (D * t30);
    if (u * u + v * v > 1) ++uniform_wasted;
  }
  benchmark::DoNotOptimize(result);
  const uint64_t traced = h.tracer.shadow_count - shadows_before;
  state.counters["footprint_wasted"] = samples ? 1.0 - double(traced) / double(samples) : 0.0;
  state.counters["uniform_wasted"] = samples ? double(uniform_wasted) / double(samples) : 0.0;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_area_wasted_samples)->Name("area/wasted_samples/30deg")->Iterations(3 * 16 * 16 * 200);

}  // namespace
}  // namespace hevbench
