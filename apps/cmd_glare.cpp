// hev glare: the unified glare rating (UGR) at an eye looking along a line of sight, with each
// luminaire's luminance, solid angle and position index and the background luminance. The
// figures come from render/integrate/glare.h.
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "apps/scene_command.h"
#include "apps/text_escape.h"

namespace {

struct GlareArgs {
  std::string scene;
  std::string module;
  std::string eye, view;
  uint32_t samples = 4096;
  uint32_t bounces = 8;
  uint64_t seed = 1;
  bool json = false;
};

// "X,Y,Z" -> a finite vector.
bool parse_vector(const std::string& text, hevVector3d& out) {
  double v[3];
  std::istringstream in(text);
  for (int i = 0; i < 3; ++i) {
    if (!(in >> v[i]) || !std::isfinite(v[i])) return false;
    char comma = 0;
    if (i < 2 && (!(in >> comma) || comma != ',')) return false;
  }
  std::string rest;
  if (in >> rest) return false;
  out = hevVector3d{v[0], v[1], v[2]};
  return true;
}

int run_glare(const GlareArgs& a) {
  hevapi::GlareOptions options;
  hevVector3d eye, view;
  if (!parse_vector(a.eye, eye)) {
    std::cerr << "hev glare: --eye " << hevapp::terminal_safe(a.eye) << ": expected X,Y,Z\n";
    return hevapp::kExitBadInput;
  }
  if (!parse_vector(a.view, view)) {
    std::cerr << "hev glare: --view " << hevapp::terminal_safe(a.view) << ": expected DX,DY,DZ\n";
    return hevapp::kExitBadInput;
  }
  const double e[3] = {eye.x, eye.y, eye.z}, v[3] = {view.x, view.y, view.z};
  for (int k = 0; k < 3; ++k) {
    options.eye[k] = e[k];
    options.view[k] = v[k];
  }
  options.samples = a.samples;
  options.bounces = a.bounces;
  options.seed = a.seed;
  options.keep_going = true;  // the figures first, then the status of what the lights reported
  int status = 0;
  auto session = hevapp::load_scene_for("glare", a.module, a.scene, status);
  if (!session) return status;
  hevapi::GlareResult g;
  try {
    g = session->glare(options);
  } catch (const hevapi::Error& err) {
    hevr::flush_messages();
    std::cerr << "hev glare: " << hevapp::terminal_safe(hevapp::without_prefix(err)) << "\n";
    return hevapp::exit_status_of(err);
  }
  hevr::flush_messages();  // what the lights reported comes before the figures
  if (a.json) {
    nlohmann::json sources = nlohmann::json::array();
    for (const auto& s : g.sources)
      sources.push_back({{"index", s.light}, {"name", s.name}, {"luminance_cd_m2", s.luminance_cd_m2},
                         {"solid_angle_sr", s.solid_angle_sr}, {"position_index", s.position_index},
                         {"candela", s.candela}, {"angle_degrees", s.angle_degrees},
                         {"distance", s.distance}});
    nlohmann::json doc = {{"sources", sources},
                          {"vertical_lux", g.vertical_lux},
                          {"direct_lux", g.direct_lux},
                          {"background_cd_m2", g.background_cd_m2},
                          {"ugr", g.rated ? nlohmann::json(g.ugr) : nlohmann::json(nullptr)}};
    std::cout << doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  } else {
    std::printf("%-24s %14s %12s %8s %10s\n", "source", "L cd/m2", "omega sr", "p", "angle deg");
    for (const auto& s : g.sources)
      std::printf("%-24s %14.6g %12.5g %8.4g %10.4g\n", hevapp::terminal_safe(s.name).c_str(), s.luminance_cd_m2,
                  s.solid_angle_sr, s.position_index, s.angle_degrees);
    std::printf("vertical illuminance at the eye %.6g lx, luminaires' direct part %.6g lx\n", g.vertical_lux,
                g.direct_lux);
    std::printf("background luminance Lb %.6g cd/m2\n", g.background_cd_m2);
    if (g.rated)
      std::printf("UGR %.1f\n", g.ugr);
    else
      std::printf("UGR: none (%s)\n", g.sources.empty() ? "no luminaire in view" : "the background is black");
  }
  return g.errors > 0 ? hevapp::kExitReported : hevapp::kExitSuccess;
}

hevapp::Registrar glare_command(
    "glare",
    "Unified glare rating (CIE 117) at an eye: each luminaire in view with its luminance L (cd/m2), "
    "solid angle omega (sr) and Guth position index p, the background luminance Lb (the indirect "
    "vertical illuminance at the eye / pi, interreflections by the path tracer) and "
    "UGR = 8 log10(0.25 / Lb x sum L^2 omega / p^2)",
    45, [](CLI::App& sub) -> std::function<int()> {
      auto a = std::make_shared<GlareArgs>();
      sub.add_option("scene", a->scene, "Scene file (JSON)")->required();
      sub.add_option("--eye", a->eye, "Eye position X,Y,Z (scene units)")->required();
      sub.add_option("--view", a->view, "Line of sight DX,DY,DZ (not vertical)")->required();
      sub.add_option("--samples", a->samples, "Paths at the eye for the background, 1 to 16777216 (default 4096)")
          ->check(CLI::Range(1u, 16777216u));
      sub.add_option("--bounces", a->bounces, "Diffuse reflections of those paths, 0 to 64 (default 8)")
          ->check(CLI::Range(0u, 64u));
      sub.add_option("--seed", a->seed, "Random seed (default 1)");
      sub.add_option("--module", a->module, "Path of the light module (default: the build's)");
      sub.add_flag("--json", a->json, "Print one JSON document");
      sub.footer(hevapp::kExitStatusHelp);
      return [a] { return run_glare(*a); };
    });

}  // namespace
