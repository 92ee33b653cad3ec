// IES photometric light: installer, shader and its sampler.
#include "photometric/ies_light.h"

#include <cmath>
#include <cstddef>
#include <new>
#include <type_traits>

#include "core/arena.h"
#include "core/frame.h"
#include "core/matrix.h"
#include "core/parameter_table.h"
#include "core/pi_roundings.h"
#include "core/power_parameter.h"
#include "module/install.h"
#include "photometric/ies_shared.h"
#include "photometric/ies_tables.h"
#include "photometric/sphere_sampling.h"

namespace {

constexpr uint32_t kIESBlockSize = 104;
constexpr uint32_t kIESInstallerFlags = 0x400;
constexpr uint32_t kDescriptionBytes = 56;    // parameters and scale, up to `data`
constexpr double kFourPi = 4.0 * hev_constant::pi;
constexpr double kInvFourPi = 1.0 / (4.0 * hev_constant::pi);
constexpr float kInvFourPiF = hevl::kInvFourPiAboveF;
constexpr uint64_t kSampleFlags = 0x8000000;
constexpr uint64_t kSampleFlagsSphere = 0x408000000;
constexpr int kMaxSphereTries = 64;  // rejection sampling gives up after this many draws

constexpr hevParameter_declaration kParameters[] = {
    hevl::parameter(hevPARAM_FILENAME, "file", "ies file"),
    hevl::parameter(hevPARAM_SCALAR, "multiplier",
                    "-spin,0,10,0.1--limits,0,1000000-:light intensity multiplier"),
    hevl::parameter(hevPARAM_COLOR, "color", "-kelvin-:light color"),
    hevl::parameter(hevPARAM_SCALAR, "radius",
                    "-spin,0,0.1,0.001--unit/meter-:Visibility checking radius"),
    hevl::parameter(hevPARAM_INTEGER, "light axis", "-spin,0,5,1--limits,0,5-:Light axis"),
    hevl::parameter(hevPARAM_SCALAR, "width", "-unit/meter-:width of light source"),
    hevl::parameter(hevPARAM_SCALAR, "length", "-unit/meter-:length of light source"),
    hevl::parameter(hevPARAM_INTEGER, "shape",
                    ":0 for sphere (radius), 1 for rectangle, 2 for ies file shape"),
    hevl::end_of_table(),
};

// Unit light axes by "light axis" value.
constexpr hevVector3f kAxes[6] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                                  {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}};

hevVector3f light_centre(const hevInstance* instance) {
  float xyz[3] = {0.0f, 0.0f, 0.0f};
  if (instance != nullptr) instance->world_position(xyz);
  return hevVector3f{xyz[0], xyz[1], xyz[2]};
}

inline hevVector3f normalized(const hevVector3f& v) {
  const float q = v.x * v.x + v.y * v.y + v.z * v.z;
  if (!(q > 0.0f)) return v;
  const float k = 1.0f / std::sqrt(q);
  return hevVector3f{v.x * k, v.y * k, v.z * k};
}

// World direction into the object frame (first matrix) or back (second); no instance or
// transform: the identity.
inline hevVector3f world_to_object(const hevInstance* instance, const hevVector3f& d) {
  if (instance == nullptr || instance->transform == nullptr) return d;
  hevVector3f out;
  hevl::transform_direction(instance->transform, d, out);
  return out;
}
inline hevVector3f object_to_world(const hevInstance* instance, const hevVector3f& d) {
  if (instance == nullptr || instance->transform == nullptr) return d;
  hevVector3f out;
  hevl::transform_direction(instance->transform + 16, d, out);
  return out;
}

// A world direction (any length) in the photometric frame of the record.
inline hevVector3f to_photometric(const hevIES_data& data, const hevInstance* instance,
                                  const hevVector3f& world) {
  return hevl::rotate_row_vector(data.to_light, normalized(world_to_object(instance, world)));
}

inline hevVector3f to_float(const hevVector3d& v) {
  return hevVector3f{float(v.x), float(v.y), float(v.z)};
}

// Offset of a point on the light's rectangle: the tangents of the world axis (Duff et al.
// 2017) spanned by width and length, with two numbers from rng.
hevVector3f rectangle_offset(const hevInstance* instance, const hevVector3f& axis, float width,
                             float length, hevRandom* rng) {
  const hevVector3f n = normalized(object_to_world(instance, axis));
  const hevl::Basis b = hevl::orthonormal_basis(n);
  const float a = (0.5f - rng->next_float()) * width;
  const float c = (0.5f - rng->next_float()) * length;
  return hevVector3f{a * b.tangent.x + c * b.bitangent.x, a * b.tangent.y + c * b.bitangent.y,
                     a * b.tangent.z + c * b.bitangent.z};
}

