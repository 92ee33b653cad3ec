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
#include "apps/ies_figures.h"
#include "apps/ies_header.h"
#include "apps/ies_plot.h"
#include "apps/ies_ugr_table.h"
#include "apps/text_escape.h"
#include "render/output/false_colour.h"
#include "render/output/image_write.h"
#include "photometric/ies_data.h"
#include "photometric/ies_light.h"
#include "render/services/context.h"
#include "render/services/host_scene.h"
#include "render/services/messages.h"
#include "render/testing/scripted.h"
#include "render/services/shader_block.h"

namespace {

constexpr double kPi = hev_constant::pi;
constexpr double kLumensPerWatt = hev_constant::lumens_per_watt;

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

// The symmetry the light folds the file's data by.
std::string symmetry_of(int type, const float* h, uint32_t n) {
  if (n < 2) return "rotational";
  const float first = h[0], last = h[n - 1], range = last - first;
  if (type == 1) {
    if (last == 0.0f) return "rotational";
    if (std::fabs(range - 90.0f) < 0.00001f) return "quadrant";
    if (std::fabs(range - 180.0f) < 0.00001f) return "bilateral";
    return "full";
  }
  if (type == 2 || type == 3) {
    if (std::fabs(first) < 0.00001f) return "quadrant";
    return "full";
  }
  return "full";
}

// The IES light prepared on a file, and its queries.
class Probe {
 public:
  explicit Probe(hevr::HostScene& scene)
      : scene_(scene), context_(scene, &rng_, &tracer_), block_(scene, "hev_ies_light") {}

  bool valid() const { return block_.valid(); }

  bool load(const std::string& file) {
    block_.set_file("file", file);
    block_.set_scalar("multiplier", 1.0f);
    block_.set_color("color", hevColor{1.0f, 1.0f, 1.0f});
    block_.set_integer("shape", 2);
    hevRay ray = ray_();
    block_.shader()->init(nullptr, ray);
    hevIES_export* e = nullptr;
    block_.shader()->query(ray, hev_query_code::photometric_export, &e);
    export_ = e;
    return export_ != nullptr;
  }
  ~Probe() { hev_free(export_); }

  const hevIES_export& exported() const { return *export_; }

  // The file's photometric type, from the light's loaded record (the export block does
  // not carry it).
  int photometric_type() const {
    const hevIES_data* d = block_.as<hev_ieslight>()->data;
    return d ? d->photometric_type : 0;
  }

  float candela(double theta_deg, double phi_deg) {
    const double t = theta_deg * kPi / 180.0, p = phi_deg * kPi / 180.0;
    hevRay ray = ray_();
    ray.direction = hevVector3d{std::sin(t) * std::cos(p), -std::cos(t), std::sin(t) * std::sin(p)};
    float cd = 0.0f;
    block_.shader()->query(ray, hev_query_code::intensity_toward, &cd);
    return cd;
  }

  double flux_lm() {
    hevRay ray = ray_();
    float watts = 0.0f;
    block_.shader()->query(ray, hev_query_code::power, &watts);
    return double(watts) * kLumensPerWatt;
  }

  // The opening as the light's sampler bounds it: with the default axis the rectangle's
  // width runs along x and its length along z.
  void opening(double& width, double& length) {
    width = length = 0.0;
    hevRay ray = ray_();
    hevBSDF_list list{};
    if (block_.shader()->add_samplers(list, ray) == 0 || list.count == 0) return;
    hevEmitter_stats stats{};
    list.entries[0]->emitter_stats(ray, stats);
    width = double(stats.box_max[0]) - stats.box_min[0];
    length = double(stats.box_max[2]) - stats.box_min[2];
    context_.reset_arena();
  }

 private:
  hevRay ray_() {
    hevRay r = context_.make_ray();
    r.instance = &instance_;
    return r;
  }

