// hev ies: reads an IES file through the module's own IES light and reports what the light
// makes of it: counts, photometric type, symmetry, opening, peak candela, flux (the power
// query x 683 lm/W) and candela toward given angles; optionally a polar candela plot.
//
// The light is a real "hev_ies_light" block (multiplier 1, white, unit scale 0, shape 2 so
// that the light takes the file's own opening) at the origin with the default axis, so a
// direction with vertical angle theta from the nadir and horizontal angle phi from the x
// axis is (sin theta cos phi, -cos theta, sin theta sin phi).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/command.h"
#include "apps/folded_messages.h"
#include "apps/ies_plot.h"
#include "apps/scene_command.h"
#include "apps/text_escape.h"
#include "render/api/hev_api.h"
#include "render/output/false_colour.h"
#include "render/output/image_write.h"

namespace {

// A scene direction as an axis name ("+x", "-z") when it lies along one, else its components.
std::string direction_name(const double* d) {
  static const char* axes[3] = {"x", "y", "z"};
  for (int a = 0; a < 3; ++a)
    if (std::fabs(std::fabs(d[a]) - 1.0) < 1e-6) return std::string(d[a] > 0 ? "+" : "-") + axes[a];
  char text[96];
  std::snprintf(text, sizeof(text), "(%.4g, %.4g, %.4g)", d[0], d[1], d[2]);
  return text;
}

struct Angle_pair {
  double theta;  // degrees from the nadir
  double phi;    // degrees from the x axis toward z
};

bool parse_pair(const std::string& text, Angle_pair& out) {
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  try {
    size_t a = 0, b = 0;
    out.theta = std::stod(text.substr(0, comma), &a);
    out.phi = std::stod(text.substr(comma + 1), &b);
    return a == comma && b == text.size() - comma - 1 && std::isfinite(out.theta) &&
           std::isfinite(out.phi);
  } catch (...) {
    return false;
  }
}

const char* type_name(int type) {
  switch (type) {
    case 1: return "C";
    case 2: return "B";
    case 3: return "A";
    default: return "unknown";
  }
}

// A figure for text output: "n/a" for NaN.
std::string shown(double v, const char* unit) {
  if (!std::isfinite(v)) return "n/a";
  std::ostringstream s;
  s << std::setprecision(6) << v << unit;
  return s.str();
}

nlohmann::json json_number(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(); }

// The isolux diagram asked for: the mounting height in metres and the picture.
struct Isolux {
  double height = 0;
  std::string png;
};

int run_ies(const std::string& file, const std::vector<std::string>& at, const std::string& plot,
            bool json, const std::string& module_option, Isolux isolux) {
  if (isolux.height != 0 || !isolux.png.empty()) {
    if (!(isolux.height > 0 && isolux.height <= 1000)) {
      std::cerr << "hev ies: --isolux takes a mounting height in metres, greater than 0 and at most 1000\n";
      return 2;
    }
    std::string png = isolux.png;
    for (char& c : png) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (png.size() < 4 || png.substr(png.size() - 4) != ".png") {
      std::cerr << "hev ies: --isolux needs --isolux-png OUT.png for the diagram\n";
      return 2;
    }
  }
  std::vector<Angle_pair> angles;
  for (const auto& a : at) {
    Angle_pair p;
    if (!parse_pair(a, p)) {
      std::cerr << "hev ies: --at expects THETA,PHI in degrees, not \"" << hevapp::terminal_safe(a) << "\"\n";
      return 2;
    }
    if (!hevapi::ies_direction_valid(p.theta, p.phi)) {
      std::cerr << "hev ies: --at " << hevapp::terminal_safe(a) << ": " << hevapi::kIesDirectionRule << "\n";
      return 2;
    }
    angles.push_back(p);
  }

  if (!plot.empty() && !hevapp::polar_plot_format_known(plot)) {
    std::cerr << "hev ies: --plot " << hevapp::terminal_safe(plot) << ": the plot is a .svg or .png file\n";
    return 2;
  }
  std::unique_ptr<hevapi::Session> session;
  try {
    session = std::make_unique<hevapi::Session>(hevapp::module_path(module_option));
  } catch (const hevapi::Error& e) {
    std::cerr << "hev ies: " << hevapp::without_prefix(e) << "\n";
    return 1;
  }
  const std::vector<std::string> shaders = session->shaders();
  if (std::find(shaders.begin(), shaders.end(), "hev_ies_light") == shaders.end()) {
    std::cerr << "hev ies: the module has no \"hev_ies_light\"\n";
    return 1;
  }
  std::string error;
  hevapp::FoldedMessages messages;
  std::unique_ptr<hevapi::IesLight> light;
  try {
    light = session->open_ies(file);
  } catch (const hevapi::Error&) {
    messages.print(hevr::Level::info);  // the light's own messages say why
    return 1;
  }
  const hevapi::IesFigures& f = light->figures();
  const uint32_t V = f.vertical_count, H = f.horizontal_count;
  const float peak = float(f.peak_cd);
  const double width = f.width_m, length = f.length_m;
  const double flux = f.flux_lm;
  const int type = f.photometric_type;
  struct Probe {
    hevapi::IesLight& light;
    float candela(double t, double p) { return float(light.candela(t, p)); }
  } probe{*light};
  std::vector<float> values;
  for (const auto& p : angles) values.push_back(probe.candela(p.theta, p.phi));

  // Figures of the distribution as the light renders it, and what the file says of itself.
  const hevapi::IesPhotometry photometry = light->photometry();
  const std::string& symmetry = photometry.symmetry;
  const bool sideways = photometry.sideways;
  const double peak_theta = photometry.peak_theta_deg, peak_phi = photometry.peak_phi_deg;
  const char* const* plane_keys = photometry.plane_keys;
  const char* const* plane_names = photometry.plane_names;
  const hevapi::IesSpread& c0 = photometry.planes[0];
  const hevapi::IesSpread& c90 = photometry.planes[1];
  const double* zones = photometry.zonal_lm;  // 0-30, 0-60, 0-90, 90-180, 0-180
  const double rated = f.rated_lumens;
  const double efficiency = photometry.efficiency;

  int status = 0;
  hevapi::IesIsolux iso;
  if (isolux.height > 0) {
    iso = light->isolux(isolux.height);
    hevr::FalseColourOptions fc;
    fc.log_scale = true;
    fc.scale_max = iso.max_lux;
    fc.scale_min = iso.max_lux / 1000;
    fc.contours = iso.levels_lux;
    fc.unit = "lx";
    char title[96];
    std::snprintf(title, sizeof title, "isolux at %g m, %g m square", isolux.height, 6 * isolux.height);
    fc.title = title;
    const hevr::FalseColourPicture pic = hevr::false_colour_map(iso.lux, iso.n, iso.n, fc);
    if (!hevr::write_png(isolux.png, pic.width, pic.height, pic.rgb.data(), &error)) {
      std::cerr << "hev ies: " << hevapp::terminal_safe(error) << "\n";
      status = 1;
    }
  }
  if (!plot.empty()) {
    hevapp::PolarCurves curves;
    curves.title = std::filesystem::path(file).filename().string();
    const double phi0 = sideways ? peak_phi : 0.0;
    for (int k = 0; k <= 360; ++k) {
      // k = 0..180: the first half-plane by theta; 181..360: the opposite half-plane back
      // up from the zenith to the nadir.
      const double theta = k <= 180 ? k : 360 - k;
      curves.plane_0.push_back(probe.candela(theta, std::fmod(phi0 + (k <= 180 ? 0.0 : 180.0), 360.0)));
      // The second plane: C90-C270, or for a sideways light the horizontal plane with the
      // peak's direction at the bottom.
      curves.plane_90.push_back(sideways ? probe.candela(90.0, std::fmod(phi0 + k, 360.0))
                                         : probe.candela(theta, k <= 180 ? 90.0 : 270.0));
    }
    if (sideways) {
      curves.name_0 = "vertical plane through the peak (nadir down)";
      curves.name_90 = "horizontal plane (peak down)";
      curves.note = "candela";
    }
    if (!hevapp::write_polar_plot(plot, curves, &error)) {
      std::cerr << "hev ies: " << hevapp::terminal_safe(error) << "\n";
      status = 1;
    }
  }
  // An error the module or host reported (a file it could not fully use) fails the command
  // after the figures are shown.
  messages.print(hevr::Level::warning);
  if (messages.had_error()) status = 1;

  if (json) {
    nlohmann::json list = nlohmann::json::array();
    for (size_t i = 0; i < angles.size(); ++i)
      list.push_back({{"theta", angles[i].theta}, {"phi", angles[i].phi}, {"cd", values[i]}});
    nlohmann::json doc{{"vertical_count", V},
                       {"horizontal_count", H},
                       {"photometric_type", type},
                       {"symmetry", symmetry},
                       {"width", width},
                       {"length", length},
                       {"peak_candela", peak},
                       {"flux_lm", flux},
                       {"candela", list}};
    doc["beam_angle_deg"] = {{plane_keys[0], json_number(c0.beam_deg)}, {plane_keys[1], json_number(c90.beam_deg)}};
    doc["field_angle_deg"] = {{plane_keys[0], json_number(c0.field_deg)}, {plane_keys[1], json_number(c90.field_deg)}};
    if (sideways) doc["peak_direction_deg"] = {{"theta", peak_theta}, {"phi", peak_phi}};
    const bool type_c = !sideways;
    doc["orientation"] = {{type_c ? "c0" : "h90", {f.c0_direction[0], f.c0_direction[1], f.c0_direction[2]}},
                          {type_c ? "c90" : "v90", {f.c90_direction[0], f.c90_direction[1], f.c90_direction[2]}},
                          {type_c ? "nadir" : "beam", {f.nadir_direction[0], f.nadir_direction[1], f.nadir_direction[2]}}};
    doc["zonal_lm"] = {{"0_30", zones[0]}, {"0_60", zones[1]}, {"0_90", zones[2]},
                       {"90_180", zones[3]}, {"0_180", zones[4]}};
    nlohmann::json keywords = nlohmann::json::object();
    for (const auto& k : f.keywords) keywords[k.first] = k.second;
    doc["keywords"] = keywords;
    doc["rated_lumens"] = rated > 0 ? nlohmann::json(rated) : nlohmann::json();
    doc["efficiency"] = json_number(efficiency);
    if (isolux.height > 0) {
      doc["isolux"] = {{"height_m", isolux.height}, {"nadir_lux", iso.nadir_lux}, {"max_lux", iso.max_lux},
                       {"levels_lux", iso.levels_lux}, {"image", isolux.png}};
    }
    std::cout << doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    return status;
  }
  std::cout << std::setprecision(6);
  std::cout << "file               " << hevapp::terminal_safe(file) << "\n";
  for (const auto& k : f.keywords)
    std::cout << "[" << hevapp::terminal_safe(k.first) << "]" << std::string(k.first.size() < 16 ? 16 - k.first.size() : 1, ' ')
              << hevapp::terminal_safe(k.second) << "\n";
  std::cout << "vertical angles    " << V << "\n";
  std::cout << "horizontal angles  " << H << "\n";
  std::cout << "photometric type   " << type << " (type " << type_name(type) << ")\n";
  std::cout << "symmetry           " << symmetry << "\n";
  std::cout << "opening            " << width << " m x " << length << " m\n";
  if (!sideways)
    std::cout << "orientation        C0 " << direction_name(f.c0_direction) << ", C90 " << direction_name(f.c90_direction)
              << ", nadir " << direction_name(f.nadir_direction) << " (scene axes, y up, identity transform)\n";
  else
    std::cout << "orientation        beam " << direction_name(f.nadir_direction) << ", H90 "
              << direction_name(f.c0_direction) << ", V90 (polar axis) " << direction_name(f.c90_direction)
              << " (scene axes, y up, identity transform)\n";
  std::cout << "peak candela       " << peak << " cd\n";
  std::cout << "flux               " << flux << " lm\n";
  std::cout << "rated lamp lumens  " << (rated > 0 ? shown(rated, " lm") : std::string("none (absolute photometry)"))
            << "\n";
  std::cout << "efficiency         " << (std::isfinite(efficiency) ? shown(100 * efficiency, " %") : "n/a") << "\n";
  if (sideways) std::cout << "peak direction     theta " << peak_theta << ", phi " << peak_phi << " deg\n";
  std::cout << "beam angle (50 %)  " << plane_names[0] << " " << shown(c0.beam_deg, " deg") << ", "
            << plane_names[1] << " " << shown(c90.beam_deg, " deg") << "\n";
  std::cout << "field angle (10 %) " << plane_names[0] << " " << shown(c0.field_deg, " deg") << ", "
            << plane_names[1] << " " << shown(c90.field_deg, " deg") << "\n";
  std::cout << "zonal lumens       0-30 " << zones[0] << ", 0-60 " << zones[1] << ", 0-90 "
            << zones[2] << ", 90-180 " << zones[3] << " lm\n";
  for (size_t i = 0; i < angles.size(); ++i)
    std::cout << "candela at theta " << angles[i].theta << ", phi " << angles[i].phi << ": "
              << values[i] << " cd\n";
  if (!plot.empty() && status == 0) std::cout << "plot               " << hevapp::terminal_safe(plot) << "\n";
  if (isolux.height > 0)
    std::cout << "isolux at " << isolux.height << " m     below the nadir " << iso.nadir_lux << " lx, peak "
              << iso.max_lux << " lx; " << hevapp::terminal_safe(isolux.png) << "\n";
  return status;
}

hevapp::Registrar ies_command(
    "ies", "Read an IES file through the module's IES light and report its photometry", 20,
    [](CLI::App& sub) -> std::function<int()> {
      sub.footer(
          "Angles: THETA from the nadir (0-180), PHI from the x axis (0-360). Beam and field angles are "
          "the full angles between the outermost directions at 50 % and 10 % of the plane's peak; for "
          "type A and B files in the vertical plane through the peak and the horizontal plane. Zonal "
          "lumens integrate the candela over solid angle about the nadir.\n"
          "Exit status: 0 done, 1 the module could not read or fully use the file (its messages folded, "
          "repeats counted) or an output could not be written, 2 an argument out of range.");
      auto file = std::make_shared<std::string>();
      auto at = std::make_shared<std::vector<std::string>>();
      auto plot = std::make_shared<std::string>();
      auto json = std::make_shared<bool>(false);
      auto module = std::make_shared<std::string>();
      sub.add_option("FILE", *file, "IES LM-63 file")->required();
      sub.add_option("--at", *at,
                     "Candela toward THETA,PHI in degrees (vertical from the nadir, horizontal "
                     "from the x axis); may be repeated");
      sub.add_option("--plot", *plot, "Write the polar candela curves (planes C0-C180, C90-C270): OUT.svg or OUT.png");
      sub.add_flag("--json", *json, "Print one JSON document");
      sub.add_option("--module", *module, "Path of the light module (default: the build's)");
      auto isolux = std::make_shared<Isolux>();
      sub.add_option("--isolux", isolux->height,
                     "Isolux diagram on a floor this many metres below the luminaire (6 x height square, "
                     "log scale, isolines at 1-2-5 steps)");
      sub.add_option("--isolux-png", isolux->png, "File of the isolux diagram (OUT.png)");
      return [=] { return run_ies(*file, *at, *plot, *json, *module, *isolux); };
    });

}  // namespace
