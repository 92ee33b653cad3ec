// Room render/integrate: which lights a diffuse vertex asks for direct light, built once per
// render from the prepared scene.
//
// With "light_sampling": "all" every light reached through illuminate is asked at every
// vertex. With "tree" (the default) the lights fall into three groups:
// - always sampled: lights whose emission is also reached by path rays and weighted there by
//   their own multiple-importance rule (mesh and area lights with light_mis on: the rule
//   inside the light does not know a pick probability, so they keep a probability of one),
//   and lights that give no usable bounds or power;
// - infinite: lights whose bounds hold the whole scene (the sun), chosen beside the tree;
// - the tree: every other light, by the bounds its emitter sampler reports (emitter_stats)
//   and its power query (watts times the squared unit scale, as every light answers it).
// At a vertex `light_samples` picks are drawn (stratified over the unit interval), each
// light's direct light divided by light_samples x its pick probability: an unbiased
// estimate of the sum over all lights.
#pragma once

#include <cstdint>
#include <vector>

#include "render/integrate/light_tree.h"
#include "render/scene/scene.h"

namespace hevr {

struct HEV_HOST_API LightSelection {
  bool use_tree = false;            // false: every direct light at every vertex
  uint32_t samples_per_vertex = 1;  // picks from the tree per diffuse vertex
  std::vector<size_t> always;       // scene light indices sampled at every vertex
  std::vector<size_t> picked;       // tree light i (bounded, then infinite) -> scene light index
  LightTree tree;

  // Sorts the scene's direct lights (after Scene::prepare). `ctx` is a thread context for
  // the lights' samplers (its arena is used and emptied).
  void build(Scene& scene, hevContext& ctx);
};

// The bounds of one light from its emitter sampler and power query; false when the light
// gives none. `infinite` is set for bounds that hold the scene's whole box.
HEV_HOST_API bool light_bounds_of(Scene& scene, hevContext& ctx, const LightUse& use, LightBounds& out,
                                  bool& infinite);

}  // namespace hevr
