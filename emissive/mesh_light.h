// "hev_mesh_light": makes every triangle of the objects it is assigned to emit, with a
// total power in watts, lumens or lumens per square metre of surface.
//
// | parameter                   | type    | default | meaning                                    |
// |-----------------------------|---------|---------|--------------------------------------------|
// | power                       | scalar  | 1000    | W (lumen 0), lm (1) or lm/m^2 (2)          |
// | color                       | colour  | 1,1,1   | light colour, may be a texture             |
// | lumen                       | integer | 1       | unit mode of "power"                       |
// | efficacy                    | scalar  | 0       | lm/W; > 0 multiplies the power             |
// | apply to front of geometry  | boolean | 1       | the front side emits                       |
// | apply to back of geometry   | boolean | 1       | the back side emits                        |
// | visible to the eye          | boolean | 1       | camera rays see the light                  |
// | visible in reflections      | boolean | 1       | mirror rays of the first bounce see it     |
// | visible in shadows          | boolean | 0       | the light casts shadows                    |
// | visible in caustics         | boolean | 0       | caustic paths see it (hidden)              |
// | samples                     | integer | 9       | shadow rays per shading point (>= 1)       |
// | v9                          | integer | 0       | old-scene colour handling (hidden)         |
//
// The front side of a triangle is the side from which its corners appear clockwise.
// Each object's triangles live in a hevEmissive_object_info record (emissive_object_info.h)
// with a Hilbert-ordered walk over them beside it (triangle_walk.h); direct illumination is
// in mesh_light_illuminate.cpp, its sample counts and multiple-importance weights (shared
// with shade) in mesh_light_sampling.h, the samplers in mesh_light_samplers.h.
#pragma once

#include <cstddef>

#include "emissive/emissive_object_info.h"
#include "host/hev_host.h"

class hev_mesh_light : public hevLight_shader {
 public:
  void shade(hevColor& out, hevRay& ray) const override;
  void illuminate(hevColor& result, hevRay& ray, hevRay& light_ray) const override;
  void shadow(hevColor& transmitted, hevRay& ray) const override;
  void init(void* unused, hevRay& ray) override;
  void exit(hevScene& scene) override;
  hevBool query(hevRay& ray, uint32_t code, void* result) override;
  uint32_t add_samplers(hevBSDF_list& list, hevRay& ray) const override;
  hevBool light_description(hevLight_description& out) override;
  ~hev_mesh_light() override;

  // ---- Parameters (block offsets 8 to 63) ----
  float power;                    // W, lm or lm/m^2 by unit mode
  hevColor color;                 // light colour (plain value; see color_texture)
  int32_t lumen;                  // unit mode: 0 watts, 1 lumens, 2 lumens per m^2
  float efficacy;                 // lm/W; > 0 multiplies the power
  int32_t apply_front;            // "apply to front of geometry"
  int32_t apply_back;             // "apply to back of geometry"
  int32_t visible_to_eye;         // "visible to the eye"
  int32_t visible_in_reflections; // "visible in reflections"
  int32_t visible_in_shadows;     // "visible in shadows"
  int32_t visible_in_caustics;    // "visible in caustics"
  int32_t samples;                // shadow rays per shading point; init raises it to >= 1
  int32_t v9;                     // old-scene colour handling (set by build)

  // ---- Private state, derived by init ----
  float scaled_power;        // power in watts with the unit scale applied (P)
  float inverse_unit_scale;  // metres per scene unit (s); 1 without a unit scale
  hevShader* color_texture;  // sub-shader driving "color", or null
  hevLock* lock;             // serialises the building of records
  hevl::Emissive_bucket* objects;  // 16 bucket heads of record chains; null before init

  // Emitting area (scene unit^2) of the ray's object, or of every object with a record
  // when the ray names none; 0 without triangles.
  float emitting_area(const hevRay& ray) const;

  // Hidden from the ray for add_samplers (camera, shadow, first-bounce reflection rules).
  bool hidden_for_samplers(const hevRay& ray) const;
};

// The 48-byte record handed out by light_description.
struct hevMesh_light_description {
  float color[3];              // "color"
  float power;                 // scaled power (per m^2 mode: times s^2 and efficacy)
  int32_t apply_front;         // "apply to front of geometry"
  int32_t apply_back;          // "apply to back of geometry"
  int32_t visible_to_eye;      // "visible to the eye"
  int32_t visible_in_shadows;  // "visible in shadows"
  hevShader* color_texture;    // sub-shader of "color", or null
  int32_t visible_in_reflections;  // "visible in reflections"
  int32_t per_area;            // 1 for unit mode 2, else 0
};
static_assert(sizeof(hevMesh_light_description) == 48, "description record layout");
static_assert(offsetof(hevMesh_light_description, color_texture) == 32, "description layout");

class hev_mesh_light_installer : public hevInstaller {
 public:
  uint32_t size() const override;
  void* defaults(hevScene& scene, void* block) const override;
  void* build(hevScene* scene, void* block) const override;
  const hevParameter_declaration* parameters() const override;
  uint32_t flags() const override;
};

namespace hevl {
// Registers "hev_mesh_light".
void install_mesh_light(hevScene& scene);
}  // namespace hevl
