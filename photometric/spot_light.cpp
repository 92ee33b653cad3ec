// Spot light: installer, shader and its sampler.
#include "photometric/spot_light.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <mutex>
#include <new>
#include <type_traits>
#include <unordered_map>

#include "core/arena.h"
#include "core/fast_sincos.h"
#include "core/frame.h"
#include "core/matrix.h"
#include "core/parameter_table.h"
#include "core/pi_roundings.h"
#include "core/power_parameter.h"
#include "core/random_pair.h"
#include "module/install.h"
#include "photometric/sphere_sampling.h"

namespace {

constexpr uint32_t kSpotBlockSize = 112;
constexpr uint32_t kSpotInstallerFlags = 0x20400;
constexpr uint32_t kSpotAvailability = 0x800;
constexpr double kHalfDegree = hev_constant::pi / 360.0;  // half-angle in radians per degree
constexpr double kInvFourPi = 1.0 / (4.0 * hev_constant::pi);
constexpr float kInvFourPiF = hevl::kInvFourPiAboveF;
constexpr float kLumensToWatts = hev_constant::watts_per_lumen_f;
constexpr uint64_t kSampleFlags = 0x8000000;
constexpr uint64_t kSampleFlagsSphere = hev_sample_flag::drawn_on_sphere;

// Limits of the apex angle (degrees) and the cone values that replace angles beyond them.
constexpr float kLargestAngle = 180.0f;
constexpr float kSmallestAngle = 0.00001f;
constexpr float kCosHalfSpace = -4.371139e-8f;  // single-precision cos(pi / 2)
constexpr float kCosHalfDegree = 0.9999619f;    // cos(0.5 degree): an apex angle of 1
constexpr float kPdfHalfSpace = hevl::kInvTwoPiAboveF;  // 1 / (2 pi)
constexpr float kPdfOneDegree = 4178.6807f;     // 1 / (2 pi (1 - cos 0.5 degree))

constexpr hevParameter_declaration kParameters[] = {
    hevl::parameter(hevPARAM_SCALAR, "power",
                    "-spin,0,1000,1--limits,0,100000000-:Light source power"),
    hevl::parameter(hevPARAM_COLOR, "color", "-tex--color--varying--kelvin-:Light source color"),
    hevl::parameter(hevPARAM_BOOLEAN, "lumen", "Power is expressed as luminous flux"),
    hevl::parameter(hevPARAM_SCALAR, "angle", "-spin,0,5,180--limits,0,180-:angle"),
    hevl::parameter(hevPARAM_SCALAR, "full_fraction",
                    "-spin,0,0.05,1--limits,0,1-:fully lit fraction"),
    hevl::parameter(hevPARAM_SCALAR, "radius",
                    "-spin,0,0.1,0.001--unit/meter-:Visibility checking radius"),
    hevl::parameter(hevPARAM_SCALAR, "color_stencil_width",
                    "-unit/meter-:width of stencil in world space"),
    hevl::parameter(hevPARAM_BOOLEAN, "focus_power_in_cone",
                    "focus all power within the emitted cone"),
    hevl::parameter(hevPARAM_SCALAR, "width", "-unit/meter-:width of light source"),
    hevl::parameter(hevPARAM_SCALAR, "length", "-unit/meter-:length of light source"),
    hevl::end_of_table(),
};

// An angle as the integer the warnings print (saturated: a float outside the int range, or
// NaN, has no integer value).
int printable_degrees(float a) {
  if (!(a == a)) return 0;
  if (a >= float(INT_MAX)) return INT_MAX;
  if (a <= float(INT_MIN)) return INT_MIN;
  return static_cast<int>(a);
}

struct Cone {
  float cos_full;   // cosine of the fully lit half-angle
  float cos_outer;  // cosine of the outer half-angle
  float cone_pdf;   // 1 / solid angle of the outer cone
};

// Cone cosines from the apex angle a (degrees) and the fully lit fraction f.
Cone cone_of(float a, float f, bool warn) {
  Cone c;
  float apex = a;  // the angle the fully lit cone is a fraction of
  if (a > kLargestAngle) {
    if (warn) hev_warning("angle (%d) is too large using 180\n", printable_degrees(a));
    c.cos_outer = kCosHalfSpace;
    c.cone_pdf = kPdfHalfSpace;
    if (!std::isfinite(a)) apex = kLargestAngle;
  } else if (!(a >= kSmallestAngle)) {  // also NaN
    if (warn) hev_warning("angle (%d) is too small using 1\n", printable_degrees(a));
    c.cos_outer = kCosHalfDegree;
    c.cone_pdf = kPdfOneDegree;
    if (!std::isfinite(a)) apex = 1.0f;
  } else {
    c.cos_outer = static_cast<float>(std::cos(double(a) * kHalfDegree));
    c.cone_pdf = kPdfHalfSpace / (1.0f - c.cos_outer);
  }
  if (f >= 0.0f && f <= 1.0f)
    c.cos_full = static_cast<float>(std::cos(double(f * apex) * kHalfDegree));
  else if (f > 1.0f)
    c.cos_full = static_cast<float>(std::cos(double(apex) * kHalfDegree));
  else
    c.cos_full = 1.0f;  // f < 0 (or NaN): fall-off from the axis to the edge
  // The fully lit cone never reaches beyond the outer one (apex angles above 180 and
  // negative ones would put it there and make the fall-off band inside out).
  if (c.cos_full < c.cos_outer) c.cos_full = c.cos_outer;
  return c;
}

// Linear fall-off in the cosine c from the fully lit cone to the outer edge.
inline float falloff(float c, float cos_outer, float cos_full) {
  if (cos_outer > c) return 0.0f;
  if (cos_full > c) return (c - cos_outer) / (cos_full - cos_outer);
  return 1.0f;
}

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

// The cone axis in world: row 1 of the object-to-world matrix, negated and normalised.
inline hevVector3f world_axis(const hevInstance* instance) {
  if (instance == nullptr || instance->transform == nullptr) return hevVector3f{0, -1, 0};
  const double* m = instance->transform + 16;
  return normalized(hevVector3f{float(-m[4]), float(-m[5]), float(-m[6])});
}

inline void add_to(hevVector3f& p, const hevVector3f& d) {
  p.x += d.x;
  p.y += d.y;
  p.z += d.z;
}

// Offset on the source rectangle spanned by the tangents of the world cone axis (Duff et
// al. 2017), two numbers from rng.
hevVector3f rectangle_offset(const hevInstance* instance, float width, float length,
                             hevRandom* rng) {
  const hevl::Basis b = hevl::orthonormal_basis(world_axis(instance));
  const float a = (0.5f - rng->next_float()) * width;
  const float c = (0.5f - rng->next_float()) * length;
  return hevVector3f{a * b.tangent.x + c * b.bitangent.x, a * b.tangent.y + c * b.bitangent.y,
                     a * b.tangent.z + c * b.bitangent.z};
}

// Multiplies colour by the stencil seen along the unit object-frame direction u: the
// texture is looked up in the plane y = 0 of the object at (u_x k, 0, u_z k), k chosen so
// that the cone's outer edge lands at half the stencil width from the centre. The ray's
// position, geometric normal and instance are lent to the lookup and put back.
void apply_stencil(hevColor& colour, hevShader* stencil, float stencil_width, float cos_outer,
                   const hevVector3f& u, hevRay& ray) {
  float k = cos_outer * -0.5f / (u.y * std::sqrt(1.0f - cos_outer * cos_outer)) * stencil_width;
  if (!std::isfinite(k)) k = 0.0f;  // a direction in the plane of a half-space cone
  const hevVector3d position = ray.position;
  const hevVector3d normal = ray.geometric_normal;
  hevInstance* instance = ray.instance;
  ray.position = hevVector3d{double(u.x * k), 0.0, double(u.z * k)};
  ray.geometric_normal = hevVector3d{0.0, 1.0, 0.0};
  ray.instance = nullptr;
  float rgba[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  hev_call_shader(rgba, ray, stencil);
  ray.position = position;
  ray.geometric_normal = normal;
  ray.instance = instance;
  colour.r *= (rgba[0] - 1.0f) * rgba[3] + 1.0f;
  colour.g *= (rgba[1] - 1.0f) * rgba[3] + 1.0f;
  colour.b *= (rgba[2] - 1.0f) * rgba[3] + 1.0f;
}

// Description records, one per light, valid while the light lives (the block has no room
// for one).
std::mutex& description_lock() {
  static std::mutex lock;
  return lock;
}
std::unordered_map<const hev_spotlight*, hevSpot_description>& descriptions() {
  static std::unordered_map<const hev_spotlight*, hevSpot_description> records;
  return records;
}

}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(hev_spotlight) == kSpotBlockSize, "spot light block is 112 bytes");
static_assert(offsetof(hev_spotlight, power) == 8, "power");
static_assert(offsetof(hev_spotlight, color) == 12, "color");
static_assert(offsetof(hev_spotlight, lumen) == 24, "lumen");
static_assert(offsetof(hev_spotlight, angle) == 28, "angle");
static_assert(offsetof(hev_spotlight, full_fraction) == 32, "full_fraction");
static_assert(offsetof(hev_spotlight, radius) == 36, "radius");
static_assert(offsetof(hev_spotlight, color_stencil_width) == 40, "color_stencil_width");
static_assert(offsetof(hev_spotlight, focus_power_in_cone) == 44, "focus_power_in_cone");
static_assert(offsetof(hev_spotlight, width) == 48, "width");
static_assert(offsetof(hev_spotlight, length) == 52, "length");
static_assert(offsetof(hev_spotlight, stencil) == 56, "stencil");
static_assert(offsetof(hev_spotlight, cos_full) == 64, "cos_full");
static_assert(offsetof(hev_spotlight, cos_outer) == 68, "cos_outer");
static_assert(offsetof(hev_spotlight, stencil_width) == 72, "stencil_width");
static_assert(offsetof(hev_spotlight, inverse_unit_scale) == 76, "inverse_unit_scale");
static_assert(offsetof(hev_spotlight, intensity) == 80, "intensity");
static_assert(offsetof(hev_spotlight, effective_radius) == 92, "effective_radius");
static_assert(offsetof(hev_spotlight, cone_pdf) == 96, "cone_pdf");
static_assert(offsetof(hev_spotlight, effective_width) == 100, "effective_width");
static_assert(offsetof(hev_spotlight, effective_length) == 104, "effective_length");
static_assert(hevl::layout_offset(kParameters, 0) == offsetof(hev_spotlight, power), "power");
static_assert(hevl::layout_offset(kParameters, 1) == offsetof(hev_spotlight, color), "color");
static_assert(hevl::layout_offset(kParameters, 2) == offsetof(hev_spotlight, lumen), "lumen");
static_assert(hevl::layout_offset(kParameters, 3) == offsetof(hev_spotlight, angle), "angle");
static_assert(hevl::layout_offset(kParameters, 4) == offsetof(hev_spotlight, full_fraction), "f");
static_assert(hevl::layout_offset(kParameters, 5) == offsetof(hev_spotlight, radius), "radius");
static_assert(hevl::layout_offset(kParameters, 6) == offsetof(hev_spotlight, color_stencil_width),
              "color_stencil_width");
