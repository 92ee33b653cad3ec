// hev annual: a year of daylight at the points of a grid or points file, from the scene's
// weather file: hourly illuminance (.npy) and the climate-based metrics (sDA, ASE, UDI,
// daylight autonomy); farm pieces of the points and their merge.
#include <cmath>
#include <cstdio>
#include <iostream>

#include <nlohmann/json.hpp>

#include "apps/folded_messages.h"
#include "apps/scene_command.h"
#include "apps/text_escape.h"

namespace {

struct AnnualArgs {
  std::vector<std::string> inputs;  // the scene, or with --merge the pieces
  std::string grid, points_file, output, sun_output, occupied = "8-18", piece, module;
  bool merge = false, json = false;
  hevapi::AnnualOptions options;
};

// "A/B" -> two whole numbers; "A-B" -> two numbers of hours.
bool parse_pair(const std::string& text, char separator, double& a, double& b) {
  const size_t at = text.find(separator);
  if (at == std::string::npos || at == 0 || at + 1 == text.size()) return false;
  try {
    size_t used = 0;
    a = std::stod(text.substr(0, at), &used);
    if (used != at) return false;
    b = std::stod(text.substr(at + 1), &used);
    return used == text.size() - at - 1 && std::isfinite(a) && std::isfinite(b);
  } catch (const std::exception&) {
    return false;
  }
}

std::string percent(double share) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %%", 100.0 * share);
  return buf;
}

nlohmann::json result_json(const hevapi::AnnualResult& r, const hevapi::AnnualOptions& o) {
  return {{"points", r.points}, {"first_point", r.first_point}, {"total_points", r.total_points},
          {"hours", r.hours}, {"occupied_hours", r.occupied_hours},
          {"occupied", {o.occupied_from, o.occupied_to}}, {"patches", r.patches}, {"patch_count", r.patch_count},
          {"rays", o.rays}, {"bounces", o.bounces},
          {"coefficient_seconds", r.coefficient_seconds}, {"hour_seconds", r.hour_seconds},
          {"sda", r.sda}, {"sda_lux", o.da_lux}, {"sda_share", o.sda_share},
          {"ase", r.ase}, {"ase_lux", o.ase_lux}, {"ase_hours", o.ase_hours},
          {"mean_da", r.mean_da}, {"udi_low_lux", o.udi_low_lux}, {"udi_high_lux", o.udi_high_lux},
          {"mean_udi_low", r.mean_udi_low}, {"mean_udi_useful", r.mean_udi_useful},
          {"mean_udi_high", r.mean_udi_high}, {"da", r.da}, {"ase_hours_per_point", r.ase_hours}};
}

void print_text(const hevapi::AnnualResult& r, const hevapi::AnnualOptions& o) {
  std::printf("%u points, %u hours (%u occupied), %s sky patches (%u with the ground)\n", r.points, r.hours,
              r.occupied_hours, r.patches.c_str(), r.patch_count);
  if (r.coefficient_seconds > 0)
    std::printf("coefficients %.2f s (%u paths, %u bounces), hours %.2f s\n", r.coefficient_seconds, o.rays,
                o.bounces, r.hour_seconds);
  std::printf("sDA (%g lx, %g %% of occupied hours): %s of the points\n", o.da_lux, 100 * o.sda_share,
              percent(r.sda).c_str());
  std::printf("ASE (%g lx direct sun, more than %g h): %s of the points\n", o.ase_lux, o.ase_hours,
              percent(r.ase).c_str());
  std::printf("daylight autonomy (%g lx), mean: %s\n", o.da_lux, percent(r.mean_da).c_str());
  std::printf("UDI, mean: below %g lx %s, %g-%g lx %s, above %g lx %s\n", o.udi_low_lux,
              percent(r.mean_udi_low).c_str(), o.udi_low_lux, o.udi_high_lux, percent(r.mean_udi_useful).c_str(),
              o.udi_high_lux, percent(r.mean_udi_high).c_str());
}

