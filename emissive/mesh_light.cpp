// "hev_mesh_light": installer and parameter table, power derivation in init, the record
// lifecycle hooks (init, exit, destructor), shade with its multiple-importance and fade
// weights, shadow, query, add_samplers and light_description. Direct illumination is in
// mesh_light_illuminate.cpp, the samplers in mesh_light_samplers.cpp.
#include "emissive/mesh_light.h"

#include <cmath>
#include <new>

#include "core/arena.h"
#include "core/frame.h"
#include "core/parameter_table.h"
#include "emissive/mesh_light_samplers.h"
#include "emissive/mesh_light_sampling.h"
#include "emissive/transmission_sampler.h"

namespace {

using hevl::parameter;

constexpr hevParameter_declaration kParameters[] = {
    parameter(hevPARAM_SCALAR, "power", "-spin,0,1000,1--limits,0,10000000000-:Light source power"),
    parameter(hevPARAM_COLOR, "color", "-tex--color--varying--kelvin-:Light source color"),
    parameter(hevPARAM_INTEGER, "lumen", "Power is: 0 = Watt, 1 = Lumen, 2 = Lumen / m^2"),
    parameter(hevPARAM_SCALAR, "efficacy", "-spin,0,1000,1--limits,0,100000000-:Lumens / Watt"),
    parameter(hevPARAM_BOOLEAN, "apply to front of geometry", "-adv-:Use front side of geometry"),
    parameter(hevPARAM_BOOLEAN, "apply to back of geometry", "-adv-:Use back side of geometry"),
    parameter(hevPARAM_BOOLEAN, "visible to the eye", "-adv-:Visible to the eye"),
    parameter(hevPARAM_BOOLEAN, "visible in reflections", "-adv-:Visible in reflections"),
    parameter(hevPARAM_BOOLEAN, "visible in shadows", "-adv-:Visible in shadows"),
    parameter(hevPARAM_BOOLEAN, "visible in caustics", "-adv--hide-:Visible in caustics"),
    parameter(hevPARAM_INTEGER, "samples", "-adv--spin,1,256,1--limits,1,10000-:"),
    parameter(hevPARAM_INTEGER, "v9", "-hide-:"),
    hevl::end_of_table(),
};

constexpr uint32_t kBlockSize = 96;
constexpr uint32_t kInstallerFlags = 0x20805;

// The block: class header, the parameters at the offsets of the layout rule, then the
// private state.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(hev_mesh_light) == kBlockSize, "mesh light block is 96 bytes");
static_assert(offsetof(hev_mesh_light, power) == hevl::layout_offset(kParameters, 0) &&
                  offsetof(hev_mesh_light, power) == 8, "power");
static_assert(offsetof(hev_mesh_light, color) == hevl::layout_offset(kParameters, 1) &&
                  offsetof(hev_mesh_light, color) == 12, "color");
static_assert(offsetof(hev_mesh_light, lumen) == hevl::layout_offset(kParameters, 2) &&
                  offsetof(hev_mesh_light, lumen) == 24, "lumen");
static_assert(offsetof(hev_mesh_light, efficacy) == hevl::layout_offset(kParameters, 3) &&
                  offsetof(hev_mesh_light, efficacy) == 28, "efficacy");
static_assert(offsetof(hev_mesh_light, apply_front) == hevl::layout_offset(kParameters, 4) &&
                  offsetof(hev_mesh_light, apply_front) == 32, "apply to front of geometry");
static_assert(offsetof(hev_mesh_light, apply_back) == hevl::layout_offset(kParameters, 5) &&
                  offsetof(hev_mesh_light, apply_back) == 36, "apply to back of geometry");
static_assert(offsetof(hev_mesh_light, visible_to_eye) == hevl::layout_offset(kParameters, 6) &&
                  offsetof(hev_mesh_light, visible_to_eye) == 40, "visible to the eye");
static_assert(offsetof(hev_mesh_light, visible_in_reflections) ==
                      hevl::layout_offset(kParameters, 7) &&
                  offsetof(hev_mesh_light, visible_in_reflections) == 44,
              "visible in reflections");
static_assert(offsetof(hev_mesh_light, visible_in_shadows) == hevl::layout_offset(kParameters, 8) &&
                  offsetof(hev_mesh_light, visible_in_shadows) == 48, "visible in shadows");
static_assert(offsetof(hev_mesh_light, visible_in_caustics) ==
                      hevl::layout_offset(kParameters, 9) &&
                  offsetof(hev_mesh_light, visible_in_caustics) == 52, "visible in caustics");
static_assert(offsetof(hev_mesh_light, samples) == hevl::layout_offset(kParameters, 10) &&
                  offsetof(hev_mesh_light, samples) == 56, "samples");
static_assert(offsetof(hev_mesh_light, v9) == hevl::layout_offset(kParameters, 11) &&
                  offsetof(hev_mesh_light, v9) == 60, "v9");
static_assert(hevl::layout_end(kParameters) == 64, "parameters end at 64");
static_assert(offsetof(hev_mesh_light, scaled_power) == 64, "private state layout");
static_assert(offsetof(hev_mesh_light, inverse_unit_scale) == 68, "private state layout");
static_assert(offsetof(hev_mesh_light, color_texture) == 72, "private state layout");
static_assert(offsetof(hev_mesh_light, lock) == 80, "private state layout");
static_assert(offsetof(hev_mesh_light, objects) == 88, "private state layout");
static_assert(sizeof(hevl::Mesh_light_sampler) == 88, "light sampler: base + three pointers");
static_assert(offsetof(hevl::Mesh_light_sampler, record) == 64, "light sampler layout");
static_assert(offsetof(hevMesh_light_render, record) == 64, "render sampler layout");
#pragma GCC diagnostic pop


inline bool on_camera_path(const hevRay& ray) {
  return (ray.ray_type & ~hev_ray_kind::camera_mask) == 0;
}
inline bool on_reflection_path(const hevRay& ray) {
  return (ray.ray_type & hev_ray_kind::reflection_mask) != 0 && ray.bounce_count == 0;
}

inline float dot_f(const hevVector3d& a, const hevVector3d& b) {
  return static_cast<float>(a.x * b.x + a.y * b.y + a.z * b.z);
}

// Sends a hidden ray on through the light from its hit point (continuation ray 0x100).
void continue_ray(hevColor& out, hevRay& ray) {
  hevRay* next = ray.new_ray(hev_ray_kind::spawn_continuation);
  if (next == nullptr) {
    out = hevColor{0.0f, 0.0f, 0.0f};
    return;
  }
  next->direction = ray.direction;
  next->origin = ray.position;
  next->carried_value = ray.carried_value;
  next->bounce_count = ray.bounce_count;
  next->distance = static_cast<double>(1e20f);
  next->alpha = 1.0f;
  next->min_distance = 1e-6 * ray.distance + static_cast<double>(1e-5f);
  float seen[3] = {0.0f, 0.0f, 0.0f};
  if (next->trace(seen)) {
    out = hevColor{seen[0], seen[1], seen[2]};
    ray.alpha = next->alpha;
  } else {
    out = hevColor{0.0f, 0.0f, 0.0f};
  }
  ray.ctx->ray_stack -= hevRAY_STACK_RECORD_BYTES;
}

}  // namespace

