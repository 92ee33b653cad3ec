// Surfaces of the emissive material ("hev_emissive") as lights of next-event estimation.
//
// The material has no direct-light operation of its own: its light reaches the scene through
// rays that hit it. With the render setting "emissive_lights" on, the host gathers the
// triangles of every object that wears it, gives each object bounds and a power for the light
// tree (power: the mean luma of the emitted radiance over the surface, sampled through the
// material's own shade so that textures count by their mean, times pi x area, twice for a
// two-sided surface), and samples a point on it by area at a diffuse vertex.
//
// Both ways of reaching the surface are weighted by the balance heuristic (Veach 1997):
// a light sample with n x pick x p_area->solid against the cosine sampling's cos / pi, and a
// cosine-sampled ray that hits the surface with the converse weight. The emission itself is
// always the material's shade on a ray made as the path's own cosine-sampled ray, and a light
// sample counts only when that ray's first hit is the sampled point, so that both estimators
// cover exactly the same paths. Surfaces that let rays through ("use_color_map_alpha") stay
// reached by path rays alone.
#pragma once

#include <cstdint>
#include <vector>

#include "render/integrate/light_tree.h"
#include "render/scene/scene.h"
#include "render/trace/embree_tracer.h"

namespace hevr {

struct HEV_HOST_API EmissiveLight {
  uint32_t object = 0;        // index into Scene::objects
  double area = 0;            // world area of the surface (scene units^2)
  std::vector<float> cdf;     // per triangle: cumulative area over the total, last entry 1
  std::vector<uint32_t> triangles;  // triangle of the object's mesh per cdf entry
  double power = 0;           // watts times the squared unit scale (luma)
  bool twosided = true;
  LightBounds bounds;         // for the light tree
  uint32_t tree_light = UINT32_MAX;  // its light in the tree; UINT32_MAX: sampled at every vertex

  // A point of the surface by area from two uniform numbers: the first picks the triangle and,
  // stretched over its share, places the point with the second (so that stratified pairs stay
  // stratified over the surface).
  void sample_point(const SceneObject& o, float u1, float u2, hevVector3d& point) const;
};

struct HEV_HOST_API EmissiveLights {
  std::vector<EmissiveLight> lights;
  std::vector<int32_t> of_object;  // per scene object: its light, or -1

  bool empty() const { return lights.empty(); }
  // The light of a scene object, or null.
  const EmissiveLight* of(uint32_t object) const {
    return object < of_object.size() && of_object[object] >= 0 ? &lights[size_t(of_object[object])] : nullptr;
  }

  // Gathers the emissive surfaces of a prepared scene (nothing when the setting is off).
  // `ctx` is a cold thread context (its arena is used and emptied).
  void build(Scene& scene, const EmbreeScene& es, hevContext& ctx);
};

// Balance-heuristic weight of one strategy of density `a` against another of density `b`.
inline double balance(double a, double b) { return a + b > 0 ? a / (a + b) : 0.0; }

}  // namespace hevr
