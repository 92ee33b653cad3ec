// The sky's preparation (sun position, CIE model and zenith luminance, the 64 x 128
// horizontal integral, the 32 x 64 sphere integral behind its power, the 80 x 40 image and
// its importance sampler) and one draw of its light sampler (two random numbers, the image
// distribution's inversion, the radiance of the drawn direction for its weight).
#include "bench/bench_support.h"
#include "sky/cie2003_sky.h"

namespace hevbench {
namespace {

Host& sky_host() {
  static Host h;
  return h;
}

std::unique_ptr<hevr::ShaderBlock> clear_sky(Host& h) {
  auto sky = std::make_unique<hevr::ShaderBlock>(h.scene, "cie2003_sky");
  if (!sky->valid()) return nullptr;
  sky->set_integer("sky_type", 12);
  sky->set_scalar("latitude", 48.0f);
  sky->set_integer("year", 2024);
  sky->set_integer("month", 6);
  sky->set_integer("day", 21);
  sky->set_scalar("hour", 10.5f);
  sky->set_color("ground_albedo", hevColor{0.2f, 0.2f, 0.2f});
  return sky;
}

// A Perez sky of a clear moment at the same place and time.
std::unique_ptr<hevr::ShaderBlock> perez_clear_sky(Host& h) {
  auto sky = std::make_unique<hevr::ShaderBlock>(h.scene, "perez_sky");
  if (!sky->valid()) return nullptr;
  sky->set_scalar("latitude", 48.0f);
  sky->set_integer("year", 2024);
  sky->set_integer("month", 6);
  sky->set_integer("day", 21);
  sky->set_scalar("hour", 10.5f);
  sky->set_scalar("direct_normal", 80000.0f);
  sky->set_scalar("diffuse_horizontal", 15000.0f);
  sky->set_color("ground_albedo", hevColor{0.2f, 0.2f, 0.2f});
  return sky;
}

void run_sky_init(benchmark::State& state, std::unique_ptr<hevr::ShaderBlock> (*make)(Host&)) {
  Host& h = sky_host();
  auto sky = make(h);
  if (!sky) {
    state.SkipWithError("the sky is not registered");
    return;
  }
  hevr::MessageCapture quiet;  // init reports its model and illuminance
  for (auto _ : state) {
    // A fresh block computes the sun from the date each time (init writes "sundir" back).
    sky->set_vector("sundir", 0, 0, 0);
    hevRay ray = h.context->make_ray();
    sky->shader()->init(nullptr, ray);
    benchmark::DoNotOptimize(sky->block());
    sky->shader()->exit(h.scene.scene());
    quiet.clear();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_sky_init(benchmark::State& state) { run_sky_init(state, clear_sky); }
// The Perez sky's preparation: its 128 x 256 horizontal integral in place of the CIE one.
void BM_perez_sky_init(benchmark::State& state) { run_sky_init(state, perez_clear_sky); }
BENCHMARK(BM_sky_init)->Name("sky/init")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_perez_sky_init)->Name("sky/init/perez_sky")->Unit(benchmark::kMicrosecond);

void BM_sample_sky(benchmark::State& state) {
  Host& h = sky_host();
  auto sky = clear_sky(h);
  if (!sky) {
    state.SkipWithError("cie2003_sky is not registered");
    return;
  }
  {
    hevr::MessageCapture quiet;
    hevRay ray = h.context->make_ray();
    sky->shader()->init(nullptr, ray);
  }
  hevBSDF_list list{};
  hevRay request = h.context->make_ray();
  request.sample_flags = 0x8000;
  sky->shader()->add_samplers(list, request);
  const hevBSDF_sampler* sampler = list.entries[0];
  hevRay ray = h.shading_ray(0.3, 0, -0.2, 0, 0, 1);
  hevRay out = h.context->make_ray();
  hevColor weight{0, 0, 0};
  for (auto _ : state) {
    out.sample_flags = 0;
    benchmark::DoNotOptimize(sampler->sample(weight, ray, out));
    benchmark::DoNotOptimize(weight);
  }
  state.SetItemsProcessed(state.iterations());
  sky->shader()->exit(h.scene.scene());
  h.context->reset_arena();
}
BENCHMARK(BM_sample_sky)->Name("sample/cie2003_sky");

}  // namespace
}  // namespace hevbench