  hevr::HostScene& scene_;
  hevr::ScriptedRandom rng_;
  hevr::ScriptedTracer tracer_;
  hevr::ThreadContext context_;
  hevr::SimpleInstance instance_;
  hevr::ShaderBlock block_;
  hevIES_export* export_ = nullptr;
};

// A figure for text output: "n/a" for NaN.
std::string shown(double v, const char* unit) {
  if (!std::isfinite(v)) return "n/a";
  std::ostringstream s;
  s << std::setprecision(6) << v << unit;
  return s.str();
}

nlohmann::json json_number(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(); }

// An isolux diagram: illuminance on a floor `height` metres below the luminaire (nadir
// down), E = I(theta, phi) cos(theta) / d^2 over a square of 6 x height on a side, in lux.
struct Isolux {
  double height = 0;
  std::string png;
  uint32_t n = 121;  // points along each side
  std::vector<double> lux;
  double nadir_lux = 0;
};

void compute_isolux(Isolux& iso, const hevapp::CandelaFunction& candela) {
  const double h = iso.height, half = 3 * h;
  iso.lux.assign(size_t(iso.n) * iso.n, 0.0);
  for (uint32_t j = 0; j < iso.n; ++j)
    for (uint32_t i = 0; i < iso.n; ++i) {
      const double x = -half + 2 * half * i / (iso.n - 1), z = -half + 2 * half * j / (iso.n - 1);
      const double d2 = x * x + z * z + h * h, d = std::sqrt(d2);
      const double theta = std::acos(h / d) * 180.0 / kPi;
      double phi = std::atan2(z, x) * 180.0 / kPi;
      if (phi < 0) phi += 360.0;
      iso.lux[size_t(j) * iso.n + i] = candela(theta, phi) * (h / d) / d2;
    }
  iso.nadir_lux = candela(0.0, 0.0) / (h * h);
}

// Isolux levels: 1, 2 and 5 times powers of ten from a hundredth of the peak to the peak.
std::vector<double> isolux_levels(double peak) {
  std::vector<double> levels;
  if (!(peak > 0) || !std::isfinite(peak)) return levels;
  for (double p = std::pow(10.0, std::floor(std::log10(peak / 100))); p <= peak; p *= 10)
    for (double m : {1.0, 2.0, 5.0})
      if (m * p >= peak / 100 && m * p <= peak) levels.push_back(m * p);
  return levels;
}

int run_ies(const std::string& file, const std::vector<std::string>& at, const std::string& plot,
            bool json, const std::string& module_option, Isolux isolux, bool ugr) {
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
    if (p.theta < 0 || p.theta > 180 || p.phi < 0 || p.phi > 360) {
      std::cerr << "hev ies: --at " << hevapp::terminal_safe(a)
                << ": THETA lies in 0-180 degrees (from the nadir), PHI in 0-360\n";
      return 2;
    }
    angles.push_back(p);
  }

  if (!plot.empty() && !hevapp::polar_plot_format_known(plot)) {
    std::cerr << "hev ies: --plot " << hevapp::terminal_safe(plot) << ": the plot is a .svg or .png file\n";
    return 2;
  }
  hevr::HostScene scene;
  std::string error;
  if (!scene.load_module(hevapp::module_path(module_option), &error)) {
    std::cerr << "hev ies: cannot load the light module: " << error << "\n";
    return 1;
  }
  std::error_code ec;
  scene.base_dir = std::filesystem::current_path(ec).string();
  scene.settings().unit_scale = 0.0f;
  scene.render_options().scale_units = 0;

  hevapp::FoldedMessages messages;
  Probe probe(scene);
  if (!probe.valid()) {
    std::cerr << "hev ies: the module has no \"hev_ies_light\"\n";
    return 1;
  }
  if (!probe.load(file)) {
    messages.print(hevr::Level::info);
    return 1;
  }

  const hevIES_export& e = probe.exported();
  const float* area = e.data();
  const uint32_t V = e.vertical_count, H = e.horizontal_count;
  const float* horizontal = area + e.horizontal_index;
  const float* cd = area + e.candela_index;
  float peak = 0.0f;
  for (size_t k = 0; k < size_t(V) * H; ++k) peak = std::max(peak, cd[k]);
  double width = 0.0, length = 0.0;
  probe.opening(width, length);
  const double flux = probe.flux_lm();
  const int type = probe.photometric_type();
  const std::string symmetry = symmetry_of(type, horizontal, H);

  std::vector<float> values;
  for (const auto& p : angles) values.push_back(probe.candela(p.theta, p.phi));

  // Figures of the distribution as the light renders it, and what the file says of itself.
  const hevapp::CandelaFunction candela = [&](double t, double p) { return double(probe.candela(t, p)); };
  // The two main planes: for type C the C0-C180 and C90-C270 planes; for types A and B,
  // whose light leaves sideways, the vertical plane through the peak and the light's
  // horizontal plane (theta 90), both centred on the peak.
  const bool sideways = type == hevIES_TYPE_B || type == hevIES_TYPE_A;
  double peak_theta = 0, peak_phi = 0;
  if (sideways) {
    double best = -1;
    for (int t = 0; t <= 180; ++t)
      for (int p = 0; p < 360; ++p) {
        const double v = probe.candela(t, p);
        if (v > best) best = v, peak_theta = t, peak_phi = p;
      }
  }
  const char* plane_keys[2] = {sideways ? "vertical" : "c0_c180", sideways ? "horizontal" : "c90_c270"};
  const char* plane_names[2] = {sideways ? "vertical plane through the peak" : "C0-C180",
                                sideways ? "horizontal plane (theta 90)" : "C90-C270"};
  const hevapp::PlaneSpread c0 = hevapp::plane_spread(candela, sideways ? peak_phi : 0.0);
  const hevapp::PlaneSpread c90 =
      sideways ? hevapp::horizontal_spread(candela, peak_phi) : hevapp::plane_spread(candela, 90.0);
  const hevapp::ZonalLumens zones = hevapp::zonal_lumens(candela);
  const hevapp::IesHeader header = hevapp::read_ies_header(file);
  const double rated = header.rated_lumens();
  const double efficiency = rated > 0 ? flux / rated : std::nan("");
  // The tabulated glare rating needs a luminous opening; absolute photometry (no rated lamp
  // lumens) is taken as 1000 lm of the luminaire's own flux.
  std::vector<hevr::UgrRow> ugr_rows;
  if (ugr) {
    hevr::UgrLuminaire lum{candela, width, length, rated > 0 ? rated : flux};
    ugr_rows = hevr::ugr_table(lum);
    if (ugr_rows.empty()) {
      std::cerr << "hev ies: --ugr-table: " << hevapp::terminal_safe(file)
                << " gives no luminous opening (width and length) or no light\n";
      return hevapp::kExitBadInput;
    }
  }

