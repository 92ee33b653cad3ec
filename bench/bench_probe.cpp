// Illuminance grids on the showcase room: a 100 x 100 grid on the work plane at 0.8 m
// across the whole floor, probed as `hev probe --grid` does (one Integrator::probe call,
// its scene preparation included). Items are grid points, so items_per_second is points
// per second. Each light's illuminate is called `samples` times per point; the sky, met by
// cosine-distributed rays, takes 16 x samples rays per point.
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "render/integrate/integrator.h"
#include "render/integrate/probe_grid.h"
#include "render/scene/scene_loader.h"

namespace hevbench {
namespace {

void probe_grid(benchmark::State& state) {
  hevr::MessageCapture quiet;  // the lights' notes at init
  hevr::HostScene host;
  std::string error;
  if (!host.load_module(HEV_MODULE_PATH, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::unique_ptr<hevr::Scene> scene;
  try {
    scene = hevr::load_scene(host, std::string(HEV_SOURCE_DIR) + "/examples/scenes/showcase.json");
  } catch (const hevr::SceneError& e) {
    state.SkipWithError(e.what());
    return;
  }
  hevr::ProbeGrid grid;
  if (!hevr::parse_grid("-3,0.8,2, 6,0,0, 0,0,-5, 100,100", grid, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const hevr::ProbeList points = hevr::grid_points(grid);
  const uint32_t samples = uint32_t(state.range(0));
  for (auto _ : state) {
    hevr::Integrator integrator(*scene);
    benchmark::DoNotOptimize(integrator.probe(points, samples, 1));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(points.size()));
  state.counters["samples"] = samples;
}
BENCHMARK(probe_grid)->Name("probe/grid_100x100")->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace hevbench
