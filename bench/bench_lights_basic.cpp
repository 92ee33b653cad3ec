// Per-sample cost of the point light's and the sun's direct light, one shadow ray per
// call through a tracer that answers "unblocked" at once. illuminate/hev_point_light (with
// a visibility sphere) and illuminate/sun_light draw two random numbers per call, as
// illuminate/floor does; the default point light (radius 0) draws none.
#include "bench/bench_support.h"

namespace hevbench {
namespace {

Host& basic_host() {
  static Host h;
  return h;
}

void BM_illuminate_point_light(benchmark::State& state) {
  Host& h = basic_host();
  h.instance.set_translation(0, 2, 0);
  auto light = h.make_light("hev_point_light");
  if (!light) {
    state.SkipWithError("hev_point_light is not registered");
    return;
  }
  light->set_scalar("radius", 0.05f);  // a small sphere: two random numbers per sample
  {
    hevr::MessageCapture quiet;
    hevRay ray = h.context->make_ray();
    ray.instance = &h.instance;
    light->shader()->init(nullptr, ray);
  }
  hevRay ray = h.shading_ray(0.3, 0, -0.2, 0, 1, 0);
  ray.bias = 1e-4f;
  hevRay light_ray = h.light_ray();
  run_illuminate(state, h, *light, ray, light_ray);
}
BENCHMARK(BM_illuminate_point_light)->Name("illuminate/hev_point_light");

// The default point light (radius 0) draws no random numbers at all.
void BM_illuminate_point_light_radius0(benchmark::State& state) {
  Host& h = basic_host();
  h.instance.set_translation(0, 2, 0);
  auto light = h.make_light("hev_point_light");
  if (!light) {
    state.SkipWithError("hev_point_light is not registered");
    return;
  }
  hevRay ray = h.shading_ray(0.3, 0, -0.2, 0, 1, 0);
  ray.bias = 1e-4f;
  hevRay light_ray = h.light_ray();
  run_illuminate(state, h, *light, ray, light_ray);
}
BENCHMARK(BM_illuminate_point_light_radius0)->Name("illuminate/hev_point_light/radius:0");

void BM_illuminate_sun_light(benchmark::State& state) {
  Host& h = basic_host();
  auto light = h.make_light("sun_light");
  if (!light) {
    state.SkipWithError("sun_light is not registered");
    return;
  }
  hevRay ray = h.shading_ray(0.3, 0, -0.2, 0, 1, 0);
  ray.bias = 1e-4f;
  hevRay light_ray = h.light_ray();
  run_illuminate(state, h, *light, ray, light_ray);
}
BENCHMARK(BM_illuminate_sun_light)->Name("illuminate/sun_light");

}  // namespace
}  // namespace hevbench
