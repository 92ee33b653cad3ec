// Total light on a grid against a render, in the daylight office (the sun and a clear sky
// through a window, reflectances 0.7 / 0.8 / 0.3, 8 bounces):
// - probe/total_grid/N: a 20 x 20 grid on the work plane at 0.8 m over the whole floor, N
//   paths per point (one Integrator::probe_total call, its preparation included). Items are
//   points (items_per_second: points per second). Counters: noise_max and noise_mean (the
//   points' relative standard errors), seconds_at_2pct (the time the grid would take for
//   2 % noise at its noisiest point: seconds x (noise_max / 0.02)^2).
// - probe/total_grid_render: `hev render` of the same office at 320 x 240, 8 bounces, twice
//   with different seeds. Counters: noise (relative RMS of one render, bench/render_noise.h)
//   and seconds_at_2pct (seconds x (noise / 0.02)^2, the time for an image with 2 % noise).
// The goal: the grid's seconds_at_2pct no larger than the render's.
#include <algorithm>
#include <chrono>

#include "bench/bench_support.h"
#include "bench/render_noise.h"
#include "render/integrate/probe_grid.h"

namespace hevbench {
namespace {

constexpr uint32_t kBounces = 8;
constexpr double kGoalNoise = 0.02;

LoadedScene& office() {
  static LoadedScene s("daylight_office.json");
  return s;
}

void total_grid(benchmark::State& state) {
  LoadedScene& o = office();
  if (!o.scene) {
    state.SkipWithError(o.error.c_str());
    return;
  }
  hevr::ProbeGrid grid;
  std::string error;
  if (!hevr::parse_grid("-2,0.8,0, 4,0,0, 0,0,-6, 20,20, 0,1,0", grid, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const hevr::ProbeList points = hevr::grid_points(grid);
  const uint32_t samples = uint32_t(state.range(0));
  hevr::MessageCapture quiet;
  double seconds = 0, noise_max = 0, noise_sum = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    hevr::Integrator integrator(*o.scene);
    const hevr::TotalProbeResults r = integrator.probe_total(points, samples, kBounces, 1);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    noise_max = noise_sum = 0;
    for (size_t k = 0; k < r.lux.size(); ++k) {
      const double n = r.lux[k] > 0 ? r.lux_error[k] / r.lux[k] : 0;
      noise_max = std::max(noise_max, n);
      noise_sum += n;
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(points.size()));
  state.counters["samples"] = samples;
  state.counters["noise_max"] = noise_max;
  state.counters["noise_mean"] = noise_sum / double(points.size());
  state.counters["seconds_at_2pct"] = seconds * (noise_max / kGoalNoise) * (noise_max / kGoalNoise);
}
BENCHMARK(total_grid)->Name("probe/total_grid")->Arg(1024)->Arg(4096)->Arg(16384)->Unit(benchmark::kMillisecond)
    ->Iterations(1)->UseRealTime();

void total_grid_render(benchmark::State& state) {
  LoadedScene& o = office();
  if (!o.scene) {
    state.SkipWithError(o.error.c_str());
    return;
  }
  o.scene->render.width = 320;
  o.scene->render.height = 240;
  o.scene->render.max_bounces = kBounces;
  const uint32_t spp = uint32_t(state.range(0));
  NoiseFigures f;
  for (auto _ : state) f = noise_figures(*o.scene, spp);
  state.counters["spp"] = spp;
  state.counters["noise"] = f.noise;
  state.counters["render_seconds"] = f.seconds;
  state.counters["seconds_at_2pct"] = f.seconds * (f.noise / kGoalNoise) * (f.noise / kGoalNoise);
}
BENCHMARK(total_grid_render)->Name("probe/total_grid_render")->Arg(64)->Unit(benchmark::kMillisecond)
    ->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace hevbench
