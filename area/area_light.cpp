// hev_arealight: installer and parameter table, init, query, light_description and
// add_samplers. illuminate and shade are in area_light_illuminate.cpp, the samplers in
// area_light_samplers.cpp and the mesh export in area_light_geometry.cpp.
#include "area/area_light.h"

#include <cmath>
#include <new>

#include "area/area_light_samplers.h"
#include "core/arena.h"
#include "core/parameter_table.h"
#include "core/power_parameter.h"
#include "emissive/transmission_sampler.h"
#include "module/install.h"

using hevl::area_flags::camera;
using hevl::area_flags::reflections;
using hevl::area_flags::shadows;
using hevl::area_flags::texture_alpha;

// ---- Block layout ------------------------------------------------------------------------
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(hev_arealight) == hev_area_light_installer::kBlockSize, "block size 104");
static_assert(offsetof(hev_arealight, power) == 8, "parameters follow the class header");
static_assert(offsetof(hev_arealight, color) == 12, "block layout");
static_assert(offsetof(hev_arealight, alpha) == 24, "block layout");
static_assert(offsetof(hev_arealight, lumen) == 28, "block layout");
static_assert(offsetof(hev_arealight, efficacy) == 32, "block layout");
static_assert(offsetof(hev_arealight, horizontal_spread) == 36, "block layout");
static_assert(offsetof(hev_arealight, vertical_spread) == 40, "block layout");
static_assert(offsetof(hev_arealight, height) == 44, "block layout");
static_assert(offsetof(hev_arealight, width) == 48, "block layout");
static_assert(offsetof(hev_arealight, flags) == 52, "block layout");
static_assert(offsetof(hev_arealight, aspect_ratio) == 56, "block layout");
static_assert(offsetof(hev_arealight, samples) == 60, "private state follows the parameters");
static_assert(offsetof(hev_arealight, v9) == 64, "block layout");
static_assert(offsetof(hev_arealight, radiance_scale) == 68, "block layout");
static_assert(offsetof(hev_arealight, sin_horizontal) == 72, "block layout");
static_assert(offsetof(hev_arealight, sin_vertical) == 76, "block layout");
static_assert(offsetof(hev_arealight, tan_horizontal) == 80, "block layout");
static_assert(offsetof(hev_arealight, tan_vertical) == 84, "block layout");
static_assert(offsetof(hev_arealight, color_texture) == 88, "block layout");
static_assert(offsetof(hev_arealight, radiance) == 96, "block layout");
#pragma GCC diagnostic pop

// ---- Installer -----------------------------------------------------------------------------

uint32_t hev_area_light_installer::size() const { return kBlockSize; }

void* hev_area_light_installer::defaults(hevScene& scene, void* block) const {
  (void)scene;
  new (block) hev_arealight;  // the member initialisers are the defaults
  return block;
}

void* hev_area_light_installer::build(hevScene* scene, void* block) const {
  if (scene && scene->settings) {
    const uint32_t version = scene->settings->version;
    if (version >= 1 && version <= 9) static_cast<hev_arealight*>(block)->v9 = 1;
  }
  return block;
}

const hevParameter_declaration* hev_area_light_installer::parameters() const {
  using hevl::parameter;
  static constexpr const char* kSpreadHint = "-spin,0,5,90--limits,0,90-:angle";
  static constexpr hevParameter_declaration table[] = {
      parameter(hevPARAM_SCALAR, "power", "-spin,0,1000,1--limits,0,10000000000-:Light source power"),
      parameter(hevPARAM_COLOR, "color", "-tex--color--varying--kelvin-:Light source color"),
      parameter(hevPARAM_SCALAR, "alpha", "-hide-:alpha"),
      parameter(hevPARAM_INTEGER, "lumen", "Power is: 0 = Watt, 1 = Lumen, 2 = Lumen / m^2"),
      parameter(hevPARAM_SCALAR, "efficacy", "-spin,0,1000,1--limits,0,100000000-:Lumens / Watt"),
      parameter(hevPARAM_SCALAR, "horizontal_spread", kSpreadHint),
      parameter(hevPARAM_SCALAR, "vertical_spread", kSpreadHint),
      parameter(hevPARAM_SCALAR, "height", "-spin,0,10,0.1--limits,0,100000000--unit/meter-:Light height"),
      parameter(hevPARAM_SCALAR, "width", "-spin,0,10,0.1--limits,0,100000000--unit/meter-:Light width"),
      parameter(hevPARAM_INTEGER, "flags", "-noshow-"),
      parameter(hevPARAM_SCALAR, "aspect_ratio", "-noshow-"),
      hevl::end_of_table(),
  };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
  static_assert(hevl::layout_offset(table, 0) == offsetof(hev_arealight, power), "power");
  static_assert(hevl::layout_offset(table, 1) == offsetof(hev_arealight, color), "color");
  static_assert(hevl::layout_offset(table, 2) == offsetof(hev_arealight, alpha), "alpha");
  static_assert(hevl::layout_offset(table, 3) == offsetof(hev_arealight, lumen), "lumen");
  static_assert(hevl::layout_offset(table, 4) == offsetof(hev_arealight, efficacy), "efficacy");
  static_assert(hevl::layout_offset(table, 5) == offsetof(hev_arealight, horizontal_spread), "h");
  static_assert(hevl::layout_offset(table, 6) == offsetof(hev_arealight, vertical_spread), "v");
  static_assert(hevl::layout_offset(table, 7) == offsetof(hev_arealight, height), "height");
  static_assert(hevl::layout_offset(table, 8) == offsetof(hev_arealight, width), "width");
  static_assert(hevl::layout_offset(table, 9) == offsetof(hev_arealight, flags), "flags");
  static_assert(hevl::layout_offset(table, 10) == offsetof(hev_arealight, aspect_ratio), "aspect");
  static_assert(hevl::layout_end(table) == offsetof(hev_arealight, samples), "private state");
#pragma GCC diagnostic pop
  return table;
}

