// The embedding API over the renderer's scene, loader and integrator.
#include "render/api/hev_api.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "render/api/session_state.h"
#include "render/integrate/integrator.h"
#include "render/integrate/probe_grid.h"
#include "render/output/false_colour.h"
#include "render/output/memory_budget.h"
#include "render/output/plot_titles.h"
#include "render/output/preview.h"
#include "render/scene/daylight.h"
#include "render/scene/frames.h"
#include "render/scene/scene_loader.h"
#include "render/services/messages.h"

namespace hevapi {

namespace {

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

}  // namespace

namespace detail {

std::vector<std::pair<hevVector3d, hevVector3d>> probe_list(const std::vector<ProbePoint>& points) {
  std::vector<std::pair<hevVector3d, hevVector3d>> at;
  at.reserve(points.size());
  for (const ProbePoint& p : points) {
    for (int k = 0; k < 3; ++k)
      if (!std::isfinite(p.position[k]) || !std::isfinite(p.normal[k]))
        throw Error("hev: a probe point or normal is not finite", ErrorKind::bad_input);
    if (p.normal[0] == 0 && p.normal[1] == 0 && p.normal[2] == 0)
      throw Error("hev: a probe normal is zero", ErrorKind::bad_input);
    at.push_back({hevVector3d{p.position[0], p.position[1], p.position[2]},
                  hevVector3d{p.normal[0], p.normal[1], p.normal[2]}});
  }
  return at;
}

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

}  // namespace detail

using detail::messages_or;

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

namespace {

std::string megabytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.0f MB", double(bytes) / (1024.0 * 1024.0));
  return text;
}

// Hands the integrator's progress to the caller's callback, one call at a time, and asks
// the render to stop when the callback says so.
class CallbackProgress final : public hevr::ProgressSink {
 public:
  CallbackProgress(const ProgressCallback& callback, uint64_t total) : callback_(callback), total_(total) {}
  void add(uint64_t units) override {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ += units;
    if (!cancel.load(std::memory_order_relaxed) && !callback_(done_, total_)) cancel.store(true);
  }
  std::atomic<bool> cancel{false};

 private:
  const ProgressCallback& callback_;
  const uint64_t total_;
  uint64_t done_ = 0;
  std::mutex mutex_;
};

// A light went dark: the step that stopped, then the host's and the module's messages.
Error reported(const hevr::MessageCapture& capture, const std::string& step) {
  const std::string messages = detail::messages_or(capture, "");
  return Error(messages.empty() ? step : step + ":\n" + messages, ErrorKind::reported);
}

// The lights of a scene with the names they go by: the scene's "name", else their place.
std::vector<LightInfo> light_infos(const hevr::Scene& scene) {
  std::vector<LightInfo> out;
  for (const hevr::LightUse& u : scene.lights)
    out.push_back(LightInfo{u.block->shader, u.where,
                            u.instance && !u.instance->label.empty() ? u.instance->label : u.where,
                            u.instance ? u.instance->maintenance_factor : 1.0});
  return out;
}

}  // namespace

Session::Session(const std::string& module) : state_(new State) {
  state_->module = module.empty() ? module_path() : module;
  std::string error;
  if (!state_->host.load_module(state_->module, &error)) {
    delete state_;
    throw Error("hev: cannot load the light module: " + error);
  }
}

Session::~Session() { delete state_; }

const std::string& Session::module() const { return state_->module; }

std::vector<std::string> Session::shaders() const {
  std::vector<std::string> names;
  for (const auto& r : state_->host.registrations()) names.push_back(r.name);
  return names;
}

void Session::load_scene(const std::string& path, int frame, const std::string& camera) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->replace([&] { return hevr::load_scene_frame(state_->host, path, frame, &state_->text, camera); });
  const size_t slash = path.find_last_of('/');
  state_->base_dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  state_->label = path;
}

void Session::load_scene_json(const std::string& text, const std::string& base_dir) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->replace([&] {
    state_->text = text;
    return hevr::load_scene_text(state_->host, text, base_dir, "<scene text>");
  });
  state_->base_dir = base_dir;
  state_->label = "<scene text>";
}

