#include "sky/perez_sky.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <new>
#include <type_traits>

#include "core/matrix.h"
#include "module/install.h"
#include "sky/sky_dome.h"
#include "sky/solar_position.h"

using hevl::kPerezSkyParameters;
using hevl::layout_end;
using hevl::layout_offset;
using hevl::PerezSkyLayout;

static_assert(layout_offset(kPerezSkyParameters, 0) == 8, "latitude");
static_assert(layout_offset(kPerezSkyParameters, 6) == 32, "direct_normal");
static_assert(layout_offset(kPerezSkyParameters, 10) == 48, "ground_albedo");
static_assert(layout_offset(kPerezSkyParameters, 11) == PerezSkyLayout::sundir, "sundir");
static_assert(layout_offset(kPerezSkyParameters, 12) == PerezSkyLayout::transform, "transform");
static_assert(layout_end(kPerezSkyParameters) == 216, "private state starts at 216");

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(perez_sky) == PerezSkyLayout::block_size, "perez_sky block size");
static_assert(offsetof(perez_sky, latitude) == layout_offset(kPerezSkyParameters, 0), "latitude");
static_assert(offsetof(perez_sky, longitude) == layout_offset(kPerezSkyParameters, 1), "longitude");
static_assert(offsetof(perez_sky, year) == layout_offset(kPerezSkyParameters, 2), "year");
static_assert(offsetof(perez_sky, month) == layout_offset(kPerezSkyParameters, 3), "month");
static_assert(offsetof(perez_sky, day) == layout_offset(kPerezSkyParameters, 4), "day");
static_assert(offsetof(perez_sky, hour) == layout_offset(kPerezSkyParameters, 5), "hour");
static_assert(offsetof(perez_sky, direct_normal) == layout_offset(kPerezSkyParameters, 6), "direct_normal");
static_assert(offsetof(perez_sky, diffuse_horizontal) == layout_offset(kPerezSkyParameters, 7),
              "diffuse_horizontal");
static_assert(offsetof(perez_sky, direct_normal_irradiance) == layout_offset(kPerezSkyParameters, 8),
              "direct_normal_irradiance");
static_assert(offsetof(perez_sky, diffuse_horizontal_irradiance) ==
                  layout_offset(kPerezSkyParameters, 9),
              "diffuse_horizontal_irradiance");
static_assert(offsetof(perez_sky, ground_albedo) == layout_offset(kPerezSkyParameters, 10), "ground_albedo");
static_assert(offsetof(perez_sky, sundir) == layout_offset(kPerezSkyParameters, 11), "sundir");
static_assert(offsetof(perez_sky, transform) == layout_offset(kPerezSkyParameters, 12), "transform");
static_assert(offsetof(perez_sky, sun_altitude) == 216, "private state follows the parameters");
static_assert(offsetof(hevPerez_light_sampler, sky) == sizeof(hevBSDF_sampler),
              "light sampler fields follow the base");
#pragma GCC diagnostic pop
static_assert(std::is_trivially_destructible<hevPerez_light_sampler>::value, "arena sampler");

namespace {

constexpr double kLumensPerWatt = hev_constant::lumens_per_watt;

using hevl::grey;

// Day of the year (1 = 1 January) of a month and day, ignoring leap days: enough for the
// sun-earth distance in the extraterrestrial irradiance.
int day_of_year(int32_t month, int32_t day) {
  static const int before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const int m = std::min(std::max(month, 1), 12);
  const int d = std::min(std::max(day, 1), 31);
  return before[m - 1] + d;
}

// A finite, non-negative amount of light, or 0 with a warning naming the parameter.
float light_amount(float value, const char* name) {
  if (value >= 0.0f && std::isfinite(value)) return value;
  hev_warning("perez_sky: %s %g is not an amount of light (using 0)\n", name, static_cast<double>(value));
  return 0.0f;
}

}  // namespace

