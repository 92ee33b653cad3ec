// hev probe: illuminance in lux at points of a scene, per light and in total, with shadows:
// the direct light, or the total light with interreflections (--bounces), or the daylight
// factor under an overcast sky; at points typed on the command line, a grid on a work plane
// or a points file, as text, CSV or JSON, and a false-colour picture of a grid.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "apps/folded_messages.h"
#include "apps/scene_command.h"
#include "apps/text_escape.h"
#include "host/hev_services.h"
#include "render/integrate/probe_grid.h"
#include "render/output/atomic_file.h"
#include "render/output/false_colour.h"
#include "render/output/plot_titles.h"

namespace {

struct ProbeArgs {
  std::string scene;
  std::vector<std::string> at;
  std::string grid, points_file, output, png;
  std::string on;                          // object whose top the grid covers
  std::vector<uint32_t> counts{20, 20};    // grid counts for --on
  double height = 0;                       // above the work plane or the object, scene units
  std::vector<std::string> only, except;
  std::vector<double> contours;
  std::vector<double> range;               // fixed colour scale MIN,MAX of the picture
  std::string module;
  uint32_t samples = 256;
  uint64_t seed = 1;
  bool json = false, log_scale = false;
  std::string bounces;                     // "" (0, or the scene's for a daylight factor), N or "scene"
  bool daylight_factor = false;
  std::string sky;                         // "1" or "16" (default 16)
};

// --bounces: a count from 0 to kMaxBounces or "scene"; false for anything else.
bool parse_bounces(const std::string& text, int32_t& out) {
  if (text == "scene") {
    out = hevapi::kSceneBounces;
    return true;
  }
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  out = std::stoi(text);
  return out <= hevapi::kMaxBounces;
}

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

// Which lights count: all, or those --only names, less those --except names. A name is a
// light's name or, failing that, its index in the light table. "" or the message.
std::string select_lights(const hevapi::SceneInfo& scene, const ProbeArgs& a, std::vector<bool>& on) {
  const size_t n = scene.lights.size();
  auto light_name = [](const hevapi::LightInfo& l) { return l.name; };
  auto find = [&](const std::string& name, std::vector<size_t>& hits) {
    for (size_t i = 0; i < n; ++i)
      if (light_name(scene.lights[i]) == name) hits.push_back(i);
    if (hits.empty() && !name.empty() && name.find_first_not_of("0123456789") == std::string::npos &&
        name.size() < 10 && std::stoul(name) < n)
      hits.push_back(std::stoul(name));
    return !hits.empty();
  };
  auto unknown = [&](const char* option, const std::string& name) {
    std::string list;
    for (size_t i = 0; i < n; ++i)
      list += (list.empty() ? "" : ", ") + nlohmann::json(light_name(scene.lights[i])).dump(-1, ' ', false,
                                                         nlohmann::json::error_handler_t::replace);
    return std::string(option) + " " + nlohmann::json(name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
           ": no light of that name or index (lights: " + (list.empty() ? "none" : list) + ")";
  };
  on.assign(n, a.only.empty());
  for (const std::string& name : a.only) {
    std::vector<size_t> hits;
    if (!find(name, hits)) return unknown("--only", name);
    for (size_t i : hits) on[i] = true;
  }
  for (const std::string& name : a.except) {
    std::vector<size_t> hits;
    if (!find(name, hits)) return unknown("--except", name);
    for (size_t i : hits) on[i] = false;
  }
  return "";
}

std::string csv_number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v == 0 ? 0.0 : v);  // no "-0"
  return buf;
}