bool Session::has_scene() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->scene != nullptr;
}

SceneInfo Session::scene_info() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const hevr::Scene& scene = state_->need_scene();
  SceneInfo info;
  info.width = scene.render.width;
  info.height = scene.render.height;
  info.spp = scene.render.spp;
  info.seed = scene.render.seed;
  info.has_exposure = scene.render.has_exposure;
  info.exposure = scene.render.exposure;
  info.lights = light_infos(scene);
  info.module_signature = scene.host.module_signature;
  for (const hevr::Scene::NamedFile& f : scene.files) info.files.emplace_back(f.name, f.path);
  const hevr::PictureSubject subject = hevr::picture_subject(scene);
  info.path = subject.path;
  info.units_per_metre = subject.units_per_metre;
  info.has_daylight = subject.has_daylight;
  info.north_degrees = subject.north_degrees;
  info.daylight_moment = subject.daylight_moment;
  return info;
}

const std::string& Session::scene_text() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->need_scene();
  return state_->text;
}

bool Session::object_bounds(const std::string& label, double lo[3], double hi[3]) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const hevr::SceneObject* object = nullptr;
  for (const auto& o : state_->need_scene().objects)
    if (o->has_geometry && o->label == label && !o->world_xyz.empty()) object = o.get();
  if (!object) return false;
  for (int c = 0; c < 3; ++c) lo[c] = 1e300, hi[c] = -1e300;
  const size_t n = object->world_xyz.size() / 3 * 3;
  for (size_t k = 0; k < n; k += 3)
    for (int c = 0; c < 3; ++c) {
      lo[c] = std::min(lo[c], double(object->world_xyz[k + c]));
      hi[c] = std::max(hi[c], double(object->world_xyz[k + c]));
    }
  return true;
}

