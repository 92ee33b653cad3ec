// Light whose intensity follows a measured IES LM-63 distribution.
//
// Parameters ("hev_ies_light", block of 104 bytes):
//   "file"        file name of the IES file (resolved by the host); none: a dark light
//   "multiplier"  scalar factor on the file's candela values; default 1
//   "color"       colour of the light, default (1, 1, 1); the power is divided by its luma
//   "radius"      visibility sphere radius in metres (shape 0)
//   "light axis"  0 +x, 1 +y, 2 +z, 3 -x, 4 -y (default), 5 -z: where the file's nadir
//                 points in the object frame
//   "width", "length"  rectangle in metres (shape 1)
//   "shape"       0 sphere of "radius", 1 rectangle "width" x "length", 2 the file's own
//                 luminous opening
// Lengths are scaled by the unit scale when the render options say they are metres;
// powers by its square. Colours the light reports are candela x `scale` (watts per
// steradian over the colour's luma, 1/683 W/lm) x colour.
#pragma once

#include "host/hev_host.h"
#include "photometric/ies_data.h"

namespace hevl {
void install_ies_light(hevScene& scene);
}  // namespace hevl

class hev_ieslight_installer : public hevInstaller {
 public:
  uint32_t size() const override;
  void* defaults(hevScene& scene, void* block) const override;
  // Scenes of versions 1 to 5 gave the multiplier in other units: it is divided by
  // 4 pi / (luma x 683).
  void* build(hevScene* scene, void* block) const override;
  const hevParameter_declaration* parameters() const override;
  uint32_t flags() const override;
};

class hev_ieslight : public hevLight_shader {
 public:
  void shade(hevColor& out, hevRay& ray) const override;
  void illuminate(hevColor& result, hevRay& ray, hevRay& light_ray) const override;
  void init(void* unused, hevRay& ray) override;
  hevBool query(hevRay& ray, uint32_t code, void* result) override;
  uint32_t add_samplers(hevBSDF_list& list, hevRay& ray) const override;
  hevBool light_description(hevLight_description& out) override;
  ~hev_ieslight() override;

  // Parameters (declaration order).
  const char* file;    // "file": IES file name, null when unset
  float multiplier;    // "multiplier"
  hevColor color;      // "color"
  float radius;        // "radius": metres
  int32_t light_axis;  // "light axis": 0 .. 5
  float width;         // "width": metres
  float length;        // "length": metres
  int32_t shape;       // "shape": 0 sphere, 1 rectangle, 2 the file's opening

  // Written by init.
  float scale;             // factor on candela values: 4 pi / (luma 683) x multiplier x s^2
  float effective_radius;  // sphere radius, scene units
  hevIES_data* data;       // the loaded record, one reference to a record shared by the
                           // lights that read the same bytes with the same axis (read-only);
                           // null: a dark light
  const char* loaded_file;  // the "file" pointer for which data was last loaded (compared
                            // by address only)
  hevVector3f axis_vector;  // unit light axis in the object frame
  float effective_width;    // rectangle width, scene units
  float effective_length;   // rectangle length, scene units
};

class hevIES_light_sampler : public hevBSDF_sampler {
 public:
  hevBool sample(hevColor& weight_out, hevRay& ray, hevRay& out) const override;
  hevBool eval(hevColor& value, hevRay& at, hevRay& out) const override;
  hevBool sample_emitter(hevColor& power, hevRay& out) const override;
  hevBool emitter_stats(hevRay& ray, hevEmitter_stats& stats) const override;

  static constexpr uint32_t kFlags = 0x4080;

  // albedo (base) = colour x scale; weight = its largest component.
  const hevIES_data* data;      // the light's record
  const hevInstance* instance;  // the light instance of the creating ray
  float radius;                 // effective_radius, scene units
  float width;                  // effective_width, scene units
  float length;                 // effective_length, scene units
  hevVector3f axis;             // axis_vector, object frame
};