static_assert(hevl::layout_offset(kParameters, 7) == offsetof(hev_spotlight, focus_power_in_cone),
              "focus_power_in_cone");
static_assert(hevl::layout_offset(kParameters, 8) == offsetof(hev_spotlight, width), "width");
static_assert(hevl::layout_offset(kParameters, 9) == offsetof(hev_spotlight, length), "length");
static_assert(hevl::layout_end(kParameters) <= offsetof(hev_spotlight, stencil),
              "private state follows the parameters");
static_assert(offsetof(hevSpot_light_sampler, instance) == sizeof(hevBSDF_sampler), "instance");
static_assert(offsetof(hevSpot_light_sampler, cos_outer) == 72, "sampler cos_outer");
static_assert(offsetof(hevSpot_light_sampler, cos_full) == 76, "sampler cos_full");
static_assert(offsetof(hevSpot_light_sampler, radius) == 80, "sampler radius");
static_assert(offsetof(hevSpot_light_sampler, cone_pdf) == 84, "sampler cone_pdf");
static_assert(offsetof(hevSpot_light_sampler, stencil) == 88, "sampler stencil");
static_assert(offsetof(hevSpot_light_sampler, stencil_width) == 96, "sampler stencil_width");
static_assert(offsetof(hevSpot_light_sampler, width) == 100, "sampler width");
static_assert(offsetof(hevSpot_light_sampler, length) == 104, "sampler length");
static_assert(offsetof(hevSpot_description, cos_outer) == 12, "description cos_outer");
static_assert(offsetof(hevSpot_description, cos_full) == 16, "description cos_full");
static_assert(offsetof(hevSpot_description, effective_radius) == 20, "description radius");
static_assert(offsetof(hevSpot_description, cone_pdf) == 24, "description cone_pdf");
static_assert(offsetof(hevSpot_description, stencil_width) == 28, "description stencil_width");
static_assert(offsetof(hevSpot_description, stencil) == 32, "description stencil");
#pragma GCC diagnostic pop
static_assert(std::is_trivially_destructible<hevSpot_light_sampler>::value,
              "samplers live in the arena and are never destroyed");