Image Session::render(const RenderOptions& options) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  hevr::Scene& scene = state_->need_scene();
  if (options.threads > kMaxThreads)
    throw Error("hev: render threads must lie between 1 and " + std::to_string(kMaxThreads) +
                    " (0: all cores), not " + std::to_string(options.threads),
                ErrorKind::bad_input);
  if (options.spp > kMaxSpp)
    throw Error("hev: samples per pixel must lie between 1 and " + std::to_string(kMaxSpp) +
                    " (0: the scene's), not " + std::to_string(options.spp),
                ErrorKind::bad_input);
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
  const uint32_t w = scene.render.width, h = scene.render.height;
  const bool windowed = options.x1 > options.x0 || options.y1 > options.y0;
  if (windowed && !(options.x1 > options.x0 && options.y1 > options.y0 && options.x1 <= w && options.y1 <= h))
    throw Error("hev: the render window " + std::to_string(options.x0) + "," + std::to_string(options.y0) + "," +
                    std::to_string(options.x1) + "," + std::to_string(options.y1) + " does not lie in the " +
                    std::to_string(w) + " x " + std::to_string(h) + " image",
                ErrorKind::bad_input);

  // Refuse what cannot fit before allocating it.
  const uint64_t needed = hevr::render_image_bytes(w, h);
  std::string bound;
  const uint64_t available = hevr::available_memory_bytes(&bound);
  if (needed > available)
    throw Error("a " + std::to_string(w) + " x " + std::to_string(h) + " image needs about " + megabytes(needed) +
                    "; only " + megabytes(available) + " can be allocated (" + bound + ")",
                ErrorKind::out_of_memory);
  // The meshes and textures are read (once each, however often they are used); the
  // ray-tracing hierarchies are still to be built beside the image.
  const hevr::SceneMemory held = hevr::scene_memory(scene);
  if (needed + held.tracer > available)
    throw Error("the scene's ray-tracing hierarchies need about " + megabytes(held.tracer) +
                    " and its image " + megabytes(needed) + " beside the " +
                    megabytes(held.held()) + " its meshes (" + megabytes(held.meshes + held.world) +
                    ") and textures (" + megabytes(held.textures) + ") hold; only " +
                    megabytes(available) + " can be allocated (" + bound + ")",
                ErrorKind::out_of_memory);

  hevr::MessageCapture capture(hevr::MessageCapture::Forward::yes);
  hevr::RenderJob job;
  // After the lights' init: stop before the first sample when they reported errors.
  bool stopped_after_init = false;
  job.lights_ready = [&] {
    stopped_after_init = state_->scene_errors + capture.errors() > 0 && !options.keep_going;
    return !stopped_after_init;
  };
  job.spp = options.spp;
  job.threads = std::min(options.threads, std::max(1u, std::thread::hardware_concurrency()));
  if (options.seed >= 0) {
    job.has_seed = true;
    job.seed = uint64_t(options.seed);
  }
  job.profile = options.profile;
  job.first_sample = options.first_sample;
  if (windowed) job.x0 = options.x0, job.y0 = options.y0, job.x1 = options.x1, job.y1 = options.y1;
  const uint32_t spp = options.spp ? options.spp : scene.render.spp;
  Image image;
  image.x0 = windowed ? options.x0 : 0;
  image.y0 = windowed ? options.y0 : 0;
  image.x1 = windowed ? options.x1 : w;
  image.y1 = windowed ? options.y1 : h;
  image.first_sample = options.first_sample;
  image.samples = spp;
  image.seed = job.has_seed ? job.seed : scene.render.seed;
  std::unique_ptr<CallbackProgress> progress;
  if (options.progress) {
    progress = std::make_unique<CallbackProgress>(
        options.progress, uint64_t(image.x1 - image.x0) * (image.y1 - image.y0) * spp);
    job.progress = progress.get();
    job.cancel = &progress->cancel;
  }
  hevr::Integrator integrator(scene);
  hevr::RenderStats stats;
  hevr::Image rendered = integrator.render(job, &stats);
  if (stopped_after_init)
    throw reported(capture, "the module or host reported errors while preparing the scene");
  if (progress && progress->cancel.load()) throw Error("hev: the render was stopped", ErrorKind::cancelled);
  image.errors = state_->scene_errors + capture.errors();
  if (image.errors > 0 && !options.keep_going)
    throw reported(capture, "the module or host reported errors during the render");
  image.width = rendered.width;
  image.height = rendered.height;
  image.rgb = std::move(rendered.rgb);
  image.seconds = stats.seconds;
  image.camera_rays = stats.camera_rays;
  image.shadow_rays = stats.shadow_rays;
  image.bad_samples = stats.bad_samples;
  image.module_share = stats.module_share;
  return image;
}

ProbeResult Session::probe(const std::vector<ProbePoint>& points, uint32_t samples, uint64_t seed) {
  ProbeOptions options;
  options.samples = samples;
  options.seed = seed;
  return probe(points, options);
}

namespace {

// A total-light probe's figures into the API's arrays.
void take_total(ProbeResult& out, hevr::TotalProbeResults&& t, const std::vector<LightInfo>& named) {
  out.lights = named;
  out.lux = std::move(t.lux);
  out.light_lux = std::move(t.light_lux);
  out.direct_lux = std::move(t.direct_lux);
  out.light_direct_lux = std::move(t.light_direct_lux);
  out.lux_error = std::move(t.lux_error);
  out.sees_nothing = std::move(t.sees_nothing);
  for (size_t k = 0; k < out.sees_nothing.size(); ++k)
    if (out.lux[k] != 0) out.sees_nothing[k] = 0;
}

}  // namespace

