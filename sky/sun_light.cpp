// Directional sun light: installer, shader and its sampler.
#include "sky/sun_light.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <type_traits>

#include "core/arena.h"
#include "core/frame.h"
#include "core/matrix.h"
#include "core/parameter_table.h"
#include "core/power_parameter.h"
#include "module/install.h"

namespace {

constexpr uint32_t kSunBlockSize = 128;
constexpr uint32_t kSunInstallerFlags = 1024;
constexpr float kThird = 0.33333334f;

// Squared length below which "direction" is replaced: the single-precision 1e-5 widened.
constexpr double kMinDirectionSquared = static_cast<double>(1e-5f);

hevColor add(const hevColor& a, const hevColor& b) {
  return hevColor{a.r + b.r, a.g + b.g, a.b + b.b};
}

}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(sun_light) == kSunBlockSize, "sun block is 128 bytes");
static_assert(offsetof(sun_light, color) == 8, "color");
static_assert(offsetof(sun_light, emittance) == 20, "emittance");
static_assert(offsetof(sun_light, direction) == 24, "direction");
static_assert(offsetof(sun_light, irradiance) == 48, "private state starts after the parameters");
static_assert(offsetof(sun_light, scene_radius) + sizeof(float) <= kSunBlockSize, "state fits");
// Own fields follow the base fields (the ABI may place them in the base's tail padding).
static_assert(offsetof(hevSun_light_sampler, sun_direction) >=
                  offsetof(hevBSDF_sampler, host_reserved) + sizeof(uint32_t),
              "own fields follow the base fields");
static_assert(offsetof(hevSun_light_sampler, photon_power) ==
                  offsetof(hevSun_light_sampler, sun_direction) + 52,
              "sun_direction, tangent, bitangent, scene_center, scene_radius, photon_power");
static_assert(sizeof(hevSun_light_sampler) == 128, "sun sampler size");
#pragma GCC diagnostic pop
static_assert(std::is_trivially_destructible<hevSun_light_sampler>::value,
              "samplers live in the arena and are never destroyed");

// ---- Installer ----------------------------------------------------------------------

uint32_t sunlight_installer::size() const { return kSunBlockSize; }

uint32_t sunlight_installer::flags() const { return kSunInstallerFlags; }

void* sunlight_installer::defaults(hevScene& scene, void* block) const {
  (void)scene;
  auto* sun = new (block) sun_light;
  sun->color = hevColor{1.0f, 1.0f, 1.0f};
  sun->emittance = 100000.0f;
  sun->direction = hevVector3d{1.0, 1.0, 1.0};
  return block;
}

const hevParameter_declaration* sunlight_installer::parameters() const {
  static constexpr hevParameter_declaration table[] = {
      hevl::parameter(hevPARAM_COLOR, "color", ""),
      hevl::parameter(hevPARAM_SCALAR, "emittance", ""),
      hevl::parameter(hevPARAM_VECTOR, "direction", "sun direction"),
      hevl::end_of_table(),
  };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
  static_assert(hevl::layout_offset(table, 0) == offsetof(sun_light, color), "color");
  static_assert(hevl::layout_offset(table, 1) == offsetof(sun_light, emittance), "emittance");
  static_assert(hevl::layout_offset(table, 2) == offsetof(sun_light, direction), "direction");
  static_assert(hevl::layout_end(table) == offsetof(sun_light, irradiance), "parameters end");
#pragma GCC diagnostic pop
  return table;
}

// ---- Shader -------------------------------------------------------------------------

// The sun itself is not seen by rays that reach it.
void sun_light::shade(hevColor& out, hevRay& ray) const {
  (void)out;
  (void)ray;
}

