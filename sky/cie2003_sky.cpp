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
constexpr float kTwoPiF = hevl::kTwoPiBelowF;
constexpr float kHalfPiF = 0.5f * hev_constant::pi_f;
constexpr float kInverseTwoPiF = static_cast<float>(1.0 / (2.0 * hev_constant::pi));
constexpr float kInverseTwoPiSquared = 0.050660592f;    // 1 / (2 pi^2): sr per unit square
// Lumens per watt of the host's photometric convention: "illuminance" is in lux.
constexpr double kLumensPerWatt = hev_constant::lumens_per_watt;
// Smallest cosine of the elevation a density divides by: the image's map squeezes a row
// into a point at the poles, where the density per steradian has no finite value.
constexpr float kMinCosElevation = 1e-7f;
// Pixels of the importance image below this fraction of the mean are raised to it, so that
// every direction with light (a pixel whose sampled point is dark can still hold light at
// its other directions) has a density and its photons are not lost.
constexpr double kImageFloor = 1e-3;
// Strata of the sphere integral behind the power: equal-area cells, 32 in z by 64 in
// azimuth (within 0.1 % of a 128 x 256 quadrature for clear, intermediate and turned skies).
constexpr int kPowerStrataZ = 32;
constexpr int kPowerStrataPhi = 64;
constexpr uint32_t kQueryPower = hev_query_code::power;
constexpr uint64_t kEmitterRequest = hev_sample_flag::emitter_request;     // sample_flags: the emitter samplers are asked for
constexpr uint64_t kRefuseLightSample = hev_sample_flag::refuse_light_sample;  // sample_flags: the light sampler refuses
constexpr uint64_t kDrawnFromLight = hev_sample_flag::drawn_from_light;  // sample_flags: record drawn from a light
constexpr uint64_t kConstantSampleFlags = 0x800000000ull;  // what the constant sampler writes

hevColor grey(float v) { return hevColor{v, v, v}; }

hevColor scaled(const hevColor& c, float k) { return hevColor{c.r * k, c.g * k, c.b * k}; }

// Luminance weights of the host's photometric convention.
float luma(const hevColor& c) { return hev_constant::luma_f(c.r, c.g, c.b); }

// Density per steradian of a draw of density r on the image's unit square at elevation
// cosine cos_e: d(omega) = 2 pi^2 cos e du dv.
float solid_angle_density(float r, float cos_e) {
  return r * kInverseTwoPiSquared / std::max(cos_e, kMinCosElevation);
}

hevVector3f to_float(const hevVector3d& d) {
  return hevVector3f{static_cast<float>(d.x), static_cast<float>(d.y), static_cast<float>(d.z)};
}

// A sky-image draw: the cell (u, v) chosen by the image's distribution, its direction
// toward the sky w and the cosine of its elevation.
struct SkyDraw {
  float r;          // density of the draw on the unit square (u, v)
  float cos_e;      // cosine of the elevation e = (v - 1/2) pi
  hevVector3f w;    // unit world direction toward the sky
};

SkyDraw draw_direction(const hevImage_distribution& dist, float u1, float u2) {
  float u = 0.0f, v = 0.0f;
  SkyDraw s;
  s.r = dist.sample(u1, u2, u, v);
  const float phi = kTwoPiF * u;
  const float e = (v - 0.5f) * kPiF;
  s.cos_e = std::cos(e);
  s.w = hevVector3f{s.cos_e * std::cos(phi), s.cos_e * std::sin(phi), std::sin(e)};
  return s;
}

struct BoundingSphere {
  hevVector3f centre;
  float radius;
};

bool bounding_sphere(const hevScene* scene, BoundingSphere& out) {
  double sphere[4] = {0.0, 0.0, 0.0, 0.0};
  if (scene == nullptr || !hev_query(scene, hevQUERY_BOUNDING_SPHERE, sphere)) return false;
  out.centre = hevVector3f{static_cast<float>(sphere[0]), static_cast<float>(sphere[1]),
                           static_cast<float>(sphere[2])};
  out.radius = static_cast<float>(sphere[3]);
  return true;
}

}  // namespace

