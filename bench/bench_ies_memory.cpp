// Memory of many IES lights naming one file.
//
// ies/many_lights_memory makes 10,000 IES lights of one real IES file (a type B flood, 16 kB),
// each initialised as a render would, and reports what they hold together:
//   host_MB        bytes live in the host's counting allocator (hev_malloc) with every
//                  light alive, less those before, in MB (10^6 bytes)
//   maxrss_MB      growth of the process's peak resident size (getrusage) over the run, in
//                  MB; 0 when an earlier benchmark of the same process already peaked
//                  higher: run it alone (--benchmark_filter=ies/many_lights_memory)
//   bytes_per_light  host_MB over the light count, in bytes
// One iteration: the figure is a size, not a time.
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "photometric/ies_light.h"
#include "render/services/memory.h"

namespace hevbench {
namespace {

namespace fs = std::filesystem;

constexpr int kLights = 10000;

// Peak resident size of the process in bytes (ru_maxrss is in KiB on Linux).
int64_t peak_resident_bytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return int64_t(usage.ru_maxrss) * 1024;
}

void BM_many_ies_lights_memory(benchmark::State& state) {
  static Host h;
  const std::string file = (fs::path(HEV_SHARED_DATA) / "ies" / "real_flood_typeB.ies").string();
  for (auto _ : state) {
    const int64_t rss_before = peak_resident_bytes();
    const hevr::MemoryStats before = hevr::memory_stats();
    std::vector<std::unique_ptr<hevr::ShaderBlock>> lights;
    lights.reserve(kLights);
    {
      hevr::MessageCapture quiet;
      for (int k = 0; k < kLights; ++k) {
        auto light = std::make_unique<hevr::ShaderBlock>(h.scene, "hev_ies_light");
        light->set_file("file", file);
        hevRay ray = h.context->make_ray();
        ray.instance = &h.instance;
        light->shader()->init(nullptr, ray);
        lights.push_back(std::move(light));
      }
    }
    if (lights.back()->as<hev_ieslight>()->data == nullptr) {
      state.SkipWithError(("cannot load " + file).c_str());
      return;
    }
    const int64_t host_bytes = hevr::memory_stats().live_bytes - before.live_bytes;
    const int64_t rss_growth = peak_resident_bytes() - rss_before;
    state.counters["host_MB"] = double(host_bytes) / 1e6;
    state.counters["maxrss_MB"] = double(rss_growth) / 1e6;
    state.counters["bytes_per_light"] = double(host_bytes) / kLights;
  }
}
BENCHMARK(BM_many_ies_lights_memory)->Name("ies/many_lights_memory")->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hevbench