inline void add_to(hevVector3f& p, const hevVector3f& d) {
  p.x += d.x;
  p.y += d.y;
  p.z += d.z;
}

// A point of the sphere's surface by rejection: uniform in the unit ball, then projected.
hevVector3f sphere_surface_offset(float radius, hevRandom* rng) {
  float x = 0.0f, y = 1.0f, z = 0.0f, q = 1.0f;
  for (int tries = 0; tries < kMaxSphereTries; ++tries) {
    x = 1.0f - 2.0f * rng->next_float();
    y = 1.0f - 2.0f * rng->next_float();
    z = 1.0f - 2.0f * rng->next_float();
    q = x * x + y * y + z * z;
    if (q > 0.0f && q <= 1.0f) break;
  }
  if (!(q > 0.0f)) {  // a random source that only ever gives 0.5
    x = 0.0f;
    y = 1.0f;
    z = 0.0f;
    q = 1.0f;
  }
  const float k = radius / std::sqrt(q);
  return hevVector3f{x * k, y * k, z * k};
}

}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(hev_ieslight) == kIESBlockSize, "IES light block is 104 bytes");
static_assert(offsetof(hev_ieslight, file) == 8, "file");
static_assert(offsetof(hev_ieslight, multiplier) == 16, "multiplier");
static_assert(offsetof(hev_ieslight, color) == 20, "color");
static_assert(offsetof(hev_ieslight, radius) == 32, "radius");
static_assert(offsetof(hev_ieslight, light_axis) == 36, "light axis");
static_assert(offsetof(hev_ieslight, width) == 40, "width");
static_assert(offsetof(hev_ieslight, length) == 44, "length");
static_assert(offsetof(hev_ieslight, shape) == 48, "shape");
static_assert(offsetof(hev_ieslight, scale) == 52, "scale");
static_assert(offsetof(hev_ieslight, effective_radius) == 56, "effective_radius");
static_assert(offsetof(hev_ieslight, data) == 64, "data");
static_assert(offsetof(hev_ieslight, loaded_file) == 72, "loaded_file");
static_assert(offsetof(hev_ieslight, axis_vector) == 80, "axis_vector");
static_assert(offsetof(hev_ieslight, effective_width) == 92, "effective_width");
static_assert(offsetof(hev_ieslight, effective_length) == 96, "effective_length");
static_assert(offsetof(hev_ieslight, data) - offsetof(hev_ieslight, file) == kDescriptionBytes,
              "the description covers the parameters up to data");
static_assert(hevl::layout_offset(kParameters, 0) == offsetof(hev_ieslight, file), "file");
static_assert(hevl::layout_offset(kParameters, 1) == offsetof(hev_ieslight, multiplier), "mult");
static_assert(hevl::layout_offset(kParameters, 2) == offsetof(hev_ieslight, color), "color");
static_assert(hevl::layout_offset(kParameters, 3) == offsetof(hev_ieslight, radius), "radius");
static_assert(hevl::layout_offset(kParameters, 4) == offsetof(hev_ieslight, light_axis), "axis");
static_assert(hevl::layout_offset(kParameters, 5) == offsetof(hev_ieslight, width), "width");
static_assert(hevl::layout_offset(kParameters, 6) == offsetof(hev_ieslight, length), "length");
static_assert(hevl::layout_offset(kParameters, 7) == offsetof(hev_ieslight, shape), "shape");
static_assert(hevl::layout_end(kParameters) == offsetof(hev_ieslight, scale),
              "private state follows the parameters");
static_assert(offsetof(hevIES_light_sampler, data) == sizeof(hevBSDF_sampler), "sampler data");
static_assert(offsetof(hevIES_light_sampler, instance) == 72, "sampler instance");
static_assert(offsetof(hevIES_light_sampler, radius) == 80, "sampler radius");
static_assert(offsetof(hevIES_light_sampler, width) == 84, "sampler width");
static_assert(offsetof(hevIES_light_sampler, length) == 88, "sampler length");
static_assert(offsetof(hevIES_light_sampler, axis) == 92, "sampler axis");
#pragma GCC diagnostic pop
static_assert(std::is_trivially_destructible<hevIES_light_sampler>::value,
              "samplers live in the arena and are never destroyed");

namespace hevl {
void install_ies_light(hevScene& scene) {
  static hev_ieslight_installer installer;
  hev_register_shader(&scene, "hev_ies_light", &installer);
}
}  // namespace hevl

// ---- Installer ----------------------------------------------------------------------

