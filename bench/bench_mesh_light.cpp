// Mesh light costs: one direct-light sample (illuminate with "samples" 1), the world-space
// pass over a million triangles (items = triangles), and illuminate's throughput on 1, 2,
// 4, ... threads over 64 objects whose records exist (the lookup takes no lock).
//
// mesh/noise_table (run only when asked for by name) renders the mesh-light example (a torus of 1,920 triangles stored ring by
// ring) and prints the noise of its back wall by light samples, with light_mis off and on,
// for direct light and one bounce, with the lights' baseline sampling and with the host's
// sampling refinements. Noise = RMS(a - b) / sqrt(2) over the mean luminance of two renders
// with different seeds; cost = noise^2 x seconds (lower is better at equal time).
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "emissive/emissive_object_info.h"
#include "emissive/mesh_light.h"
#include "render/integrate/integrator.h"
#include "render/scene/scene_loader.h"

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

// Nine samples per call on a torus of 1,920 triangles stored ring by ring (48 rings of 20
// quads), from a point on the floor below it with full importance and light_mis on: the
// direct-light call of the one-bounce example. Argument 0: the lights' baseline sampling
// (alias table); 1: the host's refinements (Hilbert-ordered walk, counted MIS weights).
struct TorusScene {
  Host host;
  hevr::SimpleInstance torus;
  std::unique_ptr<hevr::ShaderBlock> light;

  TorusScene() {
    constexpr int kRings = 48, kSegments = 20;
    constexpr float kMajor = 1.0f, kMinor = 0.3f, kTwoPi = 6.2831853f;
    std::vector<float> v;
    std::vector<uint32_t> t;
    for (int i = 0; i < kRings; ++i)
      for (int j = 0; j < kSegments; ++j) {
        const float a = kTwoPi * float(i) / kRings, b = kTwoPi * float(j) / kSegments;
        const float r = kMajor + kMinor * std::cos(b);
        v.insert(v.end(), {r * std::cos(a), r * std::sin(a), 1.5f + kMinor * std::sin(b)});
      }
    for (int i = 0; i < kRings; ++i)
      for (int j = 0; j < kSegments; ++j) {
        const uint32_t p = uint32_t(i * kSegments + j);
        const uint32_t q = uint32_t(i * kSegments + (j + 1) % kSegments);
        const uint32_t p2 = uint32_t(((i + 1) % kRings) * kSegments + j);
        const uint32_t q2 = uint32_t(((i + 1) % kRings) * kSegments + (j + 1) % kSegments);
        t.insert(t.end(), {p, q, q2, p, q2, p2});
      }
    torus.set_mesh(v, t);
    host.scene.settings().light_mis = 1;
    light = host.make_light("hev_mesh_light", &torus);
    light->set_integer("samples", 9);
  }
};

void BM_illuminate_mesh_light_torus(benchmark::State& state) {
  static TorusScene s;
  s.host.scene.settings().sampling_extensions =
      state.range(0) != 0 ? uint8_t(hev_sampling::mis_counts_samples | hev_sampling::bounce_samples |
                                    hev_sampling::coherent_triangle_walk)
                          : uint8_t(0);
  hevRay ray = s.host.shading_ray(0.3, -0.2, 0, 0, 0, 1);
  ray.bounce_count = 0;
  ray.importance = 1.0f;
  hevRay light_ray = s.host.light_ray(&s.torus);
  run_illuminate(state, s.host, *s.light, ray, light_ray);
  s.host.scene.settings().sampling_extensions = 0;
}
BENCHMARK(BM_illuminate_mesh_light_torus)->Name("mesh/illuminate_torus_9")->Arg(0)->Arg(1);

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

// ---- Noise by light samples on the ring-ordered torus --------------------------------------

// Half the example's image size; the rows of the back wall above the torus.
constexpr uint32_t kNoiseWidth = 160, kNoiseHeight = 120, kWallRows = 28, kNoiseSpp = 16;
constexpr uint32_t kNoiseThreads = 3;
constexpr int kSampleCounts[] = {9, 12, 16, 20, 24, 32, 40, 48, 64, 96};

struct Noise {
  double noise = 0;    // relative RMS noise of one render
  double seconds = 0;  // mean wall time of one render
  double shadow_rays_per_camera_ray = 0;
  double mean = 0;     // mean luminance of the wall (same units as the image)
};

class Torus_noise {
 public:
  Torus_noise() {
    hevr::MessageCapture quiet;
    if (!host_.load_module(HEV_MODULE_PATH, &error)) return;
    const std::string path = std::string(HEV_SOURCE_DIR) + "/examples/scenes/mesh_light.json";
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    try {
      scene_json_ = nlohmann::json::parse(text.str());
    } catch (const std::exception& e) {
      error = e.what();
    }
  }

