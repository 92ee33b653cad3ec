// A path ray meeting thin glass (render/scene/thin_glass.h): it goes straight on through the
// pane or is mirrored, chosen in proportion to the pane's transmittance and reflectance at the
// ray's angle. Going through is the same ray traced on past the pane (same origin, kind and
// density), so that the lights' multiple-importance weights of what lies behind see the path
// as if the pane were not there, as their shadow rays do (they pass glass, attenuated).
#include "render/integrate/path_worker.h"

namespace hevr {

hevColor Integrator::Worker::glass(hevRay& ray, const Hit& hit, int depth) {
  const SceneObject& o = *scene.objects[hit.object];
  double R, T;
  o.material->glass.at(front_cosine(o, hit.triangle, ray.direction), R, T);
  auto through = [&]() {
    hevRay on = ray;
    const hevVector3d at = add(ray.origin, scaled(ray.direction, double(hit.t)));
    on.min_distance = double(hit.t) * (1.0 + 1e-6) + leave_offset(at);
    return radiance(on, depth + 1);
  };
  auto times = [](const hevColor& c, double k) {
    return hevColor{float(c.r * k), float(c.g * k), float(c.b * k)};
  };
  // Probes and the rays after the last bounce collect the light they reach: what comes
  // through, not what the pane mirrors.
  // A total-light probe's weight follows the pane's share; light through the pane is still
  // direct light, light off it reflected light.
  const hevColor white{1, 1, 1};
  if (probe_mode || (ray.host_flags & kEmissionOnly)) {
    if (credit) credit->scale(white, T);
    return times(through(), T);
  }
  const double total = R + T;
  if (!(total > 0)) return hevColor{0, 0, 0};
  if (credit) credit->scale(white, total);
  if (double(rng.next_float()) * total < T) return times(through(), total);
  es.fill_hit(ray, hit);
  if (credit) credit->path.direct_now = false;
  return times(reflect(ray, float(total), depth), total);
}

}  // namespace hevr
