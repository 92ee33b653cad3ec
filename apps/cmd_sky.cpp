// hev sky: prepares a "cie2003_sky" block through the module's registry with the given
// place, time, sky type or sun direction, and reports the sun, the zenith luminance, the
// sky's horizontal illuminance, the target illuminance and the power; -o draws the dome.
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
#include "render/services/context.h"
#include "render/services/host_scene.h"
#include "render/output/bitmap_font.h"
#include "render/output/image_write.h"
#include "render/scene/daylight.h"
#include "render/testing/scripted.h"
#include "render/services/shader_block.h"
#include "sky/cie2003_sky.h"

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
  std::string date, time;
  // Which options were given (the others keep the block's defaults).
  CLI::Option *o_latitude = nullptr, *o_year = nullptr, *o_month = nullptr, *o_day = nullptr,
              *o_hour = nullptr, *o_type = nullptr, *o_sundir = nullptr, *o_illuminance = nullptr,
              *o_ground = nullptr, *o_longitude = nullptr, *o_utc_offset = nullptr,
              *o_date = nullptr, *o_time = nullptr;
  bool given(const CLI::Option* o) const { return o && o->count() > 0; }
  bool clock_mode() const {
    return given(o_date) || given(o_time) || given(o_longitude) || given(o_utc_offset);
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
  std::string why;
  int y, m, d;
  double h;
  if (!hevr::parse_date(o.date, y, m, d, &why)) return "--date: " + why;
  if (y < 1900 || y > 2100) return "--date: the solar position is computed for the years 1900 to 2100";
  if (!hevr::parse_clock(o.time, h, &why)) return "--time: " + why;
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

// A dark-to-bright false-colour ramp (black, violet, red, orange, yellow, white).
void false_colour(double t, uint8_t* rgb) {
  static const double stops[][3] = {{0, 0, 0},       {0.25, 0.05, 0.45}, {0.7, 0.12, 0.35},
                                    {0.95, 0.45, 0.1}, {1.0, 0.85, 0.25}, {1.0, 1.0, 1.0}};
  const int n = 6;
  t = std::clamp(t, 0.0, 1.0) * (n - 1);
  const int i = std::min(n - 2, int(t));
  const double f = t - i;
  for (int c = 0; c < 3; ++c) {
    const double v = stops[i][c] * (1 - f) + stops[i + 1][c] * f;
    rgb[c] = uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255));
  }
}

