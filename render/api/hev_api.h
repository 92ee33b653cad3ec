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
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "hev_types.h"

namespace hevapi {

// What went wrong, so that a caller can tell a bad input from a light that went dark (the
// hev program's exit statuses follow these).
enum class ErrorKind {
  failure,        // the module cannot be loaded, a file cannot be read or written
  bad_input,      // a scene, argument or input file that cannot be used
  reported,       // the module or the host reported an error (a light went dark)
  out_of_memory,  // the job cannot fit in memory
  cancelled,      // the caller's progress callback asked the render to stop
};

// A failure of the host, the module or a file; what() is the host's message.
class HEV_HOST_API Error : public std::runtime_error {
 public:
  explicit Error(const std::string& what, ErrorKind kind = ErrorKind::failure)
      : std::runtime_error(what), kind_(kind) {}
  ErrorKind kind() const noexcept { return kind_; }

 private:
  ErrorKind kind_;
};

// Version of the library, "MAJOR.MINOR.PATCH".
HEV_HOST_API const char* version();

// The module a Session loads when it is given none, first that which exists of:
// the path given to set_module_path, $HEV_MODULE, hevlights.so beside the host library
// (the installed layout: both in the same library folder), the build tree's module.
HEV_HOST_API void set_module_path(const std::string& path);  // "" forgets the setting
HEV_HOST_API std::string module_path();

// Called as a render goes on with the camera samples done and the total, from the render's
// threads one at a time (the calling thread among them); false stops the render (Error of
// kind cancelled). Checked once per tile of 16 x 16 pixels.
using ProgressCallback = std::function<bool(uint64_t done, uint64_t total)>;

constexpr uint32_t kMaxThreads = 1024;   // rendering threads a caller may ask for
constexpr uint32_t kMaxSpp = 1u << 20;   // samples per pixel a caller may ask for

struct HEV_HOST_API RenderOptions {
  uint32_t width = 0, height = 0;  // pixels; 0: the scene's
  uint32_t spp = 0;                // samples per pixel, at most kMaxSpp; 0: the scene's
  uint32_t threads = 0;            // 0: all cores; at most kMaxThreads (no more than the cores run)
  int64_t seed = -1;               // negative: the scene's
  // A light that goes dark (the module or host reported an error while the scene was loaded,
  // prepared or rendered) makes render throw Error of kind reported, unless this is set:
  // then the image comes back and Image::errors counts them.
  bool keep_going = false;
  // A piece of the render for a job scheduler: the window of pixels [x0, x1) x [y0, y1)
  // (all zero: the whole image) and the index of every pixel's first sample; each piece of
  // a render renders exactly the samples a whole render gives it.
  uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  uint32_t first_sample = 0;
  bool profile = false;  // measure the share of time spent inside the module's operations
  ProgressCallback progress;  // or empty
};

// Linear RGB, 32-bit float, 3 values per pixel, rows from the top. A piece holds the whole
// image's size, with pixels outside its region black.
struct HEV_HOST_API Image {
  uint32_t width = 0, height = 0;
  std::vector<float> rgb;
  double seconds = 0;          // wall time of the render
  uint64_t camera_rays = 0;
  uint64_t shadow_rays = 0;
  uint64_t bad_samples = 0;    // samples that were not finite (left out)
  double module_share = -1;    // with profile: share of thread time inside the module
  uint64_t errors = 0;         // errors the module or host reported (with keep_going)
  // The pixels and samples rendered: region [x0, x1) x [y0, y1), sample indices
  // first_sample .. first_sample + samples - 1; and the seed used.
  uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  uint32_t first_sample = 0, samples = 0;
  uint64_t seed = 0;
};

// Luminance of each pixel in cd/m^2: 683 lm/W times the luma (0.299, 0.587, 0.114) of its
// radiance, row by row (what `hev render --luminance` writes).
HEV_HOST_API std::vector<double> luminance(const Image& image);
// The preview exposure in stops that `hev render --exposure auto` chooses for the image.
HEV_HOST_API double auto_exposure(const Image& image);

// What the loaded scene asks for, and its lights in the scene's light order.
struct HEV_HOST_API LightInfo {
  std::string shader;  // registered shader name
  std::string where;   // the light's place in the scene file ("lights[0]", ...)
  std::string name;    // the scene's "name" of the light, else `where`
  // The light's maintenance factor in (0, 1]: its figures are maintained values (initial x
  // factor); 1: initial values.
  double maintenance_factor = 1;
};
struct HEV_HOST_API SceneInfo {
  uint32_t width = 0, height = 0, spp = 0;
  uint64_t seed = 0;
  bool has_exposure = false;  // the scene sets a preview exposure
  double exposure = 0;        // stops
  std::vector<LightInfo> lights;
  std::string module_signature;  // build signature of the loaded light module
  // Every file the scene read: the name as the scene writes it and the path it resolved to.
  std::vector<std::pair<std::string, std::string>> files;
  // What pictures of the scene say about it: its file, scene units per metre, and its
  // daylight block's north (degrees from -z toward +x) and moment ("21 June 2024 13:00
  // (UTC+1), 51.50° N 0.13° W, CIE sky type 12"), when it has one.
  std::string path;
  double units_per_metre = 1;
  bool has_daylight = false;
  double north_degrees = 0;
  std::string daylight_moment;
};

// A point on a receiving surface and its normal (scene units; the normal need not be unit).
struct HEV_HOST_API ProbePoint {
  double position[3];
  double normal[3];
};

// Illuminance at every point asked, per light and in total: the lights are named once,
// the figures are plain arrays.
struct HEV_HOST_API ProbeResult {
  std::vector<LightInfo> lights;  // in the scene's light order
  std::vector<double> lux;        // total illuminance per point, lm/m^2
  std::vector<double> light_lux;  // per point and light: [point * lights.size() + light]
  uint64_t errors = 0;            // errors the module or host reported (with keep_going)
  double lux_of(size_t point, size_t light) const { return light_lux[point * lights.size() + light]; }

