// Isotropic point light: installer, shader and its sampler.
#include "photometric/point_light.h"

#include <cmath>
#include <cstddef>
#include <new>
#include <type_traits>

#include "core/arena.h"
#include "core/frame.h"
#include "core/parameter_table.h"
#include "core/pi_roundings.h"
#include "core/power_parameter.h"
#include "core/random_pair.h"
#include "module/install.h"
#include "photometric/sphere_sampling.h"

namespace {

constexpr uint32_t kPointBlockSize = 56;
constexpr uint32_t kPointInstallerFlags = 0x400;
constexpr float kThird = 0.33333334f;
constexpr float kInvFourPiF = hevl::kInvFourPiTwoAboveF;
constexpr double kInvFourPi = 1.0 / (4.0 * hev_constant::pi);
constexpr float kPiF = hev_constant::pi_f;
constexpr float kHalfPiF = 0.5f * hev_constant::pi_f;

// The light's centre: the instance's world position, the origin without an instance.
hevVector3f light_centre(const hevInstance* instance) {
  float xyz[3] = {0.0f, 0.0f, 0.0f};
  if (instance != nullptr) instance->world_position(xyz);
  return hevVector3f{xyz[0], xyz[1], xyz[2]};
}

}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(hev_pointlight) == kPointBlockSize, "point light block is 56 bytes");
static_assert(offsetof(hev_pointlight, power) == 8, "power");
static_assert(offsetof(hev_pointlight, color) == 12, "color");
static_assert(offsetof(hev_pointlight, lumen) == 24, "lumen");
static_assert(offsetof(hev_pointlight, radius) == 28, "radius");
static_assert(offsetof(hev_pointlight, v9) == 32, "v9");
static_assert(offsetof(hev_pointlight, scaled_radius) == 36, "scaled_radius");
static_assert(offsetof(hev_pointlight, scaled_power) == 40, "scaled_power");
static_assert(offsetof(hevPoint_light_sampler, instance) >=
                  offsetof(hevBSDF_sampler, host_reserved) + sizeof(uint32_t),
              "own fields follow the base fields");
static_assert(offsetof(hevPoint_light_sampler, radius) ==
                  offsetof(hevPoint_light_sampler, instance) + sizeof(void*),
              "radius after instance");
#pragma GCC diagnostic pop
static_assert(std::is_trivially_destructible<hevPoint_light_sampler>::value,
              "samplers live in the arena and are never destroyed");

// ---- Installer ----------------------------------------------------------------------

uint32_t hev_pointlight_installer::size() const { return kPointBlockSize; }

uint32_t hev_pointlight_installer::flags() const { return kPointInstallerFlags; }

void* hev_pointlight_installer::defaults(hevScene& scene, void* block) const {
  (void)scene;
  auto* light = new (block) hev_pointlight;
  light->power = 1000.0f;
  light->color = hevColor{1.0f, 1.0f, 1.0f};
  light->lumen = 1;
  light->radius = 0.0f;
  light->v9 = 0;
  return block;
}

// Scenes of versions 1 to 9 were lit with the colour applied twice; "v9" keeps that.
void* hev_pointlight_installer::build(hevScene* scene, void* block) const {
  if (scene != nullptr && scene->settings != nullptr) {
    const uint32_t version = scene->settings->version;
    if (version >= 1 && version <= 9) static_cast<hev_pointlight*>(block)->v9 = 1;
  }
  return block;
}

const hevParameter_declaration* hev_pointlight_installer::parameters() const {
  static constexpr hevParameter_declaration table[] = {
      hevl::parameter(hevPARAM_SCALAR, "power",
                      "-spin,0,1000,1--limits,0,100000000-:Light source power"),
      hevl::parameter(hevPARAM_COLOR, "color", "-kelvin-:Light source color"),
      hevl::parameter(hevPARAM_BOOLEAN, "lumen", "Power is expressed as luminous flux"),
      hevl::parameter(hevPARAM_SCALAR, "radius",
                      "-spin,0,0.1,0.001--unit/meter-:Visibility checking radius"),
      hevl::parameter(hevPARAM_INTEGER, "v9", "-hide-:"),
      hevl::end_of_table(),
  };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
  static_assert(hevl::layout_offset(table, 0) == offsetof(hev_pointlight, power), "power");
  static_assert(hevl::layout_offset(table, 1) == offsetof(hev_pointlight, color), "color");
  static_assert(hevl::layout_offset(table, 2) == offsetof(hev_pointlight, lumen), "lumen");
  static_assert(hevl::layout_offset(table, 3) == offsetof(hev_pointlight, radius), "radius");
  static_assert(hevl::layout_offset(table, 4) == offsetof(hev_pointlight, v9), "v9");
  static_assert(hevl::layout_end(table) == offsetof(hev_pointlight, scaled_radius),
                "private state follows the parameters");
#pragma GCC diagnostic pop
  return table;
}

