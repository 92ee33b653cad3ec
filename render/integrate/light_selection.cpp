// The render's light selection: each direct light's bounds from its emitter sampler, its
// group (always sampled, infinite, tree), and the tree over the bounded ones.
#include "render/integrate/light_selection.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "render/services/memory.h"

namespace hevr {

namespace {

constexpr double kPiD = hev_constant::pi;

bool finite3(const float* v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

}  // namespace

bool cone_bounds(const float box_min[3], const float box_max[3], const float axis_in[3], float normal_angle,
                 float emission_angle, float power, LightBounds& out) {
  // Cones: angles outside [0, pi] or a zero axis mean "every direction".
  float axis[3] = {axis_in[0], axis_in[1], axis_in[2]};
  const float axis_length = finite3(axis) ? std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]) : 0;
  if (!(axis_length > 1e-6f) || !(normal_angle >= 0 && normal_angle <= float(kPiD))) {
    normal_angle = float(kPiD);
    axis[0] = 0, axis[1] = 0, axis[2] = 1;
  } else {
    for (float& a : axis) a /= axis_length;
  }
  if (!(emission_angle >= 0 && emission_angle <= float(kPiD))) emission_angle = float(kPiD / 2);

  // A little margin on the box, so that rounding at a grazing receiver never rules out a
  // light that reaches it.
  for (int k = 0; k < 3; ++k) {
    const float pad = 1e-4f * (box_max[k] - box_min[k]) +
                      1e-6f * (1.0f + std::max(std::fabs(box_min[k]), std::fabs(box_max[k])));
    out.box_min[k] = box_min[k] - pad;
    out.box_max[k] = box_max[k] + pad;
  }
  out.axis[0] = axis[0], out.axis[1] = axis[1], out.axis[2] = axis[2];
  out.cos_normal = std::cos(normal_angle);
  out.cos_emission = std::cos(emission_angle);
  // phi = 4 pi x power / (solid angle of the directions the light emits into): a point light's
  // power, a cone light's power concentrated into its cone.
  const double spread = std::min(double(normal_angle) + double(emission_angle), kPiD);
  const double solid_angle = std::max(2.0 * kPiD * (1.0 - std::cos(spread)), 1e-4);
  out.phi = float(4.0 * kPiD * double(power) / solid_angle);
  return std::isfinite(out.phi) && out.phi > 0;
}

bool light_bounds_of(Scene& scene, hevContext& ctx, const LightUse& use, LightBounds& out, bool& infinite) {
  infinite = false;
  hevLight_shader* light = use.block->shader_object();
  hevRay ray = emitter_sampler_ray(scene, &ctx, use);
  hevBSDF_list list;
  add_emitter_samplers(use, ray, list);
  // Host defaults for the fields a light may leave: emission to every side.
  hevEmitter_stats stats;
  std::memset(&stats, 0, sizeof(stats));
  stats.normal_angle = float(kPiD);
  stats.emission_angle = float(kPiD / 2);
  stats.axis[2] = 1.0f;
  bool ok = false;
  for (uint32_t i = 0; i < list.count && !ok; ++i)
    if (list.entries[i]->flags & kEmitterSamplerFlag) ok = list.entries[i]->emitter_stats(ray, stats) != 0;
  release_arena(ctx);
  if (!ok) return false;

  // Power (watts times the squared unit scale) from the power query where the light answers it; else the sampler's figure.
  hevRay q = make_cold_ray(scene, &ctx, use.instance);
  float power = 0;
  if (!(light->query(q, hev_query_code::power, &power) != 0 && std::isfinite(power) && power > 0)) power = stats.power;
  if (!(std::isfinite(power) && power > 0)) return false;

  if (!finite3(stats.box_min) || !finite3(stats.box_max)) {
    infinite = true;
    return true;
  }
  for (int k = 0; k < 3; ++k)
    if (!(stats.box_min[k] <= stats.box_max[k])) return false;
  // Bounds that hold the whole scene tell nothing about where the light comes from.
  const double* lo = &scene.bounds_min.x;
  const double* hi = &scene.bounds_max.x;
  bool holds_scene = true;
  for (int k = 0; k < 3; ++k) {
    const double slack = 1e-3 * (hi[k] - lo[k]) + 1e-6;
    holds_scene = holds_scene && stats.box_min[k] <= lo[k] + slack && stats.box_max[k] >= hi[k] - slack;
  }
  if (holds_scene) {
    infinite = true;
    return true;
  }

  return cone_bounds(stats.box_min, stats.box_max, stats.axis, stats.normal_angle, stats.emission_angle, power, out);
}