// ---- Installer -------------------------------------------------------------------------

uint32_t hev_mesh_light_installer::size() const { return kBlockSize; }
uint32_t hev_mesh_light_installer::flags() const { return kInstallerFlags; }

const hevParameter_declaration* hev_mesh_light_installer::parameters() const {
  static const hevParameter_declaration* const table = kParameters;
  return table;
}

void* hev_mesh_light_installer::defaults(hevScene& scene, void* block) const {
  hev_mesh_light* light = new (block) hev_mesh_light;
  light->power = 1000.0f;
  light->color = hevColor{1.0f, 1.0f, 1.0f};
  light->lumen = 1;
  light->efficacy = 0.0f;
  light->apply_front = 1;
  light->apply_back = 1;
  light->visible_to_eye = 1;
  light->visible_in_reflections = 1;
  light->visible_in_shadows = 0;
  light->visible_in_caustics = 0;
  light->samples = 9;
  light->v9 = 0;
  light->scaled_power = 0.0f;
  light->inverse_unit_scale = 1.0f;
  light->color_texture = nullptr;
  light->lock = nullptr;
  light->objects = nullptr;
  return block;
}

// Scenes of versions 1 to 9 keep their old colour handling.
void* hev_mesh_light_installer::build(hevScene* scene, void* block) const {
  if (scene != nullptr && scene->settings != nullptr && block != nullptr) {
    const uint32_t version = scene->settings->version;
    if (version >= 1 && version <= 9) static_cast<hev_mesh_light*>(block)->v9 = 1;
  }
  return block;
}