  // Diffuse reflections counted (0: the direct light only).
  uint32_t bounces = 0;
  // The direct part of `lux` and `light_lux` (light that reaches the point without a
  // reflection); the same figures when bounces is 0.
  std::vector<double> direct_lux;
  std::vector<double> light_direct_lux;
  double direct_lux_of(size_t point, size_t light) const {
    return light_direct_lux[point * lights.size() + light];
  }
  // Per point: the standard error of `lux` (its noise, lm/m^2) of a total-light probe;
  // empty for the direct light (bounces 0), whose noise the caller sees by changing the seed.
  std::vector<double> lux_error;
  // Per point: 1 when the point read 0 and the hemisphere above its normal holds no surface
  // (a grid facing away from everything).
  std::vector<uint8_t> sees_nothing;
  // A daylight factor: the sky it was measured under (its name, as `lights` names it, and
  // its unobstructed horizontal illuminance in lux) and per point the total illuminance in
  // per cent of that illuminance. Empty and 0 otherwise.
  std::string sky;
  double sky_lux = 0;
  std::vector<double> daylight_factor;
};

// The scene's "max_bounces" as a probe's bounces; the largest count asked for otherwise
// (a path's rays, mirror events and continuations included, fit the ray stack of 512).
constexpr int32_t kSceneBounces = -1;
constexpr int32_t kMaxBounces = 256;

struct HEV_HOST_API ProbeOptions {
  uint32_t samples = 64;  // direct-light calls per light and point (paths per point), 1 to 1048576
  uint64_t seed = 1;
  // As for render: a light that goes dark throws Error of kind reported unless this is set.
  bool keep_going = false;
  // 0: the direct light of each light through its own direct-light operation (`samples`
  // calls per light and point). 1 to kMaxBounces (256): the total illuminance, interreflected
  // light included, by the renderer's own path tracer (`samples` paths per point leave the
  // hemisphere above the normal as from a white diffuse surface there, with next-event
  // estimation through the light tree, the lights' multiple-importance weights, the scene's
  // materials and Russian roulette), up to that many diffuse reflections, each path's light
  // credited to the light it came from. kSceneBounces: the scene's max_bounces.
  int32_t bounces = 0;
  // The daylight factor: every light of the scene (its lights, daylight block and emitting
  // surfaces) is replaced by a CIE standard overcast sky without sun, `sky_type` 1 or 16
  // (the traditional (1 + 2 cos Z) / 3 sky), and ProbeResult::daylight_factor gives each
  // point's total illuminance (with `bounces` reflections; 0 gives the sky component) in per
  // cent of the sky's unobstructed horizontal illuminance. The session's scene is left as
  // it is (the probe measures a copy).
  bool daylight_factor = false;
  int32_t sky_type = 16;
};

// The unobstructed horizontal illuminance of a daylight factor's sky, lux.
constexpr double kOvercastSkyLux = 10000;

// A work plane of nu x nv cells spanned by `u` and `v` from `origin` (scene units); the
// probes sit at the cell centres, row by row (index j * nu + i), facing `normal` (u x v
// when the normal is zero).
struct HEV_HOST_API ProbeGrid {
  double origin[3] = {0, 0, 0}, u[3] = {1, 0, 0}, v[3] = {0, 0, 1}, normal[3] = {0, 0, 0};
  uint32_t nu = 1, nv = 1;
};
HEV_HOST_API std::vector<ProbePoint> grid_points(const ProbeGrid& grid);
// The points of a grid written as "X,Y,Z,UX,UY,UZ,VX,VY,VZ,NU,NV[,NX,NY,NZ]" (the program's
// --grid), and of a points file ("x y z nx ny nz" per line, the program's --points). Throw
// Error (bad_input) naming what is wrong.
HEV_HOST_API std::vector<ProbePoint> grid_points(const std::string& grid_text);
HEV_HOST_API std::vector<ProbePoint> points_file(const std::string& path);

// Minimum, mean and maximum illuminance of a set of probes and the uniformity min / mean
// (0 when the mean is 0), as `hev probe --json` gives them for a grid.
struct HEV_HOST_API LuxStats {
  double min_lux = 0, mean_lux = 0, max_lux = 0, uniformity = 0;
};
HEV_HOST_API LuxStats lux_stats(const std::vector<double>& lux);

// The figures of a grid of daylight factors (per cent): minimum, mean, median, maximum,
// uniformity min / mean, and the fraction of points at or above 2 %.
struct HEV_HOST_API DaylightFactorStats {
  double min = 0, mean = 0, median = 0, max = 0, uniformity = 0;
  double share_at_least_2 = 0;  // 0 to 1
};
HEV_HOST_API DaylightFactorStats daylight_factor_stats(const std::vector<double>& percent);

struct HEV_HOST_API LightPower {
  std::string shader;
  std::string where;
  bool has_power = false;    // the light reports its emitted power
  double watts = 0;          // emitted power, W
  double lumens = 0;         // the same x 683 lm/W
  bool has_photons = false;  // the light emits photons
  double photon_mean_watts = 0;  // mean power of the photons drawn
  uint32_t photons = 0;
  double maintenance_factor = 1;  // powers are maintained values (initial x factor)
};

// The unified glare rating (CIE 117) at an eye: UGR = 8 log10(0.25 / Lb x sum L^2 omega / p^2)
// over the luminaires in view (point-like lights with a luminous opening or visibility
// sphere), with the background luminance Lb = indirect vertical illuminance at the eye / pi
// (total light with interreflections, minus the luminaires' direct light).
struct HEV_HOST_API GlareOptions {
  double eye[3] = {0, 1.2, 0};   // scene units
  double view[3] = {0, 0, -1};   // line of sight (any length, not vertical)
  uint32_t samples = 4096;       // paths at the eye for the background, 1 to 16777216
  uint32_t bounces = 8;          // diffuse reflections of those paths, 0 to 64
  uint64_t seed = 1;
  // As for render: a light that goes dark throws Error of kind reported unless this is set.
  bool keep_going = false;
};
struct HEV_HOST_API GlareSource {
  size_t light = 0;              // index in the scene's light order
  std::string name;              // the light's name ("NAME[i,j]" in an array)
  double luminance_cd_m2 = 0;    // L toward the eye
  double solid_angle_sr = 0;     // omega
  double position_index = 1;     // Guth's p
  double candela = 0;            // intensity toward the eye
  double angle_degrees = 0;      // from the line of sight
  double distance = 0;           // scene units
};
struct HEV_HOST_API GlareResult {
  std::vector<GlareSource> sources;
  double vertical_lux = 0;       // total vertical illuminance at the eye
  double direct_lux = 0;         // the luminaires' direct part of it
  double background_cd_m2 = 0;   // Lb
  bool rated = false;            // false: no luminaire in view, or a black background
  double ugr = 0;
  uint64_t errors = 0;           // errors the module or host reported (with keep_going)
};

// The tabulated UGR of a luminaire (CIE tabular method; see `hev ies --ugr-table`): per
// room X x Y in multiples of the mounting height H above the eye, a rating per standard
// reflectance combination, viewed crosswise and endwise, for 1000 lm of bare lamps (NaN
// where the room gets no glare or no background).
struct HEV_HOST_API UgrReflectances {
  double ceiling, walls, floor;
};
HEV_HOST_API std::vector<UgrReflectances> ugr_reflectances();  // the table's columns
struct HEV_HOST_API UgrRow {
  double x_h = 0, y_h = 0;
  std::vector<double> crosswise, endwise;  // one per ugr_reflectances() entry
};

// An IES file as the module's IES light reads it (multiplier 1, white, unit scale 0).
struct HEV_HOST_API IesFigures {
  uint32_t vertical_count = 0, horizontal_count = 0;
  std::vector<float> vertical_degrees;    // the light's vertical angles (from the nadir)
  std::vector<float> horizontal_degrees;  // the light's horizontal angles
  int photometric_type = 0;               // 1 type C, 2 type B, 3 type A (the file's)
  double width_m = 0, length_m = 0;       // the opening the light's sampler bounds
  double flux_lm = 0;                     // emitted flux (the power query x 683 lm/W)
  double peak_cd = 0;                     // largest candela value of the table
  std::vector<std::pair<std::string, std::string>> keywords;  // the file's [KEY] value lines
  double rated_lumens = -1;               // rated lamp lumens; negative: none (absolute)
  std::vector<double> candela;            // candela toward each asked direction
  // Where the file's directions point in a scene that places the light with the identity
  // transform (y up, unit vectors): type C the planes C0 and C90 and the nadir (gamma 0);
  // types B and A the directions H 90, V 90 (the polar axis) and the beam axis (H 0, V 0).
  double c0_direction[3] = {0, 0, 0}, c90_direction[3] = {0, 0, 0}, nadir_direction[3] = {0, 0, 0};
};

// What lighting people read off a distribution, as the light renders it. For type C files
// the two planes are C0-C180 and C90-C270; for types A and B, whose light leaves sideways,
// the vertical plane through the peak and the light's horizontal plane (theta 90).
struct HEV_HOST_API IesSpread {
  double peak_cd = 0;    // the plane's peak
  double beam_deg = 0;   // full angle between the outermost directions at 50 % of the peak
  double field_deg = 0;  // the same at 10 %; both NaN when the plane is dark
};
struct HEV_HOST_API IesPhotometry {
  std::string symmetry;        // "rotational", "quadrant", "bilateral" or "full"
  bool sideways = false;       // types A and B
  double peak_theta_deg = 0, peak_phi_deg = 0;  // the peak's direction (sideways only)
  const char* plane_keys[2] = {"c0_c180", "c90_c270"};
  const char* plane_names[2] = {"C0-C180", "C90-C270"};
  IesSpread planes[2];
  // Lumens in the zones of vertical angle 0-30, 0-60, 0-90, 90-180 and 0-180 degrees.
  double zonal_lm[5] = {0, 0, 0, 0, 0};
  double efficiency = 0;  // flux / rated lamp lumens; NaN without rated lumens
};
// Illuminance on a floor `height_m` below the luminaire (nadir down), over a square of
// 6 x height on a side, n x n points row by row (x across, z down the rows), in lux.
struct HEV_HOST_API IesIsolux {
  double height_m = 0;
  uint32_t n = 0;
  std::vector<double> lux;
  double nadir_lux = 0, max_lux = 0;
  std::vector<double> levels_lux;  // 1, 2 and 5 times powers of ten from max / 100 to max
};

// The directions read_ies (and the hev program's `ies --at`) accept.
constexpr const char* kIesDirectionRule =
    "THETA lies in 0-180 degrees (from the nadir), PHI in 0-360";
inline bool ies_direction_valid(double theta_degrees, double phi_degrees) {
  return theta_degrees >= 0 && theta_degrees <= 180 && phi_degrees >= 0 && phi_degrees <= 360;
}
// Throws Error (bad_input) naming the first pair outside the rule, or pairs of unequal counts.
HEV_HOST_API void check_ies_directions(const std::vector<double>& theta_degrees,
                                       const std::vector<double>& phi_degrees);

// A year of daylight at probe points (Session::annual): daylight coefficients of the sky
// patches computed once by cosine-weighted paths with diffuse reflections, then every hour
// of a weather file as the product of the coefficients with that hour's Perez sky, plus the
// sun's beam (shadow rays toward the hour's sun) and its reflected light.
struct AnnualRecord;  // what a piece's header records (opaque)

struct HEV_HOST_API AnnualOptions {
  std::string weather;                // EPW file; empty: the scene's daylight "weather"
  std::string patches = "tregenza";   // "tregenza" (145 patches) or "MF:m" (m = 1 to 12)
  uint32_t rays = 16384;              // paths per point, 1 to 1048576
  uint32_t bounces = 3;               // diffuse reflections (0: the sky and sun seen directly)
  uint64_t seed = 1;
  uint32_t threads = 0;               // 0: all cores
  // Occupied hours: EPW hours whose middle lies in [from, to) local standard time.
  double occupied_from = 8, occupied_to = 18;
  double da_lux = 300, sda_share = 0.5;      // daylight autonomy and spatial daylight autonomy
  double ase_lux = 1000, ase_hours = 250;    // annual sunlight exposure (direct sun only)
  double udi_low_lux = 100, udi_high_lux = 2000;  // useful daylight illuminance bands
  // A farm piece: the points [n * piece / pieces, n * (piece + 1) / pieces) of n.
  uint32_t piece = 0, pieces = 1;
};

struct HEV_HOST_API AnnualResult {
  uint32_t points = 0;          // points of this result (a piece's share)
  uint32_t first_point = 0, total_points = 0;  // where they lie among all the points asked
  uint32_t hours = 0;           // rows of the weather file
  std::vector<float> lux;       // [hour * points + point], illuminance, lux
  std::vector<float> sun_lux;   // the same for the sun's beam alone (no sky, no reflections)
  std::vector<int> epw_hours;   // per hour: the file's hour of the day (1 to 24)
  std::string patches;          // the patch set's name
  uint32_t patch_count = 0;     // with the ground patch
  double coefficient_seconds = 0, hour_seconds = 0;  // wall time of the two steps
  // Metrics over the occupied hours (shares in [0, 1]).
  uint32_t occupied_hours = 0;
  std::vector<float> da, udi_low, udi_useful, udi_high;  // per point
  std::vector<uint32_t> ase_hours;                       // occupied hours of direct sun >= ase_lux
  double sda = 0, ase = 0;
  double mean_da = 0, mean_udi_low = 0, mean_udi_useful = 0, mean_udi_high = 0;
  std::shared_ptr<const AnnualRecord> record;  // the run's record, for write_annual_piece
};

// Writes a result as NumPy .npy: `lux` (or `sun_lux` when `sun` is set) as hours x points.
HEV_HOST_API void write_annual_npy(const AnnualResult& result, const std::string& path, bool sun = false);
// A farm piece of an annual run: its hours and a header naming the scene (hash of its text),
// the module build, the content of every file the scene reads, the weather file's content,
// the patch set, paths, bounces, seed and the piece's points.
HEV_HOST_API void write_annual_piece(const AnnualResult& result, const std::string& path);
// Joins pieces into the whole result and computes its metrics with `options` (its occupied
// hours and thresholds). Throws Error (bad_input) for pieces of different scenes, module
// builds, scene files, weather files, patch sets, paths, bounces or seeds, pieces that
// overlap or leave points out, and files that are not annual pieces.
HEV_HOST_API AnnualResult merge_annual_pieces(const std::vector<std::string>& paths, const AnnualOptions& options);

// A lighting study (a JSON file naming a scene, its calculation surfaces with targets,
// observers, a luminance view and the daylight factor) run and written as one
// self-contained HTML page. Throws Error (bad_input) for a study that cannot be used.
HEV_HOST_API std::string study_report_html(const std::string& study_path, const std::string& module = "");

class IesLight;

class HEV_HOST_API Session {
 public:
  // Loads the light module (module_path() when `module` is empty). Throws Error.
  explicit Session(const std::string& module = "");
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::string& module() const;     // path of the loaded module
  std::vector<std::string> shaders() const;  // registered shader names, in order