// ---- Shader -------------------------------------------------------------------------

// The visibility sphere seen directly: the raw parameters, no lumen or unit conversion (a
// negative power shows as 0, as init takes it).
void hev_pointlight::shade(hevColor& out, hevRay& ray) const {
  (void)ray;
  const float p = hevl::non_negative_power(power, "hev_point_light", "power", false);
  out = hevColor{p * color.r, p * color.g, p * color.b};
}

void hev_pointlight::init(void* unused, hevRay& ray) {
  (void)unused;
  // Lumens to watts over the colour's luma.
  float p = hevl::non_negative_power(power, "hev_point_light", "power", true);
  if (lumen != 0) p = hevl::lumens_to_watts(p, color);

  // Power per colour channel.
  hevColor channel{p * color.r, p * color.g, p * color.b};
  scaled_radius = radius;

  // Powers scale with the square of the unit scale (intensity falls off with the
  // square of distances measured in scene units); the radius is a length in metres.
  const hevScene_settings* settings = ray.scene != nullptr ? ray.scene->settings : nullptr;
  const float s = settings != nullptr ? settings->unit_scale : 0.0f;
  float k = 1.0f;
  if (s > 0.0f) {
    const float inv = 1.0f / s;
    k = 1.0f / (inv * inv);
    if (ray.render_options != nullptr && ray.render_options->scale_units)
      scaled_radius = radius * s;
  }

  // Old scenes applied the colour twice.
  if (v9 != 0 && (settings == nullptr || settings->ignore_v9 == 0)) {
    channel.r *= color.r;
    channel.g *= color.g;
    channel.b *= color.b;
  }

  // Channel powers in the scene's units.
  scaled_power = hevColor{channel.r * k, channel.g * k, channel.b * k};
}

void hev_pointlight::illuminate(hevColor& result, hevRay& ray, hevRay& light_ray) const {
  // The light point, drawn from the light ray's random source on the sphere.
  hevVector3f l = light_centre(light_ray.instance);
  if (scaled_radius > 0.0f) {
    hevRandom& rng = *light_ray.ctx->rng;
    const float u1 = rng.next_float();
    const float u2 = rng.next_float();
    l = hevl::sphere_light_point(l, scaled_radius, u1, u2);
  }
  light_ray.origin = hevVector3d{l.x, l.y, l.z};

  // To the shading point, its end kept off the surface by the bias on the side
  // where the light lies.
  double dx = ray.position.x - l.x, dy = ray.position.y - l.y, dz = ray.position.z - l.z;
  if (ray.bias > 0.0f) {
    const double b = ray.bias;
    double ox = b * ray.normal.x, oy = b * ray.normal.y, oz = b * ray.normal.z;
    if (ray.normal.x * dx + ray.normal.y * dy + ray.normal.z * dz >= 0.0) {
      ox = -ox;
      oy = -oy;
      oz = -oz;
    }
    dx += ox;
    dy += oy;
    dz += oz;
  }

  // Distance and unit direction of the shadow ray.
  const double len = std::sqrt(dx * dx + dy * dy + dz * dz);
  const float lf = static_cast<float>(len);
  const float lf2 = lf * lf;
  // A shading point on the light point itself has no direction and no finite intensity:
  // it receives nothing (and no shadow ray is traced).
  if (!(lf2 > 0.0f) || !std::isfinite(lf2)) return;
  const double inv_len = 1.0 / len;
  light_ray.distance = len;
  light_ray.direction = hevVector3d{dx * inv_len, dy * inv_len, dz * inv_len};

  // Intensity power / (4 pi) over the squared distance.
  const float g = static_cast<float>(kInvFourPi * inv_len * inv_len);
  hevColor c{scaled_power.r * g, scaled_power.g * g, scaled_power.b * g};
  if (light_ray.trace_shadow(&c.r, ray)) {
    result.r += c.r;
    result.g += c.g;
    result.b += c.b;
  }
}

