// Isotropic point light with an optional visibility sphere.
//
// Parameters ("hev_point_light", block of 56 bytes):
//   "power"   scalar, emitted power in watts, or lumens when "lumen" is set; default 1000
//   "color"   colour of the light, default (1, 1, 1)
//   "lumen"   boolean, "power" is luminous flux (683 lm per watt over the colour's luma);
//             default 1
//   "radius"  scalar, visibility sphere radius in metres (scaled by the unit scale when the
//             render options say lengths are metres); 0 is a true point; default 0
//   "v9"      hidden integer, set by build for scenes of versions 1 to 9: the colour is
//             applied twice, as those scenes were lit
// Shadow rays and photons start at a uniform point of the visibility sphere; intensity
// falls off with the inverse square of the distance from that point.
#pragma once

#include "host/hev_host.h"

namespace hevl {
void install_point_light(hevScene& scene);
}  // namespace hevl

class hev_pointlight_installer : public hevInstaller {
 public:
  uint32_t size() const override;
  void* defaults(hevScene& scene, void* block) const override;
  void* build(hevScene* scene, void* block) const override;
  const hevParameter_declaration* parameters() const override;
  uint32_t flags() const override;
};

class hev_pointlight : public hevLight_shader {
 public:
  void shade(hevColor& out, hevRay& ray) const override;
  void illuminate(hevColor& result, hevRay& ray, hevRay& light_ray) const override;
  void init(void* unused, hevRay& ray) override;
  hevBool query(hevRay& ray, uint32_t code, void* result) override;
  uint32_t add_samplers(hevBSDF_list& list, hevRay& ray) const override;

  // Parameters (declaration order).
  float power;     // "power": watts, or lumens when lumen != 0
  hevColor color;  // "color"
  int32_t lumen;   // "lumen": boolean
  float radius;    // "radius": metres
  int32_t v9;      // "v9": hidden, old-scene colour handling

  // Written by init.
  float scaled_radius;   // radius in scene units
  hevColor scaled_power;  // watts per channel x unit_scale^2
};

class hevPoint_light_sampler : public hevBSDF_sampler {
 public:
  hevBool sample(hevColor& weight_out, hevRay& ray, hevRay& out) const override;
  hevBool eval(hevColor& value, hevRay& at, hevRay& out) const override;
  hevBool sample_emitter(hevColor& power, hevRay& out) const override;
  hevBool emitter_stats(hevRay& ray, hevEmitter_stats& stats) const override;

  static constexpr uint32_t kFlags = hev_sampler_flag::emitter;

  const hevInstance* instance;  // the light instance of the creating ray
  float radius;                 // visibility sphere radius, scene units
};
