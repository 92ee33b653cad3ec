// Daylight from a place and a clock: the sun's apparent position, the daylight illuminances
// in lux, and the consistent sun_light / cie2003_sky pair a scene's "daylight" block makes.
//
// Frames. The scene is y up. The compass north of the scene lies in its horizontal plane at
// "north_degrees" from the scene's -z axis, turning toward +x (seen from above, clockwise):
// north_degrees 0 puts north at -z and east at +x. The sky's own frame (x east, y north,
// z zenith) is carried into the scene by the sky's "transform", so one sun direction, given
// explicitly to both lights, serves the sun's disc and the sky's luminance pattern.
//
// Units: angles in degrees, times in hours, illuminances in lux (683 lm/W, the host's
// photometric convention: the sun's "emittance" in W/m^2 is its direct normal lux / 683).
#pragma once

#include <string>

#include "host/hev_host.h"
#include "render/services/host_scene.h"

namespace hevr {

class Scene;

// A civil date and clock time at a place whose clocks run `utc_offset_hours` ahead of UTC.
struct HEV_HOST_API CivilTime {
  int year = 2024;
  int month = 6;
  int day = 21;
  double hours = 12.0;            // clock time of day, 0 <= hours < 24
  double utc_offset_hours = 0.0;  // +1 for Central European Time, -5 for US Eastern
};

struct HEV_HOST_API SolarPosition {
  double altitude_deg = 0;            // apparent altitude above the horizon (refracted)
  double geometric_altitude_deg = 0;  // altitude without atmospheric refraction
  double azimuth_deg = 0;             // from north toward east, [0, 360)
  double declination_deg = 0;
  double equation_of_time_min = 0;    // apparent minus mean solar time, minutes
  double solar_time_hours = 0;        // local apparent (true) solar time, [0, 24)
  double julian_day = 0;              // of the instant, UT
  int day_of_year = 1;                // 1 = 1 January
};

// True for a Gregorian calendar date (leap years included).
HEV_HOST_API bool valid_date(int year, int month, int day);

// "YYYY-MM-DD" and "HH:MM" or "HH:MM:SS" (24-hour clock; the hours may have one digit,
// "9:05"). False with `error` set otherwise.
HEV_HOST_API bool parse_date(const std::string& text, int& year, int& month, int& day,
                             std::string* error);
HEV_HOST_API bool parse_clock(const std::string& text, double& hours, std::string* error);

// The sun's position for latitude (north positive) and longitude (east positive), degrees.
HEV_HOST_API SolarPosition solar_position(double latitude_deg, double longitude_deg,
                                          const CivilTime& time);

// Daylight illuminance at the ground, lux.
struct HEV_HOST_API DaylightLux {
  double direct_normal = 0;       // the sun's beam on a surface facing it
  double diffuse_horizontal = 0;  // the sky alone on a horizontal surface
};

// Sky classes of the illuminance model: CIE sky types 1-5 and 16 are overcast, 6-11
// intermediate (partly cloudy), 12-15 clear. 0 for an unknown type.
enum class SkyClass { unknown, clear, intermediate, overcast };
HEV_HOST_API SkyClass sky_class(int sky_type);
HEV_HOST_API const char* sky_class_name(SkyClass c);

// Direct normal and diffuse horizontal illuminance for a sky type, the sun's altitude and
// the day of the year (the sun-earth distance).
HEV_HOST_API DaylightLux daylight_lux(int sky_type, double altitude_deg, int day_of_year);

// Everything a "daylight" block says.
struct HEV_HOST_API DaylightSettings {
  double latitude_deg = 0;
  double longitude_deg = 0;
  CivilTime time;
  int sky_type = 12;
  double north_degrees = 0;
  bool has_direct_normal = false;  // direct normal lux given instead of the model's
  double direct_normal_lux = 0;
  bool has_diffuse_horizontal = false;
  double diffuse_horizontal_lux = 0;
  hevColor ground_albedo{0, 0, 0};
  // The sky's model: the CIE general sky of `sky_type`, or the Perez all-weather sky
  // ("perez_sky") shaped by the irradiances below (W/m^2; 0: estimated from the lux).
  bool perez_sky = false;
  double direct_normal_wm2 = 0;
  double diffuse_horizontal_wm2 = 0;
};

struct HEV_HOST_API Daylight {
  SolarPosition sun;
  DaylightLux lux;            // after the overrides
  hevVector3d sun_sky{0, 0, 1};    // unit vector toward the sun, sky frame (x east, y north, z up)
  hevVector3d sun_world{0, 1, 0};  // the same in the scene (y up)
  double sky_to_world[16];    // row vectors: sky frame -> scene
};

HEV_HOST_API Daylight compute_daylight(const DaylightSettings& settings);

// Scene direction (y up) of a sky-frame direction for a scene north at `north_degrees`.
HEV_HOST_API hevVector3d sky_to_scene(const hevVector3d& sky, double north_degrees);

// Adds the sun ("sun", a sun_light) and the sky ("sky", a cie2003_sky or perez_sky) of `daylight` to
// the scene's light table, both placed at `where` in the scene file. False with `error`
// when the module lacks one of the two shaders.
HEV_HOST_API bool add_daylight(Scene& scene, const DaylightSettings& settings, const Daylight& daylight,
                               const std::string& where, std::string* error);

// The sky of a daylight factor: a CIE standard overcast sky ("sky_type" 1, or 16 the
// traditional (1 + 2 cos Z) / 3 sky), no sun, `illuminance_lux` on an unobstructed horizontal
// surface, black below the horizon (the scene's own ground reflects what reaches it). Every
// light of the scene (its lights, its daylight block, its emitting surfaces, which stay in
// place as black surfaces) is taken out first; the sky is named "CIE overcast sky type N". Call before
// the scene is prepared. False with `error` for another sky type or when the module lacks
// the sky shader.
HEV_HOST_API bool use_overcast_sky(Scene& scene, int sky_type, double illuminance_lux, std::string* error);

}  // namespace hevr
