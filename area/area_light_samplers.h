// The area light's two samplers: hevAreaLight_sampler<hev_arealight> serves light sampling
// and photon emission (points on the rectangle, for a shading point or uniformly, and
// cosine-weighted directions inside the elliptic spread cone); hevAreaLight_render answers
// a ray that hit the rectangle with the radiance it sees and the densities that weight it.
#pragma once

#include <cstddef>

#include "area/area_light.h"
#include "host/hev_host.h"

template <class Shader>
class hevAreaLight_sampler : public hevBSDF_sampler {
 public:
  static constexpr uint32_t kFlags = 0x80080;

  // A point Q on the rectangle: uniform over it when ray.sample_flags has 0x200000, else
  // uniform over the footprint of ray.position (0 when the draw falls outside the spread
  // ellipse or the triangles). Writes out's origin, area_pdf, normals, triangle and flags;
  // weight_out = pi c Le / area_pdf.
  hevBool sample(hevColor& weight_out, hevRay& ray, hevRay& out) const override;
  // Lambertian emission toward out.direction seen from at: value = -cos/pi per channel.
  hevBool eval(hevColor& value, hevRay& at, hevRay& out) const override;
  // A photon: uniform point, direction of density cos / (pi sh sv) inside the spread cone.
  hevBool sample_emitter(hevColor& power, hevRay& out) const override;
  // World box of the corners, power, emission angle and axis.
  hevBool emitter_stats(hevRay& ray, hevEmitter_stats& stats) const override;

  const Shader* shader;         // the light
  const hevInstance* instance;  // the ray's instance (the light's placement)
};

class hevAreaLight_render : public hevBSDF_sampler {
 public:
  static constexpr uint32_t kFlags = 0x80080;

  // The radiance a ray that hit the light receives (0 for rays that may not see it).
  hevBool sample(hevColor& weight_out, hevRay& ray, hevRay& out) const override;
  // Returns 0 and writes nothing.
  hevBool eval(hevColor& value, hevRay& at, hevRay& out) const override;
  // An emission lobe entry (kind 4) with c x Le.
  hevBool bake(hevRay& ray, hevBSDF_baked& baked) const override;

  const hev_arealight* shader;  // the light
  const hevInstance* instance;  // the ray's instance
};

extern template class hevAreaLight_sampler<hev_arealight>;

static_assert(sizeof(hevAreaLight_sampler<hev_arealight>) == 80, "area sampler layout");
static_assert(sizeof(hevAreaLight_render) == 80, "area render sampler layout");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(hevAreaLight_sampler<hev_arealight>, shader) == 64, "own fields follow the base");
static_assert(offsetof(hevAreaLight_sampler<hev_arealight>, instance) == 72, "area sampler layout");
static_assert(offsetof(hevAreaLight_render, shader) == 64, "own fields follow the base");
static_assert(offsetof(hevAreaLight_render, instance) == 72, "area render sampler layout");
#pragma GCC diagnostic pop
