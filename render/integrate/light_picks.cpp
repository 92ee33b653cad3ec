// The light picks a hit on a light's own surface carries to its shade: how often the vertex
// the path ray left asked that light, so that the light's multiple-importance weight pairs
// with the one its illuminate took there.
#include <cfloat>

#include "render/integrate/path_worker.h"

namespace hevr {

float Integrator::Worker::light_picks_for_hit(const hevRay& ray, uint32_t object) const {
  const uint32_t light =
      object < selection->weighing_light_of_object.size() ? selection->weighing_light_of_object[object] : UINT32_MAX;
  if (light == UINT32_MAX) return 0.0f;
  // The ray whose direction was sampled: the first ancestor that is not a continuation.
  const hevRay* sampled = &ray;
  while (sampled->spawn_type == hev_ray_kind::spawn_continuation && sampled->parent) sampled = sampled->parent;
  if (!(sampled->spawn_type & hev_ray_kind::spawn_cosine) || !sampled->parent) return 0.0f;
  const float picks = selection->picks_at(*sampled->parent, light);
  // A light the tree never picks at that vertex: the smallest positive number (0 would mean
  // "at every vertex").
  return picks > 0.0f ? picks : FLT_MIN;
}

}  // namespace hevr
