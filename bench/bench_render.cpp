// Rendering the showcase room (all eight lights, mirror, textures) at a reduced size and
// sample count: camera rays per second at one thread and at every core the process may use.
// The time is the tile loop's wall time (the renderer's own clock); the cold steps around a
// render (init and exit of the lights, the Embree build) are left out.
//
// Counters:
// - scaling_efficiency (threads:N): rays/s at N threads / (N x rays/s at one thread); 1 is
//   linear scaling.
// - module_share: the share of the rendering threads' time spent inside the module's
//   operations (illuminate, shade, add_samplers, the samplers' calls), measured exclusively
//   by the integrator's profile clock (the host's work on shadow and continuation rays the
//   module asks for is not counted) in a separate one-thread render, so that the timed runs
//   carry no profiling cost.
// - shadow_rays_per_camera_ray: how much light sampling a camera ray brings.
#include <tbb/task_arena.h>

#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "render/integrate/integrator.h"
#include "render/scene/scene_loader.h"

namespace hevbench {
namespace {

// Image size and samples of the benchmark renders: the showcase's 400 x 300 at 1 sample per
// pixel is 120,000 camera rays in about 480 tiles, about a second on one core; enough tiles
// per thread that the last tiles to finish cost little of an all-core render.
constexpr uint32_t kWidth = 400, kHeight = 300, kSpp = 1;

struct Showcase {
  hevr::HostScene host;
  std::unique_ptr<hevr::Scene> scene;
  std::string error;

  Showcase() {
    hevr::MessageCapture quiet;
    if (!host.load_module(HEV_MODULE_PATH, &error)) return;
    try {
      scene = hevr::load_scene(host, std::string(HEV_SOURCE_DIR) + "/examples/scenes/showcase.json");
    } catch (const hevr::SceneError& e) {
      error = e.what();
      return;
    }
    scene->render.width = kWidth;
    scene->render.height = kHeight;
  }

  hevr::RenderStats render(uint32_t threads, bool profile) {
    hevr::MessageCapture quiet;  // the lights' notes at init (files opened, sky figures)
    hevr::RenderJob job;
    job.spp = kSpp;
    job.threads = threads;
    job.profile = profile;
    hevr::Integrator integrator(*scene);
    hevr::RenderStats stats;
    benchmark::DoNotOptimize(integrator.render(job, &stats));
    return stats;
  }
};

Showcase& showcase() {
  static Showcase s;
  return s;
}

double rate(const hevr::RenderStats& s) { return s.seconds > 0 ? double(s.camera_rays) / s.seconds : 0; }

// Camera rays per second at one thread: set by the threads:1 benchmark, or measured here when
// that one is filtered out.
double single_thread_rate = 0;
double one_thread_rate() {
  if (single_thread_rate <= 0) single_thread_rate = rate(showcase().render(1, false));
  return single_thread_rate;
}

double module_share() {
  static const double share = showcase().render(1, true).module_share;
  return share;
}

void BM_render_showcase(benchmark::State& state) {
  Showcase& s = showcase();
  if (!s.scene) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  const uint32_t threads = uint32_t(state.range(0));
  uint64_t rays = 0, shadow_rays = 0;
  double seconds = 0;
  for (auto _ : state) {
    const hevr::RenderStats stats = s.render(threads, false);
    state.SetIterationTime(stats.seconds);
    rays += stats.camera_rays;
    shadow_rays += stats.shadow_rays;
    seconds += stats.seconds;
  }
  state.SetItemsProcessed(int64_t(rays));
  const double measured = seconds > 0 ? double(rays) / seconds : 0;
  if (threads == 1) single_thread_rate = measured;
  const double base = one_thread_rate();
  if (threads > 1 && base > 0) state.counters["scaling_efficiency"] = measured / (threads * base);
  state.counters["module_share"] = module_share();
  state.counters["shadow_rays_per_camera_ray"] = rays ? double(shadow_rays) / double(rays) : 0;
}

// One thread, then doubling up to every core (the curve shows where scaling bends: shared
// physical cores, memory bandwidth); each lasts two seconds of tile-loop time, two renders
// at one thread, so that one disturbed render does not set the baseline.
void thread_counts(benchmark::internal::Benchmark* b) {
  const int cores = tbb::this_task_arena::max_concurrency();
  for (int n = 1; n < cores; n *= 2) b->Arg(n);
  b->Arg(cores);
}
BENCHMARK(BM_render_showcase)
    ->Name("render/showcase")
    ->ArgName("threads")
    ->Apply(thread_counts)
    ->UseManualTime()
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hevbench
