// hev probe: illuminance in lux at points of a scene, per light and in total, with shadows.
#include <cstdio>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "apps/scene_command.h"
#include "render/integrate/integrator.h"

namespace {

struct ProbeArgs {
  std::string scene;
  std::vector<std::string> at;
  std::string module;
  uint32_t samples = 256;
  uint64_t seed = 1;
  bool json = false;
};

// "X,Y,Z,NX,NY,NZ" -> point and normal.
bool parse_point(const std::string& text, hevVector3d& p, hevVector3d& n) {
  double v[6];
  std::istringstream in(text);
  for (int i = 0; i < 6; ++i) {
    if (!(in >> v[i])) return false;
    if (i < 5) {
      char comma = 0;
      if (!(in >> comma) || comma != ',') return false;
    }
  }
  std::string rest;
  if (in >> rest) return false;
  for (double x : v)
    if (!std::isfinite(x)) return false;
  p = hevVector3d{v[0], v[1], v[2]};
  n = hevVector3d{v[3], v[4], v[5]};
  return n.x * n.x + n.y * n.y + n.z * n.z > 0;
}

int run_probe(const ProbeArgs& a) {
  std::vector<std::pair<hevVector3d, hevVector3d>> points;
  for (const std::string& s : a.at) {
    hevVector3d p, n;
    if (!parse_point(s, p, n)) {
      std::cerr << "hev probe: --at " << s << ": expected X,Y,Z,NX,NY,NZ with a non-zero normal\n";
      return hevapp::kExitBadScene;
    }
    points.push_back({p, n});
  }
  hevr::HostScene host;
  int status = 0;
  auto scene = hevapp::load_scene_for("probe", host, a.module, a.scene, status);
  if (!scene) return status;
  hevr::Integrator integrator(*scene);
  const std::vector<hevr::ProbePoint> result = integrator.probe(points, a.samples, a.seed);

  if (a.json) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& p : result) {
      nlohmann::json lights = nlohmann::json::array();
      for (const auto& l : p.lights)
        lights.push_back({{"index", l.index}, {"shader", l.shader}, {"where", l.where}, {"lux", l.lux}});
      list.push_back({{"at", {p.at.x, p.at.y, p.at.z}},
                      {"normal", {p.normal.x, p.normal.y, p.normal.z}},
                      {"lux", p.lux},
                      {"lights", lights}});
    }
    std::cout << nlohmann::json{{"points", list}}.dump(2) << "\n";
    return 0;
  }
  for (const auto& p : result) {
    std::printf("at (%g, %g, %g) normal (%.4g, %.4g, %.4g): %.6g lx\n", p.at.x, p.at.y, p.at.z,
                p.normal.x, p.normal.y, p.normal.z, p.lux);
    for (const auto& l : p.lights)
      std::printf("  [%zu] %-18s %-28s %.6g lx\n", l.index, l.shader.c_str(), l.where.c_str(), l.lux);
  }
  return 0;
}

hevapp::Registrar probe_command(
    "probe",
    "Illuminance in lux (683 x luma of the irradiance) at points of a scene, per light and in "
    "total, with shadows, through the lights' own direct-light operations",
    40, [](CLI::App& sub) -> std::function<int()> {
      auto a = std::make_shared<ProbeArgs>();
      sub.add_option("scene", a->scene, "Scene file (JSON)")->required();
      sub.add_option("--at", a->at, "Point and normal X,Y,Z,NX,NY,NZ (repeatable)")
          ->required()
          ->expected(1, 1 << 20)
          ->allow_extra_args(false);
      sub.add_option("--samples", a->samples,
                     "Calls of each light's illuminate per point; lights without one are met "
                     "by 16 x N cosine-distributed rays (default 256)");
      sub.add_option("--seed", a->seed, "Random seed (default 1)");
      sub.add_option("--module", a->module, "Path of the light module (default: the build's)");
      sub.add_flag("--json", a->json, "Print one JSON document");
      return [a] { return run_probe(*a); };
    });

}  // namespace
