// hev report: the emitted power of every light of a scene (power query) and the mean power
// of photons drawn from its emitter sampler.
#include <cstdio>
#include <iostream>

#include <nlohmann/json.hpp>

#include "apps/scene_command.h"

namespace {

struct ReportArgs {
  std::string scene;
  std::string module;
  uint32_t photons = 10000;
  uint64_t seed = 1;
  bool json = false;
};

int run_report(const ReportArgs& a) {
  int status = 0;
  auto session = hevapp::load_scene_for("report", a.module, a.scene, status);
  if (!session) return status;
  std::vector<hevapi::LightPower> lights;
  try {
    lights = session->report(a.photons, a.seed, true);  // errors: status 3 after the table
  } catch (const hevapi::Error& e) {
    std::cerr << "hev report: " << hevapp::without_prefix(e) << "\n";
    return hevapp::exit_status_of(e);
  }
  hevr::flush_messages();  // what the lights reported comes before the table
  if (a.json) {
    nlohmann::json list = nlohmann::json::array();
    for (size_t index = 0; index < lights.size(); ++index) {
      const hevapi::LightPower& l = lights[index];
      nlohmann::json j = {{"index", index}, {"shader", l.shader}, {"where", l.where}};
      j["power_w"] = l.has_power ? nlohmann::json(l.watts) : nlohmann::json(nullptr);
      j["power_lm"] = l.has_power ? nlohmann::json(l.lumens) : nlohmann::json(nullptr);
      j["photon_mean_w"] = l.has_photons ? nlohmann::json(l.photon_mean_watts) : nlohmann::json(nullptr);
      list.push_back(j);
    }
    std::cout << nlohmann::json{{"lights", list}}.dump(2) << "\n";
    return 0;
  }
  std::printf("%3s  %-18s %-28s %14s %14s %16s\n", "#", "shader", "where", "power W", "power lm",
              "photon mean W");
  for (size_t index = 0; index < lights.size(); ++index) {
    const hevapi::LightPower& l = lights[index];
    char pw[32] = "-", pl[32] = "-", pm[32] = "-";
    if (l.has_power) {
      std::snprintf(pw, sizeof(pw), "%.6g", l.watts);
      std::snprintf(pl, sizeof(pl), "%.6g", l.lumens);
    }
    if (l.has_photons) std::snprintf(pm, sizeof(pm), "%.6g", l.photon_mean_watts);
    std::printf("%3zu  %-18s %-28s %14s %14s %16s\n", index, l.shader.c_str(), l.where.c_str(), pw,
                pl, pm);
  }
  std::printf("(photon means over %u photons per light; '-': the light does not answer)\n", a.photons);
  return 0;
}

hevapp::Registrar report_command(
    "report",
    "Every light of a scene: shader, emitted power (power query) in W and lm, and the mean "
    "power of N photons from its emitter sampler",
    50, [](CLI::App& sub) -> std::function<int()> {
      auto a = std::make_shared<ReportArgs>();
      sub.add_option("scene", a->scene, "Scene file (JSON)")->required();
      sub.add_option("--photons", a->photons, "Photons drawn per light, 1 to 100000000 (default 10000)")
          ->check(CLI::Range(1u, 100000000u));
      sub.add_option("--seed", a->seed, "Random seed (default 1)");
      sub.add_option("--module", a->module, "Path of the light module (default: the build's)");
      sub.add_flag("--json", a->json, "Print one JSON document");
      sub.footer(hevapp::kExitStatusHelp);
      return [a] { return run_report(*a); };
    });

}  // namespace