ProbeResult Session::probe(const std::vector<ProbePoint>& points, const ProbeOptions& options) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  hevr::Scene& scene = state_->need_scene();
  const std::vector<std::pair<hevVector3d, hevVector3d>> at = detail::probe_list(points);
  if (options.samples == 0 || options.samples > kMaxSpp)
    throw Error("hev: probe samples must lie between 1 and " + std::to_string(kMaxSpp), ErrorKind::bad_input);
  if (options.bounces < kSceneBounces || options.bounces > kMaxBounces)
    throw Error("hev: probe bounces must lie between 0 and " + std::to_string(kMaxBounces) +
                    " (or the scene's max_bounces), not " + std::to_string(options.bounces),
                ErrorKind::bad_input);
  if (options.daylight_factor && options.sky_type != 1 && options.sky_type != 16)
    throw Error("hev: the daylight factor's overcast sky is CIE type 1 or 16, not " + std::to_string(options.sky_type),
                ErrorKind::bad_input);
  const uint32_t bounces =
      options.bounces == kSceneBounces ? scene.render.max_bounces : uint32_t(options.bounces);
  hevr::MessageCapture capture(hevr::MessageCapture::Forward::yes);
  ProbeResult out;
  out.bounces = bounces;
  if (options.daylight_factor) {
    // A copy of the scene under the overcast sky, in a host of its own, so that the
    // session's scene (and the objects the host knows it by) stays as it is.
    hevr::HostScene host;
    std::string error;
    if (!host.load_module(state_->module, &error)) throw Error("hev: cannot load the light module: " + error);
    std::unique_ptr<hevr::Scene> copy;
    try {
      copy = hevr::load_scene_text(host, state_->text, state_->base_dir, state_->label);
    } catch (const hevr::SceneError& e) {
      throw Error(e.what(), ErrorKind::bad_input);
    }
    if (!hevr::use_overcast_sky(*copy, options.sky_type, kOvercastSkyLux, &error)) throw Error("hev: " + error);
    hevr::Integrator integrator(*copy);
    take_total(out, integrator.probe_total(at, options.samples, bounces, options.seed), light_infos(*copy));
    out.errors = capture.errors();
    if (out.errors > 0 && !options.keep_going)
      throw reported(capture, "the module or host reported errors while probing");
    out.sky = out.lights.empty() ? "" : out.lights[0].name;
    out.sky_lux = kOvercastSkyLux;
    for (double e : out.lux) out.daylight_factor.push_back(100.0 * e / kOvercastSkyLux);
    return out;
  }
  hevr::Integrator integrator(scene);
  if (bounces > 0) {
    take_total(out, integrator.probe_total(at, options.samples, bounces, options.seed), light_infos(scene));
  } else {
    hevr::ProbeResults measured = integrator.probe(at, options.samples, options.seed);
    const std::vector<LightInfo> named = light_infos(scene);
    for (const hevr::ProbeLightInfo& l : measured.lights) out.lights.push_back(named[l.index]);
    out.lux = std::move(measured.lux);
    out.light_lux = std::move(measured.light_lux);
    out.direct_lux = out.lux;
    out.light_direct_lux = out.light_lux;
    // Points that read 0: does anything lie above them at all?
    out.sees_nothing.assign(out.lux.size(), 0);
    std::vector<size_t> dark;
    for (size_t k = 0; k < out.lux.size(); ++k)
      if (out.lux[k] == 0) dark.push_back(k);
    if (!dark.empty()) {
      std::vector<std::pair<hevVector3d, hevVector3d>> look;
      for (size_t k : dark) look.push_back(at[k]);
      const hevr::TotalProbeResults seen = integrator.probe_total(look, 1, 0, options.seed);
      for (size_t i = 0; i < dark.size(); ++i) out.sees_nothing[dark[i]] = seen.sees_nothing[i];
    }
  }
  out.errors = state_->scene_errors + capture.errors();
  if (out.errors > 0 && !options.keep_going)
    throw reported(capture, "the module or host reported errors while probing");
  return out;
}