perez_sky::perez_sky()
    : latitude(-10.8f),
      longitude(56.0f),
      year(0),
      month(8),
      day(8),
      hour(20.15f),
      direct_normal(0.0f),
      diffuse_horizontal(10000.0f),
      direct_normal_irradiance(0.0f),
      diffuse_horizontal_irradiance(0.0f),
      ground_albedo{0.0f, 0.0f, 0.0f},
      sundir{0.0, 0.0, 0.0},
      sun_altitude(0.0f),
      scene_radius(0.0f),
      condition{1.0f, 0.0f, 0},
      coefficients{0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
      luminance_scale(0.0f),
      sky_illuminance(0.0f),
      emitted_power(0.0f),
      sun_local{0.0f, 0.0f, 1.0f},
      sky_image(nullptr),
      image_sampler(),
      photon_scale(0.0f),
      inverse_image_sum(0.0f) {
  hevl::matrix_identity(transform);
  hevl::matrix_identity(world_to_sky);
}

perez_sky::~perez_sky() { release_image(nullptr); }


float perez_sky::relative_luminance(const hevVector3f& local) const {
  const float cos_gamma = local.x * sun_local[0] + local.y * sun_local[1] + local.z * sun_local[2];
  return hevl::perez_relative_luminance(coefficients, local.z, cos_gamma);
}

hevColor perez_sky::radiance(const hevVector3f& d, bool single_ground) const {
  hevVector3f local;
  hevl::transform_direction(world_to_sky, d, local);
  local = hevl::normalize_newton(local);
  if (!(local.z > 0.0f)) {
    const float e = sky_illuminance / hevl::sky_dome::kPiF;
    return hevColor{ground_albedo.r * e, ground_albedo.g * e, ground_albedo.b * e};
  }
  return grey(luminance_scale * relative_luminance(local));
}


void perez_sky::init(void* unused, hevRay& ray) {
  release_image(ray.scene);

  std::copy(transform, transform + 16, world_to_sky);
  hevl::matrix_invert(world_to_sky);  // a singular matrix keeps the copy

  const hevl::SunPlacement sun =
      hevl::place_sun(hevl::SolarInputs{latitude, year, month, day, hour}, sundir);
  sundir = sun.direction;
  sun_altitude = sun.altitude;
  sun_local[0] = static_cast<float>(sundir.x);
  sun_local[1] = static_cast<float>(sundir.y);
  sun_local[2] = static_cast<float>(sundir.z);

  scene_radius = hevl::scene_box_radius(ray);

  // The moment's light: the illuminances set the level, the irradiances the shape.
  const double diffuse_lux = light_amount(diffuse_horizontal, "diffuse_horizontal");
  const double direct_lux = light_amount(direct_normal, "direct_normal");
  const float given_diffuse_w = light_amount(diffuse_horizontal_irradiance, "diffuse_horizontal_irradiance");
  const float given_direct_w = light_amount(direct_normal_irradiance, "direct_normal_irradiance");
  const double diffuse_w = given_diffuse_w > 0.0f ? given_diffuse_w : diffuse_lux / hevl::kTypicalDiffuseEfficacy;
  const double direct_w = given_direct_w > 0.0f || given_diffuse_w > 0.0f
                              ? given_direct_w
                              : direct_lux / hevl::kTypicalDirectEfficacy;

  const double zenith = 0.5 * hevl::sky_dome::kPi - static_cast<double>(sun_altitude);
  condition = hevl::perez_condition(diffuse_w, direct_w, zenith, day_of_year(month, day));
  coefficients = hevl::perez_coefficients(condition, zenith);
  hev_info("Perez sky: clearness %g (bin %d), brightness %g\n", static_cast<double>(condition.clearness),
           condition.bin + 1, static_cast<double>(condition.brightness));

  // Normalised so that the sky's horizontal illuminance is the diffuse illuminance.
  sky_illuminance = static_cast<float>(diffuse_lux / kLumensPerWatt);
  const double integral =
      hevl::perez_horizontal_integral(coefficients, sun_local[0], sun_local[1], sun_local[2]);
  luminance_scale = integral > 0.0 && std::isfinite(integral)
                        ? static_cast<float>(static_cast<double>(sky_illuminance) / integral)
                        : 0.0f;
  if (!(integral > 0.0) && diffuse_lux > 0.0)
    hev_warning("perez_sky: the model gives no light for this sky (the sky stays dark)\n");

  // The power, the image and its sampler.
  prepare_dome([&](const hevVector3f& w) { return radiance(w); });
}

// ---- Installer -------------------------------------------------------------------------

uint32_t hev_perez_installer::size() const { return PerezSkyLayout::block_size; }

void* hev_perez_installer::defaults(hevScene& scene, void* block) const { return new (block) perez_sky(); }

void* hev_perez_installer::build(hevScene* scene, void* block) const { return block; }

// The table itself: one static array, the same pointer on every call.
const hevParameter_declaration* hev_perez_installer::parameters() const { return kPerezSkyParameters; }

void hevl::install_perez_sky(hevScene& scene) {
  static const hev_perez_installer installer;
  hev_register_shader(&scene, "perez_sky", &installer);
}
