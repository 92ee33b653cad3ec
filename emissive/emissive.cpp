// Emissive surface material: installer, shader and its emission sampler.
#include "emissive/emissive.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

#include "core/arena.h"
#include "core/parameter_table.h"
#include "emissive/transmission_sampler.h"
#include "module/install.h"

namespace {

constexpr uint32_t kEmissiveBlockSize = 48;
constexpr uint32_t kEmissiveInstallerFlags = 5;

// Alpha at or below which shade treats the surface as fully transparent.
constexpr float kShadeAlphaEpsilon = 1e-10f;

// Continuation rays: kind, where they start relative to the hit, how far they go.
constexpr hevRay_type kContinuationSpawn = hev_ray_kind::spawn_continuation;
constexpr double kContinuationRelativeOffset = 1e-6;                  // x incoming distance
constexpr double kContinuationOffset = static_cast<double>(1e-5f);    // scene units
constexpr double kContinuationReach = static_cast<double>(1e20f);     // scene units

// Byte offset of the light values (683 I, r, g, b) in the host's bake record.
constexpr size_t kBakeLightValues = 196;

// Sample flags written whole by the emission sampler (8 in the upper 32 bits).
constexpr uint64_t kEmissionSampleFlags = 0x800000000ull;

bool back_side(const hevRay& ray) { return (ray.sample_flags & hev_sample_flag::back_side) != 0; }

hevColor scaled(const hevColor& c, float k) { return hevColor{c.r * k, c.g * k, c.b * k}; }

}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(hev_emissive) == kEmissiveBlockSize, "emissive block is 48 bytes");
static_assert(offsetof(hev_emissive, color) == 8, "color");
static_assert(offsetof(hev_emissive, alpha) == 20, "alpha");
static_assert(offsetof(hev_emissive, intensity) == 24, "intensity");
static_assert(offsetof(hev_emissive, twosided) == 28, "twosided");
static_assert(offsetof(hev_emissive, visible_to_eye) == 32, "visible to the eye");
static_assert(offsetof(hev_emissive, visible_in_reflections) == 36, "visible in reflections");
static_assert(offsetof(hev_emissive, visible_in_shadows) == 40, "visible in shadows");
static_assert(offsetof(hev_emissive, use_color_map_alpha) == 44, "use_color_map_alpha");
// The own field follows the base fields (the ABI may place it in the base's tail padding).
static_assert(offsetof(hevEmissive_light_sampler, twosided) >=
                  offsetof(hevBSDF_sampler, host_reserved) + sizeof(uint32_t),
              "own field follows the base fields");
#pragma GCC diagnostic pop
static_assert(std::is_trivially_destructible<hevEmissive_light_sampler>::value,
              "samplers live in the arena and are never destroyed");

// ---- Installer ----------------------------------------------------------------------

uint32_t hev_emissive_installer::size() const { return kEmissiveBlockSize; }

uint32_t hev_emissive_installer::flags() const { return kEmissiveInstallerFlags; }

void* hev_emissive_installer::defaults(hevScene& scene, void* block) const {
  (void)scene;
  auto* e = new (block) hev_emissive;
  e->color = hevColor{1.0f, 1.0f, 1.0f};
  e->alpha = 1.0f;
  e->intensity = 1.0f;
  e->twosided = 1;
  e->visible_to_eye = 1;
  e->visible_in_reflections = 1;
  e->visible_in_shadows = 0;
  e->use_color_map_alpha = 0;
  return block;
}

void* hev_emissive_installer::build(hevScene* scene, void* block) const {
  (void)scene;
  return block;
}