namespace hevl {
void install_mesh_light(hevScene& scene) {
  static const hev_mesh_light_installer installer;
  hev_register_shader(&scene, "hev_mesh_light", &installer);
}
}  // namespace hevl

// ---- Lifecycle -------------------------------------------------------------------------

void hev_mesh_light::init(void* unused, hevRay& ray) {
  if (objects == nullptr)
    hevl::allocate_records(*this);
  else if (ray.scene != nullptr)
    hevl::refresh_records(*this, *ray.scene);

  hevColor c = color;
  const int32_t k = hev_parameter_is_subshader(ray, this, &color);
  if (k != 0) {
    color_texture = hev_get_subshader(hev_shader_get(this), k - 1);
    c = hevColor{1.0f, 1.0f, 1.0f};
  } else {
    color_texture = nullptr;
  }

  float P = power;
  if (lumen != 0) {
    // "v9": old scenes scale lumens by the colour's length.
    const float g = v9 != 0 ? std::sqrt(c.r * c.r + c.g * c.g + c.b * c.b) : 1.0f;
    P = hevl::lumens_to_watts(power, c) * g;
    if (efficacy > 0.0f) P *= efficacy;
  }
  float s = 1.0f;
  const float u = (ray.scene != nullptr && ray.scene->settings != nullptr)
                      ? ray.scene->settings->unit_scale
                      : 0.0f;
  if (u > 0.0f) {
    s = 1.0f / u;
    P = P * (1.0f / (s * s));
  }
  if (samples < 1) samples = 1;
  scaled_power = P;
  inverse_unit_scale = s;
  hevl::update_emission(*this);
}

void hev_mesh_light::exit(hevScene& scene) {
  const hevScene_settings* settings = scene.settings;
  if (settings == nullptr || objects == nullptr) return;
  if (settings->release_light_caches != 0 || settings->release_scene_caches != 0)
    hevl::release_records(*this);
}

hev_mesh_light::~hev_mesh_light() {
  if (objects != nullptr) hevl::release_records(*this);
}

// ---- Shading ---------------------------------------------------------------------------

