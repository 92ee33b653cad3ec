// Illuminance grids on the showcase room: a 100 x 100 grid on the work plane at 0.8 m
// across the whole floor, probed as `hev probe --grid` does (one Integrator::probe call,
// its scene preparation included). Items are grid points, so items_per_second is points
// per second. Each light's illuminate is called `samples` times per point; the sky, met by
// cosine-distributed rays, takes 16 x samples rays per point.
#include <sys/resource.h>

#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "render/integrate/integrator.h"
#include "render/integrate/probe_grid.h"
#include "render/scene/scene_loader.h"

namespace hevbench {
namespace {

// The module loaded into `host`, a scene read by `load`, and the points of a grid; false
// (with the benchmark skipped) when any of them fails.
template <class Load>
bool set_up(benchmark::State& state, hevr::HostScene& host, std::unique_ptr<hevr::Scene>& scene, Load load,
            const char* grid_text, hevr::ProbeList& points) {
  std::string error;
  if (!host.load_module(HEV_MODULE_PATH, &error)) {
    state.SkipWithError(error.c_str());
    return false;
  }
  try {
    scene = load();
  } catch (const hevr::SceneError& e) {
    state.SkipWithError(e.what());
    return false;
  }
  hevr::ProbeGrid grid;
  if (!hevr::parse_grid(grid_text, grid, &error)) {
    state.SkipWithError(error.c_str());
    return false;
  }
  points = hevr::grid_points(grid);
  return true;
}

void probe_grid(benchmark::State& state) {
  hevr::MessageCapture quiet;  // the lights' notes at init
  hevr::HostScene host;
  std::unique_ptr<hevr::Scene> scene;
  hevr::ProbeList points;
  if (!set_up(state, host, scene,
              [&] { return hevr::load_scene(host, std::string(HEV_SOURCE_DIR) + "/examples/scenes/showcase.json"); },
              "-3,0.8,2, 6,0,0, 0,0,-5, 100,100", points))
    return;
  const uint32_t samples = uint32_t(state.range(0));
  for (auto _ : state) {
    hevr::Integrator integrator(*scene);
    benchmark::DoNotOptimize(integrator.probe(points, samples, 1));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(points.size()));
  state.counters["samples"] = samples;
}
BENCHMARK(probe_grid)->Name("probe/grid_100x100")->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

// Memory of a large grid: 2048 x 2048 points (the most one grid may hold) under one point
// light, one illuminate call each. Counters: the process's peak resident size after the
// probe (getrusage; it includes what the process held before), the bytes the results take
// per point, and the peak's growth over the probe per point.
void probe_grid_memory(benchmark::State& state) {
  hevr::MessageCapture quiet;
  hevr::HostScene host;
  std::unique_ptr<hevr::Scene> scene;
  hevr::ProbeList points;
  auto load = [&] {
    return hevr::load_scene_text(host, R"({
      "camera": { "eye": [0, 2, 4], "target": [0, 0, 0] },
      "materials": { "white": { "diffuse": [0.8, 0.8, 0.8] } },
      "objects": [ { "mesh": { "quad": [6, 6] }, "material": "white",
                     "transform": { "rotate_degrees": [180, 0, 0] } } ],
      "lights": [ { "shader": "hev_point_light", "parameters": { "power": 1000, "lumen": true },
                    "transform": { "translate": [0, 2, 0] } } ] })", ".", "<grid memory scene>");
  };
  if (!set_up(state, host, scene, load, "-3,0.01,-3, 6,0,0, 0,0,6, 2048,2048,0,1,0", points)) return;
  auto peak_bytes = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) * 1024.0;  // ru_maxrss is in kilobytes on Linux
  };
  const double before = peak_bytes();
  double result_bytes = 0;
  for (auto _ : state) {
    hevr::Integrator integrator(*scene);
    const hevr::ProbeResults r = integrator.probe(points, 1, 1);
    result_bytes = double(r.lux.capacity() + r.light_lux.capacity()) * sizeof(double);
    benchmark::DoNotOptimize(r.lux.data());
  }
  const double n = double(points.size());
  state.counters["points"] = n;
  state.counters["peak_rss_MB"] = peak_bytes() / (1024.0 * 1024.0);
  state.counters["peak_growth_B_per_point"] = (peak_bytes() - before) / n;
  state.counters["result_B_per_point"] = result_bytes / n;
}
BENCHMARK(probe_grid_memory)->Name("probe/grid_memory_2048x2048")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hevbench
