// hev sky: prepares a "cie2003_sky" block through the module's registry with the given
// place, time, sky type or sun direction, as a scene's light of the same parameters is
// prepared, and reports the sun, the horizontal illuminance and zenith luminance of the sky
// it draws (and the model's own level where a requested one differs), the daylight model's
// figures for the sun and the power; -o draws the dome.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/command.h"
#include "apps/folded_messages.h"
#include "host/hev_sky_layout.h"
#include "render/services/context.h"
#include "render/services/random_source.h"
#include "render/services/tracer.h"
#include "render/services/host_scene.h"
#include "render/output/atomic_file.h"
#include "render/output/image_write.h"
#include "render/output/plot_sky.h"
#include "render/scene/daylight.h"
#include "render/scene/scene_loader.h"
#include "render/scene/time_zone.h"
#include "render/services/shader_block.h"

namespace {

constexpr double kPi = hev_constant::pi;

struct SkyOptions {
  std::string module;
  bool json = false;
  std::string output;
  int size = 512;
  float latitude = 0, hour = 0, illuminance = 0;
  int year = 0, month = 0, day = 0, type = 0;
  std::vector<double> sundir;
  std::vector<float> ground;
  bool no_sun_adjust = false;
  bool log_scale = false;
  // Place and clock: the sun from a civil date and time by the host's solar position.
  double longitude = 0, utc_offset = 0;
  std::string date, time, timezone;
  // Which options were given (the others keep the block's defaults).
  CLI::Option *o_latitude = nullptr, *o_year = nullptr, *o_month = nullptr, *o_day = nullptr,
              *o_hour = nullptr, *o_type = nullptr, *o_sundir = nullptr, *o_illuminance = nullptr,
              *o_ground = nullptr, *o_longitude = nullptr, *o_utc_offset = nullptr,
              *o_date = nullptr, *o_time = nullptr, *o_timezone = nullptr;
  bool given(const CLI::Option* o) const { return o && o->count() > 0; }
  bool clock_mode() const {
    return given(o_date) || given(o_time) || given(o_longitude) || given(o_utc_offset) || given(o_timezone);
  }
};

// Day of the year (1 = 1 January) of a month and day, common year; 1 for no such date.
int day_of_year(int month, int day) {
  static const int before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  if (month < 1 || month > 12 || day < 1 || day > 31) return 1;
  return before[month - 1] + day;
}

// Checks what the options say before anything is prepared; "" when they can be used.
std::string check_options(const SkyOptions& o) {
  auto range = [](double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; };
  if (o.given(o.o_latitude) && !range(o.latitude, -90, 90)) return "--latitude must lie between -90 and 90";
  if (o.given(o.o_month) && !range(o.month, 1, 12)) return "--month must lie between 1 and 12";
  if (o.given(o.o_day) && !range(o.day, 1, 31)) return "--day must lie between 1 and 31";
  if (o.given(o.o_month) && o.given(o.o_day) &&
      !hevr::valid_date(o.given(o.o_year) ? o.year : 2000, o.month, o.day))
    return "--month " + std::to_string(o.month) + " has no day " + std::to_string(o.day);
  if (o.given(o.o_hour) && !(std::isfinite(o.hour) && o.hour >= 0 && o.hour < 24))
    return "--hour must lie in [0, 24)";
  if (o.given(o.o_illuminance) && !range(o.illuminance, 0, 1e6))
    return "--illuminance must lie between 0 and 1e6 lux";
  if (!o.clock_mode()) return "";
  if (o.given(o.o_year) || o.given(o.o_month) || o.given(o.o_day) || o.given(o.o_hour))
    return "--date/--time and --year/--month/--day/--hour are two ways to place the sun; use one";
  if (o.given(o.o_sundir)) return "--sundir and --date/--time are two ways to place the sun; use one";
  if (!o.given(o.o_date) || !o.given(o.o_time)) return "--date and --time go together";
  if (!range(o.longitude, -180, 180)) return "--longitude must lie between -180 and 180 (east positive)";
  if (!range(o.utc_offset, -14, 14)) return "--utc-offset must lie between -14 and 14 hours";
  if (o.given(o.o_utc_offset) && o.given(o.o_timezone))
    return "--utc-offset and --timezone are two ways to set the clock; use one";
  std::string why;
  int y, m, d;
  double h;
  if (!hevr::parse_date(o.date, y, m, d, &why)) return "--date: " + why;
  if (y < 1900 || y > 2100) return "--date: the solar position is computed for the years 1900 to 2100";
  if (!hevr::parse_clock(o.time, h, &why)) return "--time: " + why;
  double offset;
  if (o.given(o.o_timezone) && !hevr::zone_utc_offset(o.timezone, y, m, d, h, offset, &why))
    return "--timezone: " + why;
  return "";
}

float read_float(const void* block, uint32_t offset) {
  float v;
  std::memcpy(&v, static_cast<const unsigned char*>(block) + offset, sizeof v);
  return v;
}

bool ends_with(const std::string& s, const std::string& tail) {
  if (s.size() < tail.size()) return false;
  std::string end = s.substr(s.size() - tail.size());
  std::transform(end.begin(), end.end(), end.begin(), [](unsigned char c) { return std::tolower(c); });
  return end == tail;
}

// ---- The fisheye picture ---------------------------------------------------------------

// Sky-frame direction (x east, y north, z zenith) of picture pixel (px, py) of an n x n
// picture: equidistant fisheye, zenith at the centre, horizon on the inscribed circle,
// north up and east to the right (the dome seen from above, as on a map). False outside
// the circle.
bool fisheye_direction(int px, int py, int n, double& x, double& y, double& z) {
  const double u = (px + 0.5) / n * 2.0 - 1.0;  // east
  const double v = 1.0 - (py + 0.5) / n * 2.0;  // north
  const double r = std::sqrt(u * u + v * v);
  if (r > 1.0) return false;
  const double theta = r * (kPi / 2);
  const double s = r > 0 ? std::sin(theta) / r : 0.0;
  x = u * s;
  y = v * s;
  z = std::cos(theta);
  return true;
}

// Picture pixel of a sky-frame direction above the horizon (the inverse of
// fisheye_direction); false below it.
bool fisheye_pixel(const hevVector3d& d, int n, double& px, double& py) {
  const double len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  if (!(len > 0) || d.z < 0) return false;
  const double theta = std::acos(std::min(1.0, d.z / len)), h = std::hypot(d.x, d.y);
  const double r = theta / (kPi / 2);
  const double u = h > 0 ? r * d.x / h : 0, v = h > 0 ? r * d.y / h : 0;
  px = (u + 1) / 2 * n - 0.5;
  py = (1 - v) / 2 * n - 0.5;
  return true;
}

bool write_picture(const SkyOptions& opt, hevr::ShaderBlock& block, hevRay ray, const hevVector3d& sun,
                   const std::string& title, const std::string& subtitle, std::string& error) {
  const int n = opt.size;
  std::vector<float> values(size_t(n) * n * 3, 0.0f);
  hevr::SkyPicture pic;
  pic.n = n;
  pic.luminance.assign(size_t(n) * n, -1.0f);
  for (int py = 0; py < n; ++py)
    for (int px = 0; px < n; ++px) {
      double x, y, z;
      if (!fisheye_direction(px, py, n, x, y, z)) continue;
      ray.direction = hevVector3d{x, y, z};
      hevColor c{0, 0, 0};
      block.shader()->shade(c, ray);
      float* v = &values[(size_t(py) * n + px) * 3];
      v[0] = c.r, v[1] = c.g, v[2] = c.b;
      // Luminance in cd/m^2: 683 lm/W times the luma of the radiance.
      const double l = hev_constant::lumens_per_watt * hev_constant::luma(c.r, c.g, c.b);
      pic.luminance[size_t(py) * n + px] = std::isfinite(l) ? float(l) : 0.0f;
    }
  if (ends_with(opt.output, ".exr"))
    return hevr::write_exr(opt.output, n, n, values.data(), &error);
  hevr::PlotFormat format;
  if (!hevr::plot_format_of(opt.output, format)) {
    error = opt.output + ": the picture must be .exr, .png, .svg or .pdf";
    return false;
  }
  // The dome in false colour from 0 (or, with --log, a thousandth of the peak) to the peak
  // luminance, compass letters round the horizon, a ring on the sun, a legend in cd/m^2.
  pic.log_scale = opt.log_scale;
  pic.has_sun = fisheye_pixel(sun, n, pic.sun_px, pic.sun_py);
  pic.title = title;
  pic.subtitle = subtitle;
  const std::string bytes = hevr::sky_picture_document(pic, format, &error);
  return !bytes.empty() && hevr::write_file_atomic(opt.output, bytes, &error);
}

// ---- The figures -----------------------------------------------------------------------

// What the prepared sky gives: its horizontal illuminance and zenith luminance as drawn, the
// level that was asked for, and the CIE model's own level before the scaling.
struct SkyFigures {
  double horizontal_lux = 0, zenith_cd_m2 = 0;
  bool requested = false;
  double requested_lux = 0;
  std::string requested_from;
  double model_lux = 0, model_zenith_cd_m2 = 0;
  double scale = 1;  // radiance factor from the model's level to the drawn one
};

SkyFigures sky_figures(const SkyOptions& opt, hevr::ShaderBlock& block, const void* b, hevRay ray) {
  SkyFigures f;
  f.scale = read_float(b, hev_sky_layout::power_scale);
  // The sky's horizontal illuminance is kept in W/m^2; lux at the host's 683 lm/W.
  f.model_lux = hev_constant::lumens_per_watt * read_float(b, hev_sky_layout::sky_illuminance);
  f.horizontal_lux = f.model_lux * f.scale;
  // The zenith's luminance as shaded (the picture's own value at its centre).
  ray.direction = hevVector3d{0, 0, 1};
  hevColor c{0, 0, 0};
  block.shader()->shade(c, ray);
  f.zenith_cd_m2 = hev_constant::lumens_per_watt * hev_constant::luma(c.r, c.g, c.b);
  f.model_zenith_cd_m2 = f.scale > 0 ? f.zenith_cd_m2 / f.scale
                                     : hev_constant::lumens_per_watt *
                                           read_float(b, hev_sky_layout::zenith_luminance) / kPi;
  const double asked = block.get_scalar("illuminance");
  if (asked > 0 && std::isfinite(asked)) {
    f.requested = true;
    const bool daylight_level = opt.clock_mode() && !opt.given(opt.o_illuminance);
    const bool adjust = !opt.no_sun_adjust && !daylight_level;
    f.requested_lux = adjust ? read_float(b, hev_sky_layout::target_illuminance) : asked;
    char line[160];
    if (daylight_level)
      std::snprintf(line, sizeof line, "the daylight model's diffuse horizontal for this sun");
    else if (adjust)
      std::snprintf(line, sizeof line, "--illuminance %g lx x sin(sun altitude)", asked);
    else
      std::snprintf(line, sizeof line, "--illuminance %g lx, --no-sun-adjust", asked);
    f.requested_from = line;
  }
  return f;
}

// ---- The command -----------------------------------------------------------------------

int run_sky_prepared(const SkyOptions& opt) {
  const std::string refused = check_options(opt);
  if (!refused.empty()) {
    std::cerr << "hev sky: " << refused << "\n";
    return 2;
  }
  if (opt.o_sundir && opt.o_sundir->count() && opt.sundir.size() != 3) {
    std::cerr << "hev sky: --sundir takes three numbers X,Y,Z\n";
    return 2;
  }
  if (opt.o_ground && opt.o_ground->count() && opt.ground.size() != 3) {
    std::cerr << "hev sky: --ground takes three numbers R,G,B\n";
    return 2;
  }
  hevr::PlotFormat picture_format;
  if (!opt.output.empty() && !ends_with(opt.output, ".exr") && !hevr::plot_format_of(opt.output, picture_format)) {
    std::cerr << "hev sky: -o " << hevapp::terminal_safe(opt.output)
              << ": the picture must be .exr, .png, .svg or .pdf\n";
    return 2;
  }
  if (!opt.output.empty() && (opt.size < 16 || opt.size > 8192)) {
    std::cerr << "hev sky: --size must be between 16 and 8192\n";
    return 2;
  }
  hevr::HostScene scene;
  std::string error;
  if (!scene.load_module(hevapp::module_path(opt.module), &error)) {
    std::cerr << "hev sky: cannot load the light module: " << error << "\n";
    return 1;
  }
  hevr::ShaderBlock block(scene, "cie2003_sky");
  if (!block.valid()) {
    std::cerr << "hev sky: the module has no \"cie2003_sky\" shader\n";
    return 1;
  }
  // The values a scene's sky of these options starts from (its "illuminance" 0: the model's
  // own level), so that the figures below are the ones a scene would use.
  hevr::apply_host_defaults("cie2003_sky", block);
  if (opt.o_latitude->count()) block.set_scalar("latitude", opt.latitude);
  if (opt.o_year->count()) block.set_integer("year", opt.year);
  if (opt.o_month->count()) block.set_integer("month", opt.month);
  if (opt.o_day->count()) block.set_integer("day", opt.day);
  if (opt.o_hour->count()) block.set_scalar("hour", opt.hour);
  if (opt.o_type->count()) block.set_integer("sky_type", opt.type);
  if (opt.o_illuminance->count()) block.set_scalar("illuminance", opt.illuminance);
  if (opt.o_sundir->count()) block.set_vector("sundir", opt.sundir[0], opt.sundir[1], opt.sundir[2]);
  if (opt.o_ground->count())
    block.set_color("ground_albedo", hevColor{opt.ground[0], opt.ground[1], opt.ground[2]});
  if (opt.no_sun_adjust) block.set_boolean("no_sun_adjust", true);
  // Place and clock: the same sun and lux a scene's daylight block gives.
  hevr::Daylight daylight{};
  if (opt.clock_mode()) {
    hevr::DaylightSettings settings;
    settings.latitude_deg = opt.given(opt.o_latitude) ? opt.latitude : block.get_scalar("latitude");
    settings.longitude_deg = opt.longitude;
    settings.time.utc_offset_hours = opt.utc_offset;
    hevr::parse_date(opt.date, settings.time.year, settings.time.month, settings.time.day, nullptr);
    hevr::parse_clock(opt.time, settings.time.hours, nullptr);
    if (opt.given(opt.o_timezone))
      hevr::zone_utc_offset(opt.timezone, settings.time.year, settings.time.month, settings.time.day,
                            settings.time.hours, settings.time.utc_offset_hours, nullptr);
    settings.sky_type = block.get_integer("sky_type");
    daylight = hevr::compute_daylight(settings);
    block.set_scalar("latitude", float(settings.latitude_deg));
    block.set_scalar("longitude", float(settings.longitude_deg));
    block.set_vector("sundir", daylight.sun_sky.x, daylight.sun_sky.y, daylight.sun_sky.z);
    if (!opt.given(opt.o_illuminance)) {
      block.set_scalar("illuminance", float(daylight.lux.diffuse_horizontal));
      block.set_boolean("no_sun_adjust", true);
    }
  }

  hevr::SeededRandom rng;
  hevr::OpenTracer tracer;
  hevr::ThreadContext context(scene, &rng, &tracer);
  hevRay ray = context.make_ray();
  block.shader()->init(nullptr, ray);

  const void* b = block.block();
  const hevVector3d sun = block.get_vector("sundir");
  const double altitude_deg = read_float(b, hev_sky_layout::sun_altitude) * 180.0 / kPi;
  const SkyFigures fig = sky_figures(opt, block, b, context.make_ray());
  const double radius = read_float(b, hev_sky_layout::scene_radius);
  float power = 0;
  block.shader()->query(ray, hev_query_code::power, &power);
  // Daylight illuminance for the sun the sky placed (the model of render/scene/daylight.h).
  const hevr::DaylightLux lux =
      opt.clock_mode() ? daylight.lux
                       : hevr::daylight_lux(block.get_integer("sky_type"), altitude_deg,
                                            day_of_year(block.get_integer("month"),
                                                        block.get_integer("day")));
  const double azimuth_deg = std::fmod(std::atan2(sun.x, sun.y) * 180.0 / kPi + 360.0, 360.0);

  int status = 0;
  char title[96], subtitle[200];
  std::snprintf(title, sizeof title, "CIE sky type %d \u2014 luminance of the dome, seen from above",
                block.get_integer("sky_type"));
  std::snprintf(subtitle, sizeof subtitle,
                "Sun at %.1f\u00b0 altitude, %.1f\u00b0 azimuth \u00b7 horizontal %s lx, zenith %s cd/m\u00b2",
                altitude_deg, azimuth_deg, hevr::plain_number(fig.horizontal_lux).c_str(),
                hevr::plain_number(fig.zenith_cd_m2).c_str());
  if (!opt.output.empty() && !write_picture(opt, block, context.make_ray(), sun, title, subtitle, error)) {
    std::cerr << "hev sky: " << hevapp::terminal_safe(error) << "\n";
    status = 1;
  }
  block.shader()->exit(scene.scene());

  if (opt.json) {
    nlohmann::json j{{"sun_altitude_deg", altitude_deg},
                     {"sundir", {sun.x, sun.y, sun.z}},
                     {"sky_horizontal_lux", fig.horizontal_lux},
                     {"zenith_luminance_cd_m2", fig.zenith_cd_m2},
                     {"requested_horizontal_lux", fig.requested ? nlohmann::json(fig.requested_lux) : nlohmann::json()},
                     {"requested_from", fig.requested_from},
                     {"model_horizontal_lux", fig.model_lux},
                     {"model_zenith_luminance_cd_m2", fig.model_zenith_cd_m2},
                     {"scale_to_requested", fig.scale},
                     {"power_w", power},
                     {"sky_type", block.get_integer("sky_type")},
                     {"scene_radius", radius},
                     {"sun_azimuth_deg", azimuth_deg},
                     {"direct_normal_lux", lux.direct_normal},
                     {"diffuse_horizontal_lux", lux.diffuse_horizontal}};
    if (opt.clock_mode()) {
      j["solar_time_hours"] = daylight.sun.solar_time_hours;
      j["equation_of_time_min"] = daylight.sun.equation_of_time_min;
      j["declination_deg"] = daylight.sun.declination_deg;
    }
    if (!opt.output.empty() && status == 0) j["image"] = opt.output;
    std::cout << j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    return status;
  }
  std::cout << std::setprecision(6);
  std::cout << "sky type            " << block.get_integer("sky_type") << "\n"
            << "sun altitude        " << altitude_deg << " deg\n"
            << "sun azimuth         " << azimuth_deg << " deg   (from north toward east)\n";
  if (opt.clock_mode()) {
    const double st = daylight.sun.solar_time_hours;
    char clock[16];
    const int minutes = int(std::lround(st * 60)) % 1440;
    std::snprintf(clock, sizeof clock, "%02d:%02d", minutes / 60, minutes % 60);
    std::cout << "solar time          " << clock << "   (equation of time "
              << daylight.sun.equation_of_time_min << " min, declination "
              << daylight.sun.declination_deg << " deg)\n";
  }
  std::cout << "sun direction       " << sun.x << ", " << sun.y << ", " << sun.z
            << "   (x east, y north, z zenith)\n"
            << "sky horizontal      " << fig.horizontal_lux
            << " lx   (the sky drawn, and lighting a scene with these options)\n"
            << "zenith luminance    " << fig.zenith_cd_m2 << " cd/m2\n";
  if (fig.requested)
    std::cout << "requested level     " << fig.requested_lux << " lx   (" << fig.requested_from << ")\n";
  std::cout << "sky model's level   " << fig.model_lux << " lx, zenith " << fig.model_zenith_cd_m2 << " cd/m2   ("
            << (fig.requested ? "the CIE model before scaling to the requested level" : "drawn as the model gives it")
            << ")\n";
  const char* daylight_use = opt.clock_mode() ? "; the sky above uses its diffuse horizontal"
                                              : "; for reference, a scene's daylight block at this sun uses these";
  std::cout << "daylight model      direct normal " << lux.direct_normal << " lx, diffuse horizontal "
            << lux.diffuse_horizontal << " lx   (IES "
            << hevr::sky_class_name(hevr::sky_class(block.get_integer("sky_type"))) << " sky" << daylight_use
            << ")\n"
            << "power               " << power << " W   (through the scene's bounding disc, radius " << radius
            << ")\n";
  if (!opt.output.empty() && status == 0) std::cout << "wrote " << hevapp::terminal_safe(opt.output) << "\n";
  return status;
}

// The command with the sky's messages folded; an error among them fails it.
int run_sky(const SkyOptions& opt) {
  hevapp::FoldedMessages messages;
  int status = run_sky_prepared(opt);
  messages.print();
  if (messages.had_error() && status == 0) status = 1;
  return status;
}

hevapp::Registrar sky_command(
    "sky", "Prepare a CIE 2003 sky and report its sun, luminance, illuminance and power", 30,
    [](CLI::App& sub) -> std::function<int()> {
      auto opt = std::make_shared<SkyOptions>();
      sub.footer(
          "The sky frame has x east, y north and z to the zenith; negative values go with '=' "
          "(--sundir=-1,0,1).\n"
          "-o draws the dome as an equidistant fisheye: zenith at the centre, horizon on the "
          "circle, north up and east to the right (the dome seen from above, as on a map; "
          "seen from below it is mirrored). OUT.exr holds the radiance values (RGB floats); "
          "OUT.png, OUT.svg and OUT.pdf show luminance in false colour, linear from 0 to the brightest point "
          "(--log: from a thousandth of it), with the compass letters, altitude circles at 30 and 60 degrees, a ring on the sun, a title and a legend in cd/m2.\n"
          "--date and --time (clock time at --longitude, east positive, with --utc-offset or --timezone) place the sun "
          "by the NOAA solar calculator's algorithm and set the sky's illuminance to the IES daylight "
          "model's diffuse horizontal lux for the sky type, as a scene's daylight block does.\n"
          "Figures: the sky's horizontal illuminance (lx) and zenith luminance (cd/m2) as drawn, which "
          "a scene's cie2003_sky of the same parameters also gives (without --illuminance: the CIE model's "
          "own level, as in scenes); the requested level and the model's own level when they differ; the "
          "IES daylight model's direct normal and diffuse horizontal lux for the sun; the power in W.\n"
          "Exit status: 0 done, 1 the module could not be loaded, reported an error or the picture "
          "could not be written, 2 an argument out of range.");
      opt->o_latitude = sub.add_option("--latitude", opt->latitude, "Latitude in degrees, north positive");
      opt->o_year = sub.add_option("--year", opt->year, "Year");
      opt->o_month = sub.add_option("--month", opt->month, "Month 1-12");
      opt->o_day = sub.add_option("--day", opt->day, "Day of the month");
      opt->o_hour = sub.add_option("--hour", opt->hour, "Local solar time in hours (20.15 is 20:09)");
      opt->o_longitude = sub.add_option("--longitude", opt->longitude,
                                        "Longitude in degrees, east positive (with --date/--time)");
      opt->o_utc_offset = sub.add_option("--utc-offset", opt->utc_offset,
                                         "Hours the clock runs ahead of UTC (+1 Central Europe, -5 US East)");
      opt->o_timezone = sub.add_option("--timezone", opt->timezone,
                                       "Time zone of the tz database for the clock (Europe/London): "
                                       "its offset on the date, summer time included");
      opt->o_date = sub.add_option("--date", opt->date, "Civil date YYYY-MM-DD (1900-2100)");
      opt->o_time = sub.add_option("--time", opt->time,
                                   "Clock time H:MM or HH:MM[:SS]: the sun by the NOAA solar position, lux by the "
                                   "IES daylight model unless --illuminance is given");
      opt->o_type = sub.add_option("--type", opt->type,
                                   "Sky type: 1-15 CIE standard general sky, 16 traditional overcast");
      opt->o_sundir = sub.add_option("--sundir", opt->sundir, "Sun direction X,Y,Z in the sky frame")
                          ->delimiter(',')
                          ->expected(3);
      opt->o_illuminance =
          sub.add_option("--illuminance", opt->illuminance, "Horizontal illuminance from the sky, lux");
      opt->o_ground = sub.add_option("--ground", opt->ground, "Ground albedo R,G,B")
                          ->delimiter(',')
                          ->expected(3);
      sub.add_flag("--no-sun-adjust", opt->no_sun_adjust,
                   "Do not scale the illuminance by the sine of the sun's altitude");
      sub.add_option("-o,--output", opt->output, "Fisheye picture of the dome, OUT.exr, OUT.png, OUT.svg or OUT.pdf");
      sub.add_option("--size", opt->size, "Picture size in pixels (default 512)");
      sub.add_flag("--log", opt->log_scale, "Logarithmic luminance scale in the PNG (a thousandth of the peak up)");
      sub.add_flag("--json", opt->json, "Print one JSON document");
      sub.add_option("--module", opt->module, "Path of the light module (default: the build's)");
      return [opt] { return run_sky(*opt); };
    });

}  // namespace