void hev_mesh_light::shade(hevColor& out, hevRay& ray) const {
  out = hevColor{0.0f, 0.0f, 0.0f};
  const hevEmissive_object_info* record = hevl::get_record(*this, ray);
  if (record == nullptr || record->triangle_count == 0) return;

  // Visibility (camera path: no ray_type bit outside 0x301; reflection path: a bit of
  // 0x26 on the first bounce). Lights hidden from reflections never take part in the
  // integrator's light-sampling weight: position_pdf 0.
  bool hidden;
  if (visible_to_eye == 0 && on_camera_path(ray)) {
    if (visible_in_reflections == 0) ray.position_pdf = 0.0f;
    hidden = true;
  } else if (visible_in_reflections != 0) {
    hidden = false;
  } else {
    ray.position_pdf = 0.0f;
    hidden = on_reflection_path(ray);
  }
  if (hidden) {
    continue_ray(out, ray);
    return;
  }

  // Path fade: emission reached along paths of vanishing throughput fades out
  // quadratically below 0.01.
  float fade = 1.0f;
  if (ray.scene != nullptr && ray.scene->settings != nullptr &&
      ray.scene->settings->fade_weak_paths != 0) {
    float p = 1.0f;
    for (const hevRay* r = &ray; r->parent != nullptr; r = r->parent) {
      const hevRay* a = r->parent;
      if ((r->spawn_type & hev_ray_kind::spawn_diffuse_mask) != 0) {
        const float cos_here = dot_f(r->geometric_normal, r->direction);
        const float cos_there = dot_f(a->geometric_normal, r->direction);
        const float d = static_cast<float>(r->distance);
        p *= std::fabs(cos_here * cos_there * r->direction_pdf) / (d * d + 1e-5f);
      }
    }
    if ((ray.spawn_type & hev_ray_kind::spawn_diffuse_mask) != 0) p *= record->area;
    fade = p < 0.01f ? p * p * 10000.0f : 1.0f;
  }

  // Emitted radiance, weighted by the balance heuristic against light sampling when the
  // ray was drawn by a BSDF: the BSDF density q (solid angle) in area measure is
  // q cos / d^2, the light's uniform area density 1 / area.
  // `sampled` is the ray whose direction the BSDF drew (its density q); the vertex it left
  // is its parent, where illuminate took its light samples.
  const float R0 = record->radiance;
  const uint32_t t = ray.spawn_type;
  const hevRay* sampled = nullptr;
  float q = 0.0f;
  double d = 0.0;
  if (t == hev_ray_kind::spawn_continuation) {
    const hevRay* a = ray.parent;
    while (a != nullptr && a->spawn_type == hev_ray_kind::spawn_continuation) a = a->parent;
    if (a != nullptr && (a->spawn_type & hev_ray_kind::spawn_weighted_mask) != 0) {
      sampled = a;
      q = a->direction_pdf;
      d = ray.distance;
    }
  } else if ((t & hev_ray_kind::spawn_delta) != 0 && ray.parent != nullptr &&
             ray.parent->spawn_type == hev_ray_kind::spawn_sampled) {
    sampled = ray.parent;
    q = ray.parent->direction_pdf;
    d = ray.distance + ray.parent->distance;
  } else if ((t & hev_ray_kind::spawn_cosine) != 0 ||
             ((t & hev_ray_kind::spawn_diffuse) != 0 && ray.bounce_count == 0)) {
    sampled = &ray;
    q = ray.direction_pdf;
    d = ray.distance;
  }
  float L;
  if (sampled != nullptr) {
    const float cos_theta = std::fabs(dot_f(ray.geometric_normal, ray.direction));
    const float df = static_cast<float>(d);
    const float d2 = df * df;
    // Light samples that illuminate took at the vertex the ray left (1 without a parent:
    // the one-sample form).
    const hevScene_settings* settings = hevl::settings_of(ray);
    const hevRay* vertex = sampled->parent;
    const uint32_t n = vertex != nullptr
                           ? hevl::light_sample_count(samples, vertex->importance,
                                                      vertex->bounce_count, settings)
                           : 1u;
    const float n_mis = hevl::mis_sample_count(n, settings) * hevl::host_light_picks(ray);
    L = hevl::bsdf_weighted(R0, n_mis, cos_theta * q,
                            d2 * record->inverse_area);
  } else if ((ray.ray_type & hev_ray_kind::caustic_mask) == 0) {
    L = R0;
  } else if (visible_in_caustics != 0 && ray.ctx != nullptr && ray.ctx->caustics_enabled != 0) {
    L = R0;
  } else {
    return;
  }

  // Emitting sides (sample_flags bit 0x2: the hit is on the back).
  const bool back_hit = (ray.sample_flags & hev_sample_flag::back_side) != 0;
  bool emits;
  if (apply_front != 0 && apply_back != 0)
    emits = true;
  else if (apply_front != 0)
    emits = !back_hit;
  else if (apply_back != 0)
    emits = back_hit;
  else
    emits = false;
  if (!emits) return;

  hevColor col = color;
  if (color_texture != nullptr) {
    float texel[4] = {col.r, col.g, col.b, 1.0f};
    hev_call_shader(texel, ray, color_texture);
    col = hevColor{texel[0], texel[1], texel[2]};
  }
  const float k = fade * L;
  out = hevColor{col.r * k, col.g * k, col.b * k};
  ray.sample_flags |= hev_sample_flag::light_seen;
}

