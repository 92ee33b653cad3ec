// Cone light around the object's -y axis with a fully lit core, a linear fall-off in the
// cosine out to the cone's edge, and an optional colour stencil projected across the cone.
//
// Parameters ("hev_spotlight", block of 112 bytes):
//   "power"                scalar, watts, or lumens when "lumen" is set; default 100
//   "color"                colour, default (1, 1, 1); a texture on it becomes the stencil
//   "lumen"                boolean, power is luminous flux; default 0
//   "angle"                full apex angle of the cone, degrees (0.00001 .. 180); default 60
//   "full_fraction"        fraction of the apex angle that is fully lit; default 0.9
//   "radius"               visibility sphere radius, metres (scaled when lengths are metres)
//   "color_stencil_width"  width the stencil spans across the cone's opening, metres
//   "focus_power_in_cone"  boolean: the whole power leaves through the cone (with fall-off)
//                          instead of the share a sphere-wide emitter would put there
//   "width", "length"      rectangle of the source, metres (always scaled by unit scale)
// Intensity in W/sr is `intensity` x 1/(4 pi), times the fall-off and the stencil.
#pragma once

#include "host/hev_host.h"

namespace hevl {
void install_spot_light(hevScene& scene);
}  // namespace hevl

class hev_spotlight_installer : public hevInstaller {
 public:
  uint32_t size() const override;
  void* defaults(hevScene& scene, void* block) const override;
  const hevParameter_declaration* parameters() const override;
  uint32_t flags() const override;
  uint32_t availability() const override;
};

// The flat record light_description hands out (40 bytes).
struct hevSpot_description {
  hevColor intensity;    // emitted power per channel (see init)
  float cos_outer;       // cosine of the outer half-angle
  float cos_full;        // cosine of the fully lit half-angle
  float effective_radius;  // scene units
  float cone_pdf;        // 1 / solid angle of the cone (1/sr)
  float stencil_width;   // scene units
  const hevShader* stencil;  // the colour's texture, or null
};
static_assert(sizeof(hevSpot_description) == 40, "spot description is 40 bytes");

class hev_spotlight : public hevLight_shader {
 public:
  void shade(hevColor& out, hevRay& ray) const override;
  void illuminate(hevColor& result, hevRay& ray, hevRay& light_ray) const override;
  void init(void* unused, hevRay& ray) override;
  hevBool query(hevRay& ray, uint32_t code, void* result) override;
  uint32_t add_samplers(hevBSDF_list& list, hevRay& ray) const override;
  hevBool light_description(hevLight_description& out) override;
  ~hev_spotlight() override;

  // Parameters (declaration order).
  float power;                  // "power": watts or lumens
  hevColor color;               // "color" (may carry a texture)
  int32_t lumen;                // "lumen": boolean
  float angle;                  // "angle": full apex angle, degrees
  float full_fraction;          // "full_fraction"
  float radius;                 // "radius": metres
  float color_stencil_width;    // "color_stencil_width": metres
  int32_t focus_power_in_cone;  // "focus_power_in_cone": boolean
  float width;                  // "width": metres
  float length;                 // "length": metres

  // Written by init.
  hevShader* stencil;        // texture on the colour, or null
  float cos_full;            // cosine of the fully lit half-angle
  float cos_outer;           // cosine of the outer half-angle
  float stencil_width;       // scene units
  float inverse_unit_scale;  // 1 / unit scale, or 1
  hevColor intensity;        // emitted power per channel x unit_scale^2 (W, or W x 4 pi
                             // per sr with the 1/(4 pi) of the lookups)
  float effective_radius;    // scene units
  float cone_pdf;            // 1 / (2 pi (1 - cos_outer)), 1/sr
  float effective_width;     // scene units
  float effective_length;    // scene units
};

class hevSpot_light_sampler : public hevBSDF_sampler {
 public:
  hevBool sample(hevColor& weight_out, hevRay& ray, hevRay& out) const override;
  hevBool eval(hevColor& value, hevRay& at, hevRay& out) const override;
  hevBool sample_emitter(hevColor& power, hevRay& out) const override;
  hevBool emitter_stats(hevRay& ray, hevEmitter_stats& stats) const override;

  static constexpr uint32_t kFlags = 0x4080;

  // albedo (base) = intensity; weight = its largest component.
  const hevInstance* instance;  // the light instance of the creating ray
  float cos_outer;
  float cos_full;
  float radius;         // scene units
  float cone_pdf;       // 1/sr
  hevShader* stencil;   // or null
  float stencil_width;  // scene units
  float width;          // scene units
  float length;         // scene units
};
