// Room render/integrate: the path tracer, next-event estimation, probes and power reports.
// Includes render/trace, render/scene, render/services and host/.
//
// The renderer's integrator: a path tracer with next-event estimation through the lights'
// own operations, parallel over tiles with TBB; and the two measurements built on the same
// machinery, illuminance probes and light power reports.
//
// Paths (ray kinds in host/hev_ray_kinds.h):
// - At a diffuse hit the lights that answer query 4100 are asked for direct light with
//   `illuminate`: those the light tree picks, each divided by its pick probability, and those
//   it always asks (light_selection.h), or all of them with "light_sampling": "all". The host
//   applies the receiver's cosine and albedo / pi to each shadow ray.
//   The path goes on by cosine-weighted sampling (spawn kind 0x8, direction_pdf cos / pi).
// - A mirror reflects (spawn kind 0x4) without direct light.
// - A ray that hits an emitting surface (emissive material, mesh light, a light's own
//   geometry) gets the light's `shade`, which weights the emission by the light's own
//   multiple-importance rule; with `light_mis` off the emission of lights that answer 4100
//   is not taken for cosine-sampled rays (their `illuminate` counts it in full). A light
//   that sends the ray on (hidden or see-through) continues it through hevRay::trace.
// - A ray that leaves the scene gets the `shade` of every environment light whose
//   `add_samplers` accepts the ray.
// - Camera rays also see the visibility spheres of point-like lights.
// Every sample reseeds its random source from (seed, pixel, sample), and the pixel position
// and first-hit decisions come from scrambled Sobol' numbers seeded by (seed, pixel)
// (sample_sequence.h), so an image depends on the seed only, not on the thread count or the
// order in which tiles are done.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "render/scene/scene.h"
#include "render/trace/embree_tracer.h"

namespace hevr {

// Receives camera samples as they are done (the progress bar of the tools). Thread-safe.
class HEV_HOST_API ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void add(uint64_t units) = 0;
};

