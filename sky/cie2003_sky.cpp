#include "sky/cie2003_sky.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <new>
#include <type_traits>

#include "core/arena.h"
#include "core/frame.h"
#include "core/matrix.h"
#include "core/pi_roundings.h"
#include "module/install.h"
#include "sky/sky_dome.h"
#include "sky/solar_position.h"

// ---- Layout checks: the host reads and writes the block at these offsets ----------------
using hevl::CieSkyLayout;
using hevl::kCieSkyParameters;
using hevl::layout_end;
using hevl::layout_offset;

static_assert(layout_offset(kCieSkyParameters, 0) == 8, "latitude");
static_assert(layout_offset(kCieSkyParameters, 9) == 44, "ground_albedo");
static_assert(layout_offset(kCieSkyParameters, 12) == 64, "directly_visible");
static_assert(layout_offset(kCieSkyParameters, 13) == CieSkyLayout::sundir,
              "sundir follows three booleans and starts at 72, not 68");
static_assert(layout_offset(kCieSkyParameters, 14) == 96, "transform");
static_assert(layout_end(kCieSkyParameters) == 224, "private state starts at 224");

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(cie2003_sky) == CieSkyLayout::block_size, "cie2003_sky block is 544 bytes");
static_assert(offsetof(cie2003_sky, latitude) == layout_offset(kCieSkyParameters, 0), "latitude");
static_assert(offsetof(cie2003_sky, longitude) == layout_offset(kCieSkyParameters, 1), "longitude");
static_assert(offsetof(cie2003_sky, year) == layout_offset(kCieSkyParameters, 2), "year");
static_assert(offsetof(cie2003_sky, month) == layout_offset(kCieSkyParameters, 3), "month");
static_assert(offsetof(cie2003_sky, day) == layout_offset(kCieSkyParameters, 4), "day");
static_assert(offsetof(cie2003_sky, hour) == layout_offset(kCieSkyParameters, 5), "hour");
static_assert(offsetof(cie2003_sky, sky_type) == layout_offset(kCieSkyParameters, 6), "sky_type");
static_assert(offsetof(cie2003_sky, illuminance) == layout_offset(kCieSkyParameters, 7), "illuminance");
static_assert(offsetof(cie2003_sky, sun_illuminance) == layout_offset(kCieSkyParameters, 8),
              "sun_illuminance");
static_assert(offsetof(cie2003_sky, ground_albedo) == layout_offset(kCieSkyParameters, 9),
              "ground_albedo");
static_assert(offsetof(cie2003_sky, no_sun_adjust) == layout_offset(kCieSkyParameters, 10),
              "no_sun_adjust");
static_assert(offsetof(cie2003_sky, need_specular) == layout_offset(kCieSkyParameters, 11),
              "need_specular");
static_assert(offsetof(cie2003_sky, directly_visible) == layout_offset(kCieSkyParameters, 12),
              "directly_visible");
static_assert(offsetof(cie2003_sky, sundir) == 72, "sundir");
static_assert(offsetof(cie2003_sky, transform) == layout_offset(kCieSkyParameters, 14), "transform");
static_assert(offsetof(cie2003_sky, sun_altitude) == CieSkyLayout::sun_altitude, "sun_altitude");
static_assert(offsetof(cie2003_sky, scene_radius) == CieSkyLayout::scene_radius, "scene_radius");
static_assert(offsetof(cie2003_sky, gradation_a) == 232, "gradation_a");
static_assert(offsetof(cie2003_sky, zenith_luminance) == CieSkyLayout::zenith_luminance,
              "zenith_luminance");
static_assert(offsetof(cie2003_sky, sky_illuminance) == CieSkyLayout::sky_illuminance,
              "sky_illuminance");
static_assert(offsetof(cie2003_sky, target_illuminance) == CieSkyLayout::target_illuminance,
              "target_illuminance");
static_assert(offsetof(cie2003_sky, power_scale) == CieSkyLayout::power_scale, "power_scale");
static_assert(offsetof(cie2003_sky, emitted_power) == CieSkyLayout::emitted_power,
              "emitted_power fills the padding before world_to_sky");