std::string label(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3g", v);
  return buf;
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
                   std::string& error) {
  const int n = opt.size;
  std::vector<float> values(size_t(n) * n * 3, 0.0f);
  std::vector<float> luminance(size_t(n) * n, -1.0f);
  double peak = 0;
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
      luminance[size_t(py) * n + px] = float(l);
      if (std::isfinite(l)) peak = std::max(peak, l);
    }
  if (ends_with(opt.output, ".exr"))
    return hevr::write_exr(opt.output, n, n, values.data(), &error);
  if (!ends_with(opt.output, ".png")) {
    error = opt.output + ": the picture must be .exr or .png";
    return false;
  }
  // PNG: the dome in false colour from 0 (or, with --log, a thousandth of the peak) to the
  // peak luminance, compass letters round the horizon, a ring on the sun, and a scale bar
  // labelled in cd/m^2 at five levels.
  const int scale = std::max(1, n / 256), ts = std::max(2, n / 200);
  const int bar_w = 10 * scale, margin = 8 * scale, text_w = hevr::text_width("0.000e+00", ts);
  const int pad = 2 * margin + hevr::text_height(ts);  // room for the compass letters
  const int width = pad + n + pad + bar_w + 2 * ts + text_w + margin, height = pad + n + pad;
  std::vector<uint8_t> rgb(size_t(width) * height * 3, 24);
  const double top = peak > 0 ? peak : 1.0, bottom = top / 1000;
  auto position = [&](double l) {
    if (!opt.log_scale) return l / top;
    return l > bottom ? std::log(l / bottom) / std::log(top / bottom) : 0.0;
  };
  for (int py = 0; py < n; ++py)
    for (int px = 0; px < n; ++px) {
      const float l = luminance[size_t(py) * n + px];
      if (l < 0) continue;
      false_colour(position(l), &rgb[(size_t(py + pad) * width + px + pad) * 3]);
    }
  const uint8_t white[3] = {255, 255, 255}, marker[3] = {0, 200, 255};
  const int th = hevr::text_height(ts), cw = hevr::text_width("N", ts);
  const int c0 = pad + n / 2;
  hevr::draw_text(rgb, width, height, c0 - cw / 2, pad - margin - th, "N", ts, white);
  hevr::draw_text(rgb, width, height, c0 - cw / 2, pad + n + margin, "S", ts, white);
  hevr::draw_text(rgb, width, height, pad + n + margin, c0 - th / 2, "E", ts, white);
  hevr::draw_text(rgb, width, height, pad - margin - cw, c0 - th / 2, "W", ts, white);
  double sx, sy;
  if (fisheye_pixel(sun, n, sx, sy)) {
    const double r0 = 5.0 * scale, r1 = r0 + 1.5 * scale;
    for (int dy = -int(r1) - 1; dy <= int(r1) + 1; ++dy)
      for (int dx = -int(r1) - 1; dx <= int(r1) + 1; ++dx) {
        const double d = std::hypot(dx, dy);
        const int x = int(std::lround(sx)) + dx + pad, y = int(std::lround(sy)) + dy + pad;
        if (d < r0 || d > r1 || x < 0 || y < 0 || x >= width || y >= height) continue;
        uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
        p[0] = marker[0], p[1] = marker[1], p[2] = marker[2];
      }
  }
  const int bar_x = pad + n + pad, bar_top = pad, bar_bottom = pad + n;
  for (int y = bar_top; y < bar_bottom; ++y) {
    const double t = double(bar_bottom - 1 - y) / std::max(1, bar_bottom - bar_top - 1);
    for (int x = bar_x; x < bar_x + bar_w; ++x) false_colour(t, &rgb[(size_t(y) * width + x) * 3]);
  }
  for (int k = 0; k <= 4; ++k) {
    const double t = k / 4.0;
    const int y = bar_bottom - 1 - int(std::lround(t * (bar_bottom - bar_top - 1)));
    for (int x = bar_x + bar_w; x < bar_x + bar_w + 2 * ts && x < width; ++x) {
      uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
      p[0] = p[1] = p[2] = 255;
    }
    const double value = opt.log_scale ? bottom * std::pow(top / bottom, t) : t * top;
    hevr::draw_text(rgb, width, height, bar_x + bar_w + 2 * ts, std::clamp(y - th / 2, 0, height - th),
                    label(value), ts, white);
  }
  hevr::draw_text(rgb, width, height, bar_x, bar_top - margin - th, opt.log_scale ? "cd/m2 (log)" : "cd/m2",
                  ts, white);
  return hevr::write_png(opt.output, width, height, rgb.data(), &error);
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

  hevr::ScriptedRandom rng;
  hevr::ScriptedTracer tracer;
  hevr::ThreadContext context(scene, &rng, &tracer);
  hevRay ray = context.make_ray();
  block.shader()->init(nullptr, ray);

  using hevl::CieSkyLayout;
  const void* b = block.block();
  const hevVector3d sun = block.get_vector("sundir");
  const double altitude_deg = read_float(b, CieSkyLayout::sun_altitude) * 180.0 / kPi;
  const double zenith = read_float(b, CieSkyLayout::zenith_luminance);
  const double sky_e = read_float(b, CieSkyLayout::sky_illuminance);
  const double target = read_float(b, CieSkyLayout::target_illuminance);
  const double radius = read_float(b, CieSkyLayout::scene_radius);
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
  if (!opt.output.empty() && !write_picture(opt, block, context.make_ray(), sun, error)) {
    std::cerr << "hev sky: " << hevapp::terminal_safe(error) << "\n";
    status = 1;
  }
  block.shader()->exit(scene.scene());

  if (opt.json) {
    nlohmann::json j{{"sun_altitude_deg", altitude_deg},
                     {"sundir", {sun.x, sun.y, sun.z}},
                     {"zenith_luminance", zenith},
                     {"sky_illuminance", sky_e},
                     {"target_illuminance", target},
                     {"power", power},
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
  std::cout << "direct normal       " << lux.direct_normal << " lx   (" 
            << hevr::sky_class_name(hevr::sky_class(block.get_integer("sky_type"))) << " sky model)\n"
            << "diffuse horizontal  " << lux.diffuse_horizontal << " lx\n"
            << "sun direction       " << sun.x << ", " << sun.y << ", " << sun.z
            << "   (x east, y north, z zenith)\n"
            << "zenith luminance    " << zenith << "\n"
            << "sky illuminance     " << sky_e << "\n"
            << "target illuminance  " << target << "\n"
            << "power               " << power << "   (scene radius " << radius << ")\n";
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
          "OUT.png shows luminance in false colour, linear from 0 to the brightest point "
          "(--log: from a thousandth of it), with the compass letters, a ring on the sun and a scale bar in cd/m2.\n"
          "--date and --time (clock time at --longitude, east positive, with --utc-offset) place the sun "
          "by the NOAA solar calculator's algorithm and set the sky's illuminance to the IES daylight "
          "model's diffuse horizontal lux for the sky type, as a scene's daylight block does.\n"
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
      sub.add_option("-o,--output", opt->output, "Fisheye picture of the dome, OUT.exr or OUT.png");
      sub.add_option("--size", opt->size, "Picture size in pixels (default 512)");
      sub.add_flag("--log", opt->log_scale, "Logarithmic luminance scale in the PNG (a thousandth of the peak up)");
      sub.add_flag("--json", opt->json, "Print one JSON document");
      sub.add_option("--module", opt->module, "Path of the light module (default: the build's)");
      return [opt] { return run_sky(*opt); };
    });

}  // namespace