int run_probe(const ProbeArgs& a) {
  auto bad = [](const std::string& what) {
    std::cerr << "hev probe: " << hevapp::terminal_safe(what) << "\n";
    return hevapp::kExitBadScene;
  };
  if (a.at.empty() && a.grid.empty() && a.points_file.empty() && a.on.empty())
    return bad("give points: --at, --grid, --on or --points");
  if (!a.grid.empty() && !a.on.empty()) return bad("--grid and --on are two ways to place the grid; use one");
  if (!a.png.empty() && a.grid.empty() && a.on.empty()) return bad("--png draws a --grid");
  if (a.counts.size() != 2 || a.counts[0] < 1 || a.counts[1] < 1 || a.counts[0] > hevr::kMaxGridSide ||
      a.counts[1] > hevr::kMaxGridSide)
    return bad("--counts takes NU,NV from 1 to 4096");
  if (!std::isfinite(a.height) || std::fabs(a.height) > 1e6) return bad("--height must be a finite distance");
  hevr::PlotFormat picture_format = hevr::PlotFormat::png;
  if (!a.png.empty() && !hevr::plot_format_of(a.png, picture_format))
    return bad("--png " + a.png + ": the picture is a .png, .svg or .pdf file");
  if (const std::string r = hevr::check_scale_range(a.range, a.log_scale); !r.empty()) return bad(r);
  hevr::ProbeList points;
  hevr::ProbeGrid grid;
  std::string why;
  if (!a.grid.empty()) {
    if (!hevr::parse_grid(a.grid, grid, &why)) return bad("--grid " + a.grid + ": " + why);
    grid.origin = hevVector3d{grid.origin.x + a.height * grid.normal.x, grid.origin.y + a.height * grid.normal.y,
                              grid.origin.z + a.height * grid.normal.z};
    points = hevr::grid_points(grid);
  }
  if (!a.points_file.empty()) {
    hevr::ProbeList file;
    if (!hevr::read_points_file(a.points_file, file, &why)) return bad("--points " + why);
    points.insert(points.end(), file.begin(), file.end());
  }
  for (const std::string& s : a.at) {
    hevVector3d p, n;
    if (!parse_point(s, p, n)) return bad("--at " + s + ": expected X,Y,Z,NX,NY,NZ with a non-zero normal");
    points.push_back({p, n});
  }
  if (points.size() > hevr::kMaxProbePoints) return bad("more than 4194304 points");
  if (a.samples < 1 || a.samples > hevapi::kMaxSpp) return bad("--samples must lie between 1 and 1048576");
  int32_t bounces = a.daylight_factor ? hevapi::kSceneBounces : 0;
  if (!a.bounces.empty() && !parse_bounces(a.bounces, bounces))
    return bad("--bounces " + a.bounces + ": a count of diffuse reflections from 0 to " + std::to_string(hevapi::kMaxBounces) + ", or \"scene\" (the scene's max_bounces)");
  if (!a.sky.empty() && !a.daylight_factor) return bad("--sky chooses the sky of --daylight-factor");
  if (!a.sky.empty() && a.sky != "1" && a.sky != "16")
    return bad("--sky " + a.sky + ": the overcast sky is CIE type 1 or 16");
  if (a.daylight_factor && (!a.only.empty() || !a.except.empty()))
    return bad("--daylight-factor replaces the scene's lights by the overcast sky; --only and --except do not apply");
  for (double c : a.contours)
    if (!std::isfinite(c)) return bad("--contours takes finite levels in lux");

  // The host's and lights' messages, folded; an error among them fails the command after
  // the figures are written (a light that cannot be used goes dark, as it renders).
  hevapp::FoldedMessages messages;
  int status = 0;
  auto session = hevapp::load_scene_for("probe", a.module, a.scene, status);
  if (!session) {
    messages.print();
    return status;
  }
  const hevapi::SceneInfo scene = session->scene_info();
  if (!a.on.empty()) {
    // The top of the object's world bounding box, `height` above it, facing up; rows run
    // from +z to -z so that the picture is a plan with -z up.
    double lo[3], hi[3];
    if (!session->object_bounds(a.on, lo, hi)) {
      messages.print();
      return bad("--on " + a.on + ": no object of that name with a surface");
    }
    grid.origin = hevVector3d{lo[0], hi[1] + a.height, hi[2]};
    grid.u = hevVector3d{hi[0] - lo[0], 0, 0};
    grid.v = hevVector3d{0, 0, lo[2] - hi[2]};
    grid.normal = hevVector3d{0, 1, 0};
    grid.nu = a.counts[0];
    grid.nv = a.counts[1];
    const hevr::ProbeList on_top = hevr::grid_points(grid);
    points.insert(points.begin(), on_top.begin(), on_top.end());
  }
  std::vector<bool> on;
  const std::string refused = select_lights(scene, a, on);
  if (!refused.empty()) {
    messages.print();
    return bad(refused);
  }

  std::vector<hevapi::ProbePoint> asked;
  asked.reserve(points.size());
  for (const auto& [p, n] : points) asked.push_back(hevapi::ProbePoint{{p.x, p.y, p.z}, {n.x, n.y, n.z}});
  hevapi::ProbeOptions options;
  options.samples = a.samples;
  options.seed = a.seed;
  options.keep_going = true;  // a light that goes dark fails the command after the figures
  options.bounces = bounces;
  options.daylight_factor = a.daylight_factor;
  options.sky_type = a.sky.empty() ? 16 : std::stoi(a.sky);
  hevapi::ProbeResult result;
  try {
    result = session->probe(asked, options);
  } catch (const hevapi::Error& e) {
    messages.print();
    std::cerr << "hev probe: " << hevapp::terminal_safe(hevapp::without_prefix(e)) << "\n";
    return hevapp::exit_status_of(e);
  }
  asked = {};
  // Totals of the lights that count (a daylight factor's one light is its sky).
  const size_t lights = result.lights.size();
  if (a.daylight_factor) on.assign(lights, true);
  for (size_t k = 0; k < result.lux.size(); ++k) {
    double total = 0, direct = 0;
    for (size_t i = 0; i < lights; ++i)
      if (on[i]) total += result.lux_of(k, i), direct += result.direct_lux_of(k, i);
    result.lux[k] = total;
    result.direct_lux[k] = direct;
  }
  const bool total_light = result.bounces > 0 || a.daylight_factor;  // the figures of a path-traced probe
  // The unit normal each point was measured with.
  auto unit_normal = [&](size_t k) {
    const hevVector3d& n = points[k].second;
    const double l = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    return hevVector3d{n.x * (1.0 / l), n.y * (1.0 / l), n.z * (1.0 / l)};
  };
  std::vector<size_t> shown;
  for (size_t i = 0; i < on.size(); ++i)
    if (on[i]) shown.push_back(i);
  const bool has_grid = !a.grid.empty() || !a.on.empty();
  const bool table = has_grid || !a.points_file.empty();
  const size_t grid_count = has_grid ? size_t(grid.nu) * grid.nv : 0;
  const size_t count = result.lux.size();

  std::string text;
  if (a.json) {
    nlohmann::json list = nlohmann::json::array();
    for (size_t k = 0; k < count; ++k) {
      nlohmann::json per_light = nlohmann::json::array();
      for (size_t i : shown) {
        per_light.push_back({{"index", i}, {"name", result.lights[i].name}, {"shader", result.lights[i].shader},
                             {"where", result.lights[i].where}, {"lux", result.lux_of(k, i)}});
        if (total_light) per_light.back()["direct_lux"] = result.direct_lux_of(k, i);
      }
      const hevVector3d& p = points[k].first;
      const hevVector3d n = unit_normal(k);
      list.push_back({{"at", {p.x, p.y, p.z}}, {"normal", {n.x, n.y, n.z}}, {"lux", result.lux[k]}, {"lights", per_light}});
      if (total_light) {
        list.back()["direct_lux"] = result.direct_lux[k];
        list.back()["lux_error"] = result.lux_error[k];
      }
      if (a.daylight_factor) list.back()["daylight_factor"] = result.daylight_factor[k];
    }
    nlohmann::json doc{{"points", list}};
    if (total_light) doc["bounces"] = result.bounces;
    if (a.daylight_factor)
      doc["sky"] = {{"name", result.sky}, {"cie_type", options.sky_type}, {"horizontal_lux", result.sky_lux}};
    if (grid_count && count >= grid_count) {
      const hevapi::LuxStats s = hevapi::lux_stats({result.lux.begin(), result.lux.begin() + grid_count});
      doc["grid"] = {{"origin", {grid.origin.x, grid.origin.y, grid.origin.z}},
                     {"u", {grid.u.x, grid.u.y, grid.u.z}},
                     {"v", {grid.v.x, grid.v.y, grid.v.z}},
                     {"normal", {grid.normal.x, grid.normal.y, grid.normal.z}},
                     {"nu", grid.nu}, {"nv", grid.nv},
                     {"min_lux", s.min_lux}, {"mean_lux", s.mean_lux}, {"max_lux", s.max_lux},
                     {"uniformity", s.uniformity}};
      if (a.daylight_factor) {
        const hevapi::DaylightFactorStats d = hevapi::daylight_factor_stats(
            {result.daylight_factor.begin(), result.daylight_factor.begin() + grid_count});
        doc["grid"]["daylight_factor"] = {{"min", d.min}, {"mean", d.mean}, {"median", d.median}, {"max", d.max},
                                          {"uniformity", d.uniformity}, {"share_at_least_2", d.share_at_least_2}};
      }
    }
    text = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  } else if (table) {
    std::ostringstream csv;
    csv << "x,y,z,nx,ny,nz" << (a.daylight_factor ? ",daylight_factor" : "") << ",total_lux"
        << (total_light ? ",direct_lux,lux_error" : "");
    for (size_t i : shown) {
      csv << "," << hevapp::csv_field(result.lights[i].name + " lux");
      if (total_light) csv << "," << hevapp::csv_field(result.lights[i].name + " direct lux");
    }
    csv << "\n";
    for (size_t k = 0; k < count; ++k) {
      const hevVector3d& p = points[k].first;
      const hevVector3d n = unit_normal(k);
      csv << csv_number(p.x) << "," << csv_number(p.y) << "," << csv_number(p.z) << "," << csv_number(n.x) << ","
          << csv_number(n.y) << "," << csv_number(n.z);
      if (a.daylight_factor) csv << "," << csv_number(result.daylight_factor[k]);
      csv << "," << csv_number(result.lux[k]);
      if (total_light) csv << "," << csv_number(result.direct_lux[k]) << "," << csv_number(result.lux_error[k]);
      for (size_t i : shown) {
        csv << "," << csv_number(result.lux_of(k, i));
        if (total_light) csv << "," << csv_number(result.direct_lux_of(k, i));
      }
      csv << "\n";
    }
    text = csv.str();
  } else {
    std::ostringstream out;
    char line[256];
    for (size_t k = 0; k < count; ++k) {
      const hevVector3d& p = points[k].first;
      const hevVector3d n = unit_normal(k);
      if (a.daylight_factor)
        std::snprintf(line, sizeof line,
                      "at (%g, %g, %g) normal (%.4g, %.4g, %.4g): daylight factor %.4g %% (%.6g lx, direct %.6g lx, "
                      "+- %.3g lx, of %g lx unobstructed; %s, %u bounces)\n",
                      p.x, p.y, p.z, n.x, n.y, n.z, result.daylight_factor[k], result.lux[k], result.direct_lux[k],
                      result.lux_error[k], result.sky_lux, result.sky.c_str(), result.bounces);
      else if (total_light)
        std::snprintf(line, sizeof line,
                      "at (%g, %g, %g) normal (%.4g, %.4g, %.4g): %.6g lx total, %.6g lx direct (+- %.3g lx, %u bounces)\n",
                      p.x, p.y, p.z, n.x, n.y, n.z, result.lux[k], result.direct_lux[k], result.lux_error[k],
                      result.bounces);
      else
        std::snprintf(line, sizeof line, "at (%g, %g, %g) normal (%.4g, %.4g, %.4g): %.6g lx\n", p.x, p.y, p.z, n.x,
                      n.y, n.z, result.lux[k]);
      out << line;
      for (size_t i : shown) {
        if (total_light)
          std::snprintf(line, sizeof line, "  [%zu] %-18s %-28s %.6g lx total, %.6g lx direct\n", i,
                        result.lights[i].shader.c_str(), hevapp::terminal_safe(result.lights[i].name).c_str(),
                        result.lux_of(k, i), result.direct_lux_of(k, i));
        else
          std::snprintf(line, sizeof line, "  [%zu] %-18s %-28s %.6g lx\n", i, result.lights[i].shader.c_str(),
                        hevapp::terminal_safe(result.lights[i].name).c_str(), result.lux_of(k, i));
        out << line;
      }
    }
    text = out.str();
  }
  // A grid that reads 0 because nothing at all lies above it: say so rather than print zeros.
  if (grid_count && count >= grid_count &&
      std::all_of(result.sees_nothing.begin(), result.sees_nothing.begin() + grid_count, [](uint8_t b) { return b != 0; }))
    hev_warning("grid faces down: its normal (%g, %g, %g) faces away from every light and surface, so every point "
                "reads 0; turn the normal over (NX,NY,NZ after the counts) or swap the edges u and v\n",
                grid.normal.x, grid.normal.y, grid.normal.z);
  int exit_status = 0;
  if (a.output.empty()) {
    std::cout << text;
  } else if (!hevr::write_file_atomic(a.output, text, &why)) {
    std::cerr << "hev probe: " << hevapp::terminal_safe(why) << "\n";
    exit_status = hevapp::kExitFailure;
  }
  if (!a.png.empty() && count >= grid_count) {
    const std::vector<double>& figures = a.daylight_factor ? result.daylight_factor : result.lux;
    const std::vector<double> v(figures.begin(), figures.begin() + grid_count);
    std::string lights;  // the lights that count, when not all do
    for (size_t i : shown) lights += (lights.empty() ? "" : ", ") + result.lights[i].name;
    if (shown.size() != on.size()) lights = shown.empty() ? "no lights" : "lights: " + lights;
    else lights.clear();
    hevr::FalseColourOptions fc = hevr::grid_picture_options(hevapp::picture_subject(scene), grid.origin, grid.u,
                                                             grid.v, grid.nu, grid.nv, lights);
    fc.log_scale = a.log_scale;
    fc.contours = a.contours;
    if (a.range.size() == 2) fc.scale_min = a.range[0], fc.scale_max = a.range[1];
    // What the picture shows: the total light or the daylight factor, and how it was counted.
    const size_t said = fc.title.find("illuminance on a grid");
    if (total_light && said != std::string::npos) {
      fc.title.replace(said, 11, a.daylight_factor ? "daylight factor" : "total illuminance");
      fc.title += (a.daylight_factor ? ", " + result.sky : std::string()) + ", " + std::to_string(result.bounces) +
                  " bounces";
    }
    if (a.daylight_factor) {
      // The scene's own sky, date and clock are not what the picture shows.
      char sky[160];
      std::snprintf(sky, sizeof sky, "%s without sun, %g lx on an unobstructed horizontal surface",
                    result.sky.c_str(), result.sky_lux);
      fc.subtitle = sky;
      fc.quantity = "Daylight factor";
      fc.symbol = "D";
      fc.unit = "%";
    }
    const hevr::FalseColourPicture pic = hevr::false_colour_map(v, grid.nu, grid.nv, fc, picture_format);
    for (const std::string& w : pic.warnings) std::cerr << "hev probe: warning: " << hevapp::terminal_safe(w) << "\n";
    if (!hevr::write_picture(a.png, pic, &why)) {
      std::cerr << "hev probe: " << hevapp::terminal_safe(why) << "\n";
      exit_status = hevapp::kExitFailure;
    }
  }
  messages.print();
  if (messages.had_error() && exit_status == 0) exit_status = hevapp::kExitFailure;
  return exit_status;
}

