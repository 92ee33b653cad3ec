// The sun and sky pair of a daylight block: one sun direction, given explicitly to both
// lights, the sky's frame turned into the scene's y-up frame with north where the scene
// says, and both lights in lux (the sun's "emittance" in W/m^2 at 683 lm/W; the sky's
// "illuminance" in lux, held as given by "no_sun_adjust").
#include <cmath>
#include <memory>

#include "render/scene/daylight.h"
#include "render/scene/scene.h"

namespace hevr {

namespace {
constexpr double kPi = hev_constant::pi;
constexpr double kLumensPerWatt = hev_constant::lumens_per_watt;
}  // namespace

hevVector3d sky_to_scene(const hevVector3d& s, double north_degrees) {
  const double n = north_degrees * kPi / 180.0;
  // East, north and up of the sky frame as scene vectors: east x north = up keeps the
  // frame right-handed.
  const double east[3] = {std::cos(n), 0.0, std::sin(n)};
  const double north[3] = {std::sin(n), 0.0, -std::cos(n)};
  return hevVector3d{s.x * east[0] + s.y * north[0], s.z, s.x * east[2] + s.y * north[2]};
}

Daylight compute_daylight(const DaylightSettings& settings) {
  Daylight d;
  d.sun = solar_position(settings.latitude_deg, settings.longitude_deg, settings.time);
  d.lux = daylight_lux(settings.sky_type, d.sun.altitude_deg, d.sun.day_of_year);
  if (settings.has_direct_normal) d.lux.direct_normal = settings.direct_normal_lux;
  if (settings.has_diffuse_horizontal) d.lux.diffuse_horizontal = settings.diffuse_horizontal_lux;
  const double a = d.sun.altitude_deg * kPi / 180.0, z = d.sun.azimuth_deg * kPi / 180.0;
  d.sun_sky = hevVector3d{std::cos(a) * std::sin(z), std::cos(a) * std::cos(z), std::sin(a)};
  d.sun_world = sky_to_scene(d.sun_sky, settings.north_degrees);
  // Rows: the scene images of the sky's x (east), y (north) and z (up); row vectors.
  const hevVector3d ex = sky_to_scene({1, 0, 0}, settings.north_degrees);
  const hevVector3d ny = sky_to_scene({0, 1, 0}, settings.north_degrees);
  const double m[16] = {ex.x, ex.y, ex.z, 0, ny.x, ny.y, ny.z, 0, 0, 1, 0, 0, 0, 0, 0, 1};
  for (int i = 0; i < 16; ++i) d.sky_to_world[i] = m[i];
  return d;
}

bool add_daylight(Scene& scene, const DaylightSettings& settings, const Daylight& d,
                  const std::string& where, std::string* error) {
  auto make = [&](const char* shader) -> std::unique_ptr<LightBlock> {
    auto b = std::make_unique<LightBlock>();
    b->shader = shader;
    b->where = where;
    b->block = std::make_unique<ShaderBlock>(scene.host, shader);
    if (!b->block->valid()) {
      if (error) *error = std::string("the light module has no \"") + shader + "\" shader";
      return nullptr;
    }
    return b;
  };
  auto sun = make("sun_light");
  if (!sun) return false;
  auto sky = make(settings.perez_sky ? "perez_sky" : "cie2003_sky");
  if (!sky) return false;

  ShaderBlock& s = *sun->block;
  s.set_color("color", hevColor{1, 1, 1});
  s.set_scalar("emittance", float(d.lux.direct_normal / kLumensPerWatt));
  s.set_vector("direction", d.sun_world.x, d.sun_world.y, d.sun_world.z);
  s.build();

  ShaderBlock& k = *sky->block;
  k.set_vector("sundir", d.sun_sky.x, d.sun_sky.y, d.sun_sky.z);
  k.set_transform("transform", d.sky_to_world);
  k.set_color("ground_albedo", settings.ground_albedo);
  if (settings.perez_sky) {
    k.set_scalar("diffuse_horizontal", float(d.lux.diffuse_horizontal));
    k.set_scalar("direct_normal", float(d.lux.direct_normal));
    k.set_scalar("diffuse_horizontal_irradiance", float(settings.diffuse_horizontal_wm2));
    k.set_scalar("direct_normal_irradiance", float(settings.direct_normal_wm2));
    // The day sets the extraterrestrial irradiance of the sky's brightness; without it the
    // sky took the shader's default date, and a shape of the wrong day.
    k.set_integer("year", settings.time.year);
    k.set_integer("month", settings.time.month);
    k.set_integer("day", settings.time.day);
  } else {
    k.set_integer("sky_type", settings.sky_type);
    k.set_scalar("illuminance", float(d.lux.diffuse_horizontal));
    k.set_boolean("no_sun_adjust", true);  // the illuminance is already for this altitude
  }
  // Place and clock for the record; the explicit "sundir" decides the sky.
  k.set_scalar("latitude", float(settings.latitude_deg));
  k.set_scalar("longitude", float(settings.longitude_deg));
  k.build();

  const std::pair<std::unique_ptr<LightBlock>*, const char*> pair[2] = {{&sun, "sun"}, {&sky, "sky"}};
  double identity[16];
  for (int i = 0; i < 16; ++i) identity[i] = (i % 5 == 0) ? 1.0 : 0.0;
  for (const auto& p : pair) scene.add_light(std::move(*p.first), p.second, identity, where);
  return true;
}

}  // namespace hevr
