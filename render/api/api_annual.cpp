// The embedding API's annual daylight run: coefficients, hours, metrics, pieces.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>

#include "render/api/hev_api.h"
#include "render/api/session_state.h"
#include "render/integrate/annual_run.h"
#include "render/output/annual_pieces.h"
#include "render/output/memory_budget.h"
#include "render/output/npy_write.h"

namespace hevapi {

struct AnnualRecord {
  hevr::AnnualPieceInfo info;
};

namespace {

constexpr uint32_t kMaxAnnualRays = 1u << 20;
constexpr uint32_t kMaxAnnualBounces = 64;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void check_options(const AnnualOptions& o) {
  auto bad = [](const std::string& why) { throw Error("hev: " + why, ErrorKind::bad_input); };
  if (o.rays == 0 || o.rays > kMaxAnnualRays) bad("rays must lie between 1 and " + std::to_string(kMaxAnnualRays));
  if (o.bounces > kMaxAnnualBounces) bad("bounces must lie between 0 and " + std::to_string(kMaxAnnualBounces));
  if (o.pieces == 0 || o.piece >= o.pieces) bad("piece " + std::to_string(o.piece) + " of " + std::to_string(o.pieces) + " does not exist");
  if (!(o.occupied_from >= 0 && o.occupied_from < o.occupied_to && o.occupied_to <= 24))
    bad("the occupied hours must satisfy 0 <= from < to <= 24");
  const double amounts[] = {o.da_lux, o.ase_lux, o.ase_hours, o.udi_low_lux, o.udi_high_lux};
  for (double v : amounts)
    if (!(v >= 0) || !std::isfinite(v)) bad("thresholds must be finite and not negative");
  if (!(o.sda_share >= 0 && o.sda_share <= 1)) bad("the sDA share must lie between 0 and 1");
  if (!(o.udi_low_lux < o.udi_high_lux)) bad("the lower UDI bound must lie below the upper");
}

hevr::AnnualMetricsSettings metrics_settings(const AnnualOptions& o) {
  hevr::AnnualMetricsSettings s;
  s.occupied_from = o.occupied_from;
  s.occupied_to = o.occupied_to;
  s.da_lux = o.da_lux;
  s.sda_share = o.sda_share;
  s.ase_lux = o.ase_lux;
  s.ase_hours = o.ase_hours;
  s.udi_low_lux = o.udi_low_lux;
  s.udi_high_lux = o.udi_high_lux;
  return s;
}

// Refuses a year that cannot fit in memory: the hourly figures and the sun's beam of every
// point, held three times over while the metrics are computed.
void check_year_fits(size_t hours, size_t points) {
  const double bytes = double(hours) * double(points) * 4.0 * 2.0 * 3.0;
  std::string what;
  const uint64_t available = hevr::available_memory_bytes(&what);
  if (bytes > double(available))
    throw Error("hev: " + std::to_string(hours) + " hours at " + std::to_string(points) + " points need about " +
                    std::to_string(uint64_t(bytes / (1 << 20))) + " MB, more than " + what + " leaves (" +
                    std::to_string(available >> 20) + " MB); use fewer points or --piece",
                ErrorKind::out_of_memory);
}

// Fills the metrics of a result whose hours are set.
void add_metrics(AnnualResult& r, const AnnualOptions& options) {
  hevr::AnnualHours hours;
  hours.points = r.points;
  hours.hours = r.hours;
  hours.lux = r.lux;
  hours.sun_lux = r.sun_lux;
  const hevr::AnnualMetrics m = hevr::annual_metrics(hours, r.epw_hours, metrics_settings(options));
  r.occupied_hours = m.occupied_hours;
  r.da = m.da;
  r.udi_low = m.udi_low;
  r.udi_useful = m.udi_useful;
  r.udi_high = m.udi_high;
  r.ase_hours = m.ase_hours;
  r.sda = m.sda;
  r.ase = m.ase;
  r.mean_da = m.mean_da;
  r.mean_udi_low = m.mean_udi_low;
  r.mean_udi_useful = m.mean_udi_useful;
  r.mean_udi_high = m.mean_udi_high;
}

// What the scene's daylight block says about the place of the scene under the sky.
struct SceneSky {
  double north_degrees = 0;
  double ground_albedo = 0;  // luma
  std::string weather;       // as the scene names it, or empty
};

SceneSky scene_sky(const std::string& text) {
  SceneSky s;
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object() || !j.contains("daylight") || !j["daylight"].is_object()) return s;
  const nlohmann::json& d = j["daylight"];
  if (d.contains("north_degrees") && d["north_degrees"].is_number()) s.north_degrees = d["north_degrees"].get<double>();
  if (d.contains("ground_albedo") && d["ground_albedo"].is_array() && d["ground_albedo"].size() == 3) {
    const auto& g = d["ground_albedo"];
    if (g[0].is_number() && g[1].is_number() && g[2].is_number())
      s.ground_albedo = hev_constant::luma(g[0].get<double>(), g[1].get<double>(), g[2].get<double>());
  }
  if (d.contains("weather") && d["weather"].is_string()) s.weather = d["weather"].get<std::string>();
  return s;
}

}  // namespace

