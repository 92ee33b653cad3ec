// The embedding API over the renderer's scene, loader and integrator.
#include "render/api/hev_api.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "render/integrate/integrator.h"
#include "render/scene/scene_loader.h"
#include "render/services/context.h"
#include "render/services/messages.h"
#include "render/services/random_source.h"

namespace hevapi {

namespace {

constexpr double kPi = hev_constant::pi;
constexpr double kLumensPerWatt = hev_constant::lumens_per_watt;

std::mutex g_module_mutex;
std::string g_module_path;  // set by set_module_path

bool readable(const std::string& path) { return !path.empty() && access(path.c_str(), R_OK) == 0; }

// hevlights.so in the folder this library was loaded from.
std::string module_beside_library() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&version), &info) == 0 || !info.dli_fname) return {};
  char resolved[PATH_MAX];
  std::string dir = realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
  const size_t slash = dir.find_last_of('/');
  dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
  return dir + "/hevlights.so";
}

// The warnings and errors the host received while `capture` lived, one per line, or
// `fallback` when there were none (notes such as "Opened ..." are left out).
std::string messages_or(const hevr::MessageCapture& capture, const std::string& fallback) {
  std::string text;
  for (const hevr::Message& m : capture.messages()) {
    if (m.level != hevr::Level::warning && m.level != hevr::Level::error &&
        m.level != hevr::Level::critical)
      continue;
    std::string line = m.text;
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    if (line.empty()) continue;
    if (!text.empty()) text += "\n";
    text += line;
  }
  return text.empty() ? fallback : text;
}

// Answers every shadow ray unblocked: the IES light's queries trace nothing.
class OpenTracer final : public hevTracer {
 public:
  bool trace_shadow(hevRay&, float*, const hevRay&) override { return true; }
  bool trace(hevRay&, float* colour) override {
    colour[0] = colour[1] = colour[2] = 0.0f;
    return false;
  }
};

// The fields of the IES light's export block (query code 10) that the host reads. The block
// is one hev_malloc allocation with a fixed layout: these fields start at byte 8768, and the
// data area (vertical angles, horizontal angles, candela values, as 32-bit floats) at
// byte 138040.
struct IesExportCounts {
  uint32_t total_size;        // bytes of the whole block
  uint32_t candela_index;     // float index of the candela values in the data area
  uint32_t horizontal_index;  // float index of the horizontal angles
  uint32_t vertical_index;    // float index of the vertical angles
  uint32_t horizontal_count;
  uint32_t vertical_count;
};
constexpr size_t kIesExportCountsOffset = 8768;
constexpr size_t kIesExportDataOffset = 138040;

}  // namespace

const char* version() { return HEV_VERSION_STRING; }

void set_module_path(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_module_mutex);
  g_module_path = path;
}

std::string module_path() {
  {
    std::lock_guard<std::mutex> lock(g_module_mutex);
    if (!g_module_path.empty()) return g_module_path;
  }
  if (const char* env = std::getenv("HEV_MODULE"); env && *env) return env;
  const std::string beside = module_beside_library();
  if (readable(beside)) return beside;
#ifdef HEV_BUILD_TREE_MODULE
  if (readable(HEV_BUILD_TREE_MODULE)) return HEV_BUILD_TREE_MODULE;
#endif
  return beside.empty() ? std::string("hevlights.so") : beside;
}

struct Session::State {
  std::mutex mutex;  // one call at a time: a session's scene is not shared between threads
  hevr::HostScene host;
  std::string module;
  std::unique_ptr<hevr::Scene> scene;

  hevr::Scene& need_scene() {
    if (!scene) throw Error("hev: no scene is loaded");
    return *scene;
  }
  // Replaces the scene, keeping the registry of the loaded module.
  template <class Load>
  void replace(Load load) {
    scene.reset();
    try {
      scene = load();
    } catch (const hevr::SceneError& e) {
      throw Error(e.what());
    }
  }
};