void LightSelection::build(Scene& scene, hevContext& ctx, const EmbreeScene* es) {
  always.clear();
  picked.clear();
  emissive_pick.clear();
  emissive_always.clear();
  emissive = EmissiveLights{};
  if (es && scene.render.emissive_lights) emissive.build(scene, *es, ctx);
  samples_per_vertex = std::max(1u, scene.render.light_samples);
  use_tree = scene.render.light_sampling == LightSampling::tree;
  if (!use_tree) {
    always = scene.direct_lights;
    for (uint32_t e = 0; e < emissive.lights.size(); ++e) emissive_always.push_back(e);
    tree.build({}, 0);
    return;
  }
  const bool light_mis = scene.host.settings().light_mis != 0;
  const bool host_picks = light_mis && (scene.host.settings().sampling_extensions & hev_sampling::host_light_picks) != 0;
  weighing_light_of_object.clear();
  std::vector<std::pair<const SceneObject*, uint32_t>> weighing;  // object, tree light
  std::vector<LightBounds> bounded;
  std::vector<size_t> bounded_index, infinite_index;
  for (size_t idx : scene.direct_lights) {
    const LightUse& use = scene.lights[idx];
    // Emission that path rays also reach, weighted by the light's own rule.
    const bool weighted_by_light = light_mis && use.instance && use.instance->has_geometry &&
                                   use.instance->emitter == use.block;
    LightBounds b;
    bool infinite = false;
    if ((weighted_by_light && !host_picks) || !light_bounds_of(scene, ctx, use, b, infinite)) {
      always.push_back(idx);
    } else if (infinite) {
      infinite_index.push_back(idx);
    } else {
      if (weighted_by_light) weighing.emplace_back(use.instance, uint32_t(bounded.size()));
      bounded.push_back(b);
      bounded_index.push_back(idx);
    }
  }
  // Emissive surfaces follow the bounded scene lights in the tree's numbering.
  const size_t scene_bounded = bounded.size();
  for (uint32_t e = 0; e < emissive.lights.size(); ++e) {
    EmissiveLight& light = emissive.lights[e];
    if (!(light.bounds.phi > 0)) {
      emissive_always.push_back(e);
      continue;
    }
    light.tree_light = uint32_t(bounded.size());
    bounded.push_back(light.bounds);
    bounded_index.push_back(kNotSceneLight);
  }
  tree.build(bounded, uint32_t(infinite_index.size()));
  picked = bounded_index;
  picked.insert(picked.end(), infinite_index.begin(), infinite_index.end());
  if (bounded.size() > scene_bounded) {
    emissive_pick.assign(picked.size(), -1);
    for (uint32_t e = 0; e < emissive.lights.size(); ++e)
      if (emissive.lights[e].tree_light != UINT32_MAX) emissive_pick[emissive.lights[e].tree_light] = int32_t(e);
  }
  if (!weighing.empty()) {
    weighing_light_of_object.assign(scene.objects.size(), UINT32_MAX);
    for (size_t i = 0; i < scene.objects.size(); ++i)
      for (const auto& w : weighing)
        if (scene.objects[i].get() == w.first) weighing_light_of_object[i] = w.second;
  }
  if (tree.empty()) use_tree = false;
}

float LightSelection::picks_at(const hevRay& vertex, uint32_t light) const {
  // The facing normal of the vertex as the direct light takes it: the side the ray came from.
  const double* d = &vertex.direction.x;
  const double* g = &vertex.geometric_normal.x;
  const float side = d[0] * g[0] + d[1] * g[1] + d[2] * g[2] < 0 ? 1.0f : -1.0f;
  const float p[3] = {float(vertex.position.x), float(vertex.position.y), float(vertex.position.z)};
  const float n[3] = {float(side * vertex.normal.x), float(side * vertex.normal.y), float(side * vertex.normal.z)};
  return float(samples_per_vertex) * tree.pmf(p, n, light);
}

}  // namespace hevr
