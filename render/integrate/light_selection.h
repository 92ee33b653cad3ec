// Room render/integrate: which lights a diffuse vertex asks for direct light, built once per
// render from the prepared scene.
//
// With "light_sampling": "all" every light reached through illuminate is asked at every
// vertex. With "tree" (the default) the lights fall into three groups:
// - always sampled: lights whose emission is also reached by path rays and weighted there by
//   their own multiple-importance rule (mesh and area lights with light_mis on), unless the
//   scene asks for the host's light picks (hev_sampling::host_light_picks, setting
//   "host_light_picks", on by default): then the tree picks them too and tells them how
//   often it asks them (hevRay::light_picks) so that their weights stay exact; and lights
//   that give no usable bounds or power;
// - infinite: lights whose bounds hold the whole scene (the sun), chosen beside the tree;
// - the tree: every other light, by the bounds its emitter sampler reports (emitter_stats)
//   and its power query (watts times the squared unit scale, as every light answers it).
// - emissive surfaces (emissive_lights.h, with the setting "emissive_lights"): in the tree
//   after the bounded scene lights, or sampled at every vertex in "all" mode.
// At a vertex `light_samples` picks are drawn (stratified over the unit interval), each
// light's direct light divided by light_samples x its pick probability: an unbiased
// estimate of the sum over all lights.
#pragma once

#include <cstdint>
#include <vector>

#include "render/integrate/emissive_lights.h"
#include "render/integrate/light_tree.h"
#include "render/scene/scene.h"

namespace hevr {

struct HEV_HOST_API LightSelection {
  bool use_tree = false;            // false: every direct light at every vertex
  uint32_t samples_per_vertex = 1;  // picks from the tree per diffuse vertex
  std::vector<size_t> always;       // scene light indices sampled at every vertex
  std::vector<size_t> picked;       // tree light i (bounded, then infinite) -> scene light index
                                    // (kNotSceneLight for an emissive surface)
  LightTree tree;
  // Emissive surfaces sampled as lights (empty without an Embree scene or with the setting
  // off); per tree light its emissive light or -1 (empty when the tree holds none); the
  // emissive lights sampled at every vertex.
  EmissiveLights emissive;
  std::vector<int32_t> emissive_pick;
  std::vector<uint32_t> emissive_always;
  static constexpr size_t kNotSceneLight = SIZE_MAX;
  // Per scene object: the tree light of the light that weighs its own hits on the object
  // (UINT32_MAX: none); empty when no such light is in the tree.
  std::vector<uint32_t> weighing_light_of_object;

  // How often a diffuse vertex (the shading ray `vertex`) asks tree light `light`: picks per
  // vertex times the light's pick probability there.
  float picks_at(const hevRay& vertex, uint32_t light) const;

  // Sorts the scene's direct lights (after Scene::prepare). `ctx` is a thread context for
  // the lights' samplers (its arena is used and emptied). With `es` the emissive surfaces
  // join the lights (when the scene's setting asks for them).
  void build(Scene& scene, hevContext& ctx, const EmbreeScene* es = nullptr);
};

// Tree bounds from a light's box, cone of normals about `axis` (half-angle `normal_angle`),
// spread of emission about a normal and power (watts times the squared unit scale); false
// for bounds the tree cannot use.
HEV_HOST_API bool cone_bounds(const float box_min[3], const float box_max[3], const float axis[3],
                              float normal_angle, float emission_angle, float power, LightBounds& out);

// The bounds of one light from its emitter sampler and power query; false when the light
// gives none. `infinite` is set for bounds that hold the scene's whole box.
HEV_HOST_API bool light_bounds_of(Scene& scene, hevContext& ctx, const LightUse& use, LightBounds& out,
                                  bool& infinite);

}  // namespace hevr