AnnualResult Session::annual(const std::vector<ProbePoint>& points, const AnnualOptions& options) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  hevr::Scene& scene = state_->need_scene();
  check_options(options);
  int subdivision = 1;
  std::string why;
  if (!hevr::parse_patches(options.patches, subdivision, &why))
    throw Error("hev: --patches: " + why, ErrorKind::bad_input);
  const hevr::ProbeList all = detail::probe_list(points);
  if (all.empty()) throw Error("hev: no points", ErrorKind::bad_input);
  if (options.pieces > all.size())
    throw Error("hev: " + std::to_string(options.pieces) + " pieces for " + std::to_string(all.size()) + " points",
                ErrorKind::bad_input);

  const SceneSky sky = scene_sky(state_->text);
  std::string weather_path = options.weather, weather_name = options.weather;
  if (weather_path.empty()) {
    for (const hevr::Scene::NamedFile& f : scene.files)
      if (!sky.weather.empty() && f.name == sky.weather) weather_path = f.path;
    weather_name = sky.weather;
  }
  if (weather_path.empty())
    throw Error("hev: no weather file: the scene's daylight block names none and none was given",
                ErrorKind::bad_input);
  hevr::WeatherFile weather;
  if (!hevr::read_epw(weather_path, weather, &why)) throw Error(why, ErrorKind::bad_input);

  const size_t first = all.size() * options.piece / options.pieces;
  check_year_fits(weather.hours.size(), all.size() * (options.piece + 1) / options.pieces - first);
  const size_t last = all.size() * (options.piece + 1) / options.pieces;
  const hevr::ProbeList mine(all.begin() + long(first), all.begin() + long(last));

  hevr::CoefficientJob job;
  job.patches = hevr::SkyPatches(subdivision);
  job.north_degrees = sky.north_degrees;
  job.rays = options.rays;
  job.bounces = options.bounces;
  job.threads = options.threads;
  // Keyed by the point's number among all points, so a piece holds what the whole run gives it.
  job.seed = options.seed;

  AnnualResult r;
  r.points = uint32_t(mine.size());
  r.first_point = uint32_t(first);
  r.total_points = uint32_t(all.size());
  r.hours = uint32_t(weather.hours.size());
  r.patches = job.patches.name();
  r.patch_count = uint32_t(job.patches.size());
  for (const hevr::WeatherHour& h : weather.hours) r.epw_hours.push_back(h.hour);

  hevr::MessageCapture capture(hevr::MessageCapture::Forward::yes);
  auto t0 = std::chrono::steady_clock::now();
  const hevr::DaylightCoefficients c = hevr::compute_daylight_coefficients(scene, mine, job, first);
  r.coefficient_seconds = seconds_since(t0);
  t0 = std::chrono::steady_clock::now();
  const std::vector<float> sun = hevr::sun_factors(scene, mine, hevr::hour_suns(weather, sky.north_degrees), options.threads);
  hevr::AnnualHours hours = hevr::annual_hours(c, job.patches, weather, sun, sky.ground_albedo, options.threads);
  r.hour_seconds = seconds_since(t0);
  r.lux = std::move(hours.lux);
  r.sun_lux = std::move(hours.sun_lux);
  add_metrics(r, options);

  // The piece's record, for write_annual_piece.
  auto kept = std::make_shared<AnnualRecord>();
  hevr::AnnualPieceInfo* record = &kept->info;
  record->scene_hash = hevr::text_hash(state_->text);
  hevr::PieceInfo inputs;
  if (!hevr::record_scene_inputs(scene, inputs, &why)) throw Error(why);
  record->module_signature = inputs.module_signature;
  record->inputs = inputs.inputs;
  record->weather = weather_name;
  if (!hevr::file_hash(weather_path, record->weather_hash, &why)) throw Error(why);
  record->patches = r.patches;
  record->rays = options.rays;
  record->bounces = options.bounces;
  record->seed = options.seed;
  record->first_point = r.first_point;
  record->points = r.points;
  record->total_points = r.total_points;
  record->hours = r.hours;
  record->epw_hours = r.epw_hours;
  r.record = kept;
  return r;
}

void write_annual_npy(const AnnualResult& result, const std::string& path, bool sun) {
  std::string why;
  if (!hevr::write_npy(path, sun ? result.sun_lux : result.lux, result.hours, result.points, &why)) throw Error(why);
}

void write_annual_piece(const AnnualResult& result, const std::string& path) {
  if (!result.record) throw Error("hev: the result has no record of its run (it is not a piece)");
  hevr::AnnualPiece piece;
  piece.info = result.record->info;
  piece.lux = result.lux;
  piece.sun_lux = result.sun_lux;
  std::string why;
  if (!hevr::write_annual_piece(path, piece, &why)) throw Error(why);
}

AnnualResult merge_annual_pieces(const std::vector<std::string>& paths, const AnnualOptions& options) {
  check_options(options);
  std::vector<hevr::AnnualPiece> pieces(paths.size());
  std::string why;
  for (size_t k = 0; k < paths.size(); ++k)
    if (!hevr::read_annual_piece(paths[k], pieces[k], &why)) throw Error(why, ErrorKind::bad_input);
  if (!pieces.empty()) check_year_fits(pieces.front().info.hours, pieces.front().info.total_points);
  hevr::AnnualPiece whole;
  if (!hevr::merge_annual_pieces(pieces, whole, &why)) throw Error("hev: " + why, ErrorKind::bad_input);
  AnnualResult r;
  r.points = r.total_points = whole.info.total_points;
  r.hours = whole.info.hours;
  r.epw_hours = whole.info.epw_hours;
  r.patches = whole.info.patches;
  int subdivision = 1;
  if (!hevr::parse_patches(r.patches, subdivision, &why)) throw Error(paths.front() + ": " + why, ErrorKind::bad_input);
  r.patch_count = uint32_t(hevr::SkyPatches(subdivision).size());
  r.lux = std::move(whole.lux);
  r.sun_lux = std::move(whole.sun_lux);
  add_metrics(r, options);
  r.record = std::make_shared<AnnualRecord>(AnnualRecord{whole.info});
  return r;
}

}  // namespace hevapi
