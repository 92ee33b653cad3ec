// Mesh light costs: one direct-light sample (illuminate with "samples" 1), the world-space
// pass over a million triangles (items = triangles), and illuminate's throughput on 1, 2,
// 4, ... threads over 64 objects whose records exist (the lookup takes no lock).
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "emissive/emissive_object_info.h"
#include "emissive/mesh_light.h"

namespace hevbench {
namespace {

// A unit quad facing -z (two triangles), as an emitting object.
void set_quad(hevr::SimpleInstance& object, double x) {
  object.set_mesh({-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, 0.5f, 0.5f, 0, -0.5f, 0.5f, 0},
                  {0, 1, 2, 0, 2, 3});
  object.set_translation(x, 0, 0);
}

struct MeshScene {
  Host host;
  std::unique_ptr<hevr::ShaderBlock> light;
  std::vector<std::unique_ptr<hevr::SimpleInstance>> objects;

  MeshScene() {
    constexpr int kObjects = 64;
    for (int k = 0; k < kObjects; ++k) {
      auto o = std::make_unique<hevr::SimpleInstance>();
      set_quad(*o, 2.0 * k);
      o->group_item_id = uint32_t(k);
      objects.push_back(std::move(o));
    }
    light = host.make_light("hev_mesh_light", objects[0].get());
    light->set_integer("samples", 1);
    light->set_boolean("apply to back of geometry", false);
    // Build every record up front: the timed loops only look them up.
    hevr::MessageCapture quiet;
    for (auto& o : objects) {
      hevRay ray = host.shading_ray(0, 0, -1, 0, 0, 1);
      hevRay light_ray = host.light_ray(o.get());
      hevColor result{0, 0, 0};
      light->shader()->illuminate(result, ray, light_ray);
    }
  }
};

MeshScene& mesh_scene() {
  static MeshScene s;
  return s;
}

// One sample per call on one object (same set-up as the other lights' illuminate).
void BM_illuminate_mesh_light(benchmark::State& state) {
  MeshScene& s = mesh_scene();
  hevRay ray = s.host.shading_ray(0.1, 0.2, -1, 0, 0, 1);
  hevRay light_ray = s.host.light_ray(s.objects[0].get());
  run_illuminate(state, s.host, *s.light, ray, light_ray);
}
BENCHMARK(BM_illuminate_mesh_light)->Name("illuminate/hev_mesh_light");

// Thread scaling: every thread has its own context, random source and tracer, and walks
// the 64 objects (four per bucket chain).
void BM_illuminate_mesh_light_threads(benchmark::State& state) {
  MeshScene& s = mesh_scene();
  hevr::ScriptedRandom rng({}, 11 + state.thread_index());
  hevr::ScriptedTracer tracer;
  tracer.record = false;
  hevr::ThreadContext context(s.host.scene, &rng, &tracer);
  hevRay ray = context.make_ray();
  ray.normal = ray.geometric_normal = hevVector3d{0, 0, 1};
  ray.ray_type = 0x20;
  ray.bounce_count = 1;
  hevRay light_ray = context.make_ray();
  light_ray.ray_type = 0x1000;
  const size_t n = s.objects.size();
  size_t k = size_t(state.thread_index()) % n;
  hevColor result{0, 0, 0};
  for (auto _ : state) {
    ray.position = hevVector3d{2.0 * double(k) + 0.1, 0.2, -1};
    light_ray.instance = s.objects[k].get();
    s.light->shader()->illuminate(result, ray, light_ray);
    benchmark::DoNotOptimize(result);
    if (++k == n) k = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void thread_counts(benchmark::internal::Benchmark* b) {
  const int cores = int(std::thread::hardware_concurrency());
  for (int t = 1; t < cores; t *= 2) b->Threads(t);
  b->Threads(cores > 0 ? cores : 1);
}
BENCHMARK(BM_illuminate_mesh_light_threads)
    ->Name("illuminate/hev_mesh_light")
    ->Apply(thread_counts)
    ->UseRealTime()
    ->MinTime(0.25);

// The world-space pass over a height field of 1,000,000 triangles (500 x 1000 quads).
void BM_world_pass(benchmark::State& state) {
  MeshScene& s = mesh_scene();
  const hev_mesh_light& light = *s.light->as<hev_mesh_light>();
  constexpr uint32_t nx = 500, ny = 1000;
  std::vector<float> v;
  v.reserve(size_t(nx + 1) * (ny + 1) * 3);
  for (uint32_t j = 0; j <= ny; ++j) {
    for (uint32_t i = 0; i <= nx; ++i) {
      const float x = float(i) / nx, y = float(j) / ny * 2.0f;
      v.insert(v.end(), {x, y, 0.05f * std::sin(12.0f * x) * std::cos(9.0f * y)});
    }
  }
  std::vector<uint32_t> t;
  t.reserve(size_t(nx) * ny * 6);
  for (uint32_t j = 0; j < ny; ++j) {
    for (uint32_t i = 0; i < nx; ++i) {
      const uint32_t a = j * (nx + 1) + i, b = a + 1, c = a + nx + 1, d = c + 1;
      t.insert(t.end(), {a, b, d, a, d, c});
    }
  }
  hevTrimesh* mesh = new (hev_malloc(sizeof(hevTrimesh))) hevTrimesh();
  mesh->assign(v.data(), uint32_t(v.size() / 3), t.data(), uint32_t(t.size() / 3));
  hevEmissive_object_info* record = hevl::allocate_record();
  const double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 4, 5, 1};
  const uint32_t triangles = mesh->triangle_count;
  for (auto _ : state) {
    record->mesh = mesh;  // the pass keeps the mesh when it has usable triangles
    hevl::world_space_pass(light, *record, m, "height field");
    benchmark::DoNotOptimize(record->area);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(triangles));
  state.counters["cone_angle"] = record->cone_angle;
  hevl::free_record(record);
}
BENCHMARK(BM_world_pass)->Name("mesh/world_pass")->Unit(benchmark::kMillisecond)->MinTime(0.3);

}  // namespace
}  // namespace hevbench