void hev_mesh_light::shadow(hevColor& transmitted, hevRay& ray) const {
  if (color_texture == nullptr) return;
  float texel[4] = {color.r, color.g, color.b, 1.0f};
  hev_call_shader(texel, ray, color_texture);
  transmitted = hevColor{transmitted.r * texel[3], transmitted.g * texel[3],
                         transmitted.b * texel[3]};
}

// ---- Queries ---------------------------------------------------------------------------

hevBool hev_mesh_light::query(hevRay& ray, uint32_t code, void* result) {
  switch (code) {
    case hev_query_code::eye_visibility:
      if (result == nullptr) return 0;
      *static_cast<float*>(result) = visible_to_eye != 0 ? 1.0f : 0.0f;
      return 1;
    case hev_query_code::triangle_sampler: {
      if (result == nullptr) return 0;
      const hevEmissive_object_info* record = hevl::get_record(*this, ray);
      *static_cast<const hevAlias_sampler**>(result) = record != nullptr ? record->alias : nullptr;
      return 1;
    }
    case hev_query_code::emitting_area: {
      if (result == nullptr) return 0;
      const hevEmissive_object_info* record = hevl::get_record(*this, ray);
      *static_cast<float*>(result) = record != nullptr ? record->area : 0.0f;
      return 1;
    }
    case hev_query_code::textured_colour:
      if (result == nullptr) return 0;
      static_cast<hevBake_info*>(result)->add_if_textured(ray, this, &color, hevBAKE_TEXTURED_COLOUR);
      return 1;
    case hev_query_code::passes_shadow_rays:
      return visible_in_shadows == 0 ? 1 : 0;
    case hev_query_code::direct:
      return 1;
    case hev_query_code::hidden_from_camera:
    case hev_query_code::visibility_setting:
      return visible_to_eye == 0 ? 1 : 0;
    case hev_query_code::power: {
      if (result == nullptr) return 0;
      // The light's power from its parameters, in scene units (watts x the squared unit
      // scale u, as scaled_power), so that it equals the mean power of the light's photons:
      // the plain colour, "v9" ignored. Unit mode 2 gives a power per square metre of
      // surface, multiplied by the emitting area in scene units^2: that of the ray's object,
      // or with no object in the ray that of every object the light has met. Its per-area
      // factor (1/u)^2 and the scene-unit factor u^2 cancel, so mode 2 takes no unit scale.
      const float u = (ray.scene != nullptr && ray.scene->settings != nullptr)
                          ? ray.scene->settings->unit_scale
                          : 0.0f;
      float Pq = power;
      if (lumen != 0) {
        Pq = hevl::lumens_to_watts(power, color);
        if (efficacy > 0.0f) Pq *= efficacy;
      }
      if (lumen == 2) {
        // The efficacy enters twice, as in the records' emitted power.
        if (efficacy > 0.0f) Pq *= efficacy;
        Pq *= emitting_area(ray);
      } else if (u > 0.0f) {
        Pq *= u * u;
      }
      const int sides = (apply_front != 0 ? 1 : 0) + (apply_back != 0 ? 1 : 0);
      *static_cast<float*>(result) = static_cast<float>(sides) * Pq;
      return 1;
    }
    case hev_query_code::record_power: {
      if (result == nullptr) return 0;
      const hevEmissive_object_info* record = hevl::get_record(*this, ray);
      *static_cast<float*>(result) = record != nullptr ? record->emitted_power : 0.0f;
      return 1;
    }
    default:
      return 0;
  }
}