static_assert(offsetof(cie2003_sky, world_to_sky) == 272, "world_to_sky");
static_assert(offsetof(cie2003_sky, sky_image) == CieSkyLayout::sky_image, "sky_image");
static_assert(offsetof(cie2003_sky, image_sampler) == 408, "image_sampler");
static_assert(offsetof(cie2003_sky, photon_scale) == CieSkyLayout::photon_scale, "photon_scale");
static_assert(offsetof(cie2003_sky, inverse_image_sum) == CieSkyLayout::inverse_image_sum,
              "inverse_image_sum");
static_assert(offsetof(hevCIE2003_light_sampler, sky) == sizeof(hevBSDF_sampler),
              "light sampler fields follow the base");
#pragma GCC diagnostic pop
static_assert(std::is_trivially_destructible<hevConstant_sampler>::value, "arena sampler");
static_assert(std::is_trivially_destructible<hevCIE2003_light_sampler>::value, "arena sampler");

namespace {

constexpr double kPi = hev_constant::pi;
constexpr float kPiF = hev_constant::pi_f;
// Lumens per watt of the host's photometric convention: "illuminance" is in lux.
constexpr double kLumensPerWatt = hev_constant::lumens_per_watt;

using hevl::grey;
using hevl::scaled;

}  // namespace

hevVector3f hevl::sky_image_direction(uint32_t row, uint32_t column) {
  return image_pixel_direction(row, column);
}

// ---- The shader ------------------------------------------------------------------------

cie2003_sky::cie2003_sky()
    : latitude(-10.8f),
      longitude(56.0f),
      year(0),
      month(8),
      day(8),
      hour(20.15f),
      sky_type(1),
      illuminance(1.0f),
      sun_illuminance(0.0f),
      ground_albedo{0.0f, 0.0f, 0.0f},
      no_sun_adjust(0),
      need_specular(0),
      directly_visible(0),
      sundir{0.0, 0.0, 0.0},
      sun_altitude(0.0f),
      scene_radius(0.0f),
      gradation_a(0.0f),
      gradation_b(0.0f),
      indicatrix_c(0.0f),
      indicatrix_d(0.0f),
      indicatrix_e(0.0f),
      zenith_luminance(0.0f),
      sky_illuminance(0.0f),
      target_illuminance(0.0f),
      power_scale(1.0f),
      emitted_power(0.0f),
      sky_image(nullptr),
      image_sampler(),
      photon_scale(0.0f),
      inverse_image_sum(0.0f) {
  hevl::matrix_identity(transform);
  hevl::matrix_identity(world_to_sky);
}

// A block destroyed while still prepared (no exit after the last init) gives its image
// and the sampler's tables back rather than leaking them.
cie2003_sky::~cie2003_sky() { release_image(nullptr); }


hevl::CieSunTerms cie2003_sky::sun_terms() const {
  const hevl::CieCoefficients k{gradation_a, gradation_b, indicatrix_c, indicatrix_d, indicatrix_e};
  return hevl::cie_sun_terms(k, sun_altitude, sundir.x, sundir.y);
}

float cie2003_sky::relative_luminance(const hevVector3f& local) const {
  if (sky_type == hevl::kTraditionalOvercastType)
    return hevl::traditional_overcast_luminance(local.z);
  return relative_luminance(local, sun_terms());
}

float cie2003_sky::relative_luminance(const hevVector3f& local, const hevl::CieSunTerms& sun) const {
  if (sky_type == hevl::kTraditionalOvercastType)
    return hevl::traditional_overcast_luminance(local.z);
  const hevl::CieCoefficients k{gradation_a, gradation_b, indicatrix_c, indicatrix_d, indicatrix_e};
  return hevl::cie_relative_luminance(k, sun, local.x, local.y, local.z);
}

hevColor cie2003_sky::radiance(const hevVector3f& d, bool single_ground) const {
  const hevVector3f local = sky_local(d);
  // The sun's terms are only needed above the horizon.
  if (local.z > 0.0f && sky_type != hevl::kTraditionalOvercastType)
    return radiance_local(local, sun_terms(), single_ground);
  return radiance_local(local, hevl::CieSunTerms{}, single_ground);
}

hevColor cie2003_sky::radiance(const hevVector3f& d, const hevl::CieSunTerms& sun,
                               bool single_ground) const {
  return radiance_local(sky_local(d), sun, single_ground);
}

hevVector3f cie2003_sky::sky_local(const hevVector3f& d) const {
  hevVector3f local;
  hevl::transform_direction(world_to_sky, d, local);
  return hevl::normalize_newton(local);
}