  int status = 0;
  if (isolux.height > 0) {
    compute_isolux(isolux, candela);
    hevr::FalseColourOptions fc;
    fc.log_scale = true;
    const hevr::GridStats st = hevr::grid_stats(isolux.lux);
    fc.scale_max = st.max;
    fc.scale_min = st.max / 1000;
    fc.contours = isolux_levels(st.max);
    fc.unit = "lx";
    char title[96];
    std::snprintf(title, sizeof title, "isolux at %g m, %g m square", isolux.height, 6 * isolux.height);
    fc.title = title;
    const hevr::FalseColourPicture pic = hevr::false_colour_map(isolux.lux, isolux.n, isolux.n, fc);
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
    doc["zonal_lm"] = {{"0_30", zones.down_30}, {"0_60", zones.down_60}, {"0_90", zones.down_90},
                       {"90_180", zones.up_90_180}, {"0_180", zones.total}};
    nlohmann::json keywords = nlohmann::json::object();
    for (const auto& k : header.keywords) keywords[k.first] = k.second;
    doc["keywords"] = keywords;
    doc["rated_lumens"] = rated > 0 ? nlohmann::json(rated) : nlohmann::json();
    doc["efficiency"] = json_number(efficiency);
    if (isolux.height > 0) {
      const hevr::GridStats st = hevr::grid_stats(isolux.lux);
      doc["isolux"] = {{"height_m", isolux.height}, {"nadir_lux", isolux.nadir_lux}, {"max_lux", st.max},
                       {"levels_lux", isolux_levels(st.max)}, {"image", isolux.png}};
    }
    if (ugr) doc["ugr_table"] = hevapp::ugr_table_json(ugr_rows);
    std::cout << doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    return status;
  }
  std::cout << std::setprecision(6);
  std::cout << "file               " << hevapp::terminal_safe(file) << "\n";
  for (const auto& k : header.keywords)
    std::cout << "[" << hevapp::terminal_safe(k.first) << "]" << std::string(k.first.size() < 16 ? 16 - k.first.size() : 1, ' ')
              << hevapp::terminal_safe(k.second) << "\n";
  std::cout << "vertical angles    " << V << "\n";
  std::cout << "horizontal angles  " << H << "\n";
  std::cout << "photometric type   " << type << " (type " << type_name(type) << ")\n";
  std::cout << "symmetry           " << symmetry << "\n";
  std::cout << "opening            " << width << " m x " << length << " m\n";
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
  std::cout << "zonal lumens       0-30 " << zones.down_30 << ", 0-60 " << zones.down_60 << ", 0-90 "
            << zones.down_90 << ", 90-180 " << zones.up_90_180 << " lm\n";
  for (size_t i = 0; i < angles.size(); ++i)
    std::cout << "candela at theta " << angles[i].theta << ", phi " << angles[i].phi << ": "
              << values[i] << " cd\n";
  if (!plot.empty() && status == 0) std::cout << "plot               " << hevapp::terminal_safe(plot) << "\n";
  if (isolux.height > 0)
    std::cout << "isolux at " << isolux.height << " m     below the nadir " << isolux.nadir_lux << " lx, peak "
              << hevr::grid_stats(isolux.lux).max << " lx; " << hevapp::terminal_safe(isolux.png) << "\n";
  if (ugr) std::cout << hevapp::ugr_table_text(ugr_rows);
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
      auto ugr = std::make_shared<bool>(false);
      sub.add_flag("--ugr-table", *ugr,
                   "Print the luminaire's UGR table (CIE tabular method: rooms 2H to 12H, spacing 1H, "
                   "reflectances 0.7/0.5/0.2 and the other standard combinations, crosswise and "
                   "endwise, 1000 lm bare lamps); needs the file's luminous opening");
      return [=] { return run_ies(*file, *at, *plot, *json, *module, *isolux, *ugr); };
    });

}  // namespace