uint32_t hev_area_light_installer::flags() const { return kFlags; }

namespace hevl {
void install_area_light(hevScene& scene) {
  static const hev_area_light_installer installer;
  hev_register_shader(&scene, "hev_arealight", &installer);
}
}  // namespace hevl

// ---- Shader: configuration --------------------------------------------------------------

namespace {

// Sine and tangent of a spread half-angle in degrees. Above 89.999 degrees the cone is the
// whole hemisphere: sine 1 and an unbounded tangent (the caller picks which).
void spread_functions(float degrees, float unbounded, float& sine, float& tangent) {
  if (degrees <= 89.999f) {
    const float x = degrees * static_cast<float>(hev_constant::pi / 180.0);
    sine = std::sin(x);
    tangent = std::tan(x);
  } else {
    sine = 1.0f;
    tangent = unbounded;
  }
}

// Watts per luma unit of a lumen figure for colour c, times the efficacy when set.
float lumen_watts(float lumens, const hevColor& c, float efficacy) {
  float p = hevl::lumens_to_watts(lumens, c);
  if (efficacy > 0.0f) p *= efficacy;
  return p;
}

}  // namespace

void hev_arealight::init(void* unused, hevRay& ray) {
  (void)unused;
  // Colour: a connected texture supplies it per point; the power uses white then.
  hevColor c = color;
  const int32_t k = hev_parameter_is_subshader(ray, this, &color);
  if (k != 0) {
    color_texture = hev_get_subshader(hev_shader_get(this), k - 1);
    c = hevColor{1.0f, 1.0f, 1.0f};
  } else {
    color_texture = nullptr;
  }

  // Spreads of 0 or below (and NaN) become 0.01 degrees; written back.
  horizontal_spread = std::fmax(horizontal_spread, 0.01f);
  vertical_spread = std::fmax(vertical_spread, 0.01f);

  // Sines and tangents. The horizontal hemisphere keeps a finite tangent (the largest
  // float), the vertical one an infinite tangent.
  spread_functions(horizontal_spread, 3.4028235e38f, sin_horizontal, tan_horizontal);
  spread_functions(vertical_spread, INFINITY, sin_vertical, tan_vertical);

  // Power in watts; a negative power is taken as 0 (with a warning), as no light subtracts.
  float p = hevl::non_negative_power(power, "hev_arealight", "power", true);
  if (lumen != 0) {
    p = hevl::lumens_to_watts(p, c);
    if (v9 != 0) p *= std::sqrt(c.r * c.r + c.g * c.g + c.b * c.b);
    if (efficacy > 0.0f) p *= efficacy;
  }

  // Squared unit scale (scene units^2 per m^2).
  const float s = ray.scene && ray.scene->settings ? ray.scene->settings->unit_scale : 0.0f;
  if (s > 0.0f) p *= 1.0f / ((1.0f / s) * (1.0f / s));

  // At least one sample.
  if (samples <= 0) samples = 1;

  // Lumens per square metre: the unit scale cancels and the efficacy enters again.
  if (lumen == 2) {
    const float q = s > 0.0f ? (1.0f / s) * (1.0f / s) : 1.0f;
    const float e = efficacy > 0.0f ? efficacy : 1.0f;
    p = q * p * e;
  }
  radiance_scale = p;
  radiance = emitted_radiance(unit_factor(ray.scene));
}