float hev_mesh_light::emitting_area(const hevRay& ray) const {
  if (ray.instance != nullptr) {
    const hevEmissive_object_info* record = hevl::get_record(*this, ray);
    return record != nullptr && record->triangle_count != 0 ? record->area : 0.0f;
  }
  double area = 0.0;
  if (objects != nullptr) {
    for (uint32_t b = 0; b < hevl::kEmissiveBucketCount; ++b) {
      for (const hevEmissive_object_info* r = objects[b].load(std::memory_order_acquire);
           r != nullptr; r = r->next.load(std::memory_order_acquire)) {
        if (r->triangle_count != 0) area += r->area;
      }
    }
  }
  return static_cast<float>(area);
}

hevBool hev_mesh_light::light_description(hevLight_description& out) {
  // Shared by every mesh light; valid until the next call (runs outside rendering).
  static hevMesh_light_description description;
  description.color[0] = color.r;
  description.color[1] = color.g;
  description.color[2] = color.b;
  float p = scaled_power;
  if (lumen == 2)
    p = scaled_power * inverse_unit_scale * inverse_unit_scale * (efficacy > 0.0f ? efficacy : 1.0f);
  description.power = p;
  description.apply_front = apply_front;
  description.apply_back = apply_back;
  description.visible_to_eye = visible_to_eye;
  description.visible_in_shadows = visible_in_shadows;
  description.color_texture = color_texture;
  description.visible_in_reflections = visible_in_reflections;
  description.per_area = lumen == 2 ? 1 : 0;
  out.reserved = 0;
  out.data = &description;
  out.field0 = 0;
  out.size = sizeof(hevMesh_light_description);
  return 1;
}

// ---- Samplers --------------------------------------------------------------------------

bool hev_mesh_light::hidden_for_samplers(const hevRay& ray) const {
  if (visible_to_eye == 0 && on_camera_path(ray)) return true;
  if (visible_in_shadows == 0 && (ray.ray_type & hev_ray_kind::shadow) != 0) return true;
  if (visible_in_reflections == 0 && (ray.ray_type & hev_ray_kind::reflection_hide_mask) != 0 &&
      !(ray.parent != nullptr && ray.parent->spawn_type == hev_ray_kind::spawn_sampled) &&
      ray.bounce_count == 0)
    return true;
  return false;
}

uint32_t hev_mesh_light::add_samplers(hevBSDF_list& list, hevRay& ray) const {
  if ((ray.sample_flags & hev_sample_flag::emitter_request) != 0) {
    // Emitter-sampling request: the light sampler.
    const hevEmissive_object_info* record = hevl::get_record(*this, ray);
    if (record == nullptr || record->triangle_count == 0 || (apply_front == 0 && apply_back == 0))
      return 0;
    hevl::Mesh_light_sampler* s = hevl::arena_new<hevl::Mesh_light_sampler>(ray);
    s->normal[0] = ray.geometric_normal.x;
    s->normal[1] = ray.geometric_normal.y;
    s->normal[2] = ray.geometric_normal.z;
    s->albedo = hevColor{1.0f, 1.0f, 1.0f};
    s->weight = 1.0f;
    s->flags = hevl::Mesh_light_sampler::kFlags;
    s->sample_count = static_cast<uint32_t>(samples);
    s->record = record;
    s->light = this;
    s->instance = ray.instance;
    hevl::append_sampler(list, s);
    return 1;
  }
  if (hidden_for_samplers(ray)) {
    hevl::add_transmission_sampler(list, ray, 1.0f);
    return 1;
  }
  const hevEmissive_object_info* record = hevl::get_record(*this, ray);
  if (record == nullptr || record->triangle_count == 0) return 0;
  hevMesh_light_render* s = hevl::arena_new<hevMesh_light_render>(ray);
  s->normal[0] = ray.geometric_normal.x;
  s->normal[1] = ray.geometric_normal.y;
  s->normal[2] = ray.geometric_normal.z;
  s->albedo = hevColor{1.0f, 1.0f, 1.0f};
  s->weight = 1.0f;
  s->flags = hevMesh_light_render::kFlags;
  s->record = record;
  s->light = this;
  s->instance = ray.instance;
  hevl::append_sampler(list, s);
  return 1;
}