namespace hevl {
void install_spot_light(hevScene& scene) {
  static hev_spotlight_installer installer;
  hev_register_shader(&scene, "hev_spotlight", &installer);
}
}  // namespace hevl

// ---- Installer ----------------------------------------------------------------------

uint32_t hev_spotlight_installer::size() const { return kSpotBlockSize; }
uint32_t hev_spotlight_installer::flags() const { return kSpotInstallerFlags; }
uint32_t hev_spotlight_installer::availability() const { return kSpotAvailability; }
const hevParameter_declaration* hev_spotlight_installer::parameters() const { return kParameters; }

void* hev_spotlight_installer::defaults(hevScene& scene, void* block) const {
  (void)scene;
  auto* light = new (block) hev_spotlight;
  light->power = 100.0f;
  light->color = hevColor{1.0f, 1.0f, 1.0f};
  light->lumen = 0;
  light->angle = 60.0f;
  light->full_fraction = 0.9f;
  light->radius = 0.0f;
  light->color_stencil_width = 0.0f;
  light->focus_power_in_cone = 0;
  light->width = 0.0f;
  light->length = 0.0f;
  light->stencil = nullptr;
  light->stencil_width = 1.0f;
  return block;
}

// ---- Shader -------------------------------------------------------------------------

hev_spotlight::~hev_spotlight() {
  std::lock_guard<std::mutex> guard(description_lock());
  descriptions().erase(this);
}