hevVector3f hevl::sky_image_direction(uint32_t row, uint32_t column) {
  const float theta = (39.5f - static_cast<float>(row)) * (kPiF / 40.0f);
  const float phi = kTwoPiF * static_cast<float>(column) / 80.0f;
  const float s = std::sin(theta);
  return hevVector3f{s * std::cos(phi), s * std::sin(phi), std::cos(theta)};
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

void cie2003_sky::release_image(const hevScene* scene) {
  if (sky_image == nullptr) return;
  hev_image_free(scene, sky_image, false);
  image_sampler.exit();
  // Forget the image so that a second exit, a destructor after exit or a failed init
  // cannot free it again and samplers made afterwards refuse instead of reading it.
  sky_image = nullptr;
}

bool cie2003_sky::sampling_ready() const {
  const hevImage_distribution& dist = image_sampler.distribution();
  return sky_image != nullptr && dist.width != 0 && dist.height != 0 &&
         dist.marginal_cdf != nullptr && dist.conditional_cdf != nullptr;
}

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

float cie2003_sky::power() const { return emitted_power; }

float cie2003_sky::direction_density(const hevVector3f& w) const {
  if (!sampling_ready()) return 0.0f;
  // Elevation and its cosine from the horizontal length h, which keeps their precision
  // near the poles (where 1 - z^2 loses it).
  const float h = std::sqrt(w.x * w.x + w.y * w.y);
  const float length = std::sqrt(h * h + w.z * w.z);
  if (!(length > 0.0f) || !std::isfinite(length)) return 0.0f;
  float u = std::atan2(w.y, w.x) * kInverseTwoPiF;
  if (u < 0.0f) u += 1.0f;
  if (u >= 1.0f) u = 0.0f;
  const float v = std::atan2(w.z, h) / kPiF + 0.5f;
  return solid_angle_density(image_sampler.distribution().pdf(u, v), h / length);
}

void cie2003_sky::shade(hevColor& out, hevRay& ray) const { out = radiance(to_float(ray.direction)); }

// The sky lights surfaces only through its samplers.
void cie2003_sky::illuminate(hevColor& result, hevRay& ray, hevRay& light_ray) const {}

void cie2003_sky::init(void* unused, hevRay& ray) {
  // An image from an earlier init without exit is released first.
  release_image(ray.scene);

  std::copy(transform, transform + 16, world_to_sky);
  hevl::matrix_invert(world_to_sky);  // a singular matrix keeps the copy

  const hevl::SunPlacement sun =
      hevl::place_sun(hevl::SolarInputs{latitude, year, month, day, hour}, sundir);
  sundir = sun.direction;
  sun_altitude = sun.altitude;

  double box[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  if (!hev_info(ray, hevINFO_BOUNDING_BOX, box)) std::fill(box, box + 6, 0.0);
  const double hx = 0.5 * (box[3] - box[0]), hy = 0.5 * (box[4] - box[1]), hz = 0.5 * (box[5] - box[2]);
  scene_radius = static_cast<float>(std::sqrt(hx * hx + hy * hy + hz * hz));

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

  // Power through the bounding disc: pi R^2 x the luma of the radiance over the sphere of
  // world directions, a midpoint sum over equal-area cells (uniform in z and azimuth).
  const hevl::CieSunTerms sun_model = sun_terms();
  {
    double sum = 0.0;
    for (int i = 0; i < kPowerStrataZ; ++i) {
      const double z = -1.0 + 2.0 * (i + 0.5) / kPowerStrataZ;
      const double h = std::sqrt(std::max(0.0, 1.0 - z * z));
      for (int j = 0; j < kPowerStrataPhi; ++j) {
        const double phi = 2.0 * kPi * (j + 0.5) / kPowerStrataPhi;
        const hevVector3f w{static_cast<float>(h * std::cos(phi)), static_cast<float>(h * std::sin(phi)),
                            static_cast<float>(z)};
        sum += luma(radiance(w, sun_model, false));
      }
    }
    const double sphere = sum * 4.0 * kPi / (kPowerStrataZ * kPowerStrataPhi);
    const double r = scene_radius;
    emitted_power = static_cast<float>(kPi * r * r * sphere);
  }

  sky_image = hev_image_create_float(kImageWidth, kImageHeight);
  if (sky_image == nullptr) {
    hev_critical("Could not create sky?\n");
    return;
  }
  const uint32_t width = sky_image->width(), height = sky_image->height();
  float* pixels = sky_image->pixels();
  // Pixels hold the luma of the radiance, so that a coloured ground with no red still
  // draws its share of photons.
  double image_sum = 0.0;
  for (uint32_t i = 0; i < height; ++i)
    for (uint32_t j = 0; j < width; ++j) {
      const float p = luma(radiance(hevl::sky_image_direction(i, j), sun_model, false));
      pixels[i * width + j] = p;
      image_sum += p;
    }
  const double count = static_cast<double>(width) * height;
  if (image_sum > 0.0 && std::isfinite(image_sum)) {
    const float floor = static_cast<float>(kImageFloor * image_sum / count);
    for (uint32_t k = 0; k < width * height; ++k) pixels[k] = std::max(pixels[k], floor);
  }

  if (image_sum == 0.0) {
    // A sky dark by request (the sun below the horizon) has nothing to sample: its light
    // sampler refuses, and no failure is reported.
    image_sampler.exit();
  } else if (!image_sampler.init(sky_image, false)) {
    hev_warning("Failed initializing photon tracing\n");
  } else {
    float sum = 0.0f, average = 0.0f;
    image_sampler.get_sum_and_average(sum, average);
    inverse_image_sum = 1.0f / (sum + 1e-10f);
  }
  photon_scale = static_cast<float>((1.0 / (static_cast<double>(width) * height)) * (4.0 * kPi) *
                                    (kPi * static_cast<double>(scene_radius) * scene_radius));
}

void cie2003_sky::exit(hevScene& scene) { release_image(&scene); }

hevBool cie2003_sky::query(hevRay& ray, uint32_t code, void* result) {
  if (code != kQueryPower) return 0;
  *static_cast<float*>(result) = power();
  return 1;
}

uint32_t cie2003_sky::add_samplers(hevBSDF_list& list, hevRay& ray) const {
  if (ray.sample_flags & kEmitterRequest) {
    auto* s = hevl::arena_new<hevCIE2003_light_sampler>(ray);
    s->albedo = hevColor{1.0f, 1.0f, 1.0f};
    s->weight = 1.0f;
    s->flags = hevCIE2003_light_sampler::kFlags;
    s->sky = this;
    s->image = sky_image;
    s->inverse_image_sum = inverse_image_sum;
    hevl::append_sampler(list, s);
    return 1;
  }
  // Caustic-type rays see the sky only when the scene lets emitters serve them, or when
  // the path (through any see-through continuations) was cosine-sampled at a diffuse hit.
  if ((ray.ray_type & hev_ray_kind::caustic) && ray.scene->settings->caustic_emitters == 0) {
    const hevRay* origin = &ray;
    while ((origin->spawn_type & hev_ray_kind::spawn_continuation) && origin->parent != nullptr)
      origin = origin->parent;
    if (!(origin->spawn_type & hev_ray_kind::spawn_cosine)) return 0;
  }
  const hevColor c = radiance(to_float(ray.direction));
  auto* s = hevl::arena_new<hevConstant_sampler>(ray);
  s->albedo = c;
  s->weight = hevl::max_component(c);
  s->flags = hevConstant_sampler::kFlags;
  hevl::append_sampler(list, s);
  // The density with which the light sampler would have drawn this direction.
  const float pdf = direction_density(to_float(ray.direction));
  ray.direction_pdf = pdf;
  ray.aux_pdf = pdf;
  return 1;
}

// ---- Samplers --------------------------------------------------------------------------

hevBool hevConstant_sampler::sample(hevColor& weight_out, hevRay& ray, hevRay& out) const {
  weight_out = albedo;
  out.sample_flags = kConstantSampleFlags;
  return 1;
}

hevBool hevConstant_sampler::eval(hevColor& value, hevRay& at, hevRay& out) const { return 0; }

// The power a photon in direction w (toward the sky, density pdf per steradian) carries
// through a disc of radius R: pi R^2 L(w) / pdf.
static hevColor photon_power(const cie2003_sky& sky, const hevVector3f& w, float pdf, float radius) {
  if (!(pdf > 0.0f)) return hevColor{0.0f, 0.0f, 0.0f};
  return scaled(sky.radiance(w), kPiF * radius * radius / pdf);
}

hevBool hevCIE2003_light_sampler::sample(hevColor& weight_out, hevRay& ray, hevRay& out) const {
  if (ray.sample_flags & kRefuseLightSample) return 0;
  if (!sky->sampling_ready() || image != sky->sky_image) return 0;  // sky not prepared
  const float u1 = ray.ctx->rng->next_float();
  const float u2 = ray.ctx->rng->next_float();
  const SkyDraw s = draw_direction(sky->image_sampler.distribution(), u1, u2);
  out.direction = hevVector3d{-s.w.x, -s.w.y, -s.w.z};
  const float pdf = solid_angle_density(s.r, s.cos_e);
  out.direction_pdf = pdf;
  out.aux_pdf = pdf;
  out.area_pdf = 0.0f;
  out.sample_flags |= kDrawnFromLight;
  // Weighted as a photon through the disc of the scene's radius, like sample_emitter.
  weight_out = photon_power(*sky, s.w, pdf, sky->scene_radius);
  return 1;
}

hevBool hevCIE2003_light_sampler::eval(hevColor& value, hevRay& at, hevRay& out) const {
  const hevVector3f w = to_float(at.direction);
  value = sky->radiance(w, true);
  out.area_pdf = 0.0f;
  const float pdf = sky->direction_density(w);
  out.direction_pdf = pdf;
  out.aux_pdf = pdf;
  return 1;
}

hevBool hevCIE2003_light_sampler::sample_emitter(hevColor& power, hevRay& out) const {
  if (!sky->sampling_ready() || image != sky->sky_image) return 0;  // sky not prepared
  BoundingSphere sphere;
  if (!bounding_sphere(out.scene, sphere)) return 0;
  hevRandom& rng = *out.ctx->rng;
  const float u1 = rng.next_float();
  const float u2 = rng.next_float();
  const SkyDraw s = draw_direction(sky->image_sampler.distribution(), u1, u2);
  const hevl::Basis basis = hevl::orthonormal_basis(s.w);
  const float rho = sphere.radius * std::sqrt(rng.next_float());
  const float psi = kTwoPiF * rng.next_float();
  const float a = rho * std::cos(psi), b = rho * std::sin(psi);
  const float two_r = 2.0f * sphere.radius;
  out.origin = hevVector3d{
      sphere.centre.x + two_r * s.w.x + a * basis.tangent.x + b * basis.bitangent.x,
      sphere.centre.y + two_r * s.w.y + a * basis.tangent.y + b * basis.bitangent.y,
      sphere.centre.z + two_r * s.w.z + a * basis.tangent.z + b * basis.bitangent.z};
  out.direction = hevVector3d{-s.w.x, -s.w.y, -s.w.z};
  const float pdf = solid_angle_density(s.r, s.cos_e);
  out.direction_pdf = pdf;
  out.aux_pdf = pdf;
  out.sample_flags |= kDrawnFromLight;
  power = photon_power(*sky, s.w, pdf, sphere.radius);
  return 1;
}

hevBool hevCIE2003_light_sampler::emitter_stats(hevRay& ray, hevEmitter_stats& stats) const {
  BoundingSphere sphere{{0.0f, 0.0f, 0.0f}, 0.0f};
  bounding_sphere(ray.scene, sphere);
  const float r = sphere.radius;
  for (int k = 0; k < 3; ++k) {
    stats.box_min[k] = -r;
    stats.box_max[k] = r;
  }
  stats.power = sky->power();
  return 1;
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