uint32_t hev_ieslight_installer::size() const { return kIESBlockSize; }

uint32_t hev_ieslight_installer::flags() const { return kIESInstallerFlags; }

const hevParameter_declaration* hev_ieslight_installer::parameters() const { return kParameters; }

void* hev_ieslight_installer::defaults(hevScene& scene, void* block) const {
  (void)scene;
  auto* light = new (block) hev_ieslight;
  light->file = nullptr;
  light->multiplier = 1.0f;
  light->color = hevColor{1.0f, 1.0f, 1.0f};
  light->radius = 0.0f;
  light->light_axis = 4;
  light->width = 0.0f;
  light->length = 0.0f;
  light->shape = 0;
  light->effective_radius = 0.0f;
  light->data = nullptr;
  light->loaded_file = nullptr;
  light->axis_vector = hevVector3f{0.0f, -1.0f, 0.0f};
  return block;
}

void* hev_ieslight_installer::build(hevScene* scene, void* block) const {
  if (scene == nullptr || scene->settings == nullptr) return block;
  const uint32_t version = scene->settings->version;
  if (version >= 1 && version <= 5) {
    auto* light = static_cast<hev_ieslight*>(block);
    const hevColor& c = light->color;
    const double luma = hev_constant::luma(c.r, c.g, c.b);
    light->multiplier =
        light->multiplier / static_cast<float>(kFourPi / (luma * hev_constant::lumens_per_watt));
  }
  return block;
}

// ---- Shader -------------------------------------------------------------------------

hev_ieslight::~hev_ieslight() {
  hevl::release_ies_record(data);
  data = nullptr;
}

void hev_ieslight::init(void* unused, hevRay& ray) {
  (void)unused;
  const uint32_t axis = static_cast<uint32_t>(light_axis);
  if (data != nullptr && loaded_file == file && file != nullptr) {
    // Same file string: keep the file's record, only the orientation may have changed.
    data = hevl::reorient_ies_record(data, axis, file);
    if (data == nullptr) hev_critical("Cannot read ies file \"%s\"\n", file);
  } else {
    hevl::release_ies_record(data);
    data = nullptr;
    if (file == nullptr) {
      hev_warning("No file given for ies light\n");
      return;
    }
    // Lights that read the same bytes with the same axis share one record.
    if (ray.scene != nullptr) data = hevl::acquire_ies_record(*ray.scene, file, axis);
    if (data != nullptr) {
      // A file can be read and still describe no light; the light stays dark.
      if (const char* why = hevl::dark_distribution_reason(*data))
        hev_warning("IES file \"%s\" emits no light: %s\n", file, why);
    } else {
      hev_critical("Cannot read ies file \"%s\"\n", file);
    }
    loaded_file = file;  // after a failure data stays null: the next init reads again
  }

  if (light_axis >= 0 && light_axis <= 5) axis_vector = kAxes[light_axis];

  switch (shape) {
    case 0:
      effective_radius = radius;
      effective_width = effective_length = 0.0f;
      break;
    case 1:
      effective_radius = 0.0f;
      effective_width = width;
      effective_length = length;
      break;
    case 2:
      effective_radius = 0.0f;
      effective_width = data != nullptr ? std::fabs(data->width) : 0.0f;
      effective_length = data != nullptr ? std::fabs(data->length) : 0.0f;
      break;
    default:
      break;
  }

  // Powers scale with the square of the unit scale; lengths in metres with the scale.
  const hevScene_settings* settings = ray.scene != nullptr ? ray.scene->settings : nullptr;
  const float s = settings != nullptr ? settings->unit_scale : 0.0f;
  float power_factor = 1.0f;
  if (s > 0.0f) {
    const float inv = 1.0f / s;
    power_factor = 1.0f / (inv * inv);
    if (ray.render_options != nullptr && ray.render_options->scale_units) {
      effective_radius *= s;
      effective_width *= s;
      effective_length *= s;
    }
  }

  // Candela to watts per steradian: 4 pi / 683 over the colour's luma (the 4 pi pairs with
  // the 1/(4 pi) of the inverse-square factor in illuminate).
  const float luma = hevl::luma_divisor(color);
  const float m = hevl::non_negative_power(multiplier, "hev_ies_light", "multiplier", true);
  scale = static_cast<float>(kFourPi / (double(luma) * hev_constant::lumens_per_watt) *
                             double(m * power_factor));
}