void hev_spotlight::init(void* unused, hevRay& ray) {
  (void)unused;
  // Power per channel in watts.
  const float given = hevl::non_negative_power(power, "hev_spotlight", "power", true);
  float p = given;
  if (lumen != 0) p = hevl::lumens_to_watts(p, color);
  hevColor values{p * color.r, p * color.g, p * color.b};

  // Lengths in scene units: the rectangle always, the radius when lengths are
  // given in metres.
  inverse_unit_scale = 1.0f;
  effective_radius = radius;
  effective_width = width;
  effective_length = length;
  const hevScene_settings* settings = ray.scene != nullptr ? ray.scene->settings : nullptr;
  const float s = settings != nullptr ? settings->unit_scale : 0.0f;
  if (s > 0.0f) {
    inverse_unit_scale = 1.0f / s;
    effective_width = width * s;
    effective_length = length * s;
    if (ray.render_options != nullptr && ray.render_options->scale_units)
      effective_radius = radius * s;
  }

  // Cone cosines, with the warnings for angles out of range.
  const Cone cone = cone_of(angle, full_fraction, true);
  cos_full = cone.cos_full;
  cos_outer = cone.cos_outer;
  cone_pdf = cone.cone_pdf;

  // A texture on the colour is the stencil; the power then stays uncoloured.
  const int32_t k = hev_parameter_is_subshader(ray, this, &color);
  if (k != 0) {
    stencil = hev_get_subshader(hev_shader_get(this), k - 1);
    const float plain = lumen != 0 ? given * kLumensToWatts : given;
    values = hevColor{plain, plain, plain};
  } else {
    stencil = nullptr;
  }

  // All power through the cone: the mean fall-off over the cone's solid angle is
  // (2 - cos_full - cos_outer) / (2 (1 - cos_outer)).
  if (focus_power_in_cone != 0) {
    const float f =
        4.0f * hev_constant::pi_f / ((2.0f - (cos_full + cos_outer)) * hev_constant::pi_f);
    values.r *= f;
    values.g *= f;
    values.b *= f;
  }

  // Stencil width in scene units; intensity times the square of the unit scale.
  const float u = inverse_unit_scale;
  stencil_width = color_stencil_width / u;
  const float area_factor = 1.0f / (u * u);
  intensity = hevColor{values.r * area_factor, values.g * area_factor, values.b * area_factor};
}