  // Replaces the current scene (after a failure the session has none): frame `frame` of
  // the scene's frame list, or the scene as written (-1). Relative file names resolve
  // against the scene file's folder, or `base_dir` for text. Throws Error (bad_input)
  // naming the file and the key. A .gltf or .glb file is read as a glTF 2.0 scene, with
  // its camera named `camera` ("": its first perspective camera).
  void load_scene(const std::string& path, int frame = -1, const std::string& camera = "");
  void load_scene_json(const std::string& text, const std::string& base_dir = ".");
  bool has_scene() const;

  // The calls below need a scene (Error otherwise).
  SceneInfo scene_info() const;
  const std::string& scene_text() const;  // the text the scene was loaded from
  // World bounding box of the object named `label` that has a surface; false when none.
  bool object_bounds(const std::string& label, double lo[3], double hi[3]) const;

  Image render(const RenderOptions& options = RenderOptions());
  // Illuminance with shadows at each point: `samples` direct-light calls per light, or the
  // total illuminance or daylight factor the options ask for.
  ProbeResult probe(const std::vector<ProbePoint>& points, const ProbeOptions& options);
  ProbeResult probe(const std::vector<ProbePoint>& points, uint32_t samples = 64,
                    uint64_t seed = 1);
  // Every light's emitted power and the mean power of `photons` photons from its sampler.
  // As for render: a light that goes dark throws Error of kind reported unless keep_going.
  std::vector<LightPower> report(uint32_t photons = 10000, uint64_t seed = 1, bool keep_going = false);
  // The glare rating at an eye. Throws Error (bad_input) for an eye inside an object, a
  // line of sight that is zero, vertical or not finite, or samples out of range.
  GlareResult glare(const GlareOptions& options);
  // A year of daylight at the points (AnnualOptions). The scene's daylight block gives the
  // north, the ground albedo and (unless the options name one) the weather file; the
  // scene's own lights take no part. Throws Error (bad_input) for bad points or options.
  AnnualResult annual(const std::vector<ProbePoint>& points, const AnnualOptions& options = AnnualOptions());