void sun_light::init(void* unused, hevRay& ray) {
  (void)unused;
  // The parameter: a direction too short to normalise, not finite, or beyond single
  // precision falls back to <1,1,1>; the fallback is written back so later preparations
  // do not warn again.
  const double len2 = direction.x * direction.x + direction.y * direction.y +
                      direction.z * direction.z;
  const bool finite = std::isfinite(direction.x) && std::isfinite(direction.y) &&
                      std::isfinite(direction.z);
  const double largest =
      finite ? std::max({std::fabs(direction.x), std::fabs(direction.y), std::fabs(direction.z)}) : 0.0;
  if (!finite) {
    hev_warning("direction is not finite for directional light (using <1,1,1>)\n");
    direction = hevVector3d{1.0, 1.0, 1.0};
  } else if (largest > static_cast<double>(std::numeric_limits<float>::max())) {
    hev_warning("direction is too large for directional light (using <1,1,1>)\n");
    direction = hevVector3d{1.0, 1.0, 1.0};
  } else if (!(len2 >= kMinDirectionSquared)) {
    hev_warning("direction is too small for directional light (using <1,1,1>)\n");
    direction = hevVector3d{1.0, 1.0, 1.0};
  }

  // Object to world space.
  hevVector3f d{static_cast<float>(direction.x), static_cast<float>(direction.y),
                static_cast<float>(direction.z)};
  if (ray.instance != nullptr && ray.instance->transform != nullptr) {
    hevVector3f world;
    hevl::transform_direction(ray.instance->transform + 16, d, world);
    d = world;
  }

  // Normalise with the reciprocal-square-root step, which needs a squared length in the
  // normal single-precision range. A length whose square overflows is normalised in double;
  // a transform that collapses the direction (singular, or a scale so small that the
  // square underflows) or makes it not finite leaves no direction: <1,1,1> in world space.
  const float d2 = d.x * d.x + d.y * d.y + d.z * d.z;
  const bool world_finite = std::isfinite(d.x) && std::isfinite(d.y) && std::isfinite(d.z);
  if (world_finite && std::isinf(d2)) {
    const double n2 = static_cast<double>(d.x) * d.x + static_cast<double>(d.y) * d.y +
                      static_cast<double>(d.z) * d.z;
    const double k = 1.0 / std::sqrt(n2);
    d = hevVector3f{static_cast<float>(d.x * k), static_cast<float>(d.y * k),
                    static_cast<float>(d.z * k)};
  } else if (!world_finite || !(d2 >= std::numeric_limits<float>::min())) {
    hev_warning("direction is degenerate after the light's transform (using <1,1,1>)\n");
    d = hevVector3f{1.0f, 1.0f, 1.0f};
  }
  sun_direction = hevl::normalize_newton(d);

  // Tangent frame (Duff et al. 2017).
  const hevl::Basis basis = hevl::orthonormal_basis(sun_direction);
  tangent = basis.tangent;
  bitangent = basis.bitangent;

  // The scene's bounding sphere: centre x, y, z and radius.
  double sphere[4] = {0.0, 0.0, 0.0, 0.0};
  hev_query(ray.scene, hevQUERY_BOUNDING_SPHERE, sphere);
  scene_center = hevVector3f{static_cast<float>(sphere[0]), static_cast<float>(sphere[1]),
                             static_cast<float>(sphere[2])};
  scene_radius = static_cast<float>(sphere[3]);

  // Irradiance per colour channel, W/m^2; a negative emittance is taken as 0 (with a warning).
  const float e = hevl::non_negative_power(emittance, "sun_light", "emittance", true);
  irradiance = hevColor{color.r * e, color.g * e, color.b * e};
}

void sun_light::illuminate(hevColor& result, hevRay& ray, hevRay& light_ray) const {
  // A direction inside the disc, normalised in double precision.
  const hevVector3f w =
      hevl::draw_sun_disc_direction(sun_direction, tangent, bitangent, *ray.ctx->rng);
  const double wx = w.x, wy = w.y, wz = w.z;
  const double wk = 1.0 / std::sqrt(wx * wx + wy * wy + wz * wz);
  const double ux = wx * wk, uy = wy * wk, uz = wz * wk;

  // The origin lies two scene radii toward the sun, beyond the bounding sphere; the
  // shading point is lifted off the surface by a millionth of the radius less the bias.
  const float k = 1e-6f * scene_radius - ray.bias;
  const double kd = k;
  const double reach = 2.0 * static_cast<double>(scene_radius);
  const double ox = ray.position.x + kd * ray.normal.x + reach * ux;
  const double oy = ray.position.y + kd * ray.normal.y + reach * uy;
  const double oz = ray.position.z + kd * ray.normal.z + reach * uz;

  // From the origin to the shading point.
  const double dx = ray.position.x - ox, dy = ray.position.y - oy, dz = ray.position.z - oz;
  const double len = std::sqrt(dx * dx + dy * dy + dz * dz);
  light_ray.origin = hevVector3d{ox, oy, oz};
  if (len > 0.0) {
    const double inv_len = 1.0 / len;
    light_ray.direction = hevVector3d{dx * inv_len, dy * inv_len, dz * inv_len};
  } else {
    // An empty scene (radius 0) and no bias: the ray has no length; aim it along the
    // light's travel so the record stays finite.
    light_ray.direction = hevVector3d{-ux, -uy, -uz};
  }
  light_ray.distance = len;
  light_ray.min_distance = 0.0;

  // The host's shadow state is zero while the sun's ray is traced.
  hevContext& ctx = *light_ray.ctx;
  const uint32_t saved_state = ctx.shadow_state;
  ctx.shadow_state = 0;
  hevColor c = irradiance;
  const hevBool unblocked = light_ray.trace_shadow(&c.r, ray);
  ctx.shadow_state = saved_state;
  if (unblocked) result = add(result, c);
}