// Linear RGB image, rows from the top.
struct HEV_HOST_API Image {
  uint32_t width = 0, height = 0;
  std::vector<float> rgb;  // 3 floats per pixel
  const float* pixel(uint32_t x, uint32_t y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

struct HEV_HOST_API RenderJob {
  uint32_t spp = 0;        // 0: the scene's
  uint32_t first_sample = 0;  // index of the first sample of every pixel (a pass of a farm job)
  uint32_t threads = 0;    // 0: all cores
  bool has_seed = false;   // false: the scene's seed
  uint64_t seed = 0;
  ProgressSink* progress = nullptr;  // receives camera samples as they are done, or null
  // Set (by any thread) to stop the render: tiles not yet begun are skipped, and the image
  // holds black there. Checked once per tile; null: the render runs to its end.
  const std::atomic<bool>* cancel = nullptr;
  bool profile = false;    // measure the time spent inside the module's operations
  // Optional window of pixels [x0, x1) x [y0, y1) (empty: the whole image).
  uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  // Called once the lights are prepared (their init has run and said what it had to say),
  // before the first sample; returning false ends the render there: the image stays black
  // and the stats say `stopped`. Empty: always go on.
  std::function<bool()> lights_ready;
};

struct HEV_HOST_API RenderStats {
  double seconds = 0;          // wall time of the tile loop
  uint64_t camera_rays = 0;
  uint64_t shadow_rays = 0;
  uint64_t continuations = 0;
  uint64_t bad_samples = 0;    // samples that were not finite (replaced by black)
  double module_share = -1;    // share of thread time inside module operations (-1: not measured)
  bool stopped = false;        // the job's lights_ready ended the render before its samples
};

// A light a probe measures, named once for all points.
struct HEV_HOST_API ProbeLightInfo {
  size_t index;        // in the scene's light table
  std::string shader;
  std::string where;
};

// Illuminance at many points: the lights are named once, the figures kept in plain arrays
// (a 3000 x 3000 grid costs 16 bytes a point and light, not a copy of every name).
struct HEV_HOST_API ProbeResults {
  std::vector<ProbeLightInfo> lights;  // in the scene's light order
  std::vector<double> lux;             // total per point, lm/m^2
  std::vector<double> light_lux;       // per point and light: [point * lights.size() + light]

  size_t size() const { return lux.size(); }
  bool empty() const { return lux.empty(); }
  double lux_of(size_t point, size_t light) const { return light_lux[point * lights.size() + light]; }

  // Read access point by point: r[k].lux, r[k].lights[i].lux, and range-for over points or
  // over one point's lights.
  template <class Owner, class View>
  struct Iterator {
    const Owner* owner;
    size_t k;
    View operator*() const { return (*owner)[k]; }
    Iterator& operator++() { ++k; return *this; }
    bool operator!=(const Iterator& o) const { return k != o.k; }
  };
  struct LightView {
    size_t index;
    const std::string& shader;
    const std::string& where;
    double lux;
  };
  struct PointLights {
    const ProbeResults* r;
    size_t point;
    size_t size() const { return r->lights.size(); }
    LightView operator[](size_t i) const {
      const ProbeLightInfo& l = r->lights[i];
      return LightView{l.index, l.shader, l.where, r->lux_of(point, i)};
    }
    Iterator<PointLights, LightView> begin() const { return {this, 0}; }
    Iterator<PointLights, LightView> end() const { return {this, size()}; }
  };
  struct PointView {
    double lux;
    PointLights lights;
  };
  PointView operator[](size_t k) const { return PointView{lux[k], PointLights{this, k}}; }
  Iterator<ProbeResults, PointView> begin() const { return {this, 0}; }
  Iterator<ProbeResults, PointView> end() const { return {this, size()}; }
};

// Total illuminance (interreflected light included) at points, lm/m^2: per point and per
// light, the total and its direct part (light that reaches the point without a reflection).
// The per-light figures of a point add up to its total.
struct HEV_HOST_API TotalProbeResults {
  size_t light_count = 0;            // the scene's light table, in its order
  std::vector<double> lux;           // total per point
  std::vector<double> direct_lux;    // direct part per point
  std::vector<double> light_lux;     // per point and light: [point * light_count + light]
  std::vector<double> light_direct_lux;
  std::vector<double> lux_error;     // per point: standard error of `lux` (its noise), lm/m^2
  // Per point: 1 when no sample found a surface or light in the hemisphere above the normal.
  std::vector<uint8_t> sees_nothing;
  uint64_t bad_samples = 0;          // samples that were not finite (left out)
};

struct HEV_HOST_API LightReport {
  size_t index;
  std::string shader;
  std::string where;
  bool has_power = false;    // the light answers the power query (4104)
  double power_w = 0;
  double power_lm = 0;
  bool has_photons = false;  // the light's emitter sampler emits photons
  double photon_mean_w = 0;  // mean luma of the photon powers
  uint32_t photons = 0;
};

class HEV_HOST_API Integrator {
 public:
  explicit Integrator(Scene& scene);
  ~Integrator();

  // Each of render, probe and report is one operation on the scene: it prepares the scene
  // (geometry export, bounds, init of every light) and finishes it (exit) around its work
  // (PreparedScene). Callers never prepare the scene themselves.

  // Renders the job's samples of the scene's image.
  Image render(const RenderJob& job, RenderStats* stats = nullptr);

  // Illuminance (683 x luma of the irradiance) at points with normals, per light and in
  // total, with shadows. Lights that answer 4100 are asked through `illuminate` (`samples`
  // calls each, without multiple-importance weights); the others through cosine-sampled
  // rays (16 x `samples`) that reach them, with their `shade`.
  ProbeResults probe(const std::vector<std::pair<hevVector3d, hevVector3d>>& points,
                                uint32_t samples, uint64_t seed = 1);

  // Total illuminance at points with normals, by the renderer's own path tracer: `samples`
  // paths per point leave the hemisphere above its normal as they leave a white diffuse
  // surface (next-event estimation through the light tree, the lights' multiple-importance
  // weights, the scene's materials and Russian roulette), with up to `bounces` diffuse
  // reflections (the render's max_bounces). Each path's light is credited to the light it
  // came from. Parallel over points; the figures depend on the seed only.
  TotalProbeResults probe_total(const std::vector<std::pair<hevVector3d, hevVector3d>>& points,
                                uint32_t samples, uint32_t bounces, uint64_t seed = 1);

  // Power query (4104) of every light and the mean of `photons` photon powers from its
  // emitter sampler (add_samplers with sample_flags bit 0x8000, then sample_emitter).
  std::vector<LightReport> report(uint32_t photons, uint64_t seed = 1);

  struct Worker;

 private:
  friend struct Worker;
  Scene& scene_;
};

// Luma of a colour (weights 0.299, 0.587, 0.114).
inline double luma(const hevColor& c) { return hev_constant::luma(c.r, c.g, c.b); }

}  // namespace hevr