hevBool hev_arealight::query(hevRay& ray, uint32_t code, void* result) {
  const float s_raw = ray.scene && ray.scene->settings ? ray.scene->settings->unit_scale : 0.0f;
  const float area_units = s_raw > 0.0f ? s_raw * s_raw : 1.0f;
  switch (code) {
    case hev_query_code::eye_visibility:
      *static_cast<float*>(result) = (flags & camera) ? 1.0f : 0.0f;
      return 1;
    case hev_query_code::emitting_area:
      *static_cast<float*>(result) = metric_area() * area_units;
      return 1;
    case hev_query_code::textured_colour:
      static_cast<hevBake_info*>(result)->add_if_textured(ray, this, &color, hevBAKE_TEXTURED_COLOUR);
      return 1;
    case hev_query_code::passes_shadow_rays:
      return (flags & shadows) ? 0 : 1;
    case hev_query_code::direct:
      return 1;
    case hev_query_code::point_like:
    case hev_query_code::reserved_4102:
      return 0;
    case hev_query_code::hidden_from_camera:
    case hev_query_code::visibility_setting:
      return (flags & camera) ? 0 : 1;
    case hev_query_code::power: {
      // Emitted power (the texture and "v9" do not enter).
      float p = hevl::non_negative_power(power, "hev_arealight", "power", false);
      if (lumen != 0) p = lumen_watts(p, color, efficacy);
      // Lumens per square metre: over the rectangle's metric area, with the efficacy
      // entering a second time as it does in init.
      if (lumen == 2) p *= (efficacy > 0.0f ? efficacy : 1.0f) * metric_area();
      // In scene units, as the photons carry it and as the point, spot and IES lights answer:
      // watts times the squared unit scale.
      *static_cast<float*>(result) = p * area_units;
      return 1;
    }
    case hev_query_code::record_power: {
      float p = radiance_scale;
      if (lumen == 2) p = radiance_scale * metric_area() * area_units;
      *static_cast<float*>(result) = p;
      return 1;
    }
    default:
      return 0;
  }
}

hevBool hev_arealight::light_description(hevLight_description& out) {
  // One record shared by all area lights; each call overwrites it. light_description runs
  // while no rendering thread uses the lights, so it needs no lock.
  static hevl::AreaLightDescription record;
  record.color_texture = color_texture;
  record.color = color;
  record.radiance = radiance_scale;
  record.per_area = lumen == 2 ? 1u : 0u;
  record.tangents[0] = tan_horizontal;
  record.tangents[1] = tan_vertical;
  record.sines[0] = sin_horizontal;
  record.sines[1] = sin_vertical;
  record.size[0] = height;
  record.size[1] = width;
  record.flags = static_cast<uint32_t>(flags);
  out.reserved = 0;
  out.data = &record;
  out.field0 = 0;
  out.size = sizeof(record);
  return 1;
}

void hev_arealight::shadow(hevColor& transmitted, hevRay& ray) const {
  (void)transmitted;
  (void)ray;
}

// ---- Shader: samplers ---------------------------------------------------------------------

uint32_t hev_arealight::add_samplers(hevBSDF_list& list, hevRay& ray) const {
  namespace kind = hev_ray_kind;
  // The host asks for the emitter sampler (light sampling and photons).
  if (ray.sample_flags & hev_sample_flag::emitter_request) {
    auto* s = hevl::arena_new<hevAreaLight_sampler<hev_arealight>>(ray);
    s->normal[0] = ray.geometric_normal.x;
    s->normal[1] = ray.geometric_normal.y;
    s->normal[2] = ray.geometric_normal.z;
    s->albedo = hevColor{1.0f, 1.0f, 1.0f};
    s->weight = 1.0f;
    s->flags = hevAreaLight_sampler<hev_arealight>::kFlags;
    s->sample_count = static_cast<uint32_t>(samples);
    s->shader = this;
    s->instance = ray.instance;
    hevl::append_sampler(list, s);
    return 1;
  }

  // Rays the light is hidden from pass through it. A reflection-type ray without a
  // parent is treated as one whose parent was not made by spawn kind 0x40.
  const bool camera_ray = (ray.ray_type & ~kind::camera_mask) == 0;
  const bool shadow_ray = (ray.ray_type & kind::shadow) != 0;
  const bool parent_sampled =
      ray.parent != nullptr && ray.parent->spawn_type == kind::spawn_sampled;
  const bool hidden = (!(flags & camera) && camera_ray) || (!(flags & shadows) && shadow_ray) ||
                      (!(flags & reflections) && (ray.ray_type & kind::reflection_hide_mask) != 0 &&
                       !parent_sampled && ray.bounce_count == 0);
  if (hidden) {
    hevl::add_transmission_sampler(list, ray, 1.0f);
    return 1;
  }

  // Colour and coverage (the texture's fourth output under flags 0x8).
  hevColor c = color;
  float a = 1.0f;
  if (color_texture) {
    float buffer[4] = {color.r, color.g, color.b, 1.0f};
    hev_call_shader(buffer, ray, color_texture);
    c = hevColor{buffer[0], buffer[1], buffer[2]};
    if (flags & texture_alpha) a = buffer[3];
  }

  // Coverage by a random draw (always drawn).
  const float u = ray.ctx->rng->next_float();
  if (u > a) {
    hevl::add_transmission_sampler(list, ray, 1.0f);
    return 1;
  }

  // The render sampler answers the ray that sees the light.
  auto* r = hevl::arena_new<hevAreaLight_render>(ray);
  r->normal[0] = ray.geometric_normal.x;
  r->normal[1] = ray.geometric_normal.y;
  r->normal[2] = ray.geometric_normal.z;
  r->albedo = c;
  r->weight = 1.0f;
  r->flags = hevAreaLight_render::kFlags;
  r->shader = this;
  r->instance = ray.instance;
  hevl::append_sampler(list, r);
  return 1;
}