hevBool sun_light::query(hevRay& ray, uint32_t code, void* result) {
  (void)ray;
  switch (code) {
    case hev_query_code::direct:
    case hev_query_code::point_like:
      return 1;
    case hev_query_code::power: {
      // Power through the disc of the scene's cross-section: mean irradiance x pi R^2.
      const float mean = (irradiance.r + irradiance.g + irradiance.b) * kThird;
      const float per_pi = mean * scene_radius * scene_radius;
      if (result != nullptr)
        *static_cast<float*>(result) = static_cast<float>(static_cast<double>(per_pi) * hevl::kSunPi);
      return 1;
    }
    default:
      return 0;
  }
}

uint32_t sun_light::add_samplers(hevBSDF_list& list, hevRay& ray) const {
  auto* s = hevl::arena_new<hevSun_light_sampler>(ray);
  s->albedo = irradiance;
  s->weight = hevl::max_component(irradiance);
  s->flags = hevSun_light_sampler::kFlags;
  s->sun_direction = sun_direction;
  s->tangent = tangent;
  s->bitangent = bitangent;
  s->scene_center = scene_center;
  s->scene_radius = scene_radius;
  const double r = scene_radius;
  const float area = static_cast<float>(hevl::kSunPi * (r * r));
  s->photon_power = hevColor{irradiance.r * area, irradiance.g * area, irradiance.b * area};
  hevl::append_sampler(list, s);
  return 1;
}

// ---- Sampler ------------------------------------------------------------------------

hevBool hevSun_light_sampler::sample(hevColor& weight_out, hevRay& ray, hevRay& out) const {
  const hevVector3f w = hevl::normalize_newton(
      hevl::draw_sun_disc_direction(sun_direction, tangent, bitangent, *ray.ctx->rng));
  out.direction = hevVector3d{-static_cast<double>(w.x), -static_cast<double>(w.y),
                              -static_cast<double>(w.z)};
  out.direction_pdf = 1.0f;
  out.aux_pdf = 0.0f;
  out.area_pdf = 0.0f;
  out.sample_flags |= hev_sample_flag::drawn_from_light;
  weight_out = photon_power;
  return 1;
}

// The disc is treated as a delta direction: density 1, value the irradiance.
hevBool hevSun_light_sampler::eval(hevColor& value, hevRay& at, hevRay& out) const {
  (void)at;
  out.direction_pdf = 1.0f;
  out.aux_pdf = 0.0f;
  out.area_pdf = 0.0f;
  value = albedo;
  return 1;
}

// A photon starts on a disc of the scene's radius, centred on the bounding sphere's
// surface in the sampled direction and spanned by the tangent frame, and travels into
// the scene. Four numbers: disc radius, disc angle, then the sun direction (two).
hevBool hevSun_light_sampler::sample_emitter(hevColor& power, hevRay& out) const {
  hevRandom& rng = *out.ctx->rng;
  const float u1 = rng.next_float();
  const float rho = scene_radius * std::sqrt(u1);
  const float u2 = rng.next_float();
  const float phi1 = static_cast<float>(hevl::kSunTwoPi * static_cast<double>(u2));
  const float s1 = std::sin(phi1);
  const float c1 = std::cos(phi1);
  const hevVector3f w = hevl::normalize_newton(
      hevl::draw_sun_disc_direction(sun_direction, tangent, bitangent, rng));
  const float a = rho * c1;
  const float b = rho * s1;
  out.origin = hevVector3d{scene_center.x + scene_radius * w.x + a * tangent.x + b * bitangent.x,
                           scene_center.y + scene_radius * w.y + a * tangent.y + b * bitangent.y,
                           scene_center.z + scene_radius * w.z + a * tangent.z + b * bitangent.z};
  out.direction = hevVector3d{-static_cast<double>(w.x), -static_cast<double>(w.y),
                              -static_cast<double>(w.z)};
  out.direction_pdf = 1.0f;
  out.aux_pdf = 0.0f;
  out.area_pdf = 0.0f;
  out.sample_flags |= hev_sample_flag::drawn_from_light;
  power = photon_power;
  return 1;
}

hevBool hevSun_light_sampler::emitter_stats(hevRay& ray, hevEmitter_stats& stats) const {
  (void)ray;
  const float r = scene_radius;
  stats.box_min[0] = scene_center.x - r;
  stats.box_min[1] = scene_center.y - r;
  stats.box_min[2] = scene_center.z - r;
  stats.box_max[0] = scene_center.x + r;
  stats.box_max[1] = scene_center.y + r;
  stats.box_max[2] = scene_center.z + r;
  const double rd = r;
  stats.power = static_cast<float>(static_cast<double>(hevl::max_component(albedo)) * rd *
                                   (rd * hevl::kSunPi));
  return 1;
}

// ---- Install step -------------------------------------------------------------------

namespace hevl {

void install_sun_light(hevScene& scene) {
  static const sunlight_installer installer;
  hev_register_shader(&scene, "sun_light", &installer);
}

}  // namespace hevl