void hev_spotlight::shade(hevColor& out, hevRay& ray) const {
  const hevVector3f back{float(-ray.direction.x), float(-ray.direction.y),
                         float(-ray.direction.z)};
  const hevVector3f u = normalized(world_to_object(ray.instance, back));
  const float c = -u.y;
  if (cos_outer > c) {
    out = hevColor{0.0f, 0.0f, 0.0f};
    return;
  }
  const float f = falloff(c, cos_outer, cos_full);
  out = hevColor{intensity.r * f, intensity.g * f, intensity.b * f};
  if (stencil != nullptr) apply_stencil(out, stencil, stencil_width, cos_outer, u, ray);
}

void hev_spotlight::illuminate(hevColor& result, hevRay& ray, hevRay& light_ray) const {
  hevVector3f L = light_centre(light_ray.instance);
  hevRandom* rng = light_ray.ctx->rng;
  if (effective_radius > 0.0f) {
    const float u1 = rng->next_float();
    const float u2 = rng->next_float();
    L = hevl::sphere_light_point(L, effective_radius, u1, u2);
  }
  if (effective_width > 0.0f || effective_length > 0.0f)
    add_to(L, rectangle_offset(light_ray.instance, effective_width, effective_length, rng));
  light_ray.origin = hevVector3d{L.x, L.y, L.z};

  double dx = ray.position.x - L.x, dy = ray.position.y - L.y, dz = ray.position.z - L.z;
  if (ray.bias > 0.0f) {
    const double b = ray.bias;
    const hevVector3d& n = ray.normal;
    const double k = (n.x * dx + n.y * dy + n.z * dz) < 0.0 ? b : -b;
    dx += k * n.x;
    dy += k * n.y;
    dz += k * n.z;
  }
  const float len = std::sqrt(static_cast<float>(dx * dx + dy * dy + dz * dz));
  if (!(len > 0.0f)) return;  // the shading point is the light point
  const float inv_len = 1.0f / len;
  light_ray.distance = len;
  light_ray.direction = hevVector3d{dx * inv_len, dy * inv_len, dz * inv_len};
  light_ray.direction_pdf = cone_pdf;
  light_ray.aux_pdf = 0.0f;
  light_ray.area_pdf = 0.0f;

  const hevVector3f u =
      normalized(world_to_object(light_ray.instance, hevVector3f{float(dx), float(dy), float(dz)}));
  const float c = -u.y;
  if (cos_outer > c) return;  // outside the cone: no shadow ray

  const float g = static_cast<float>(double(inv_len) * double(inv_len) * kInvFourPi);
  hevColor colour{intensity.r * g, intensity.g * g, intensity.b * g};
  if (stencil != nullptr) apply_stencil(colour, stencil, stencil_width, cos_outer, u, light_ray);
  const float f = falloff(c, cos_outer, cos_full);
  colour.r *= f;
  colour.g *= f;
  colour.b *= f;
  if (light_ray.trace_shadow(&colour.r, ray)) {
    result.r += colour.r;
    result.g += colour.g;
    result.b += colour.b;
  }
}