  // Noise of the wall for one configuration; the time of a render is the shortest of
  // `timings` renders of each seed (the machine may be shared).
  Noise measure(int samples, bool mis, uint32_t bounces, bool refinements, int timings = 1) {
    nlohmann::json j = scene_json_;
    j["settings"]["light_mis"] = mis;
    // Camera rays of full importance, so that the first hit takes the light's "samples"
    // (the host's default of 0 takes one sample there whatever "samples" says).
    j["settings"]["camera_importance"] = 1.0;
    for (const char* key : {"mis_counts_samples", "bounce_samples", "coherent_triangle_walk"})
      j["settings"][key] = refinements;
    j["render"]["width"] = kNoiseWidth;
    j["render"]["height"] = kNoiseHeight;
    j["render"]["max_bounces"] = bounces;
    for (auto& o : j["objects"])
      if (o.contains("light")) o["light"]["parameters"]["samples"] = samples;
    hevr::MessageCapture quiet;
    std::unique_ptr<hevr::Scene> scene;
    try {
      scene = hevr::load_scene_text(host_, j.dump(), std::string(HEV_SOURCE_DIR) + "/examples/scenes",
                                    "mesh_light.json");
    } catch (const hevr::SceneError& e) {
      error = e.what();
      return Noise{};
    }
    hevr::RenderJob job;
    job.spp = kNoiseSpp;
    job.threads = std::min<uint32_t>(kNoiseThreads, uint32_t(tbb::this_task_arena::max_concurrency()));
    job.has_seed = true;
    job.x0 = 0, job.x1 = kNoiseWidth, job.y0 = 0, job.y1 = kWallRows;
    Noise out;
    std::vector<double> lum[2];
    uint64_t camera = 0, shadow = 0;
    for (int k = 0; k < 2; ++k) {
      job.seed = 1 + 7919 * uint64_t(k);
      hevr::Integrator integrator(*scene);
      hevr::RenderStats stats;
      const hevr::Image image = integrator.render(job, &stats);
      double seconds = stats.seconds;
      for (int t = 1; t < timings; ++t) {
        hevr::RenderStats again;
        integrator.render(job, &again);
        seconds = std::min(seconds, again.seconds);
      }
      out.seconds += 0.5 * seconds;
      camera += stats.camera_rays;
      shadow += stats.shadow_rays;
      for (uint32_t y = 0; y < kWallRows; ++y)
        for (uint32_t x = 0; x < kNoiseWidth; ++x) {
          const float* p = image.pixel(x, y);
          lum[k].push_back(hevr::luma(hevColor{p[0], p[1], p[2]}));
        }
    }
    double diff2 = 0, sum = 0;
    for (size_t i = 0; i < lum[0].size(); ++i) {
      const double d = lum[0][i] - lum[1][i];
      diff2 += d * d;
      sum += 0.5 * (lum[0][i] + lum[1][i]);
    }
    const double n = double(lum[0].size());
    out.mean = sum / n;
    out.noise = out.mean > 0 ? std::sqrt(diff2 / n / 2.0) / out.mean : 0;
    out.shadow_rays_per_camera_ray = camera ? double(shadow) / double(camera) : 0;
    return out;
  }

  std::string error;

 private:
  hevr::HostScene host_;
  nlohmann::json scene_json_;
};

// One pass prints the whole table (about 40 s on three threads).
void BM_noise_table(benchmark::State& state) {
  Torus_noise torus;
  if (!torus.error.empty()) {
    state.SkipWithError(torus.error.c_str());
    return;
  }
  for (auto _ : state) {
    for (const bool refinements : {false, true}) {
      std::printf("\nBack-wall noise, %u spp, %s:\n", kNoiseSpp,
                  refinements ? "with the host's sampling refinements (default)"
                              : "baseline sampling (all refinements off)");
      std::printf("samples | direct MIS off  | direct MIS on   | 1 bounce MIS off | 1 bounce MIS on\n");
      for (const int n : kSampleCounts) {
        std::printf("%7d", n);
        for (const uint32_t bounces : {0u, 1u})
          for (const bool mis : {false, true}) {
            const Noise r = torus.measure(n, mis, bounces, refinements);
            std::printf(" | %5.1f %% %5.0f ms", 100.0 * r.noise, 1000.0 * r.seconds);
          }
        std::printf("\n");
      }
    }
    // Cost of the one-bounce example at its own settings (light_mis on, 9 samples).
    const Noise before = torus.measure(9, true, 1, false, 5);
    const Noise after = torus.measure(9, true, 1, true, 5);
    const double cost_before = before.noise * before.noise * before.seconds;
    const double cost_after = after.noise * after.noise * after.seconds;
    std::printf("\nOne bounce, 9 samples, MIS on: baseline noise %.1f %% in %.3f s (%.1f shadow rays "
                "per camera ray, mean %.4g); refined %.1f %% in %.3f s (%.1f, mean %.4g); cost ratio "
                "%.2f\n\n",
                100 * before.noise, before.seconds, before.shadow_rays_per_camera_ray, before.mean,
                100 * after.noise, after.seconds, after.shadow_rays_per_camera_ray, after.mean,
                cost_before > 0 ? cost_after / cost_before : 0.0);
    state.counters["cost_ratio_one_bounce"] = cost_before > 0 ? cost_after / cost_before : 0.0;
  }
}
// The table takes about 40 seconds, more than the rest of the program together: it is
// registered only when the command line names it (--benchmark_filter=mesh/noise_table).
bool command_line_names(const char* what) {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return line.find(what) != std::string::npos;
}
const bool noise_table_registered =
    command_line_names("noise_table") &&
    benchmark::RegisterBenchmark("mesh/noise_table", BM_noise_table)
            ->Iterations(1)
            ->Unit(benchmark::kSecond) != nullptr;

}  // namespace
}  // namespace hevbench
