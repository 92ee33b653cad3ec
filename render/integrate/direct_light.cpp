// Direct light at a path's vertices: the lights reached through illuminate (all of them, or
// the light tree's picks) and the environments a leaving ray sees.
#include "render/integrate/path_worker.h"

namespace hevr {

// Direct light of one light at the shading point of `ray` (its response set).
// `picks`: how often the vertex asks this light (hevRay::light_picks; 0: at every vertex).
hevColor Integrator::Worker::illuminate(hevRay& ray, const LightUse& u, float picks) {
  hevRay lr = light_ray(ray, u.instance);
  hevColor res{0, 0, 0};
  ray.light_picks = picks;
  const bool was = clock.enter();
  u.block->shader_object()->illuminate(res, ray, lr);
  clock.leave(was);
  ray.light_picks = 0.0f;
  return maintained(res, u.instance);
}

// Direct light at the shading point of `ray` from the lights reached through illuminate:
// every one of them, or those the selection always samples plus picks from the light tree,
// each pick divided by the number of picks times its probability. The tracer multiplies
// each shadow ray by the receiver's cosine and `response`.
hevColor Integrator::Worker::direct(hevRay& ray, const hevColor& response, double side) {
  hevColor sum{0, 0, 0};
  set_response(ray, response, side);
  auto one = [&](size_t idx) {
    const hevColor c = illuminate(ray, scene.lights[idx]);
    if (credit) credit->add(idx, c);
    accumulate(sum, c);
  };
  // An emissive surface's light sample, drawn `picks` times as often as once, weighted by w.
  auto one_emissive = [&](const EmissiveLight& e, double picks, uint32_t draw, float w) {
    const hevColor c = emissive_direct(ray, side, e, picks, draw);
    const hevColor wc{w * c.r, w * c.g, w * c.b};
    if (credit) credit->add_object(e.object, wc);
    accumulate(sum, wc);
  };
  if (!selection || !selection->use_tree) {
    for (size_t idx : scene.direct_lights) one(idx);
    if (selection)
      for (uint32_t e : selection->emissive_always) one_emissive(selection->emissive.lights[e], 1.0, 0, 1.0f);
  } else {
    for (size_t idx : selection->always) one(idx);
    for (uint32_t e : selection->emissive_always) one_emissive(selection->emissive.lights[e], 1.0, 0, 1.0f);
    const float p[3] = {float(ray.position.x), float(ray.position.y), float(ray.position.z)};
    const float n[3] = {float(side * ray.normal.x), float(side * ray.normal.y), float(side * ray.normal.z)};
    const uint32_t draws = selection->samples_per_vertex;
    const float inv_draws = 1.0f / float(draws);
    // One offset for all picks: draw k takes the k-th of `draws` equal strata.
    float offset, spare;
    if (use_sequence && ray.bounce_count == 0)
      sequence.pair(1, offset, spare);
    else
      offset = rng.next_float();
    LightTree::Pick picks[LightTree::kMaxPicks];
    for (uint32_t k = 0; k < draws; ++k) {
      const float u = std::min((float(k) + offset) * inv_draws, 0x1.fffffep-1f);
      const uint32_t count = selection->tree.sample(p, n, u, picks);
      for (uint32_t i = 0; i < count; ++i) {
        const int32_t e = selection->emissive_pick.empty() ? -1 : selection->emissive_pick[picks[i].light];
        const float how_often = float(draws) * picks[i].pmf;
        const float w = inv_draws / picks[i].pmf;
        if (e >= 0) {
          one_emissive(selection->emissive.lights[size_t(e)], double(how_often), k, w);
          continue;
        }
        const size_t idx = selection->picked[picks[i].light];
        const hevColor c = illuminate(ray, scene.lights[idx], how_often);
        const hevColor wc{w * c.r, w * c.g, w * c.b};
        if (credit) credit->add(idx, wc);
        accumulate(sum, wc);
      }
    }
  }
  ray.host_flags &= ~hevHOST_APPLY_RESPONSE;
  return sum;
}

// Irradiance of one light at the point of `ray` (the probe's receiver: cosine only).
hevColor Integrator::Worker::direct_one(hevRay& ray, const LightUse& u) {
  set_response(ray, hevColor{1, 1, 1}, 1.0);
  const hevColor e = illuminate(ray, u);
  ray.host_flags &= ~hevHOST_APPLY_RESPONSE;
  return e;
}

// What an environment light gives a ray that leaves the scene (nothing when its
// add_samplers refuses the ray).
hevColor Integrator::Worker::environment_one(hevRay& ray, const LightUse& u) {
  ray.distance = kFar;
  ray.instance = u.instance;
  hevBSDF_list list;
  list.count = 0;
  list.total_weight = 0;
  hevLight_shader* light = u.block->shader_object();
  const bool was = clock.enter();
  const uint32_t n = light->add_samplers(list, ray);
  hevColor out{0, 0, 0};
  if (n > 0) light->shade(out, ray);
  clock.leave(was);
  return maintained(out, u.instance);
}

// What a ray that leaves the scene sees: every environment light that accepts the ray.
hevColor Integrator::Worker::environment(hevRay& ray) {
  hevColor sum{0, 0, 0};
  for (size_t idx : scene.environment_lights) {
    const hevColor c = environment_one(ray, scene.lights[idx]);
    if (credit) credit->add(idx, c);
    accumulate(sum, c);
  }
  return sum;
}

}  // namespace hevr