hevBool hev_spotlight::query(hevRay& ray, uint32_t code, void* result) {
  switch (code) {
    case hev_query_code::direct:
    case hev_query_code::point_like:
      return 1;
    case hev_query_code::power: {
      // Watts per channel as init derives them (a textured colour gives the plain power).
      hevColor v;
      const float given = hevl::non_negative_power(power, "hev_spotlight", "power", false);
      if (hev_parameter_is_subshader(ray, this, &color) != 0) {
        const float plain = lumen != 0 ? given * kLumensToWatts : given;
        v = hevColor{plain, plain, plain};
      } else {
        const float p = lumen != 0 ? hevl::lumens_to_watts(given, color) : given;
        v = hevColor{p * color.r, p * color.g, p * color.b};
      }
      if (focus_power_in_cone == 0) {
        // The share of a sphere-wide emitter that leaves through the cone, fall-off
        // included: (2 - cos_full - cos_outer) / 4.
        const Cone cone = cone_of(angle, full_fraction, false);
        const float share = static_cast<float>(
            1.0 / (4.0 * hev_constant::pi /
                   ((2.0 - double(cone.cos_full) - double(cone.cos_outer)) * hev_constant::pi)));
        v = hevColor{v.r * share, v.g * share, v.b * share};
      }
      const hevScene_settings* settings = ray.scene != nullptr ? ray.scene->settings : nullptr;
      const float s = settings != nullptr ? settings->unit_scale : 0.0f;
      if (s > 0.0f) v = hevColor{v.r * s * s, v.g * s * s, v.b * s * s};
      *static_cast<float*>(result) = hevl::max_component(v);
      return 1;
    }
    default:
      return 0;
  }
}

uint32_t hev_spotlight::add_samplers(hevBSDF_list& list, hevRay& ray) const {
  auto* s = hevl::arena_new<hevSpot_light_sampler>(ray);
  s->albedo = intensity;
  s->weight = hevl::max_component(intensity);
  s->flags = hevSpot_light_sampler::kFlags;
  s->instance = ray.instance;
  s->cos_outer = cos_outer;
  s->cos_full = cos_full;
  s->radius = effective_radius;
  s->cone_pdf = cone_pdf;
  s->stencil = stencil;
  s->stencil_width = stencil_width;
  s->width = effective_width;
  s->length = effective_length;
  hevl::append_sampler(list, s);
  return 1;
}

hevBool hev_spotlight::light_description(hevLight_description& out) {
  std::lock_guard<std::mutex> guard(description_lock());
  hevSpot_description& record = descriptions()[this];
  record = hevSpot_description{intensity,       cos_outer,     cos_full, effective_radius,
                               cone_pdf,        stencil_width, stencil};
  out.reserved = 0;
  out.data = &record;
  out.size = sizeof(hevSpot_description);
  out.field2 = 0;
  return 1;
}

// ---- Sampler ------------------------------------------------------------------------

hevBool hevSpot_light_sampler::sample(hevColor& weight_out, hevRay& ray, hevRay& out) const {
  (void)ray;
  out.aux_pdf = 0.0f;
  out.area_pdf = 0.0f;
  out.sample_flags = kSampleFlags;
  out.direction_pdf = cone_pdf;
  hevVector3f p = light_centre(instance);
  if (radius > 0.0f) {
    const hevl::RandomPair r = hevl::next_random_pair(out);
    p = hevl::sphere_light_point(p, radius, r.u1, r.u2);
    out.sample_flags |= kSampleFlagsSphere;
  }
  if (width > 0.0f || length > 0.0f)
    add_to(p, rectangle_offset(instance, width, length, out.ctx->rng));
  out.origin = hevVector3d{p.x, p.y, p.z};
  weight_out = hevColor{1.0f, 1.0f, 1.0f};
  return 1;
}