Session::Session(const std::string& module) : state_(new State) {
  state_->module = module.empty() ? module_path() : module;
  std::string error;
  if (!state_->host.load_module(state_->module, &error)) {
    delete state_;
    throw Error("hev: cannot load the light module: " + error);
  }
}

Session::~Session() {
  delete state_;
}

const std::string& Session::module() const { return state_->module; }

std::vector<std::string> Session::shaders() const {
  std::vector<std::string> names;
  for (const auto& r : state_->host.registrations()) names.push_back(r.name);
  return names;
}

void Session::load_scene(const std::string& path) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->replace([&] { return hevr::load_scene(state_->host, path); });
}

void Session::load_scene_json(const std::string& text, const std::string& base_dir) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->replace(
      [&] { return hevr::load_scene_text(state_->host, text, base_dir, "<scene text>"); });
}

bool Session::has_scene() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->scene != nullptr;
}

Image Session::render(const RenderOptions& options) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  hevr::Scene& scene = state_->need_scene();
  // The size asked for holds for this render only.
  struct RestoreSize {
    hevr::RenderSettings& settings;
    uint32_t width, height;
    ~RestoreSize() {
      settings.width = width;
      settings.height = height;
    }
  } restore{scene.render, scene.render.width, scene.render.height};
  if (options.width) scene.render.width = options.width;
  if (options.height) scene.render.height = options.height;
  hevr::RenderJob job;
  job.spp = options.spp;
  job.threads = options.threads;
  if (options.seed >= 0) {
    job.has_seed = true;
    job.seed = uint64_t(options.seed);
  }
  hevr::Integrator integrator(scene);
  hevr::RenderStats stats;
  hevr::Image rendered = integrator.render(job, &stats);
  Image image;
  image.width = rendered.width;
  image.height = rendered.height;
  image.rgb = std::move(rendered.rgb);
  image.seconds = stats.seconds;
  image.camera_rays = stats.camera_rays;
  image.bad_samples = stats.bad_samples;
  return image;
}

std::vector<ProbeResult> Session::probe(const std::vector<ProbePoint>& points, uint32_t samples,
                                        uint64_t seed) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  hevr::Scene& scene = state_->need_scene();
  std::vector<std::pair<hevVector3d, hevVector3d>> at;
  at.reserve(points.size());
  for (const ProbePoint& p : points) {
    for (int k = 0; k < 3; ++k)
      if (!std::isfinite(p.position[k]) || !std::isfinite(p.normal[k]))
        throw Error("hev: a probe point or normal is not finite");
    if (p.normal[0] == 0 && p.normal[1] == 0 && p.normal[2] == 0)
      throw Error("hev: a probe normal is zero");
    at.push_back({hevVector3d{p.position[0], p.position[1], p.position[2]},
                  hevVector3d{p.normal[0], p.normal[1], p.normal[2]}});
  }
  if (samples == 0) throw Error("hev: probe samples must be at least 1");
  hevr::Integrator integrator(scene);
  std::vector<ProbeResult> out;
  for (const hevr::ProbePoint& p : integrator.probe(at, samples, seed)) {
    ProbeResult r;
    r.lux = p.lux;
    for (const hevr::ProbeLight& l : p.lights) r.lights.push_back(LightLux{l.shader, l.where, l.lux});
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<LightPower> Session::report(uint32_t photons, uint64_t seed) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  hevr::Scene& scene = state_->need_scene();
  hevr::Integrator integrator(scene);
  std::vector<LightPower> out;
  for (const hevr::LightReport& l : integrator.report(photons, seed)) {
    LightPower p;
    p.shader = l.shader;
    p.where = l.where;
    p.has_power = l.has_power;
    p.watts = l.power_w;
    p.lumens = l.power_lm;
    p.has_photons = l.has_photons;
    p.photon_mean_watts = l.photon_mean_w;
    p.photons = l.photons;
    out.push_back(std::move(p));
  }
  return out;
}