  // Reads an IES file (no scene needed) and the candela toward each (theta, phi) pair in
  // degrees: theta the vertical angle from the nadir (0 to 180), phi the horizontal angle
  // from the x axis toward z (0 to 360); other angles are refused (bad_input). Throws Error
  // with the module's messages when the light cannot read it.
  IesFigures read_ies(const std::string& path, const std::vector<double>& theta_degrees = {},
                      const std::vector<double>& phi_degrees = {});
  // The same light kept open for many candela look-ups (it must not outlive the session).
  std::unique_ptr<IesLight> open_ies(const std::string& path);

 private:
  friend class IesLight;
  struct State;
  State* state_;
};

// The module's IES light on one file: its figures and candela toward any direction.
class HEV_HOST_API IesLight {
 public:
  ~IesLight();
  IesLight(const IesLight&) = delete;
  IesLight& operator=(const IesLight&) = delete;

  const IesFigures& figures() const;
  // Candela toward theta, phi in degrees (any finite angles name a direction; NaN for
  // angles that are not finite).
  double candela(double theta_degrees, double phi_degrees);
  IesPhotometry photometry();
  IesIsolux isolux(double height_m, uint32_t n = 121);  // height in (0, 1000] m, n >= 2
  // The luminaire's UGR table; empty when the file gives no luminous opening (width and
  // length) or no light. Lamps of absolute photometry count as the luminaire's flux.
  std::vector<UgrRow> ugr_table();

 private:
  friend class Session;
  struct State;
  explicit IesLight(State* state);
  State* state_;
};

}  // namespace hevapi