void hev_ieslight::shade(hevColor& out, hevRay& ray) const {
  if (data == nullptr) {
    out = hevColor{0.0f, 0.0f, 0.0f};
    return;
  }
  // The reversed ray direction points from the light toward the viewer.
  const hevVector3f back{float(-ray.direction.x), float(-ray.direction.y),
                         float(-ray.direction.z)};
  const float cd = hevl::ies_candela_toward(*data, to_photometric(*data, ray.instance, back));
  const float k = cd * scale;
  out = hevColor{k * color.r, k * color.g, k * color.b};
}

void hev_ieslight::illuminate(hevColor& result, hevRay& ray, hevRay& light_ray) const {
  if (data == nullptr) return;
  hevVector3f L = light_centre(light_ray.instance);
  hevRandom* rng = light_ray.ctx->rng;
  if (effective_radius > 0.0f) add_to(L, sphere_surface_offset(effective_radius, rng));
  if (effective_width > 0.0f || effective_length > 0.0f)
    add_to(L, rectangle_offset(light_ray.instance, axis_vector, effective_width,
                               effective_length, rng));

  // From the light point to the shading point, kept off the surface by the bias on the
  // side where the light lies.
  double dx = ray.position.x - L.x, dy = ray.position.y - L.y, dz = ray.position.z - L.z;
  if (ray.bias > 0.0f) {
    const double b = ray.bias;
    const hevVector3d& n = ray.normal;
    const double k = (n.x * dx + n.y * dy + n.z * dz) < 0.0 ? b : -b;
    dx += k * n.x;
    dy += k * n.y;
    dz += k * n.z;
  }
  const double dist = std::sqrt(dx * dx + dy * dy + dz * dz);
  if (!(dist > 0.0)) return;  // the shading point is the light point
  const double inv_dist = 1.0 / dist;
  light_ray.origin = hevVector3d{L.x, L.y, L.z};
  light_ray.direction = hevVector3d{dx * inv_dist, dy * inv_dist, dz * inv_dist};
  light_ray.distance = dist;

  const float g = static_cast<float>(kInvFourPi * inv_dist * inv_dist);
  const hevVector3f d{float(dx), float(dy), float(dz)};
  const float cd = hevl::ies_candela_toward(*data, to_photometric(*data, light_ray.instance, d));
  const float k = g * scale * cd;
  hevColor colour{k * color.r, k * color.g, k * color.b};
  if (light_ray.trace_shadow(&colour.r, ray)) {
    result.r += colour.r;
    result.g += colour.g;
    result.b += colour.b;
  }
}

hevBool hev_ieslight::query(hevRay& ray, uint32_t code, void* result) {
  switch (code) {
    case hev_query_code::intensity_toward: {
      float cd = 0.0f;
      if (data != nullptr)
        cd = hevl::ies_candela_toward(*data,
                                      to_photometric(*data, ray.instance, to_float(ray.direction)));
      *static_cast<float*>(result) = cd;
      return 1;
    }
    case hev_query_code::photometric_export:
      *static_cast<hevIES_export**>(result) = hevl::export_ies_data(data);
      return 1;
    case hev_query_code::has_file:
      return file != nullptr;
    case hev_query_code::file_name:
      if (file == nullptr) return 0;
      *static_cast<const char**>(result) = file;
      return 1;
    case hev_query_code::passes_shadow_rays:
      return 0;
    case hev_query_code::direct:
    case hev_query_code::point_like:
      return 1;
    case hev_query_code::power:
      if (data == nullptr) init(nullptr, ray);
      *static_cast<float*>(result) = data != nullptr ? data->average_intensity * scale : 0.0f;
      return 1;
    default:
      return 0;
  }
}

uint32_t hev_ieslight::add_samplers(hevBSDF_list& list, hevRay& ray) const {
  if (data == nullptr) return 0;
  auto* s = hevl::arena_new<hevIES_light_sampler>(ray);
  s->albedo = hevColor{color.r * scale, color.g * scale, color.b * scale};
  s->weight = hevl::max_component(s->albedo);
  s->flags = hevIES_light_sampler::kFlags;
  s->data = data;
  s->instance = ray.instance;
  s->radius = effective_radius;
  s->width = effective_width;
  s->length = effective_length;
  s->axis = axis_vector;
  hevl::append_sampler(list, s);
  return 1;
}

hevBool hev_ieslight::light_description(hevLight_description& out) {
  out.reserved = 0;
  out.data = &file;
  out.size = kDescriptionBytes;
  return 1;
}

// ---- Sampler ------------------------------------------------------------------------