hevapp::Registrar probe_command(
    "probe",
    "Illuminance in lux (683 x luma of the irradiance) at points of a scene, per light and in "
    "total, with shadows: the direct light through the lights' own direct-light operations, "
    "the total light with interreflections (--bounces), or the daylight factor (--daylight-factor)",
    40, [](CLI::App& sub) -> std::function<int()> {
      auto a = std::make_shared<ProbeArgs>();
      sub.footer(
          "Lights are named by the scene's \"name\" (a daylight block's are \"sun\" and \"sky\"), "
          "else by their place in the scene file; --only and --except also take an index.\n"
          "--grid and --points print CSV (x,y,z,nx,ny,nz,total_lux, then one column per light); "
          "--at alone prints text; --json one JSON document with the grid's min, mean, max and "
          "uniformity.\n"
          "--bounces N measures the total illuminance: the renderer's own paths leave each point as from a white "
          "diffuse surface there (next-event estimation through the light tree, the lights' multiple-importance "
          "weights, the scene's materials, Russian roulette), up to N diffuse reflections, each path's light "
          "credited to the light it came from; every point and light gets its total and its direct part (CSV "
          "adds direct_lux, lux_error and a direct column per light; JSON direct_lux and lux_error, the "
          "standard error of lux). --samples is then the paths per point; the noise falls like 1/sqrt(N).\n"
          "--daylight-factor replaces every light of the scene by a CIE standard overcast sky without sun "
          "(--sky 16, the traditional (1 + 2 cos Z) / 3 sky, or --sky 1) and gives each point's total "
          "illuminance in per cent of the sky's unobstructed horizontal illuminance (10000 lx), with the scene's "
          "max_bounces unless --bounces says otherwise (--bounces 0: the sky component); a grid adds the median "
          "and the share of points at or above 2 %; the output names the sky.\n"
          "Messages of the lights are folded (repeats counted). Exit status: 0 done, 1 the module "
          "could not be loaded, reported an error (a light that cannot be used is dark) or an output could "
          "not be written, 2 a bad scene or argument.");
      sub.add_option("scene", a->scene, "Scene file (JSON)")->required();
      sub.add_option("--at", a->at, "Point and normal X,Y,Z,NX,NY,NZ (repeatable)")
          ->expected(1, 1 << 20)
          ->allow_extra_args(false);
      sub.add_option("--grid", a->grid,
                     "Work plane X,Y,Z,UX,UY,UZ,VX,VY,VZ,NU,NV[,NX,NY,NZ]: origin, two edges, the "
                     "counts along them (probes at the cell centres) and the normal (default u x v)");
      sub.add_option("--on", a->on,
                     "Grid over the top of the named object (its bounding box seen from above, "
                     "rows from +z to -z), --counts NU,NV points, --height above it");
      sub.add_option("--counts", a->counts, "Grid counts for --on, NU,NV (default 20,20)")->delimiter(',')->expected(2);
      sub.add_option("--height", a->height,
                     "Lift the grid this far along its normal (scene units): a work plane above a "
                     "--grid's origin or above the --on object");
      sub.add_option("--points", a->points_file, "File of points, one 'x y z nx ny nz' per line ('#' comments)");
      sub.add_option("--only", a->only, "Count only the light of this name (repeatable)")->allow_extra_args(false);
      sub.add_option("--except", a->except, "Leave out the light of this name (repeatable)")->allow_extra_args(false);
      sub.add_option("-o,--output", a->output, "Write the table (or JSON) to this file instead of stdout");
      sub.add_option("--png", a->png,
                     "False-colour plan of the grid, OUT.png, OUT.svg or OUT.pdf: axes in metres, isolux "
                     "lines, legend, figures, scale bar, north arrow with a daylight block");
      sub.add_option("--range", a->range, "Fixed colour scale MIN,MAX in lux (the same across a series)")
          ->delimiter(',')
          ->expected(2);
      sub.add_flag("--log", a->log_scale, "Logarithmic colour scale in the picture");
      sub.add_option("--contours", a->contours, "Isolux levels in lux for the picture, L1,L2,...")
          ->delimiter(',');
      sub.add_option("--samples", a->samples,
                     "Calls of each light's illuminate per point; lights without one are met "
                     "by 16 x N cosine-distributed rays (default 256). With --bounces or "
                     "--daylight-factor: paths per point");
      sub.add_option("--bounces", a->bounces,
                     "Total light with up to N diffuse reflections (interreflections), or \"scene\" for the "
                     "scene's max_bounces; 0 (default): the direct light only");
      sub.add_flag("--daylight-factor", a->daylight_factor,
                   "Daylight factor in per cent under a CIE overcast sky without sun, in place of the scene's lights");
      sub.add_option("--sky", a->sky, "The daylight factor's overcast sky: CIE type 16 (default) or 1");
      sub.add_option("--seed", a->seed, "Random seed (default 1)");
      sub.add_option("--module", a->module, "Path of the light module (default: the build's)");
      sub.add_flag("--json", a->json, "Print one JSON document");
      return [a] { return run_probe(*a); };
    });

}  // namespace