IesFigures Session::read_ies(const std::string& path, const std::vector<double>& theta_degrees,
                             const std::vector<double>& phi_degrees) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (theta_degrees.size() != phi_degrees.size())
    throw Error("hev: read_ies needs as many horizontal angles as vertical ones");
  // The light reads the file at the scale it was written in, from the origin, with its
  // default axis: theta from the nadir is direction (sin t cos p, -cos t, sin t sin p).
  hevr::HostScene& host = state_->host;
  const int32_t saved_scale = host.render_options().scale_units;
  host.render_options().scale_units = 0;
  struct RestoreScale {
    hevr::HostScene& host;
    int32_t scale;
    ~RestoreScale() { host.render_options().scale_units = scale; }
  } restore{host, saved_scale};

  hevr::MessageCapture capture;
  hevr::SeededRandom rng(1);
  OpenTracer tracer;
  hevr::ThreadContext context(host, &rng, &tracer);
  hevr::SceneObject instance;
  const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  instance.set_object_to_world(identity);
  hevr::ShaderBlock block(host, "hev_ies_light");
  if (!block.valid()) throw Error("hev: the module has no \"hev_ies_light\"");
  block.set_file("file", path);
  block.set_scalar("multiplier", 1.0f);
  block.set_color("color", hevColor{1.0f, 1.0f, 1.0f});
  block.set_integer("shape", 2);  // the file's own opening
  auto ray = [&] {
    hevRay r = context.make_ray();
    r.instance = &instance;
    return r;
  };
  hevRay init_ray = ray();
  block.shader()->init(nullptr, init_ray);
  unsigned char* exported = nullptr;
  hevRay export_ray = ray();
  block.shader()->query(export_ray, hev_query_code::photometric_export, &exported);
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> owner(
      exported, [](unsigned char* p) { hev_free(p); });
  if (!exported) {
    block.shader()->exit(host.scene());
    throw Error(messages_or(capture, "hev: the IES light cannot read " + path));
  }

  IesExportCounts counts;
  std::memcpy(&counts, exported + kIesExportCountsOffset, sizeof(counts));
  const size_t V = counts.vertical_count, H = counts.horizontal_count;
  const size_t data_floats =
      counts.total_size > kIesExportDataOffset ? (counts.total_size - kIesExportDataOffset) / 4 : 0;
  auto fits = [&](size_t index, size_t n) { return index <= data_floats && n <= data_floats - index; };
  if (!fits(counts.vertical_index, V) || !fits(counts.horizontal_index, H) ||
      (H && V > data_floats / H) || !fits(counts.candela_index, V * H)) {
    block.shader()->exit(host.scene());
    throw Error("hev: the IES light's export of " + path + " does not hold its own counts");
  }
  const float* data = reinterpret_cast<const float*>(exported + kIesExportDataOffset);
  IesFigures f;
  f.vertical_count = uint32_t(V);
  f.horizontal_count = uint32_t(H);
  f.vertical_degrees.assign(data + counts.vertical_index, data + counts.vertical_index + V);
  f.horizontal_degrees.assign(data + counts.horizontal_index, data + counts.horizontal_index + H);
  for (size_t k = 0; k < V * H; ++k) f.peak_cd = std::max(f.peak_cd, double(data[counts.candela_index + k]));

  float watts = 0.0f;
  hevRay power_ray = ray();
  block.shader()->query(power_ray, hev_query_code::power, &watts);
  f.flux_lm = double(watts) * kLumensPerWatt;

  f.candela.reserve(theta_degrees.size());
  for (size_t i = 0; i < theta_degrees.size(); ++i) {
    const double t = theta_degrees[i] * kPi / 180.0, p = phi_degrees[i] * kPi / 180.0;
    hevRay r = ray();
    r.direction = hevVector3d{std::sin(t) * std::cos(p), -std::cos(t), std::sin(t) * std::sin(p)};
    float cd = 0.0f;
    block.shader()->query(r, hev_query_code::intensity_toward, &cd);
    f.candela.push_back(std::isfinite(theta_degrees[i]) && std::isfinite(phi_degrees[i]) ? cd : NAN);
  }
  block.shader()->exit(host.scene());
  return f;
}

}  // namespace hevapi
