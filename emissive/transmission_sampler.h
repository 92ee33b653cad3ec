// The see-through sampler shared by the emissive material, the mesh light and the area
// light: a sampled ray goes on straight through the surface from the hit point.
#pragma once

#include "host/hev_host.h"

class hevPure_transmission_sampler : public hevBSDF_sampler {
 public:
  hevBool sample(hevColor& weight_out, hevRay& ray, hevRay& out) const override;
  hevBool eval(hevColor& value, hevRay& at, hevRay& out) const override;
  hevBool bake(hevRay& ray, hevBSDF_baked& baked) const override;

  // flags of every transmission sampler
  static constexpr uint32_t kFlags = 0x100022;

  hevVector3d position;   // hit point (scene units)
  hevVector3d direction;  // incoming ray's direction
  float carried_value;    // copied from the incoming ray
  uint32_t result;        // always 1: what sample returns
};

namespace hevl {
// Allocates, fills and appends a transmission sampler of weight t for the ray's hit.
void add_transmission_sampler(hevBSDF_list& list, hevRay& ray, float t);
// Allocates a baked lobe entry of n bytes from baked's arena and appends it.
void* append_baked_entry(hevBSDF_baked& baked, uint32_t n);
// Appends an emission lobe (kind 4, scale 1) with the ray's geometric normal and the emitted
// radiance `radiance` (W / (sr m^2) per channel).
void append_emission_lobe(hevBSDF_baked& baked, const hevRay& ray, const hevColor& radiance);
}  // namespace hevl