hevBool hev_pointlight::query(hevRay& ray, uint32_t code, void* result) {
  (void)ray;
  switch (code) {
    case hev_query_code::direct:
    case hev_query_code::point_like:
      return 1;
    case hev_query_code::power:
      if (result != nullptr)
        *static_cast<float*>(result) = (scaled_power.r + scaled_power.g + scaled_power.b) * kThird;
      return 1;
    default:
      return 0;
  }
}

uint32_t hev_pointlight::add_samplers(hevBSDF_list& list, hevRay& ray) const {
  auto* s = hevl::arena_new<hevPoint_light_sampler>(ray);
  s->albedo = scaled_power;
  s->weight = hevl::max_component(scaled_power);
  s->flags = hevPoint_light_sampler::kFlags;
  s->instance = ray.instance;
  s->radius = scaled_radius;
  hevl::append_sampler(list, s);
  return 1;
}

// ---- Sampler ------------------------------------------------------------------------

// The light vertex: a point of the sphere from the host's random tables (the pair is drawn
// whatever the radius, so dimensions stay aligned across lights).
hevBool hevPoint_light_sampler::sample(hevColor& weight_out, hevRay& ray, hevRay& out) const {
  const hevl::RandomPair uv = hevl::next_random_pair(ray);
  hevVector3f l = light_centre(instance);
  if (radius > 0.0f) l = hevl::sphere_light_point(l, radius, uv.u1, uv.u2);
  out.cosine = 1.0f;
  out.origin = hevVector3d{l.x, l.y, l.z};
  out.direction_pdf = kInvFourPiF;
  out.aux_pdf = 0.0f;
  out.area_pdf = 0.0f;
  out.position_pdf = 1.0f;
  out.min_distance = static_cast<double>(1e-5f);
  out.sample_flags = radius > 0.0f ? 0x401000000ull : 0x1000000ull;
  out.geometric_normal = hevVector3d{0.0, 0.0, 0.0};
  out.normal = hevVector3d{0.0, 0.0, 0.0};
  weight_out = albedo;
  return 1;
}

// Uniform emission over the sphere of directions; the colour is the sample's weight.
hevBool hevPoint_light_sampler::eval(hevColor& value, hevRay& at, hevRay& out) const {
  (void)at;
  value = hevColor{kInvFourPiF, kInvFourPiF, kInvFourPiF};
  out.direction_pdf = kInvFourPiF;
  out.aux_pdf = 0.0f;
  out.area_pdf = 0.0f;
  return 1;
}

hevBool hevPoint_light_sampler::sample_emitter(hevColor& power, hevRay& out) const {
  hevRandom& rng = *out.ctx->rng;
  const float u1 = rng.next_float();
  const float u2 = rng.next_float();
  const hevVector3f w = hevl::uniform_sphere_direction(u1, u2);
  this->sample(power, out, out);
  out.direction = hevVector3d{w.x, w.y, w.z};
  return 1;
}

hevBool hevPoint_light_sampler::emitter_stats(hevRay& ray, hevEmitter_stats& stats) const {
  (void)ray;
  const hevVector3f l = light_centre(instance);
  const float r = radius;
  stats.box_min[0] = l.x - r;
  stats.box_min[1] = l.y - r;
  stats.box_min[2] = l.z - r;
  stats.box_max[0] = l.x + r;
  stats.box_max[1] = l.y + r;
  stats.box_max[2] = l.z + r;
  stats.power = weight;
  stats.normal_angle = kPiF;
  stats.emission_angle = kHalfPiF;
  stats.axis[0] = 0.0f;
  stats.axis[1] = 1.0f;
  stats.axis[2] = 0.0f;
  return 1;
}

// ---- Install step -------------------------------------------------------------------

namespace hevl {

void install_point_light(hevScene& scene) {
  static const hev_pointlight_installer installer;
  hev_register_shader(&scene, "hev_point_light", &installer);
}

}  // namespace hevl
