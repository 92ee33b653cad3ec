// The embedding API's IES reading: an IES file through the module's own IES light, read
// the way a scene would use it (multiplier 1, white, unit scale 0, shape 2: the file's own
// opening), at the origin with the default axis, so that a direction with vertical angle
// theta from the nadir and horizontal angle phi from the x axis is
// (sin theta cos phi, -cos theta, sin theta sin phi).
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

#include "host/hev_ies_export.h"
#include "render/api/ies_header.h"
#include "render/api/session_state.h"
#include "render/scene/luminaire_frame.h"
#include "render/services/context.h"
#include "render/services/random_source.h"
#include "render/services/shader_block.h"

namespace hevapi {

namespace {

constexpr double kPi = hev_constant::pi;
constexpr double kLumensPerWatt = hev_constant::lumens_per_watt;

std::string current_folder() {
  char dir[PATH_MAX];
  return getcwd(dir, sizeof(dir)) ? std::string(dir) : std::string(".");
}

}  // namespace

struct IesLight::State {
  Session::State& session;
  hevr::SeededRandom rng{1};
  hevr::OpenTracer tracer;
  hevr::ThreadContext context;
  hevr::SceneObject instance;
  hevr::ShaderBlock block;
  IesFigures figures;
  bool initialised = false;

  explicit State(Session::State& s)
      : session(s), context(s.host, &rng, &tracer), block(s.host, "hev_ies_light") {
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    instance.set_object_to_world(identity);
  }
  ~State() {
    if (initialised) block.shader()->exit(session.host.scene());
  }
  hevRay ray() {
    hevRay r = context.make_ray();
    r.instance = &instance;
    return r;
  }
  double candela(double theta_degrees, double phi_degrees) {
    if (!std::isfinite(theta_degrees) || !std::isfinite(phi_degrees)) return NAN;
    const double t = theta_degrees * kPi / 180.0, p = phi_degrees * kPi / 180.0;
    hevRay r = ray();
    r.direction = hevVector3d{std::sin(t) * std::cos(p), -std::cos(t), std::sin(t) * std::sin(p)};
    float cd = 0.0f;
    block.shader()->query(r, hev_query_code::intensity_toward, &cd);
    return cd;
  }

