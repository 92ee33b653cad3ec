// Per-sample cost of the IES light and the spot light, one shadow ray per call through a
// tracer that answers "unblocked" at once, and the time to load and prepare the largest
// real IES file.
//
// illuminate/hev_ies_light and illuminate/hev_spotlight carry the counter ratio_to_point:
// their time per call over the default point light's (radius 0: like the other two, it
// draws no random numbers), with the light at (0, 2, 0) and the same shading point below
// it; ratio_to_point_sphere is the same against the point light with a 0.05 m sphere.
// Both lights are timed in the same process, in alternating rounds of a fixed number of
// calls, and the ratio is taken of the fastest round of each, so that a burst of load on
// the machine or a frequency change hits both or is discarded.
//
// ies/load/<file> times the light's own init on a fresh block whose file string has never
// been loaded: reading the file, the per-degree angle tables, the importance map and its
// sampler, and the orientation. Making and destroying the block are not timed.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "photometric/ies_light.h"

namespace hevbench {
namespace {

namespace fs = std::filesystem;

Host& host() {
  static Host h;
  return h;
}

// The IES file the illuminate benchmark uses: a real type C file with full symmetry, from
// the project's test data.
std::string illuminate_ies_file() {
  return (fs::path(HEV_SHARED_DATA) / "ies" / "real_3.ies").string();
}

// The largest .ies file (by byte size) of the test data.
fs::path largest_ies_file() {
  std::error_code ec;
  fs::path best;
  uintmax_t best_size = 0;
  for (fs::directory_iterator it(fs::path(HEV_SHARED_DATA) / "ies", ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->path().extension() != ".ies") continue;
    const uintmax_t size = it->file_size(ec);
    if (!ec && size > best_size) {
      best = it->path();
      best_size = size;
    }
  }
  return best;
}

// Re-runs init on a light whose parameters were changed after make_light.
void reinit(Host& h, hevr::ShaderBlock& light) {
  hevr::MessageCapture quiet;
  hevRay ray = h.context->make_ray();
  ray.instance = &h.instance;
  light.shader()->init(nullptr, ray);
}

// Nanoseconds per illuminate call over `calls` calls.
double ns_per_call(hevr::ShaderBlock& light, hevRay& ray, hevRay& light_ray, int calls) {
  hevColor result{0, 0, 0};
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < calls; ++k) {
    light.shader()->illuminate(result, ray, light_ray);
    benchmark::DoNotOptimize(result);
  }
  const auto stop = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(stop - start).count() / calls;
}

// Time per call of `light` over the point light's with the given visibility radius, at
// the same shading point: the fastest of alternating rounds of each.
double ratio_to_point(Host& h, hevr::ShaderBlock& light, hevRay& ray, hevRay& light_ray,
                      float point_radius) {
  auto point = h.make_light("hev_point_light");
  if (!point) return 0.0;
  if (point_radius > 0.0f) {
    point->set_scalar("radius", point_radius);
    reinit(h, *point);
  }
  constexpr int kRounds = 64;
  constexpr int kCalls = 1024;
  double best_light = 1e30, best_point = 1e30;
  ns_per_call(light, ray, light_ray, kCalls);  // warm both up
  ns_per_call(*point, ray, light_ray, kCalls);
  for (int r = 0; r < kRounds; ++r) {
    best_light = std::min(best_light, ns_per_call(light, ray, light_ray, kCalls));
    best_point = std::min(best_point, ns_per_call(*point, ray, light_ray, kCalls));
  }
  return best_point > 0.0 ? best_light / best_point : 0.0;
}

// ratio_to_point against the default point light (no random numbers, like the light
// measured), and ratio_to_point_sphere against the one of illuminate/hev_point_light
// (radius 0.05, two random numbers per call).
void set_ratio_counters(benchmark::State& state, Host& h, hevr::ShaderBlock& light, hevRay& ray,
                        hevRay& light_ray) {
  state.counters["ratio_to_point"] = ratio_to_point(h, light, ray, light_ray, 0.0f);
  state.counters["ratio_to_point_sphere"] = ratio_to_point(h, light, ray, light_ray, 0.05f);
}

// True when one illuminate call at the shading point traces a shadow ray (the point is
// lit; a light that returns early would be measured doing nothing).
bool traces_shadow(Host& h, hevr::ShaderBlock& light, hevRay& ray, hevRay& light_ray) {
  const uint64_t before = h.tracer.shadow_count;
  hevColor result{0, 0, 0};
  light.shader()->illuminate(result, ray, light_ray);
  return h.tracer.shadow_count == before + 1 && result.r > 0.0f;
}

// The IES light 2 m above the origin with the benchmarks' real file, ready to use; null
// (and the benchmark marked as skipped) when it cannot be made.
std::unique_ptr<hevr::ShaderBlock> ies_light_above(Host& h, benchmark::State& state) {
  h.instance.set_translation(0, 2, 0);
  auto light = h.make_light("hev_ies_light");
  if (!light) {
    state.SkipWithError("hev_ies_light is not registered");
    return nullptr;
  }
  const std::string file = illuminate_ies_file();
  light->set_file("file", file);
  reinit(h, *light);
  if (light->as<hev_ieslight>()->data == nullptr) {
    state.SkipWithError(("cannot load " + file).c_str());
    return nullptr;
  }
  return light;
}

void BM_illuminate_ies_light(benchmark::State& state) {
  Host& h = host();
  auto light = ies_light_above(h, state);
  if (!light) return;
  // 0.36 m off the nadir at 2 m below the light (about 10 degrees).
  hevRay ray = h.shading_ray(0.3, 0, -0.2, 0, 1, 0);
  ray.bias = 1e-4f;
  hevRay light_ray = h.light_ray();
  if (!traces_shadow(h, *light, ray, light_ray)) {
    state.SkipWithError("the shading point is not lit by the IES light");
    return;
  }
  run_illuminate(state, h, *light, ray, light_ray);
  state.SetLabel(fs::path(illuminate_ies_file()).filename().string());
  set_ratio_counters(state, h, *light, ray, light_ray);
}
BENCHMARK(BM_illuminate_ies_light)->Name("illuminate/hev_ies_light");

void BM_illuminate_spotlight(benchmark::State& state) {
  Host& h = host();
  h.instance.set_translation(0, 2, 0);
  auto light = h.make_light("hev_spotlight");
  if (!light) {
    state.SkipWithError("hev_spotlight is not registered");
    return;
  }
  // Default cone (60 degrees, fully lit to 54); the point is about 10 degrees off the axis.
  hevRay ray = h.shading_ray(0.3, 0, -0.2, 0, 1, 0);
  ray.bias = 1e-4f;
  hevRay light_ray = h.light_ray();
  if (!traces_shadow(h, *light, ray, light_ray)) {
    state.SkipWithError("the shading point is outside the spot light's cone");
    return;
  }
  run_illuminate(state, h, *light, ray, light_ray);
  set_ratio_counters(state, h, *light, ray, light_ray);
}
BENCHMARK(BM_illuminate_spotlight)->Name("illuminate/hev_spotlight");

// One IES photon per iteration: a direction from the importance sampler with its density
// ratio, a start point and the photon's power (real type C file, point source).
void BM_emit_ies_light(benchmark::State& state) {
  Host& h = host();
  auto light = ies_light_above(h, state);
  if (!light) return;
  hevBSDF_list list{};
  hevRay ray = h.context->make_ray();
  ray.instance = &h.instance;
  light->shader()->add_samplers(list, ray);
  if (list.count == 0) {
    state.SkipWithError("no IES sampler");
    return;
  }
  const hevBSDF_sampler* sampler = list.entries[list.count - 1];
  hevRay out = h.context->make_ray();
  hevColor power{0, 0, 0};
  for (auto _ : state) {
    sampler->sample_emitter(power, out);
    benchmark::DoNotOptimize(power);
    benchmark::DoNotOptimize(out.direction_pdf);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(fs::path(illuminate_ies_file()).filename().string());
  h.context->reset_arena();
}
BENCHMARK(BM_emit_ies_light)->Name("emit/hev_ies_light");

// Milliseconds to load and prepare `file` through the IES light's init. The note naming
// each opened file goes to a capture made and dropped outside the timed part.
void BM_ies_load(benchmark::State& state, const std::string& file) {
  Host& h = host();
  for (auto _ : state) {
    state.PauseTiming();
    auto quiet = std::make_unique<hevr::MessageCapture>();
    auto light = std::make_unique<hevr::ShaderBlock>(h.scene, "hev_ies_light");
    if (!light->valid()) {
      state.ResumeTiming();
      state.SkipWithError("hev_ies_light is not registered");
      break;
    }
    light->set_file("file", file);
    hevRay ray = h.context->make_ray();
    ray.instance = &h.instance;
    state.ResumeTiming();
    light->shader()->init(nullptr, ray);
    state.PauseTiming();
    const bool loaded = light->as<hev_ieslight>()->data != nullptr;
    light.reset();  // releases the record
    quiet.reset();
    state.ResumeTiming();
    if (!loaded) {
      state.SkipWithError(("cannot load " + file).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// Registered at start-up: the name carries the file found then.
const bool kLoadRegistered = [] {
  const fs::path file = largest_ies_file();
  if (file.empty()) return false;
  const std::string name = "ies/load/" + file.filename().string();
  benchmark::RegisterBenchmark(name.c_str(), BM_ies_load, file.string())
      ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
}  // namespace hevbench