const hevParameter_declaration* hev_emissive_installer::parameters() const {
  static constexpr hevParameter_declaration table[] = {
      hevl::parameter(hevPARAM_COLOR, "color", "-tex--color--varying-:Light color"),
      hevl::parameter(hevPARAM_SCALAR, "alpha", "-varying--hide-:alpha"),
      hevl::parameter(hevPARAM_SCALAR, "intensity",
                      "-varying--spin,0,100,0.1--limits,0,100000-:Intensity of the light "
                      "(Radiance Emittance)"),
      hevl::parameter(hevPARAM_BOOLEAN, "twosided", "-adv-:Twosided emissive"),
      hevl::parameter(hevPARAM_BOOLEAN, "visible to the eye", "-adv-:Visible to the eye"),
      hevl::parameter(hevPARAM_BOOLEAN, "visible in reflections", "-adv-:Visible in reflections"),
      hevl::parameter(hevPARAM_BOOLEAN, "visible in shadows", "-adv-:Visible in shadows"),
      hevl::parameter(hevPARAM_BOOLEAN, "use_color_map_alpha", "-adv-:use color map alpha"),
      hevl::end_of_table(),
  };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
  static_assert(hevl::layout_offset(table, 0) == offsetof(hev_emissive, color), "color");
  static_assert(hevl::layout_offset(table, 1) == offsetof(hev_emissive, alpha), "alpha");
  static_assert(hevl::layout_offset(table, 2) == offsetof(hev_emissive, intensity), "intensity");
  static_assert(hevl::layout_offset(table, 3) == offsetof(hev_emissive, twosided), "twosided");
  static_assert(hevl::layout_offset(table, 4) == offsetof(hev_emissive, visible_to_eye), "eye");
  static_assert(hevl::layout_offset(table, 5) == offsetof(hev_emissive, visible_in_reflections),
                "reflections");
  static_assert(hevl::layout_offset(table, 6) == offsetof(hev_emissive, visible_in_shadows),
                "shadows");
  static_assert(hevl::layout_offset(table, 7) == offsetof(hev_emissive, use_color_map_alpha),
                "use_color_map_alpha");
  static_assert(hevl::layout_end(table) == kEmissiveBlockSize, "no private state");
#pragma GCC diagnostic pop
  return table;
}

// ---- Shader -------------------------------------------------------------------------

bool hev_emissive::hidden_from(const hevRay& ray) const {
  const bool camera_path = (ray.ray_type & ~hev_ray_kind::camera_mask) == 0;
  const bool reflection_path =
      (ray.ray_type & hev_ray_kind::reflection_mask) != 0 && ray.bounce_count == 0;
  return (visible_to_eye == 0 && camera_path) ||
         (visible_in_reflections == 0 && reflection_path);
}

float hev_emissive::continue_ray(hevColor& out, hevRay& ray, float w, float c0) const {
  hevRay* next = ray.new_ray(kContinuationSpawn);
  // A full ray stack: the surface is seen as if nothing lay behind it.
  if (next == nullptr) return c0;
  next->origin = ray.position;
  next->direction = ray.direction;
  next->min_distance = kContinuationRelativeOffset * ray.distance + kContinuationOffset;
  next->distance = kContinuationReach;
  next->carried_value = ray.carried_value;
  next->bounce_count = ray.bounce_count;
  next->importance = w * ray.throughput;
  next->alpha = 1.0f;

  float seen[3] = {0.0f, 0.0f, 0.0f};
  float coverage = c0;
  if (next->trace(seen)) {
    out.r += w * seen[0];
    out.g += w * seen[1];
    out.b += w * seen[2];
    coverage = c0 + w * next->alpha;
  }
  ray.ctx->ray_stack -= hevRAY_STACK_RECORD_BYTES;
  return coverage;
}

void hev_emissive::shade(hevColor& out, hevRay& ray) const {
  const hevColor black{0.0f, 0.0f, 0.0f};
  // Hidden: the ray passes through completely.
  if (hidden_from(ray)) {
    out = black;
    ray.alpha = continue_ray(out, ray, 1.0f, 0.0f);
    return;
  }
  const bool dark_side = twosided == 0 && back_side(ray);
  const hevColor emitted = scaled(color, intensity);
  if (use_color_map_alpha == 0) {
    out = dark_side ? black : emitted;
    ray.alpha = 1.0f;
    return;
  }
  const float a = alpha;
  if (dark_side) {
    out = black;
    ray.alpha = a;
    return;
  }
  if (a > kShadeAlphaEpsilon) {
    out = scaled(emitted, a);
    if (a < 1.0f)
      ray.alpha = continue_ray(out, ray, 1.0f - a, a);
    else
      ray.alpha = a;
    return;
  }
  out = black;
  ray.alpha = continue_ray(out, ray, 1.0f - a, a);
}

// The material does not sample itself for direct light.
void hev_emissive::illuminate(hevColor& result, hevRay& ray, hevRay& light_ray) const {
  (void)result;
  (void)ray;
  (void)light_ray;
}

