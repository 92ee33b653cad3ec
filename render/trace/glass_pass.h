// Rays that pass thin glass (render/scene/thin_glass.h) without being turned: the closest hit
// beyond the panes on the way, and the light they let through.
#pragma once

#include "render/trace/embree_tracer.h"

namespace hevr {

// Closest hit between tmin and tmax on anything but thin glass (objects without a light
// shader whose material is glass); `transmitted` is multiplied by the transmittance of each
// pane passed on the way, at the ray's angle to it.
inline bool intersect_past_glass(const EmbreeScene& es, const hevVector3d& origin, const hevVector3d& d,
                                 double tmin, double tmax, Hit& hit, double& transmitted) {
  constexpr int kMaxPanes = 64;  // panes a ray is followed through
  for (int pane = 0; pane < kMaxPanes; ++pane) {
    if (!es.intersect(origin, d, tmin, tmax, hit)) return false;
    const SceneObject& o = *es.scene().objects[hit.object];
    if (!is_thin_glass(o)) return true;
    transmitted *= o.material->glass.transmittance(front_cosine(o, hit.triangle, d));
    // Step past the pane (relative step: the hit distance carries float error).
    tmin = double(hit.t) * (1.0 + 1e-6) + 1e-6;
  }
  return true;
}

}  // namespace hevr
