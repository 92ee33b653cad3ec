// The mesh light's two samplers. The light sampler serves the integrator's sampling of
// emitters (points on the object's triangles, the emission density, photons, bounds and
// power); the render sampler stands for the light surface a ray has hit (its radiance
// toward the ray, and its bake).
#pragma once

#include <cstddef>

#include "emissive/emissive_object_info.h"
#include "host/hev_host.h"

class hev_mesh_light;

// Light sampler, flags 0x20080. Created by add_samplers for an emitter-sampling request.
template <class Light, class Record>
class hevMesh_light_sampler : public hevBSDF_sampler {
 public:
  hevBool sample(hevColor& weight_out, hevRay& ray, hevRay& out) const override;
  hevBool eval(hevColor& value, hevRay& at, hevRay& out) const override;
  hevBool sample_emitter(hevColor& power, hevRay& out) const override;
  hevBool emitter_stats(hevRay& ray, hevEmitter_stats& stats) const override;

  static constexpr uint32_t kFlags = 0x20080;

  const Record* record;          // the object's triangle set
  const Light* light;            // the mesh light
  hevInstance* instance;         // the object (the creating ray's instance)
};

// Render sampler, flags 0x80. Created by add_samplers for a ray that hit the light.
class hevMesh_light_render : public hevBSDF_sampler {
 public:
  hevBool sample(hevColor& weight_out, hevRay& ray, hevRay& out) const override;
  hevBool eval(hevColor& value, hevRay& at, hevRay& out) const override;
  hevBool bake(hevRay& ray, hevBSDF_baked& baked) const override;

  static constexpr uint32_t kFlags = hev_sampler_flag::emitter;

  const hevEmissive_object_info* record;  // the object's triangle set
  const hev_mesh_light* light;            // the mesh light
  hevInstance* instance;                  // the object
};

extern template class hevMesh_light_sampler<hev_mesh_light, hevEmissive_object_info>;

namespace hevl {

using Mesh_light_sampler = hevMesh_light_sampler<hev_mesh_light, hevEmissive_object_info>;

static_assert(sizeof(hevMesh_light_render) == 88, "render sampler: base + three pointers");

// A point on the object: (q, unit normal n, triangle index) for numbers u, v, w in
// [0, 1). u picks the triangle through the alias table (and for a light whose both sides
// emit, the side by the fractional part of u * triangle_count); (v, w) place the point
// uniformly on it.
struct Light_point {
  hevVector3f q;
  hevVector3f n;
  uint32_t triangle;
};
Light_point sample_point(const hev_mesh_light& light, const hevEmissive_object_info& record,
                         float u, float v, float w);

}  // namespace hevl