void hev_emissive::shadow(hevColor& transmitted, hevRay& ray) const {
  (void)ray;
  if (visible_in_shadows == 0) return;  // casts no shadow
  if (use_color_map_alpha != 0)
    transmitted = scaled(transmitted, 1.0f - alpha);
  else
    transmitted = hevColor{0.0f, 0.0f, 0.0f};
}

void hev_emissive::init(void* unused, hevRay& ray) {
  (void)unused;
  (void)ray;
}

hevBool hev_emissive::query(hevRay& ray, uint32_t code, void* result) {
  switch (code) {
    case hev_query_code::eye_visibility:
      if (result != nullptr) *static_cast<float*>(result) = hidden_from(ray) ? 0.0f : alpha;
      return 1;
    case hev_query_code::textured_colour:
      if (result != nullptr)
        static_cast<hevBake_info*>(result)->add_if_textured(ray, this, &color, hevBAKE_TEXTURED_COLOUR);
      return 1;
    case hev_query_code::passes_shadow_rays:
      return visible_in_shadows != 0 && use_color_map_alpha == 0 ? 0 : 1;
    case hev_query_code::hidden_from_camera:
      return visible_to_eye == 0 ? 1 : 0;
    case hev_query_code::visibility_setting:
      return use_color_map_alpha;
    case hev_query_code::colour_subshader:
      if (result != nullptr)
        *static_cast<hevShader**>(result) =
            hev_shader_parameter_get_subshader(hev_shader_get(this), 0);
      return 1;
    default:
      return 0;
  }
}

uint32_t hev_emissive::add_samplers(hevBSDF_list& list, hevRay& ray) const {
  float e;
  uint32_t appended = 1;
  if (hidden_from(ray)) {
    hevl::add_transmission_sampler(list, ray, 1.0f);
    return 1;
  }
  if (use_color_map_alpha == 0) {
    e = 1.0f;
  } else if (alpha < 1.0f) {
    hevl::add_transmission_sampler(list, ray, 1.0f - alpha);
    if (!(alpha > 0.0f)) return 1;
    e = alpha;
    appended = 2;
  } else {
    e = alpha;
  }
  auto* s = hevl::arena_new<hevEmissive_light_sampler>(ray);
  s->albedo = scaled(scaled(color, intensity), e);
  s->weight = hevl::max_component(s->albedo);
  s->flags = hevEmissive_light_sampler::kFlags;
  s->twosided = twosided != 0 ? 1 : 0;
  hevl::append_sampler(list, s);
  return appended;
}

hevBool hev_emissive::bake(const hevScene& scene, const hev::BakeBuilder& builder) const {
  if (builder.record != nullptr) {
    const float values[4] = {hev_constant::lumens_per_watt_f * intensity, color.r, color.g,
                             color.b};
    std::memcpy(static_cast<unsigned char*>(builder.record) + kBakeLightValues, values,
                sizeof(values));
  }
  builder.clone_subshader(scene, builder.get_sub_shader(this, "color"),
                          hev::bake_emissive_color);
  builder.clone_subshader(scene, builder.get_sub_shader(this, "intensity"),
                          hev::bake_emissive_intensity);
  return 1;
}

// ---- Emission sampler ---------------------------------------------------------------

hevBool hevEmissive_light_sampler::sample(hevColor& weight_out, hevRay& ray, hevRay& out) const {
  const bool shadow_query = (ray.ray_type & hev_ray_kind::shadow) != 0;
  if (shadow_query || (twosided == 0 && back_side(ray)))
    weight_out = hevColor{0.0f, 0.0f, 0.0f};
  else
    weight_out = albedo;
  out.sample_flags = kEmissionSampleFlags;
  return 1;
}

hevBool hevEmissive_light_sampler::eval(hevColor& value, hevRay& at, hevRay& out) const {
  (void)value;
  (void)at;
  (void)out;
  return 0;
}

hevBool hevEmissive_light_sampler::bake(hevRay& ray, hevBSDF_baked& baked) const {
  hevl::append_emission_lobe(baked, ray, albedo);
  return 1;
}

// ---- Install step -------------------------------------------------------------------

namespace hevl {

void install_emissive(hevScene& scene) {
  static const hev_emissive_installer installer;
  hev_register_shader(&scene, "hev_emissive", &installer);
}

}  // namespace hevl