hevBool hevSpot_light_sampler::eval(hevColor& value, hevRay& at, hevRay& out) const {
  (void)at;
  out.direction_pdf = cone_pdf;
  out.aux_pdf = 0.0f;
  out.area_pdf = 0.0f;
  const hevVector3f u = normalized(world_to_object(
      instance, hevVector3f{float(out.direction.x), float(out.direction.y), float(out.direction.z)}));
  const float c = u.y;  // the ray points toward the light
  if (cos_outer > c) return 0;
  const float k = kInvFourPiF * falloff(c, cos_outer, cos_full);
  value = hevColor{albedo.r * k, albedo.g * k, albedo.b * k};
  if (stencil != nullptr) apply_stencil(value, stencil, stencil_width, cos_outer, u, out);
  return 1;
}

hevBool hevSpot_light_sampler::sample_emitter(hevColor& power, hevRay& out) const {
  out.aux_pdf = 0.0f;
  out.area_pdf = 0.0f;
  hevVector3f p = light_centre(instance);
  hevRandom* rng = out.ctx->rng;
  uint64_t flags = kSampleFlags;
  if (radius > 0.0f) {
    const hevl::RandomPair r = hevl::next_random_pair(out);
    p = hevl::sphere_light_point(p, radius, r.u1, r.u2);
    flags |= kSampleFlagsSphere;
  }
  if (width > 0.0f || length > 0.0f) add_to(p, rectangle_offset(instance, width, length, rng));

  // Power of the whole cone without fall-off: intensity / (4 pi) x 2 pi (1 - cos_outer).
  const float A = 1.0f - cos_outer;
  const float k = kInvFourPiF * (A * hevl::kTwoPiBelowF);
  power = hevColor{albedo.r * k, albedo.g * k, albedo.b * k};

  // Uniform direction in the cone: the concentric map of the square to the disc (Shirley
  // and Chiu 1997), then the disc's area onto the cone's cap (equal areas in r^2 and in
  // 1 - cos theta).
  const float xi1 = rng->next_float();
  const float xi2 = rng->next_float();
  const float x = 2.0f * xi2 - 1.0f, y = 2.0f * xi1 - 1.0f;
  float phi, rho;
  if (x * x <= y * y) {
    phi = (2.0f * xi1 == 1.0f) ? 0.0f
                               : 0.5f * hev_constant::pi_f - (x / y) * (0.25f * hev_constant::pi_f);
    rho = y;
  } else {
    phi = (y / x) * (0.25f * hev_constant::pi_f);
    rho = x;
  }
  const hevl::SinCos sc = hevl::fast_sincos(phi);
  const float pd = rho * sc.cos, qd = rho * sc.sin;
  const float r2 = pd * pd + qd * qd;
  const float cos_theta = 1.0f - r2 * A;
  const float sd = std::sqrt((2.0f - r2 * A) * A);
  const hevVector3f local{pd * sd, r2 * A - 1.0f, qd * sd};
  const hevVector3f w = normalized(object_to_world(instance, local));

  if (cos_theta < cos_full) {
    const float f = falloff(cos_theta, cos_outer, cos_full);
    power.r *= f;
    power.g *= f;
    power.b *= f;
  }
  if (stencil != nullptr) apply_stencil(power, stencil, stencil_width, cos_outer, local, out);

  out.origin = hevVector3d{p.x, p.y, p.z};
  out.sample_flags |= flags;
  out.direction = hevVector3d{w.x, w.y, w.z};
  out.min_distance = double(0.00001f);
  out.direction_pdf = cone_pdf;
  out.geometric_normal = hevVector3d{0.0, 0.0, 0.0};
  out.normal = hevVector3d{0.0, 0.0, 0.0};
  out.cosine = 1.0f;
  out.position_pdf = 1.0f;
  return 1;
}

hevBool hevSpot_light_sampler::emitter_stats(hevRay& ray, hevEmitter_stats& stats) const {
  (void)ray;
  const hevVector3f p = light_centre(instance);
  const float* c = &p.x;
  for (int k = 0; k < 3; ++k) {
    stats.box_min[k] = c[k] - radius;
    stats.box_max[k] = c[k] + radius;
  }
  stats.power = weight;
  stats.normal_angle = 0.0f;
  stats.emission_angle = std::acos(cos_outer);
  const hevVector3f n = world_axis(instance);
  stats.axis[0] = n.x;
  stats.axis[1] = n.y;
  stats.axis[2] = n.z;
  return 1;
}