hevBool hevIES_light_sampler::sample(hevColor& weight_out, hevRay& ray, hevRay& out) const {
  hevVector3f p = light_centre(instance);
  if (radius > 0.0f) {
    hevRandom* rng = out.ctx->rng;
    const float u1 = rng->next_float();
    const float u2 = rng->next_float();
    p = hevl::sphere_light_point(p, radius, u1, u2);
  }
  if (width > 0.0f || length > 0.0f)
    add_to(p, rectangle_offset(instance, axis, width, length, ray.ctx->rng));
  out.sample_flags = radius > 0.0f ? kSampleFlagsSphere : kSampleFlags;
  out.origin = hevVector3d{p.x, p.y, p.z};
  weight_out = hevColor{1.0f, 1.0f, 1.0f};
  return 1;
}

hevBool hevIES_light_sampler::eval(hevColor& value, hevRay& at, hevRay& out) const {
  (void)at;
  const hevVector3f back{float(-out.direction.x), float(-out.direction.y),
                         float(-out.direction.z)};
  const float c = hevl::ies_candela_toward(*data, to_photometric(*data, instance, back));
  out.direction_pdf = c * data->inverse_average;
  out.aux_pdf = 0.0f;
  out.area_pdf = 0.0f;
  const float k = std::fabs(c * kInvFourPiF);
  value = hevColor{k * albedo.r, k * albedo.g, k * albedo.b};
  return c * kInvFourPiF > 0.0f;
}

hevBool hevIES_light_sampler::sample_emitter(hevColor& power, hevRay& out) const {
  hevRandom* rng = out.ctx->rng;
  const float xi1 = rng->next_float();
  const float xi2 = rng->next_float();
  hevVector3f p = light_centre(instance);
  if (radius > 0.0f) {
    const float u1 = rng->next_float();
    const float u2 = rng->next_float();
    p = hevl::sphere_light_point(p, radius, u1, u2);
  }
  if (width > 0.0f || length > 0.0f)
    add_to(p, rectangle_offset(instance, axis, width, length, rng));

  hevVector3f direction;
  float density_ratio;
  hevColor average;
  if (!hevl::sample_ies_direction(*data, xi1, xi2, direction, density_ratio, average))
    return 0;  // a dark distribution emits no photons
  const hevVector3f w = normalized(object_to_world(instance, direction));

  out.min_distance = double(0.00001f);
  out.aux_pdf = 0.0f;
  out.area_pdf = 0.0f;
  out.origin = hevVector3d{p.x, p.y, p.z};
  out.direction_pdf = density_ratio;
  out.cosine = 1.0f;
  out.direction = hevVector3d{w.x, w.y, w.z};
  power = hevColor{average.r * albedo.r, average.g * albedo.g, average.b * albedo.b};
  return 1;
}

hevBool hevIES_light_sampler::emitter_stats(hevRay& ray, hevEmitter_stats& stats) const {
  (void)ray;
  const hevVector3f p = light_centre(instance);
  stats.power = weight * data->peak_intensity;
  const hevVector3f n = normalized(object_to_world(instance, axis));
  stats.axis[0] = n.x;
  stats.axis[1] = n.y;
  stats.axis[2] = n.z;

  const uint32_t nv = data->vertical_count;
  const float m = nv > 0 ? data->vertical_angles[nv - 1] : 0.0f;
  // Type B and A vertical angles run about the horizontal polar axis, not from the light
  // axis: a cone about the axis would leave out the beam, so the bounds are the sphere.
  const bool polar_axis_across =
      data->photometric_type == hevIES_TYPE_B || data->photometric_type == hevIES_TYPE_A;
  if (nv == 0) {
    stats.normal_angle = 0.0f;
    stats.emission_angle = 0.0f;
  } else if (m > 89.99999f || polar_axis_across) {
    stats.normal_angle = hev_constant::pi_f;
    stats.emission_angle = 0.5f * hev_constant::pi_f;
  } else {
    stats.normal_angle = 0.0f;
    stats.emission_angle = m * hevl::kDegreeAboveF;
  }

  if (radius <= 0.0f && (width > 0.0f || length > 0.0f)) {
    const hevl::Basis b = hevl::orthonormal_basis(n);
    const float hw = 0.5f * width, hl = 0.5f * length;
    const float* t1 = &b.tangent.x;
    const float* t2 = &b.bitangent.x;
    const float* c = &p.x;
    for (int k = 0; k < 3; ++k) {
      const float e = std::fabs(hw * t1[k]) + std::fabs(hl * t2[k]);
      stats.box_min[k] = c[k] - e;
      stats.box_max[k] = c[k] + e;
    }
  } else {
    const float* c = &p.x;
    for (int k = 0; k < 3; ++k) {
      stats.box_min[k] = c[k] - radius;
      stats.box_max[k] = c[k] + radius;
    }
  }
  return 1;
}
