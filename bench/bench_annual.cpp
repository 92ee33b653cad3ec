// A year of daylight on a 20 x 20 grid at desk height across the office of the examples,
// under a synthetic weather file: the daylight coefficients (16,384 paths a point, three
// diffuse bounces, Tregenza patches), then 8,760 hourly sky products and the sun's beam.
// Items are grid points. The counters give the two steps' seconds and the run's time in
// single-moment probes of the same grid (`hev probe --grid` at its default 256 samples,
// timed once in the same run): the run should take no more than 30 of them.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/bench_support.h"
#include "render/api/hev_api.h"
#include "render/testing/synthetic_weather.h"

namespace hevbench {
namespace {

constexpr const char* kDaylight =
    R"({ "weather": "year.epw", "date": "2023-06-21", "time": "12:30", "sky_model": "perez",
         "ground_albedo": [0.2, 0.2, 0.2] })";

std::string office_year() {
  std::ifstream in(std::string(HEV_SOURCE_DIR) + "/examples/scenes/daylight_office.json");
  std::stringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  return text.substr(0, text.find("\"daylight\"")) + "\"daylight\": " + kDaylight + "\n}\n";
}

void annual_grid(benchmark::State& state) {
  hevr::MessageCapture quiet;
  char folder[] = "/tmp/hev_bench_annual_XXXXXX";
  if (!mkdtemp(folder)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string dir = folder, epw = dir + "/year.epw";
  std::ofstream(epw, std::ios::binary) << hevtesting::synthetic_epw();
  try {
    hevapi::Session session(HEV_MODULE_PATH);
    session.load_scene_json(office_year(), dir);
    hevapi::ProbeGrid grid;
    const double origin[3] = {-1.9, 0.8, -0.1}, u[3] = {3.8, 0, 0}, v[3] = {0, 0, -5.8}, n[3] = {0, 1, 0};
    for (int k = 0; k < 3; ++k) {
      grid.origin[k] = origin[k];
      grid.u[k] = u[k];
      grid.v[k] = v[k];
      grid.normal[k] = n[k];
    }
    grid.nu = grid.nv = 20;
    const std::vector<hevapi::ProbePoint> points = hevapi::grid_points(grid);
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(session.probe(points, 256, 1));
    const double probe_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double coefficients = 0, hours = 0, runs = 0;
    for (auto _ : state) {
      const hevapi::AnnualResult r = session.annual(points);
      coefficients += r.coefficient_seconds;
      hours += r.hour_seconds;
      runs += 1;
      benchmark::DoNotOptimize(r.lux.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(points.size()));
    state.counters["coefficient_s"] = coefficients / runs;
    state.counters["hours_s"] = hours / runs;
    state.counters["probe_s"] = probe_seconds;
    state.counters["probes_per_run"] = (coefficients + hours) / runs / probe_seconds;
  } catch (const hevapi::Error& e) {
    state.SkipWithError(e.what());
  }
  std::remove(epw.c_str());
  rmdir(folder);
}

}  // namespace

BENCHMARK(annual_grid)->Name("annual/grid_20x20")->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace hevbench