int run_annual(AnnualArgs& a) {
  auto bad = [](const std::string& what) {
    std::cerr << "hev annual: " << hevapp::terminal_safe(what) << "\n";
    return hevapp::kExitBadScene;
  };
  hevapi::AnnualOptions& o = a.options;
  if (!parse_pair(a.occupied, '-', o.occupied_from, o.occupied_to))
    return bad("--occupied " + a.occupied + ": expected FROM-TO in hours, e.g. 8-18");
  if (!a.piece.empty()) {
    double i = 0, n = 0;
    if (!parse_pair(a.piece, '/', i, n) || i < 1 || n < 1 || i > n || i != std::floor(i) || n != std::floor(n) || n > 1e6)
      return bad("--piece " + a.piece + ": expected I/N with 1 <= I <= N");
    o.piece = uint32_t(i) - 1;
    o.pieces = uint32_t(n);
  }
  if (a.output.empty()) return bad("give the result's file: -o RESULT.npy (or, with --piece, the piece's file)");
  hevapp::FoldedMessages messages;
  hevapi::AnnualResult r;
  try {
    if (a.merge) {
      if (a.inputs.empty()) return bad("--merge takes the pieces' files");
      r = hevapi::merge_annual_pieces(a.inputs, o);
    } else {
      if (a.inputs.size() != 1) return bad("give one scene (or --merge and the pieces)");
      if (a.grid.empty() == a.points_file.empty()) return bad("give the points: --grid or --points (one of them)");
      std::vector<hevapi::ProbePoint> asked;
      try {
        asked = a.grid.empty() ? hevapi::points_file(a.points_file) : hevapi::grid_points(a.grid);
      } catch (const hevapi::Error& e) {
        return bad(e.what());
      }
      int status = 0;
      auto session = hevapp::load_scene_for("annual", a.module, a.inputs.front(), status);
      if (!session) {
        messages.print();
        return status;
      }
      r = session->annual(asked, o);
    }
    if (!a.piece.empty())
      hevapi::write_annual_piece(r, a.output);
    else
      hevapi::write_annual_npy(r, a.output);
    if (!a.sun_output.empty()) hevapi::write_annual_npy(r, a.sun_output, true);
  } catch (const hevapi::Error& e) {
    messages.print();
    std::cerr << "hev annual: " << hevapp::terminal_safe(hevapp::without_prefix(e)) << "\n";
    return hevapp::exit_status_of(e);
  }
  messages.print();
  if (a.json)
    std::cout << result_json(r, o).dump(2) << "\n";
  else
    print_text(r, o);
  return hevapp::kExitSuccess;
}

hevapp::Registrar annual_command(
    "annual",
    "A year of daylight at points of a scene from its weather file: hourly illuminance by daylight "
    "coefficients of the sky patches and the sun, and sDA, ASE, UDI and daylight autonomy",
    45, [](CLI::App& sub) -> std::function<int()> {
      auto a = std::make_shared<AnnualArgs>();
      sub.footer(
          "The scene's daylight block gives the weather file (or --weather), the north and the ground "
          "albedo; the scene's own lights take no part. -o writes the hourly illuminance as NumPy .npy "
          "(float32, hours x points, lux); with --piece I/N the I-th of N pieces of the points, which "
          "--merge joins (refusing pieces of different scenes, module builds, files, weather files, "
          "patch sets or paths). Occupied hours are the EPW hours whose middle lies in FROM-TO.");
      sub.add_option("inputs", a->inputs, "Scene file (JSON), or with --merge the pieces")->required();
      sub.add_option("--grid", a->grid, "Work plane X,Y,Z,UX,UY,UZ,VX,VY,VZ,NU,NV[,NX,NY,NZ] (as hev probe)");
      sub.add_option("--points", a->points_file, "File of points, one 'x y z nx ny nz' per line");
      sub.add_option("-o,--output", a->output, "Hourly illuminance (.npy), or the piece's file with --piece");
      sub.add_option("--sun-output", a->sun_output, "The sun's direct illuminance alone (.npy)");
      sub.add_option("--weather", a->options.weather, "EPW weather file (default: the scene's)");
      sub.add_option("--patches", a->options.patches, "Sky patches: tregenza (145) or MF:m (MF:2 577, ...)");
      sub.add_option("--rays", a->options.rays, "Paths per point (default 16384)");
      sub.add_option("--bounces", a->options.bounces, "Diffuse reflections (default 3; 0: direct light only)");
      sub.add_option("--seed", a->options.seed, "Random seed (default 1)");
      sub.add_option("--threads", a->options.threads, "Threads (default: all cores)");
      sub.add_option("--occupied", a->occupied, "Occupied hours FROM-TO, local standard time (default 8-18)");
      sub.add_option("--da-lux", a->options.da_lux, "Daylight autonomy and sDA threshold (default 300 lx)");
      sub.add_option("--sda-share", a->options.sda_share, "Share of occupied hours for sDA (default 0.5)");
      sub.add_option("--ase-lux", a->options.ase_lux, "ASE direct sun threshold (default 1000 lx)");
      sub.add_option("--ase-hours", a->options.ase_hours, "ASE hours (default 250)");
      sub.add_option("--udi-low", a->options.udi_low_lux, "Lower UDI bound (default 100 lx)");
      sub.add_option("--udi-high", a->options.udi_high_lux, "Upper UDI bound (default 2000 lx; 3000 is also used)");
      sub.add_option("--piece", a->piece, "Compute the I-th of N pieces of the points, I/N");
      sub.add_flag("--merge", a->merge, "Join the pieces given and compute the metrics");
      sub.add_option("--module", a->module, "Path of the light module (default: the build's)");
      sub.add_flag("--json", a->json, "Print the metrics as one JSON document");
      return [a] { return run_annual(*a); };
    });

}  // namespace
