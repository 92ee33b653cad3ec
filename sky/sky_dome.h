// The pieces every sky dome of the module shares: the importance image of the sky's
// radiance over the sphere of world directions, the densities of its draws, the light
// sampler's draws and photons, and the samplers a ray that escapes to the sky gets.
//
// A sky shader derives from SkyDomeShader<Sky, LightSampler> (below), which gives it
// shade, exit, query, add_samplers, power, direction_density and sampling_ready, and
// provides radiance(const hevVector3f& w, bool single_ground = false) and the public fields
// sky_image, image_sampler, scene_radius, emitted_power, inverse_image_sum and
// photon_scale; its light sampler derives from SkyLightSampler<Sky>.
//
// Densities are per steradian over the whole sphere: the image's distribution gives a
// density r on the unit square (u, v), mapped to azimuth 2 pi u and elevation
// e = (v - 1/2) pi, so a direction's density is r / (2 pi^2 cos e). Photons cross a disc of
// the bounding sphere's radius R, so a photon in direction w carries pi R^2 L(w) / density(w)
// and their mean is pi R^2 x (the luma of L integrated over the sphere), the power.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/arena.h"
#include "core/frame.h"
#include "core/pi_roundings.h"
#include "host/hev_constants.h"
#include "host/hev_host.h"
#include "host/hev_queries.h"

namespace hevl {

namespace sky_dome {

constexpr double kPi = hev_constant::pi;
constexpr float kPiF = hev_constant::pi_f;
constexpr float kTwoPiF = kTwoPiBelowF;
constexpr float kInverseTwoPiF = static_cast<float>(1.0 / (2.0 * hev_constant::pi));
constexpr float kInverseTwoPiSquared = 0.050660592f;  // 1 / (2 pi^2): sr per unit square
// Smallest cosine of the elevation a density divides by: the image's map squeezes a row
// into a point at the poles, where the density per steradian has no finite value.
constexpr float kMinCosElevation = 1e-7f;
constexpr uint64_t kEmitterRequest = hev_sample_flag::emitter_request;
constexpr uint64_t kRefuseLightSample = hev_sample_flag::refuse_light_sample;
constexpr uint64_t kDrawnFromLight = hev_sample_flag::drawn_from_light;

}  // namespace sky_dome

inline hevColor grey(float v) { return hevColor{v, v, v}; }

inline hevColor scaled(const hevColor& c, float k) { return hevColor{c.r * k, c.g * k, c.b * k}; }

// Luminance weights of the host's photometric convention.
inline float luma(const hevColor& c) { return hev_constant::luma_f(c.r, c.g, c.b); }

inline hevVector3f to_float(const hevVector3d& d) {
  return hevVector3f{static_cast<float>(d.x), static_cast<float>(d.y), static_cast<float>(d.z)};
}

// Density per steradian of a draw of density r on the image's unit square at elevation
// cosine cos_e: d(omega) = 2 pi^2 cos e du dv.
inline float solid_angle_density(float r, float cos_e) {
  return r * sky_dome::kInverseTwoPiSquared / std::max(cos_e, sky_dome::kMinCosElevation);
}

// A sky-image draw: the cell (u, v) chosen by the image's distribution, its direction
// toward the sky w and the cosine of its elevation.
struct SkyDraw {
  float r;        // density of the draw on the unit square (u, v)
  float cos_e;    // cosine of the elevation e = (v - 1/2) pi
  hevVector3f w;  // unit world direction toward the sky
};

SkyDraw draw_sky_direction(const hevImage_distribution& dist, float u1, float u2);

// Density per steradian with which an image sampler draws the world direction w (toward
// the sky).
float image_direction_density(const hevHDR_image_sampler& sampler, const hevVector3f& w);

// True while the image and its importance sampler are prepared.
bool image_sampling_ready(const hevImage* image, const hevHDR_image_sampler& sampler);

struct BoundingSphere {
  hevVector3f centre;
  float radius;
};

// The scene's bounding sphere (host query 3); false when the host has none.
bool bounding_sphere(const hevScene* scene, BoundingSphere& out);

// The prepared sky image's pixel directions and power: what init of every sky does once
// it knows its radiance.
//   image_pixel_direction: row i at polar angle (39.5 - i) pi / 40 from the world zenith,
//   column j at azimuth 2 pi j / 80 from +x toward +y.
hevVector3f image_pixel_direction(uint32_t row, uint32_t column);

// pi R^2 x the luma of radiance(w) integrated over the sphere of world directions: a
// midpoint sum over 32 x 64 equal-area cells (uniform in z and azimuth).
template <class RadianceFn>
float sphere_power(RadianceFn radiance, float scene_radius) {
  constexpr int kStrataZ = 32, kStrataPhi = 64;
  double sum = 0.0;
  for (int i = 0; i < kStrataZ; ++i) {
    const double z = -1.0 + 2.0 * (i + 0.5) / kStrataZ;
    const double h = std::sqrt(std::max(0.0, 1.0 - z * z));
    for (int j = 0; j < kStrataPhi; ++j) {
      const double phi = 2.0 * sky_dome::kPi * (j + 0.5) / kStrataPhi;
      const hevVector3f w{static_cast<float>(h * std::cos(phi)), static_cast<float>(h * std::sin(phi)),
                          static_cast<float>(z)};
      sum += luma(radiance(w));
    }
  }
  const double sphere = sum * 4.0 * sky_dome::kPi / (kStrataZ * kStrataPhi);
  const double r = scene_radius;
  return static_cast<float>(sky_dome::kPi * r * r * sphere);
}

// Outcome of preparing the importance image.
struct SkyImageState {
  float inverse_image_sum;  // 1 / (sum + 1e-10), or the previous value when not prepared
  float photon_scale;       // 4 pi x pi R^2 / (width x height)
};

// Fills `image` with the luma of radiance(pixel direction), raises dark pixels to a small
// fraction of the mean (every direction with light keeps a density), and prepares the
// importance sampler: a dark sky is left unprepared silently; a sampler that refuses the
// image is reported ("Failed initializing photon tracing").
template <class RadianceFn>
SkyImageState prepare_sky_image(hevImage& image, hevHDR_image_sampler& sampler,
                                RadianceFn radiance, float scene_radius,
                                float previous_inverse_sum);

}  // namespace hevl

