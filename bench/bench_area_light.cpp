// Area light: the cost of one illuminate sample (upright and turned), how many samples are
// wasted (outside the spread ellipse or the triangles) when the footprint is sampled,
// against plain uniform sampling of the rectangle, for 30-degree spreads, and the noise of
// rendered light by sampling setting (time to equal noise).
#include <cmath>
#include <memory>
#include <string>

#include "area/area_light.h"
#include "bench/bench_support.h"
#include "render/integrate/integrator.h"
#include "render/scene/scene_loader.h"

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

// The same light turned 30 degrees about x and 40 about y, the point 1 m in front of it:
// illuminate works in the light's own frame, whatever its orientation.
void BM_illuminate_area_light_turned(benchmark::State& state) {
  Host& h = host();
  hevr::SimpleInstance turned;
  double m[16];
  const double at[3] = {0, 0, 0}, rotate[3] = {30, 40, 0}, one[3] = {1, 1, 1};
  hevr::compose_transform(at, rotate, one, m);
  turned.set_object_to_world(m);
  auto light = h.make_light("hev_arealight", &turned);
  if (!light) {
    state.SkipWithError("hev_arealight is not registered");
    return;
  }
  // 1 m along the emission normal (the object's -y axis turned), 0.1 m aside.
  const double nx = -m[4], ny = -m[5], nz = -m[6];
  hevRay ray = h.shading_ray(nx + 0.1 * m[0], ny + 0.1 * m[1], nz + 0.1 * m[2], -nx, -ny, -nz);
  hevRay light_ray = h.light_ray(&turned);
  run_illuminate(state, h, *light, ray, light_ray);
}
BENCHMARK(BM_illuminate_area_light_turned)->Name("illuminate/hev_arealight/turned");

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
  const double t30 = std::tan(30 * hev_constant::pi / 180);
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

// ---- Noise of rendered light by sampling setting ----------------------------------------
//
// A floor and a back wall lit by a 1 m x 1 m area light tilted 30 degrees toward the wall,
// 64 x 48 pixels, 16 samples per pixel, two threads. Each run renders twice with different
// seeds: noise = RMS(a - b) / sqrt(2) over the mean luminance of the image, and
// cost = noise^2 x seconds (lower is better; equal cost is equal time to equal noise).
// Arguments: light_mis (0, 1), sampling extensions (bits of hev_sampling), the light's
// "samples", and max_bounces (0: direct light only).

constexpr const char* kNoiseScene = R"({
  "render": { "width": 64, "height": 48, "spp": 16 },
  "camera": { "eye": [0, 1.4, 3.2], "target": [0, 0.7, 0], "up": [0, 1, 0], "fov_degrees": 60 },
  "materials": { "white": { "diffuse": [0.7, 0.7, 0.7] } },
  "objects": [
    { "mesh": { "quad": [8, 8] }, "material": "white", "transform": { "rotate_degrees": [180, 0, 0] } },
    { "mesh": { "quad": [8, 3] }, "material": "white", "transform": { "rotate_degrees": [-90, 0, 0], "translate": [0, 1.5, -1.5] } } ],
  "lights": [ { "shader": "hev_arealight", "parameters": { "power": 20, "lumen": 0, "width": 1, "height": 1 },
                "transform": { "rotate_degrees": [-30, 0, 0], "translate": [0, 1.8, 0.3] } } ] })";

double luminance(const float* p) { return hev_constant::luma(p[0], p[1], p[2]); }

void BM_area_noise(benchmark::State& state) {
  const bool mis = state.range(0) != 0;
  const uint8_t bits = uint8_t(state.range(1));
  const int samples = int(state.range(2));
  const uint32_t bounces = uint32_t(state.range(3));
  hevr::MessageCapture quiet;
  hevr::HostScene host;
  std::string error;
  if (!host.load_module(HEV_MODULE_PATH, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::unique_ptr<hevr::Scene> scene = hevr::load_scene_text(host, kNoiseScene, ".", "noise.json");
  host.settings().light_mis = mis ? 1 : 0;
  host.settings().sampling_extensions = bits;
  scene->render.max_bounces = bounces;
  scene->lights[0].block->block->as<hev_arealight>()->samples = samples;
  double noise = 0, seconds = 0;
  int runs = 0;
  for (auto _ : state) {
    hevr::Image image[2];
    double time = 0;
    for (int k = 0; k < 2; ++k) {
      hevr::RenderJob job;
      job.threads = 2;
      job.has_seed = true;
      job.seed = 1000 + 2 * uint64_t(runs) + uint64_t(k);
      hevr::RenderStats stats;
      hevr::Integrator integrator(*scene);
      image[k] = integrator.render(job, &stats);
      time += stats.seconds;
    }
    double sum = 0, diff2 = 0;
    const size_t pixels = size_t(image[0].width) * image[0].height;
    for (size_t i = 0; i < pixels; ++i) {
      const double a = luminance(&image[0].rgb[3 * i]), b = luminance(&image[1].rgb[3 * i]);
      sum += a + b;
      diff2 += (a - b) * (a - b);
    }
    const double mean = sum / (2.0 * double(pixels));
    noise += mean > 0 ? std::sqrt(diff2 / double(pixels) / 2.0) / mean : 0.0;
    seconds += time / 2;
    state.SetIterationTime(time);
    ++runs;
  }
  noise /= runs;
  seconds /= runs;
  state.counters["noise"] = noise;
  state.counters["cost"] = noise * noise * seconds;
}
void noise_settings(benchmark::internal::Benchmark* b) {
  using namespace hev_sampling;
  b->ArgNames({"mis", "ext", "samples", "bounces"});
  for (int samples : {9, 64}) {
    b->Args({0, 0, samples, 0});
    b->Args({1, 0, samples, 0});
    b->Args({1, mis_counts_samples, samples, 0});
  }
  b->Args({0, 0, 9, 1});
  b->Args({1, 0, 9, 1});
  b->Args({1, mis_counts_samples, 9, 1});
  b->Args({1, bounce_samples, 9, 1});
  b->Args({1, mis_counts_samples | bounce_samples, 9, 1});
}
BENCHMARK(BM_area_noise)->Name("area/noise")->Apply(noise_settings)->UseManualTime()->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hevbench
