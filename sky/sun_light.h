// Directional sun light with the angular extent of the solar disc.
//
// Parameters ("sun_light", block of 128 bytes):
//   "color"      colour, default (1, 1, 1)
//   "emittance"  scalar, irradiance scale (W/m^2 per colour unit), default 100000
//   "direction"  vector toward the sun in the light's object space, any length,
//                default (1, 1, 1)
// The sun has no position: shadow rays and photons start outside the scene's bounding
// sphere, which init asks the host for.
#pragma once

#include <cmath>

#include "core/fast_sincos.h"
#include "host/hev_host.h"

namespace hevl {

// Angular radius of the solar disc, radians.
constexpr double kSunDiscRadius = 0.004675;
constexpr double kSunPi = hev_constant::pi;
constexpr double kSunTwoPi = 2.0 * hev_constant::pi;

// A direction inside the solar disc from the context's random source: the disc is flat
// in the tangent plane, radius r = 0.004675 sqrt(u) radians (uniform over the disc's
// area), angle 2 pi v. Draws u, then v. Not normalised.
inline hevVector3f draw_sun_disc_direction(const hevVector3f& sun_direction,
                                           const hevVector3f& tangent,
                                           const hevVector3f& bitangent, hevRandom& rng) {
  const float u = rng.next_float();
  const float r = static_cast<float>(kSunDiscRadius * static_cast<double>(std::sqrt(u)));
  const float v = rng.next_float();
  const float phi = static_cast<float>(kSunTwoPi * static_cast<double>(v));
  const SinCos sc = fast_sincos(phi);
  const float rc = r * sc.cos;
  const float rs = r * sc.sin;
  return hevVector3f{sun_direction.x + rc * tangent.x + rs * bitangent.x,
                     sun_direction.y + rc * tangent.y + rs * bitangent.y,
                     sun_direction.z + rc * tangent.z + rs * bitangent.z};
}

void install_sun_light(hevScene& scene);

}  // namespace hevl

class sunlight_installer : public hevInstaller {
 public:
  uint32_t size() const override;
  void* defaults(hevScene& scene, void* block) const override;
  const hevParameter_declaration* parameters() const override;
  uint32_t flags() const override;
};

class sun_light : public hevLight_shader {
 public:
  void shade(hevColor& out, hevRay& ray) const override;
  void illuminate(hevColor& result, hevRay& ray, hevRay& light_ray) const override;
  void init(void* unused, hevRay& ray) override;
  hevBool query(hevRay& ray, uint32_t code, void* result) override;
  uint32_t add_samplers(hevBSDF_list& list, hevRay& ray) const override;

  // Parameters (declaration order).
  hevColor color;         // "color"
  float emittance;        // "emittance"
  hevVector3d direction;  // "direction": toward the sun, object space, any length

  // Written by init.
  hevColor irradiance;         // color x emittance, per channel
  hevVector3f sun_direction;   // unit vector toward the sun, world space
  hevVector3f scene_center;    // centre of the scene's bounding sphere (scene units)
  hevVector3f tangent;         // unit, perpendicular to sun_direction
  hevVector3f bitangent;       // unit, perpendicular to both
  float scene_radius;          // radius of the scene's bounding sphere (scene units)
  uint8_t reserved[16];      // pads the block to its declared 128 bytes
};

class hevSun_light_sampler : public hevBSDF_sampler {
 public:
  hevBool sample(hevColor& weight_out, hevRay& ray, hevRay& out) const override;
  hevBool eval(hevColor& value, hevRay& at, hevRay& out) const override;
  hevBool sample_emitter(hevColor& power, hevRay& out) const override;
  hevBool emitter_stats(hevRay& ray, hevEmitter_stats& stats) const override;

  static constexpr uint32_t kFlags = 0x14080;

  // Copied from the shader at creation.
  hevVector3f sun_direction;  // unit, toward the sun
  hevVector3f tangent;        // unit, perpendicular to sun_direction
  hevVector3f bitangent;      // unit, perpendicular to both
  hevVector3f scene_center;   // scene units
  float scene_radius;        // scene units
  hevColor photon_power;     // irradiance x pi scene_radius^2 (power through the disc)
};