std::vector<ProbePoint> grid_points(const ProbeGrid& grid) {
  hevr::ProbeGrid g;
  g.origin = hevVector3d{grid.origin[0], grid.origin[1], grid.origin[2]};
  g.u = hevVector3d{grid.u[0], grid.u[1], grid.u[2]};
  g.v = hevVector3d{grid.v[0], grid.v[1], grid.v[2]};
  g.normal = hevVector3d{grid.normal[0], grid.normal[1], grid.normal[2]};
  if (g.normal.x == 0 && g.normal.y == 0 && g.normal.z == 0)
    g.normal = hevVector3d{g.u.y * g.v.z - g.u.z * g.v.y, g.u.z * g.v.x - g.u.x * g.v.z, g.u.x * g.v.y - g.u.y * g.v.x};
  g.nu = grid.nu;
  g.nv = grid.nv;
  if (size_t(g.nu) * g.nv > hevr::kMaxProbePoints)
    throw Error("hev: a grid of more than 4194304 points", ErrorKind::bad_input);
  std::vector<ProbePoint> out;
  out.reserve(size_t(g.nu) * g.nv);
  for (const auto& [p, n] : hevr::grid_points(g))
    out.push_back(ProbePoint{{p.x, p.y, p.z}, {n.x, n.y, n.z}});
  return out;
}

namespace {
std::vector<ProbePoint> api_points(const hevr::ProbeList& list) {
  std::vector<ProbePoint> out;
  out.reserve(list.size());
  for (const auto& [p, n] : list) out.push_back(ProbePoint{{p.x, p.y, p.z}, {n.x, n.y, n.z}});
  return out;
}
}  // namespace

std::vector<ProbePoint> grid_points(const std::string& grid_text) {
  hevr::ProbeGrid grid;
  std::string why;
  if (!hevr::parse_grid(grid_text, grid, &why)) throw Error("--grid " + grid_text + ": " + why, ErrorKind::bad_input);
  return api_points(hevr::grid_points(grid));
}

std::vector<ProbePoint> points_file(const std::string& path) {
  hevr::ProbeList points;
  std::string why;
  if (!hevr::read_points_file(path, points, &why)) throw Error("--points " + why, ErrorKind::bad_input);
  return api_points(points);
}

std::vector<double> luminance(const Image& image) {
  std::vector<double> y(size_t(image.width) * image.height);
  for (size_t k = 0; k < y.size() && 3 * k + 2 < image.rgb.size(); ++k)
    y[k] = hev_constant::lumens_per_watt *
           hev_constant::luma(image.rgb[3 * k], image.rgb[3 * k + 1], image.rgb[3 * k + 2]);
  return y;
}

double auto_exposure(const Image& image) {
  hevr::Image view;
  view.width = image.width;
  view.height = image.height;
  view.rgb = image.rgb;
  return hevr::auto_exposure(view);
}

LuxStats lux_stats(const std::vector<double>& lux) {
  const hevr::GridStats s = hevr::grid_stats(lux);
  return LuxStats{s.min, s.mean, s.max, s.uniformity};
}

DaylightFactorStats daylight_factor_stats(const std::vector<double>& percent) {
  const hevr::GridStats s = hevr::grid_stats(percent);
  return DaylightFactorStats{s.min, s.mean, s.median, s.max, s.uniformity, hevr::share_at_least(percent, 2.0)};
}

std::vector<LightPower> Session::report(uint32_t photons, uint64_t seed, bool keep_going) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  hevr::Scene& scene = state_->need_scene();
  hevr::MessageCapture capture(hevr::MessageCapture::Forward::yes);
  hevr::Integrator integrator(scene);
  const std::vector<hevr::LightReport> lights = integrator.report(photons, seed);
  if (state_->scene_errors + capture.errors() > 0 && !keep_going)
    throw reported(capture, "the module or host reported errors while reporting the lights");
  std::vector<LightPower> out;
  for (const hevr::LightReport& l : lights) {
    LightPower p;
    p.shader = l.shader;
    p.where = l.where;
    p.has_power = l.has_power;
    p.watts = l.power_w;
    p.lumens = l.power_lm;
    p.has_photons = l.has_photons;
    p.photon_mean_watts = l.photon_mean_w;
    p.maintenance_factor = l.maintenance_factor;
    p.photons = l.photons;
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace hevapi