// Carries the radiance that an escaped ray sees (flags 0x40): the sample of every sky.
class hevConstant_sampler : public hevBSDF_sampler {
 public:
  static constexpr uint32_t kFlags = 0x40;
  hevBool sample(hevColor& weight_out, hevRay& ray, hevRay& out) const override;
  hevBool eval(hevColor& value, hevRay& at, hevRay& out) const override;
};

namespace hevl {

// hevConstant_sampler for an escaped ray's radiance, or the sky's light sampler for an
// emitter request; the escaped ray's densities are the light sampler's for its direction.
template <class LightSampler, class ConstantSampler, class Sky>
uint32_t add_sky_samplers(const Sky& sky, hevBSDF_list& list, hevRay& ray);

// The light sampler's operations, shared by every sky (the sampler holds `sky`, `image`).
template <class Sky>
hevBool sky_light_sample(const Sky& sky, const hevImage* image, hevColor& weight_out,
                         hevRay& ray, hevRay& out);
template <class Sky>
hevBool sky_light_eval(const Sky& sky, hevColor& value, hevRay& at, hevRay& out);
template <class Sky>
hevBool sky_light_sample_emitter(const Sky& sky, const hevImage* image, hevColor& power,
                                 hevRay& out);
template <class Sky>
hevBool sky_light_emitter_stats(const Sky& sky, hevRay& ray, hevEmitter_stats& stats);

// ---- Definitions ---------------------------------------------------------------------

// Pixels of the importance image below this fraction of the mean are raised to it, so that
// every direction with light (a pixel whose sampled point is dark can still hold light at
// its other directions) has a density and its photons are not lost.
constexpr double kSkyImageFloor = 1e-3;

template <class RadianceFn>
SkyImageState prepare_sky_image(hevImage& image, hevHDR_image_sampler& sampler,
                                RadianceFn radiance, float scene_radius,
                                float previous_inverse_sum) {
  const uint32_t width = image.width(), height = image.height();
  float* pixels = image.pixels();
  // Pixels hold the luma of the radiance, so that a coloured ground with no red still
  // draws its share of photons.
  double image_sum = 0.0;
  for (uint32_t i = 0; i < height; ++i)
    for (uint32_t j = 0; j < width; ++j) {
      const float p = luma(radiance(image_pixel_direction(i, j)));
      pixels[i * width + j] = p;
      image_sum += p;
    }
  const double count = static_cast<double>(width) * height;
  if (image_sum > 0.0 && std::isfinite(image_sum)) {
    const float floor = static_cast<float>(kSkyImageFloor * image_sum / count);
    for (uint32_t k = 0; k < width * height; ++k) pixels[k] = std::max(pixels[k], floor);
  }
  SkyImageState state{previous_inverse_sum, 0.0f};
  if (image_sum == 0.0) {
    // A sky dark by request (the sun below the horizon) has nothing to sample: its light
    // sampler refuses, and no failure is reported.
    sampler.exit();
  } else if (!sampler.init(&image, false)) {
    hev_warning("Failed initializing photon tracing\n");
  } else {
    float sum = 0.0f, average = 0.0f;
    sampler.get_sum_and_average(sum, average);
    state.inverse_image_sum = 1.0f / (sum + 1e-10f);
  }
  state.photon_scale = static_cast<float>((1.0 / count) * (4.0 * sky_dome::kPi) *
                                          (sky_dome::kPi * static_cast<double>(scene_radius) * scene_radius));
  return state;
}

// The power a photon in direction w (toward the sky, density pdf per steradian) carries
// through a disc of radius R: pi R^2 L(w) / pdf.
template <class Sky>
hevColor sky_photon_power(const Sky& sky, const hevVector3f& w, float pdf, float radius) {
  if (!(pdf > 0.0f)) return hevColor{0.0f, 0.0f, 0.0f};
  return scaled(sky.radiance(w), sky_dome::kPiF * radius * radius / pdf);
}

template <class LightSampler, class ConstantSampler, class Sky>
uint32_t add_sky_samplers(const Sky& sky, hevBSDF_list& list, hevRay& ray) {
  if (ray.sample_flags & sky_dome::kEmitterRequest) {
    auto* s = arena_new<LightSampler>(ray);
    s->albedo = hevColor{1.0f, 1.0f, 1.0f};
    s->weight = 1.0f;
    s->flags = LightSampler::kFlags;
    s->sky = &sky;
    s->image = sky.sky_image;
    s->inverse_image_sum = sky.inverse_image_sum;
    append_sampler(list, s);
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
  const hevColor c = sky.radiance(to_float(ray.direction));
  auto* s = arena_new<ConstantSampler>(ray);
  s->albedo = c;
  s->weight = max_component(c);
  s->flags = ConstantSampler::kFlags;
  append_sampler(list, s);
  // The density with which the light sampler would have drawn this direction.
  const float pdf = sky.direction_density(to_float(ray.direction));
  ray.direction_pdf = pdf;
  ray.aux_pdf = pdf;
  return 1;
}

template <class Sky>
hevBool sky_light_sample(const Sky& sky, const hevImage* image, hevColor& weight_out,
                         hevRay& ray, hevRay& out) {
  if (ray.sample_flags & sky_dome::kRefuseLightSample) return 0;
  if (!sky.sampling_ready() || image != sky.sky_image) return 0;  // sky not prepared
  const float u1 = ray.ctx->rng->next_float();
  const float u2 = ray.ctx->rng->next_float();
  const SkyDraw s = draw_sky_direction(sky.image_sampler.distribution(), u1, u2);
  out.direction = hevVector3d{-s.w.x, -s.w.y, -s.w.z};
  const float pdf = solid_angle_density(s.r, s.cos_e);
  out.direction_pdf = pdf;
  out.aux_pdf = pdf;
  out.area_pdf = 0.0f;
  out.sample_flags |= sky_dome::kDrawnFromLight;
  // Weighted as a photon through the disc of the scene's radius, like sample_emitter.
  weight_out = sky_photon_power(sky, s.w, pdf, sky.scene_radius);
  return 1;
}

template <class Sky>
hevBool sky_light_eval(const Sky& sky, hevColor& value, hevRay& at, hevRay& out) {
  const hevVector3f w = to_float(at.direction);
  value = sky.radiance(w, true);
  out.area_pdf = 0.0f;
  const float pdf = sky.direction_density(w);
  out.direction_pdf = pdf;
  out.aux_pdf = pdf;
  return 1;
}

template <class Sky>
hevBool sky_light_sample_emitter(const Sky& sky, const hevImage* image, hevColor& power,
                                 hevRay& out) {
  if (!sky.sampling_ready() || image != sky.sky_image) return 0;  // sky not prepared
  BoundingSphere sphere;
  if (!bounding_sphere(out.scene, sphere)) return 0;
  hevRandom& rng = *out.ctx->rng;
  const float u1 = rng.next_float();
  const float u2 = rng.next_float();
  const SkyDraw s = draw_sky_direction(sky.image_sampler.distribution(), u1, u2);
  const Basis basis = orthonormal_basis(s.w);
  const float rho = sphere.radius * std::sqrt(rng.next_float());
  const float psi = sky_dome::kTwoPiF * rng.next_float();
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
  out.sample_flags |= sky_dome::kDrawnFromLight;
  power = sky_photon_power(sky, s.w, pdf, sphere.radius);
  return 1;
}

template <class Sky>
hevBool sky_light_emitter_stats(const Sky& sky, hevRay& ray, hevEmitter_stats& stats) {
  BoundingSphere sphere{{0.0f, 0.0f, 0.0f}, 0.0f};
  bounding_sphere(ray.scene, sphere);
  const float r = sphere.radius;
  for (int k = 0; k < 3; ++k) {
    stats.box_min[k] = -r;
    stats.box_max[k] = r;
  }
  stats.power = sky.power();
  return 1;
}

// ---- The shader and light sampler every sky dome shares --------------------------------

// Draws directions over the dome and photons by importance from the sky's image
// (flags 0x2080). Fields follow the sampler base: the sky, its image at creation and the
// image's inverse sum.
template <class Sky>
class SkyLightSampler : public hevBSDF_sampler {
 public:
  static constexpr uint32_t kFlags = 0x2080;
  hevBool sample(hevColor& weight_out, hevRay& ray, hevRay& out) const override {
    return sky_light_sample(*sky, image, weight_out, ray, out);
  }
  hevBool eval(hevColor& value, hevRay& at, hevRay& out) const override {
    return sky_light_eval(*sky, value, at, out);
  }
  hevBool sample_emitter(hevColor& power, hevRay& out) const override {
    return sky_light_sample_emitter(*sky, image, power, out);
  }
  hevBool emitter_stats(hevRay& ray, hevEmitter_stats& stats) const override {
    return sky_light_emitter_stats(*sky, ray, stats);
  }

  const Sky* sky;           // the prepared sky
  const hevImage* image;    // its sky_image at creation
  float inverse_image_sum;  // copied from the sky
};

// The operations of a sky dome shader that do not depend on its model, for a Sky with
// the dome's fields (sky_image, image_sampler, scene_radius, emitted_power,
// inverse_image_sum, photon_scale) and radiance(w, single_ground = false). No data of its
// own: the sky's block layout is its own.
template <class Sky, class LightSampler>
class SkyDomeShader : public hevLight_shader {
 public:
  void shade(hevColor& out, hevRay& ray) const override { out = sky().radiance(to_float(ray.direction)); }
  // The sky lights surfaces only through its samplers.
  void illuminate(hevColor& result, hevRay& ray, hevRay& light_ray) const override {}
  void exit(hevScene& scene) override { release_image(&scene); }
  hevBool query(hevRay& ray, uint32_t code, void* result) override {
    if (code != kQueryEmittedPower) return 0;
    *static_cast<float*>(result) = power();
    return 1;
  }
  uint32_t add_samplers(hevBSDF_list& list, hevRay& ray) const override {
    return add_sky_samplers<LightSampler, hevConstant_sampler>(sky(), list, ray);
  }

  // Emitted power (hev_query_code::power), W: the power the photons carry on average.
  float power() const { return sky().emitted_power; }
  // True while the image and its importance sampler are prepared.
  bool sampling_ready() const { return image_sampling_ready(sky().sky_image, sky().image_sampler); }
  // Density per steradian with which the light sampler draws the world direction w
  // (toward the sky); 0 while the image sampler is not prepared.
  float direction_density(const hevVector3f& w) const {
    return sampling_ready() ? image_direction_density(sky().image_sampler, w) : 0.0f;
  }

 protected:
  static constexpr uint32_t kQueryEmittedPower = hev_query_code::power;
  static constexpr uint32_t kImageWidth = 80;   // pixels over the azimuth, 2 pi
  static constexpr uint32_t kImageHeight = 40;  // pixels over the polar angle, pi; row 0 down

  // Gives the image and the sampler's tables back and forgets the image, so that a second
  // exit, a destructor after exit or a failed init cannot free it again and samplers made
  // afterwards refuse instead of reading it.
  void release_image(const hevScene* scene) {
    Sky& s = sky();
    if (s.sky_image == nullptr) return;
    hev_image_free(scene, s.sky_image, false);
    s.image_sampler.exit();
    s.sky_image = nullptr;
  }

  // The last steps of init once the radiance is known: the power through the bounding
  // disc, pi R^2 x the luma of the radiance over the sphere; the 80 x 40 image and its
  // importance sampler ("Could not create sky?" when the host has no image).
  template <class RadianceFn>
  void prepare_dome(RadianceFn radiance) {
    Sky& s = sky();
    s.emitted_power = sphere_power(radiance, s.scene_radius);
    s.sky_image = hev_image_create_float(kImageWidth, kImageHeight);
    if (s.sky_image == nullptr) {
      hev_critical("Could not create sky?\n");
      return;
    }
    const SkyImageState state =
        prepare_sky_image(*s.sky_image, s.image_sampler, radiance, s.scene_radius, s.inverse_image_sum);
    s.inverse_image_sum = state.inverse_image_sum;
    s.photon_scale = state.photon_scale;
  }

  const Sky& sky() const { return static_cast<const Sky&>(*this); }
  Sky& sky() { return static_cast<Sky&>(*this); }
};

// Half the diagonal of the scene's bounding box (host info 0x200), scene units; 0 when the
// host has no box.
float scene_box_radius(hevRay& ray);

}  // namespace hevl
