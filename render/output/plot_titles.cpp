// Titles: the scene by its file's name, then what the map shows; the second line says
// whether the values are initial or maintained (with the lights' maintenance factors) and,
// for daylight, the moment and the place.
#include "render/output/plot_titles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "render/output/atomic_file.h"

namespace hevr {

namespace {

std::string scene_name(const PictureSubject& scene) {
  std::string name = scene.path;
  const size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
  return name.empty() ? "scene" : name;
}

std::string second_line(const PictureSubject& scene) {
  std::string line = "Initial values (no maintenance factor)";
  if (scene.lowest_maintenance < 1.0) {
    char text[96];
    if (scene.lowest_maintenance == scene.highest_maintenance)
      std::snprintf(text, sizeof text, "Maintained values (maintenance factor %.2f)", scene.lowest_maintenance);
    else
      std::snprintf(text, sizeof text, "Maintained values (maintenance factors %.2f to %.2f)",
                    scene.lowest_maintenance, scene.highest_maintenance);
    line = text;
  }
  if (scene.has_daylight) line += " \u00b7 " + scene.daylight_moment;
  return line;
}

}  // namespace

std::string daylight_moment(const DaylightSettings& d) {
  static const char* months[12] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
  const int minutes = int(std::lround(d.time.hours * 60)) % 1440;
  char offset[24];
  const double o = d.time.utc_offset_hours;
  const int om = int(std::lround(std::fabs(o) * 60));
  if (om % 60) std::snprintf(offset, sizeof offset, "UTC%c%d:%02d", o < 0 ? '-' : '+', om / 60, om % 60);
  else if (om) std::snprintf(offset, sizeof offset, "UTC%c%d", o < 0 ? '-' : '+', om / 60);
  else std::snprintf(offset, sizeof offset, "UTC");
  char line[160];
  std::snprintf(line, sizeof line, "%d %s %d %02d:%02d (%s), %.2f\u00b0 %c %.2f\u00b0 %c, CIE sky type %d", d.time.day,
                months[std::clamp(d.time.month, 1, 12) - 1], d.time.year, minutes / 60, minutes % 60, offset,
                std::fabs(d.latitude_deg), d.latitude_deg < 0 ? 'S' : 'N', std::fabs(d.longitude_deg),
                d.longitude_deg < 0 ? 'W' : 'E', d.sky_type);
  return line;
}

PictureSubject picture_subject(const Scene& scene) {
  PictureSubject p;
  p.path = scene.path;
  const double s = scene.host.settings().unit_scale;  // scene units per metre
  p.units_per_metre = s > 0 && std::isfinite(s) ? s : 1.0;
  p.has_daylight = scene.has_daylight;
  for (size_t k = 0; k < scene.lights.size(); ++k) {
    const double f = scene.lights[k].instance ? scene.lights[k].instance->maintenance_factor : 1.0;
    p.lowest_maintenance = k ? std::min(p.lowest_maintenance, f) : f;
    p.highest_maintenance = k ? std::max(p.highest_maintenance, f) : f;
  }
  if (scene.has_daylight) {
    p.north_degrees = scene.daylight.north_degrees;
    p.daylight_moment = daylight_moment(scene.daylight);
  }
  return p;
}

FalseColourOptions grid_picture_options(const PictureSubject& scene, const hevVector3d& origin, const hevVector3d& u,
                                        const hevVector3d& v, uint32_t nu, uint32_t nv, const std::string& lights) {
  FalseColourOptions o;
  o.quantity = "Illuminance";
  o.symbol = "E";
  o.unit = "lx";
  const double k = 1.0 / scene.units_per_metre;
  const hevVector3d om{origin.x * k, origin.y * k, origin.z * k}, um{u.x * k, u.y * k, u.z * k},
      vm{v.x * k, v.y * k, v.z * k};
  set_plan(o, om, um, vm);
  if (scene.has_daylight) set_plan_north(o, u, v, scene.north_degrees);
  char what[200];
  std::snprintf(what, sizeof what, " \u2014 illuminance on a grid of %u \u00d7 %u points", nu, nv);
  o.title = scene_name(scene) + what + (lights.empty() ? "" : ", " + lights);
  o.subtitle = second_line(scene);
  return o;
}

FalseColourOptions luminance_picture_options(const PictureSubject& scene) {
  FalseColourOptions o;
  o.quantity = "Luminance";
  o.symbol = "L";
  o.unit = "cd/m\u00b2";
  o.log_scale = true;
  o.title = scene_name(scene) + " \u2014 luminance of the camera view";
  o.subtitle = second_line(scene);
  return o;
}

std::string check_scale_range(const std::vector<double>& r, bool log_scale) {
  if (r.empty()) return "";
  if (r.size() != 2 || !std::isfinite(r[0]) || !std::isfinite(r[1]) || !(r[1] > r[0]))
    return "--range takes MIN,MAX with MIN < MAX";
  if (log_scale && !(r[0] > 0)) return "--range: a logarithmic scale starts above 0";
  return "";
}

bool write_picture(const std::string& path, const FalseColourPicture& picture, std::string* error) {
  if (picture.document.empty()) {
    if (error) *error = path + ": " + (picture.error.empty() ? "nothing to draw" : picture.error);
    return false;
  }
  return write_file_atomic(path, picture.document, error);
}

}  // namespace hevr
