// Emissive surface material: a surface that glows with "color" x "intensity" (radiance),
// with visibility switches per ray kind and an alpha that makes part of it see-through.
//
// Parameters ("hev_emissive", block of 48 bytes):
//   "color"                   colour (may be a texture), default (1, 1, 1)
//   "alpha"                   coverage 0..1, used when "use_color_map_alpha" is set; default 1
//   "intensity"               radiance scale, W/(sr m^2) per colour unit; default 1
//   "twosided"                boolean, glows on both sides; default 1
//   "visible to the eye"      boolean, seen by camera rays; default 1
//   "visible in reflections"  boolean, seen by first-bounce reflection rays; default 1
//   "visible in shadows"      boolean, casts shadows; default 0
//   "use_color_map_alpha"     boolean, apply "alpha"; default 0
// The material does not sample itself for direct light: its light reaches the scene when
// rays hit it (shade) and through the emission sampler add_samplers appends.
#pragma once

#include "host/hev_host.h"

namespace hevl {
void install_emissive(hevScene& scene);
}  // namespace hevl

class hev_emissive_installer : public hevInstaller {
 public:
  uint32_t size() const override;
  void* defaults(hevScene& scene, void* block) const override;
  void* build(hevScene* scene, void* block) const override;
  const hevParameter_declaration* parameters() const override;
  uint32_t flags() const override;
};

class hev_emissive : public hevLight_shader {
 public:
  void shade(hevColor& out, hevRay& ray) const override;
  void illuminate(hevColor& result, hevRay& ray, hevRay& light_ray) const override;
  void shadow(hevColor& transmitted, hevRay& ray) const override;
  void init(void* unused, hevRay& ray) override;
  hevBool query(hevRay& ray, uint32_t code, void* result) override;
  uint32_t add_samplers(hevBSDF_list& list, hevRay& ray) const override;
  hevBool bake(const hevScene& scene, const hev::BakeBuilder& builder) const override;
  ~hev_emissive() override = default;

  // True when the surface is hidden from this ray: camera rays (no ray_type bit outside
  // 0x301) when not "visible to the eye"; first-bounce reflection rays (a bit of 0x26,
  // bounce_count 0) when not "visible in reflections".
  bool hidden_from(const hevRay& ray) const;

  // Parameters (declaration order); no private state.
  hevColor color;                // "color"
  float alpha;                   // "alpha"
  float intensity;               // "intensity"
  int32_t twosided;              // "twosided"
  int32_t visible_to_eye;        // "visible to the eye"
  int32_t visible_in_reflections;  // "visible in reflections"
  int32_t visible_in_shadows;    // "visible in shadows"
  int32_t use_color_map_alpha;   // "use_color_map_alpha"

 private:
  // Sends the ray on through the surface with weight w; returns the coverage (c0 plus
  // w times what the continuation saw) and adds w times its colour to out.
  float continue_ray(hevColor& out, hevRay& ray, float w, float c0) const;
};

// The light emitted at the hit point itself: no direction, no density.
class hevEmissive_light_sampler : public hevBSDF_sampler {
 public:
  hevBool sample(hevColor& weight_out, hevRay& ray, hevRay& out) const override;
  hevBool eval(hevColor& value, hevRay& at, hevRay& out) const override;
  hevBool bake(hevRay& ray, hevBSDF_baked& baked) const override;

  static constexpr uint32_t kFlags = 0x1040;

  uint8_t twosided;  // 1: emits on the back side too
};