hevColor cie2003_sky::radiance_local(const hevVector3f& local, const hevl::CieSunTerms& sun,
                                     bool single_ground) const {
  // The ground reflects the sky's horizontal illuminance diffusely; sky and ground both
  // carry power_scale, which is 1 for the model's own level.
  if (!(local.z > 0.0f)) {
    if (single_ground) {
      const float e = sky_illuminance / kPiF;
      return scaled(hevColor{ground_albedo.r * e, ground_albedo.g * e, ground_albedo.b * e},
                    power_scale);
    }
    const double e = static_cast<double>(sky_illuminance) / kPi;
    return scaled(hevColor{static_cast<float>(ground_albedo.r * e), static_cast<float>(ground_albedo.g * e),
                           static_cast<float>(ground_albedo.b * e)},
                  power_scale);
  }
  return grey(zenith_luminance * relative_luminance(local, sun) * hevl::kInversePi * power_scale);
}


void cie2003_sky::init(void* unused, hevRay& ray) {
  // An image from an earlier init without exit is released first.
  release_image(ray.scene);

  std::copy(transform, transform + 16, world_to_sky);
  hevl::matrix_invert(world_to_sky);  // a singular matrix keeps the copy

  const hevl::SunPlacement sun =
      hevl::place_sun(hevl::SolarInputs{latitude, year, month, day, hour}, sundir);
  sundir = sun.direction;
  sun_altitude = sun.altitude;

  scene_radius = hevl::scene_box_radius(ray);

  const hevl::CiePreparation model = hevl::prepare_cie_model(sky_type, sun_altitude);
  gradation_a = model.coefficients.a;
  gradation_b = model.coefficients.b;
  indicatrix_c = model.coefficients.c;
  indicatrix_d = model.coefficients.d;
  indicatrix_e = model.coefficients.e;
  zenith_luminance = model.zenith_luminance;

  const hevl::CieSunTerms terms =
      hevl::cie_sun_terms(model.coefficients, sun_altitude, sundir.x, sundir.y);
  sky_illuminance =
      hevl::cie_horizontal_illuminance(model.type_used, model.coefficients, terms, zenith_luminance);

  // A positive "illuminance" (lux) sets the sky's level: the radiance is scaled so that the
  // sky's horizontal illuminance, sky_illuminance W/m^2 x 683 lm/W, becomes the requested
  // value. 0 keeps the model's zenith luminance; a negative or non-finite value does too,
  // with a warning.
  const bool scaling = illuminance > 0.0f && std::isfinite(illuminance);
  if (!scaling && illuminance != 0.0f)
    hev_warning("illuminance %g is not a number of lux (using the sky model's own brightness)\n",
                static_cast<double>(illuminance));
  target_illuminance = scaling ? std::max(0.0f, illuminance * std::sin(sun_altitude)) : 0.0f;
  const double requested = no_sun_adjust ? static_cast<double>(illuminance)
                                         : static_cast<double>(target_illuminance);
  if (!scaling) {
    power_scale = 1.0f;
  } else {
    // A model sky without light cannot be scaled to any level: it stays dark.
    const double model_lux = kLumensPerWatt * static_cast<double>(sky_illuminance);
    power_scale = model_lux > 0.0 ? static_cast<float>(requested / model_lux) : 0.0f;
  }

  // The power, the image and its sampler.
  const hevl::CieSunTerms sun_model = sun_terms();
  prepare_dome([&](const hevVector3f& w) { return radiance(w, sun_model, false); });
}

// ---- Installer -------------------------------------------------------------------------

uint32_t hev_cie2003_installer::size() const { return CieSkyLayout::block_size; }

void* hev_cie2003_installer::defaults(hevScene& scene, void* block) const {
  return new (block) cie2003_sky();
}

void* hev_cie2003_installer::build(hevScene* scene, void* block) const { return block; }

const hevParameter_declaration* hev_cie2003_installer::parameters() const {
  static const std::array<hevParameter_declaration, std::size(kCieSkyParameters)> table = [] {
    std::array<hevParameter_declaration, std::size(kCieSkyParameters)> t{};
    std::copy(std::begin(kCieSkyParameters), std::end(kCieSkyParameters), t.begin());
    return t;
  }();
  return table.data();
}

void hevl::install_cie2003_sky(hevScene& scene) {
  static const hev_cie2003_installer installer;
  hev_register_shader(&scene, "cie2003_sky", &installer);
}
