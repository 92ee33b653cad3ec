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
//
// Time to equal noise (render/many_lights, render/showcase/equal_noise, render/emissive_panel): samples_per_second,
// noise (relative RMS of one render), noise_at_1s (the same after one second of rendering),
// cost (noise^2 x seconds) and equal_noise_speedup (the first choice's cost over this one's).
#include <tbb/task_arena.h>

#include <cmath>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "bench/render_noise.h"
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

// ---- Time to equal noise: bench/render_noise.h -------------------------------------------

// One way of choosing lights: the light sampling mode and the camera rays' importance.
struct Choice {
  const char* label;
  hevr::LightSampling sampling;
  float camera_importance;  // < 0: the scene's
  uint32_t spp;             // samples per pixel of each render
  bool random_numbers = false;  // random numbers throughout (else the scene's choice)
  // The sampling before emissive surfaces were lights and before the tree picked mesh and
  // area lights (settings "emissive_lights" and "host_light_picks" off).
  bool before_emitters = false;
};

void report_noise(benchmark::State& state, hevr::Scene& scene, const Choice& c, double* baseline_cost) {
  const hevr::RenderSettings saved = scene.render;
  scene.render.light_sampling = c.sampling;
  if (c.camera_importance >= 0) scene.render.camera_importance = c.camera_importance;
  if (c.random_numbers) scene.render.low_discrepancy = false;
  const uint8_t saved_bits = scene.host.settings().sampling_extensions;
  if (c.before_emitters) {
    scene.render.emissive_lights = false;
    scene.host.settings().sampling_extensions &= uint8_t(~hev_sampling::host_light_picks);
  }
  NoiseFigures f;
  for (auto _ : state) {
    f = noise_figures(scene, c.spp);
    state.SetIterationTime(f.seconds);
  }
  scene.render = saved;
  scene.host.settings().sampling_extensions = saved_bits;
  state.SetLabel(c.label);
  state.counters["shadow_rays_per_camera_ray"] = f.shadow_rays_per_camera_ray;
  state.counters["samples_per_second"] = f.samples_per_second;
  state.counters["noise"] = f.noise;                                  // at this sample count
  state.counters["noise_at_1s"] = f.noise * std::sqrt(f.seconds);     // after one second
  state.counters["cost"] = f.cost();                                  // noise^2 x seconds
  if (baseline_cost) {
    if (*baseline_cost <= 0) *baseline_cost = f.cost();
    else if (f.cost() > 0) state.counters["equal_noise_speedup"] = *baseline_cost / f.cost();
  }
}

// The square of 1,002 lights at 160 x 120: every light at every vertex with camera importance
// 1 and random numbers (the renderer before the tree), then the tree with the scene's
// settings, then the same with the sampling before emitters; equal_noise_speedup is the ratio
// of the costs (the first run is the baseline).
void BM_render_many_lights(benchmark::State& state) {
  static LoadedScene s("many_lights.json");
  static double all_cost = 0;
  if (!s.scene) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  const Choice choices[] = {{"all, camera importance 1, random", hevr::LightSampling::all, 1.0f, 1, true},
                            {"tree, scene's settings", hevr::LightSampling::tree, -1, 8},
                            {"tree, scene's settings, before emitters", hevr::LightSampling::tree, -1, 8, false, true}};
  report_noise(state, *s.scene, choices[state.range(0)], &all_cost);
}
BENCHMARK(BM_render_many_lights)
    ->Name("render/many_lights")
    ->ArgName("tree")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The showcase room at 200 x 150: every light with camera importance 1 and random numbers (the
// renderer before the tree) as the baseline; then the tree at camera importance 1, at the
// scene's camera importance (the default, 0), both with random numbers; then the tree with
// the scene's settings (scrambled Sobol' numbers at the first hit); last the scene's settings
// with the sampling before emitters (no emissive lights, mesh and area lights outside the tree).
void BM_render_showcase_noise(benchmark::State& state) {
  static LoadedScene s("showcase.json");
  static double baseline_cost = 0;
  if (!s.scene) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  s.scene->render.width = 200;
  s.scene->render.height = 150;
  const Choice choices[] = {{"all, camera importance 1, random", hevr::LightSampling::all, 1.0f, 4, true},
                            {"tree, camera importance 1, random", hevr::LightSampling::tree, 1.0f, 4, true},
                            {"tree, scene's camera importance, random", hevr::LightSampling::tree, -1, 4, true},
                            {"tree, scene's settings", hevr::LightSampling::tree, -1, 4},
                            {"tree, scene's settings, before emitters", hevr::LightSampling::tree, -1, 4, false, true}};
  report_noise(state, *s.scene, choices[state.range(0)], &baseline_cost);
}
BENCHMARK(BM_render_showcase_noise)
    ->Name("render/showcase/equal_noise")
    ->ArgName("choice")
    ->DenseRange(0, 4)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A room lit by an emissive ceiling panel and a glowing ball (examples/scenes/emissive_panel.json)
// at 200 x 150: the emissive surfaces reached only by rays that hit them (the baseline), then
// sampled as lights of the tree.
void BM_render_emissive_panel(benchmark::State& state) {
  static LoadedScene s("emissive_panel.json");
  static double off_cost = 0;
  if (!s.scene) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  s.scene->render.width = 200;
  s.scene->render.height = 150;
  const Choice choices[] = {{"tree, scene's settings, before emitters", hevr::LightSampling::tree, -1, 8, false, true},
                            {"tree, scene's settings", hevr::LightSampling::tree, -1, 8}};
  report_noise(state, *s.scene, choices[state.range(0)], &off_cost);
}
BENCHMARK(BM_render_emissive_panel)
    ->Name("render/emissive_panel")
    ->ArgName("emitters")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hevbench
