// The embedding API of the host library: load the light module, load a scene from a file or
// from JSON text, render it, measure illuminance at points, report the lights' powers and
// read an IES file through the module's own IES light. A thin layer over the renderer's
// scene and integrator; installed as <hev/hev_api.h>.
//
//   #include <hev/hev_api.h>
//   hevapi::Session session;                        // loads hevlights.so (see module_path)
//   session.load_scene("room.json");
//   hevapi::RenderOptions options;
//   options.width = options.height = 16;
//   hevapi::Image image = session.render(options);  // linear RGB, rows from the top
//
// Every failure throws hevapi::Error, whose what() is the host's message (the scene
// loader's, the module's or the dynamic loader's). A Session takes one call at a time (calls
// from several threads wait for each other); rendering runs on all cores inside it. Several
// sessions may live and render side by side.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "hev_types.h"

namespace hevapi {

// A failure of the host, the module or a file; what() is the host's message.
class HEV_HOST_API Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Version of the library, "MAJOR.MINOR.PATCH".
HEV_HOST_API const char* version();

// The module a Session loads when it is given none, first that which exists of:
// the path given to set_module_path, $HEV_MODULE, hevlights.so beside the host library
// (the installed layout: both in the same library folder), the build tree's module.
HEV_HOST_API void set_module_path(const std::string& path);  // "" forgets the setting
HEV_HOST_API std::string module_path();

struct HEV_HOST_API RenderOptions {
  uint32_t width = 0, height = 0;  // pixels; 0: the scene's
  uint32_t spp = 0;                // samples per pixel; 0: the scene's
  uint32_t threads = 0;            // 0: all cores
  int64_t seed = -1;               // negative: the scene's
};

// Linear RGB, 32-bit float, 3 values per pixel, rows from the top.
struct HEV_HOST_API Image {
  uint32_t width = 0, height = 0;
  std::vector<float> rgb;
  double seconds = 0;          // wall time of the render
  uint64_t camera_rays = 0;
  uint64_t bad_samples = 0;    // samples that were not finite (left out)
};

// A point on a receiving surface and its normal (scene units; the normal need not be unit).
struct HEV_HOST_API ProbePoint {
  double position[3];
  double normal[3];
};

struct HEV_HOST_API LightLux {
  std::string shader;  // registered shader name
  std::string where;   // the light's place in the scene file ("lights[0]", ...)
  double lux;          // illuminance from this light, lm/m^2
};

struct HEV_HOST_API ProbeResult {
  double lux = 0;                // total illuminance, lm/m^2
  std::vector<LightLux> lights;  // per light, in the scene's light order
};

struct HEV_HOST_API LightPower {
  std::string shader;
  std::string where;
  bool has_power = false;    // the light reports its emitted power
  double watts = 0;          // emitted power, W
  double lumens = 0;         // the same x 683 lm/W
  bool has_photons = false;  // the light emits photons
  double photon_mean_watts = 0;  // mean power of the photons drawn
  uint32_t photons = 0;
};

// An IES file as the module's IES light reads it (multiplier 1, white, unit scale 0).
struct HEV_HOST_API IesFigures {
  uint32_t vertical_count = 0, horizontal_count = 0;
  std::vector<float> vertical_degrees;    // the light's vertical angles (from the nadir)
  std::vector<float> horizontal_degrees;  // the light's horizontal angles
  double flux_lm = 0;                     // emitted flux (the power query x 683 lm/W)
  double peak_cd = 0;                     // largest candela value of the table
  std::vector<double> candela;            // candela toward each asked direction
};

class HEV_HOST_API Session {
 public:
  // Loads the light module (module_path() when `module` is empty). Throws Error.
  explicit Session(const std::string& module = "");
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::string& module() const;     // path of the loaded module
  std::vector<std::string> shaders() const;  // registered shader names, in order

  // Replaces the current scene (after a failure the session has none). Relative file names
  // resolve against the scene file's folder, or `base_dir` for text. Throws Error naming
  // the file and the key.
  void load_scene(const std::string& path);
  void load_scene_json(const std::string& text, const std::string& base_dir = ".");
  bool has_scene() const;

  // The calls below need a scene (Error otherwise).
  Image render(const RenderOptions& options = RenderOptions());
  // Illuminance with shadows at each point: `samples` direct-light calls per light.
  std::vector<ProbeResult> probe(const std::vector<ProbePoint>& points, uint32_t samples = 64,
                                 uint64_t seed = 1);
  // Every light's emitted power and the mean power of `photons` photons from its sampler.
  std::vector<LightPower> report(uint32_t photons = 10000, uint64_t seed = 1);

  // Reads an IES file (no scene needed) and the candela toward each (theta, phi) pair in
  // degrees: theta the vertical angle from the nadir, phi the horizontal angle from the x
  // axis toward z. Throws Error with the module's messages when the light cannot read it.
  IesFigures read_ies(const std::string& path, const std::vector<double>& theta_degrees = {},
                      const std::vector<double>& phi_degrees = {});

 private:
  struct State;
  State* state_;
};

}  // namespace hevapi
