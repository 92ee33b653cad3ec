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
#include "photometric/ies_data.h"
#include "photometric/ies_light.h"
#include "render/services/context.h"
#include "render/services/host_scene.h"
#include "render/services/messages.h"
#include "render/testing/scripted.h"
#include "render/services/shader_block.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kLumensPerWatt = 683.0;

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
    block_.shader()->query(ray, 10, &e);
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
    block_.shader()->query(ray, 2, &cd);
    return cd;
  }

  double flux_lm() {
    hevRay ray = ray_();
    float watts = 0.0f;
    block_.shader()->query(ray, 4104, &watts);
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

// Grid step for a polar plot: 1, 2 or 5 times a power of ten, about four circles.
double grid_step(double peak) {
  const double raw = peak / 4.0;
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * p >= raw) return m * p;
  return 10.0 * p;
}

// Polar candela curves of the planes 0-180 and 90-270, nadir down.
bool write_plot(const std::string& path, Probe& probe, const std::string& title) {
  std::vector<float> c0(361), c90(361);
  double peak = 0.0;
  for (int k = 0; k <= 360; ++k) {
    // k = 0..180: the first half-plane (phi 0 or 90) by theta; 181..360: the opposite
    // half-plane back up from the zenith to the nadir.
    const double theta = k <= 180 ? k : 360 - k;
    c0[k] = probe.candela(theta, k <= 180 ? 0.0 : 180.0);
    c90[k] = probe.candela(theta, k <= 180 ? 90.0 : 270.0);
    peak = std::max({peak, double(c0[k]), double(c90[k])});
  }
  if (!(peak > 0.0)) peak = 1.0;
  const double size = 520.0, cx = size / 2.0, cy = size / 2.0 + 10.0, R = 210.0;
  const double step = grid_step(peak);
  const double outer = std::ceil(peak / step) * step;
  const double k = R / outer;

  std::ofstream svg(path);
  if (!svg) return false;
  svg << std::fixed << std::setprecision(2);
  svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << size << "\" height=\""
      << size + 40 << "\" viewBox=\"0 0 " << size << " " << size + 40 << "\">\n";
  svg << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg << "<text x=\"" << cx << "\" y=\"22\" font-family=\"sans-serif\" font-size=\"14\" "
         "text-anchor=\"middle\">"
      << title << "</text>\n";
  for (double r = step; r <= outer + 1e-9; r += step) {
    svg << "<circle cx=\"" << cx << "\" cy=\"" << cy << "\" r=\"" << r * k
        << "\" fill=\"none\" stroke=\"#ccc\"/>\n";
    svg << "<text x=\"" << cx + 3 << "\" y=\"" << cy + r * k - 3
        << "\" font-family=\"sans-serif\" font-size=\"10\" fill=\"#666\">" << r << " cd</text>\n";
  }
  for (int a = 0; a < 360; a += 30) {
    const double t = a * kPi / 180.0;
    svg << "<line x1=\"" << cx << "\" y1=\"" << cy << "\" x2=\"" << cx + R * std::sin(t)
        << "\" y2=\"" << cy + R * std::cos(t) << "\" stroke=\"#eee\"/>\n";
  }
  auto curve = [&](const std::vector<float>& c, const char* colour) {
    svg << "<polyline fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"1.5\" points=\"";
    for (int i = 0; i <= 360; ++i) {
      const double t = i * kPi / 180.0;  // angle from the nadir, clockwise on screen
      svg << cx + c[i] * k * std::sin(t) << "," << cy + c[i] * k * std::cos(t) << " ";
    }
    svg << "\"/>\n";
  };
  curve(c0, "#c0392b");
  curve(c90, "#2471a3");
  svg << "<text x=\"20\" y=\"" << size + 20
      << "\" font-family=\"sans-serif\" font-size=\"12\" fill=\"#c0392b\">plane 0-180</text>\n";
  svg << "<text x=\"140\" y=\"" << size + 20
      << "\" font-family=\"sans-serif\" font-size=\"12\" fill=\"#2471a3\">plane 90-270</text>\n";
  svg << "</svg>\n";
  return bool(svg);
}

void print_messages(const hevr::MessageCapture& capture, bool all) {
  for (const auto& m : capture.messages())
    if (all || m.level >= hevr::Level::warning)
      std::cerr << hevr::level_name(m.level) << ": " << m.text;
}

int run_ies(const std::string& file, const std::vector<std::string>& at, const std::string& plot,
            bool json, const std::string& module_option) {
  std::vector<Angle_pair> angles;
  for (const auto& a : at) {
    Angle_pair p;
    if (!parse_pair(a, p)) {
      std::cerr << "hev ies: --at expects THETA,PHI in degrees, not \"" << a << "\"\n";
      return 2;
    }
    angles.push_back(p);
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

  hevr::MessageCapture capture;
  Probe probe(scene);
  if (!probe.valid()) {
    std::cerr << "hev ies: the module has no \"hev_ies_light\"\n";
    return 1;
  }
  if (!probe.load(file)) {
    print_messages(capture, true);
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

  if (!plot.empty() &&
      !write_plot(plot, probe, std::filesystem::path(file).filename().string())) {
    print_messages(capture, false);
    std::cerr << "hev ies: cannot write \"" << plot << "\"\n";
    return 1;
  }
  print_messages(capture, false);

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
    std::cout << doc.dump(2) << "\n";
    return 0;
  }
  std::cout << std::setprecision(6);
  std::cout << "file               " << file << "\n";
  std::cout << "vertical angles    " << V << "\n";
  std::cout << "horizontal angles  " << H << "\n";
  std::cout << "photometric type   " << type << " (type " << type_name(type) << ")\n";
  std::cout << "symmetry           " << symmetry << "\n";
  std::cout << "opening            " << width << " m x " << length << " m\n";
  std::cout << "peak candela       " << peak << " cd\n";
  std::cout << "flux               " << flux << " lm\n";
  for (size_t i = 0; i < angles.size(); ++i)
    std::cout << "candela at theta " << angles[i].theta << ", phi " << angles[i].phi << ": "
              << values[i] << " cd\n";
  if (!plot.empty()) std::cout << "plot               " << plot << "\n";
  return 0;
}

hevapp::Registrar ies_command(
    "ies", "Read an IES file through the module's IES light and report its photometry", 20,
    [](CLI::App& sub) -> std::function<int()> {
      auto file = std::make_shared<std::string>();
      auto at = std::make_shared<std::vector<std::string>>();
      auto plot = std::make_shared<std::string>();
      auto json = std::make_shared<bool>(false);
      auto module = std::make_shared<std::string>();
      sub.add_option("FILE", *file, "IES LM-63 file")->required();
      sub.add_option("--at", *at,
                     "Candela toward THETA,PHI in degrees (vertical from the nadir, horizontal "
                     "from the x axis); may be repeated");
      sub.add_option("--plot", *plot, "Write the polar candela curves (planes 0-180, 90-270) as SVG");
      sub.add_flag("--json", *json, "Print one JSON document");
      sub.add_option("--module", *module, "Path of the light module (default: the build's)");
      return [=] { return run_ies(*file, *at, *plot, *json, *module); };
    });

}  // namespace