  // Reads the file through the light: its export block, power and opening. Throws Error.
  void open(const std::string& path) {
    if (!block.valid()) throw Error("hev: the module has no \"hev_ies_light\"");
    // The light reads the file at the scale it was written in; relative names resolve
    // against the current folder.
    hevr::HostScene& host = session.host;
    struct Restore {
      hevr::HostScene& host;
      decltype(host.render_options().scale_units) scale_units;
      decltype(host.settings().unit_scale) unit_scale;
      std::string base_dir;
      ~Restore() {
        host.render_options().scale_units = scale_units;
        host.settings().unit_scale = unit_scale;
        host.base_dir = base_dir;
      }
    } restore{host, host.render_options().scale_units, host.settings().unit_scale, host.base_dir};
    host.render_options().scale_units = 0;
    host.settings().unit_scale = 0.0f;
    host.base_dir = current_folder();

    hevr::MessageCapture capture(hevr::MessageCapture::Forward::yes);
    block.set_file("file", path);
    block.set_scalar("multiplier", 1.0f);
    block.set_color("color", hevColor{1.0f, 1.0f, 1.0f});
    block.set_integer("shape", 2);  // the file's own opening
    hevRay init_ray = ray();
    block.shader()->init(nullptr, init_ray);
    initialised = true;
    unsigned char* exported = nullptr;
    hevRay export_ray = ray();
    block.shader()->query(export_ray, hev_query_code::photometric_export, &exported);
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> owner(exported, [](unsigned char* p) { hev_free(p); });
    if (!exported) throw Error(detail::messages_or(capture, "hev: the IES light cannot read " + path));

    hevIES_export_counts counts;
    std::memcpy(&counts, exported + hevIES_EXPORT_COUNTS_OFFSET, sizeof(counts));
    const size_t V = counts.vertical_count, H = counts.horizontal_count;
    const size_t data_floats = counts.total_size > hevIES_EXPORT_DATA_BYTES_OFFSET
                                   ? (counts.total_size - hevIES_EXPORT_DATA_BYTES_OFFSET) / 4
                                   : 0;
    auto fits = [&](size_t index, size_t n) { return index <= data_floats && n <= data_floats - index; };
    if (!fits(counts.vertical_index, V) || !fits(counts.horizontal_index, H) || (H && V > data_floats / H) ||
        !fits(counts.candela_index, V * H))
      throw Error("hev: the IES light's export of " + path + " does not hold its own counts");
    const float* data = reinterpret_cast<const float*>(exported + hevIES_EXPORT_DATA_BYTES_OFFSET);
    IesFigures& f = figures;
    f.vertical_count = uint32_t(V);
    f.horizontal_count = uint32_t(H);
    f.vertical_degrees.assign(data + counts.vertical_index, data + counts.vertical_index + V);
    f.horizontal_degrees.assign(data + counts.horizontal_index, data + counts.horizontal_index + H);
    float peak = 0.0f;
    for (size_t k = 0; k < V * H; ++k) peak = std::max(peak, data[counts.candela_index + k]);
    f.peak_cd = peak;

    float watts = 0.0f;
    hevRay power_ray = ray();
    block.shader()->query(power_ray, hev_query_code::power, &watts);
    f.flux_lm = double(watts) * kLumensPerWatt;

    // The opening as the light's sampler bounds it: with the default axis the rectangle's
    // width runs along x and its length along z.
    hevRay sampler_ray = ray();
    hevBSDF_list list{};
    if (block.shader()->add_samplers(list, sampler_ray) != 0 && list.count != 0) {
      hevEmitter_stats stats{};
      list.entries[0]->emitter_stats(sampler_ray, stats);
      f.width_m = double(stats.box_max[0]) - stats.box_min[0];
      f.length_m = double(stats.box_max[2]) - stats.box_min[2];
    }
    context.reset_arena();

    const IesHeader header = read_ies_header(path);
    f.photometric_type = header.photometric_type;
    int luminaire_type = 0;
    const hevr::LuminaireOrientation o = hevr::luminaire_file_orientation(path, &luminaire_type);
    if (luminaire_type != 0) f.photometric_type = luminaire_type;  // EULUMDAT files: type C
    const hevVector3d* axes[3] = {&o.c0, &o.c90, &o.nadir};
    double* out[3] = {f.c0_direction, f.c90_direction, f.nadir_direction};
    for (int a = 0; a < 3; ++a) {
      out[a][0] = axes[a]->x;
      out[a][1] = axes[a]->y;
      out[a][2] = axes[a]->z;
    }
    f.keywords = header.keywords;
    f.rated_lumens = header.rated_lumens();
  }
};

IesLight::IesLight(State* state) : state_(state) {}

IesLight::~IesLight() {
  std::lock_guard<std::mutex> lock(state_->session.mutex);
  delete state_;
}

const IesFigures& IesLight::figures() const { return state_->figures; }

double IesLight::candela(double theta_degrees, double phi_degrees) {
  std::lock_guard<std::mutex> lock(state_->session.mutex);
  return state_->candela(theta_degrees, phi_degrees);
}

std::unique_ptr<IesLight> Session::open_ies(const std::string& path) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto state = std::make_unique<IesLight::State>(*state_);
  state->open(path);
  return std::unique_ptr<IesLight>(new IesLight(state.release()));
}

void check_ies_directions(const std::vector<double>& theta_degrees, const std::vector<double>& phi_degrees) {
  if (theta_degrees.size() != phi_degrees.size())
    throw Error("hev: read_ies needs as many horizontal angles as vertical ones", ErrorKind::bad_input);
  for (size_t i = 0; i < theta_degrees.size(); ++i)
    if (!ies_direction_valid(theta_degrees[i], phi_degrees[i]))
      throw Error("hev: read_ies: theta " + std::to_string(theta_degrees[i]) + ", phi " +
                      std::to_string(phi_degrees[i]) + ": " + kIesDirectionRule,
                  ErrorKind::bad_input);
}

IesFigures Session::read_ies(const std::string& path, const std::vector<double>& theta_degrees,
                             const std::vector<double>& phi_degrees) {
  check_ies_directions(theta_degrees, phi_degrees);
  std::unique_ptr<IesLight> light = open_ies(path);
  IesFigures f = light->figures();
  f.candela.reserve(theta_degrees.size());
  for (size_t i = 0; i < theta_degrees.size(); ++i) f.candela.push_back(light->candela(theta_degrees[i], phi_degrees[i]));
  return f;
}

}  // namespace hevapi
