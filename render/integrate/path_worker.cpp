// One rendering thread's path: camera-type rays that meet visibility spheres, emitting
// surfaces, diffuse vertices with next-event estimation and cosine-sampled continuation,
// mirrors, and continuations through surfaces that let a ray pass.
#include "render/integrate/path_worker.h"

namespace hevr {

Integrator::Worker::Worker(Scene& s, const EmbreeScene& e)
    : scene(s), es(e), tracer(e), context(s.host, &rng, &tracer, 4096, 512) {
  tracer.handler = this;
  tracer.clock = &clock;
  max_bounces = s.render.max_bounces;
  max_depth = int(max_bounces) + kExtraDepth;
  light_mis = s.host.settings().light_mis != 0;
  caustics = s.host.settings().caustic_emitters;
  for (const auto& o : s.objects) {
    if (!o->has_geometry || !o->emitter) continue;
    if (o->emitter->direct)
      has_mis_emitters = true;
    else
      has_plain_emitters = true;
  }
  // Visibility spheres: their centres are fixed for the render.
  spheres.reserve(s.sphere_lights.size());
  for (size_t idx : s.sphere_lights) {
    const LightUse& u = s.lights[idx];
    float p[3];
    u.instance->world_position(p);
    spheres.push_back(Sphere{hevVector3d{p[0], p[1], p[2]}, u.sphere_radius, idx});
  }
}

int Integrator::Worker::nearest_visible(const hevRay& ray, double tmax, double& t_out, bool& opening) {
  int best = -1;
  double bt = tmax;
  opening = false;
  for (const Sphere& sp : spheres) {
    const double t = hit_sphere(ray.origin, ray.direction, sp.centre, sp.radius, ray.min_distance, bt);
    if (t > 0) {
      best = int(sp.light);
      bt = t;
    }
  }
  for (size_t idx : scene.opening_lights) {
    const double t = hit_opening(scene.lights[idx].opening, ray.origin, ray.direction, ray.min_distance, bt);
    if (t > 0) {
      best = int(idx);
      bt = t;
      opening = true;
    }
  }
  t_out = bt;
  return best;
}

// A point-like light's shade toward a ray is 4 pi times its radiant intensity toward the
// ray's origin (W/sr; an isotropic point light's shade is its power).
hevColor Integrator::Worker::intensity_toward_origin(hevRay& ray, const LightUse& u) {
  hevColor c{0, 0, 0};
  const bool was = clock.enter();
  u.block->shader_object()->shade(c, ray);
  clock.leave(was);
  const float k = float(1.0 / (4.0 * kPi));
  return maintained(hevColor{k * c.r, k * c.g, k * c.b}, u.instance);
}

// What a camera-type ray sees of a point-like light at distance t: its shade on the
// visibility sphere; on the luminous opening, the luminance its distribution implies,
// I / (A |cos theta|).
hevColor Integrator::Worker::seen_light(hevRay& ray, size_t light, double t, bool opening) {
  const LightUse& u = scene.lights[light];
  float p[3];
  u.instance->world_position(p);
  ray.distance = t;
  ray.position = add(ray.origin, scaled(ray.direction, t));
  if (opening) {
    const double c = dot(ray.direction, u.opening.normal);
    ray.geometric_normal = c < 0 ? u.opening.normal : scaled(u.opening.normal, -1.0);
  } else {
    ray.geometric_normal = normalised(sub(ray.position, hevVector3d{p[0], p[1], p[2]}));
  }
  ray.normal = ray.geometric_normal;
  ray.sample_flags &= ~hev_sample_flag::back_side;
  ray.instance = u.instance;
  ray.hit_object = nullptr;
  ray.hit_transform = u.instance->object_to_world();
  if (opening) {
    const hevColor I = intensity_toward_origin(ray, u);
    // Grazing views of the plane carry no light the pixel can show (area times cosine 0).
    const double a = projected_area(u.opening, ray.direction);
    const double k = a > 1e-12 * u.opening.area() ? 1.0 / a : 0.0;
    return hevColor{float(k * I.r), float(k * I.g), float(k * I.b)};
  }
  hevColor L{0, 0, 0};
  const bool was = clock.enter();
  u.block->shader_object()->shade(L, ray);
  clock.leave(was);
  return maintained(L, u.instance);
}

hevColor Integrator::Worker::radiance(hevRay& ray, int depth) {
  hevColor L{0, 0, 0};
  if (depth > max_depth) return L;
  Hit hit;
  const bool found = es.intersect(ray.origin, ray.direction, ray.min_distance, ray.distance, hit);

  if (camera_type(ray) && (!spheres.empty() || !scene.opening_lights.empty())) {
    double t;
    bool opening;
    const int s = nearest_visible(ray, found ? double(hit.t) : ray.distance, t, opening);
    if (s >= 0) {
      const hevColor seen = seen_light(ray, size_t(s), t, opening);
      if (credit) credit->add(size_t(s), seen);
      return seen;
    }
  }
  if (!found) return probe_mode && depth == 0 ? L : environment(ray);

  const SceneObject& o = *scene.objects[hit.object];
  if (is_thin_glass(o)) return glass(ray, hit, depth);
  es.fill_hit(ray, hit);
  if (o.emitter) {
    const uint64_t before = tracer.continuations;
    hevColor out{0, 0, 0};
    if (selection && !selection->weighing_light_of_object.empty()) ray.light_picks = light_picks_for_hit(ray, hit.object);
    LightCredit::State at;  // the path's state at the emitter (a continuation goes on from it)
    if (credit) {
      at = credit->path;
      credit->path.continued = hevColor{0, 0, 0};
    }
    const bool was = clock.enter();
    o.emitter->shader_object()->shade(out, ray);
    clock.leave(was);
    if (tracer.continuations != before) {  // the surface let the ray through
      if (credit) credit->emitter(at, hit.object, out);
      return out;
    }
    out = maintained(out, &o);
    // A light reached through illuminate counts its emission in full there when light
    // sampling is not weighted against cosine sampling.
    if (o.emitter->direct && (probe_mode || (!light_mis && (ray.spawn_type & hev_ray_kind::spawn_cosine))))
      out = hevColor{0, 0, 0};
    else if (!probe_mode && (ray.spawn_type & hev_ray_kind::spawn_cosine) && selection &&
             !selection->emissive.empty())
      out = scaled_colour(out, emissive_hit_weight(ray, hit.object));
    L = out;
    if (credit) credit->emitter(at, hit.object, out);
  }
  if (!o.material || probe_mode || (ray.host_flags & kEmissionOnly)) return L;
  if (credit) credit->path.direct_now = false;  // light from here on is reflected light
  accumulate(L, surface_light(ray, *o.material, depth));
  return L;
}

hevColor Integrator::Worker::surface_light(hevRay& ray, const Material& m, int depth) {
  hevColor L{0, 0, 0};
  hevColor colour = m.colour;
  if (m.texture) {
    float rgba[4] = {1, 1, 1, 1};
    m.texture->eval(ray, rgba);
    colour = hevColor{std::min(1.0f, std::max(0.0f, rgba[0])), std::min(1.0f, std::max(0.0f, rgba[1])),
                      std::min(1.0f, std::max(0.0f, rgba[2]))};
  }
  const hevVector3d& ng = ray.geometric_normal;
  const double side = dot(ray.direction, ng) < 0 ? 1.0 : -1.0;  // normal side facing the ray
  const hevVector3d nf = scaled(ng, side);
  const hevVector3d p = ray.position;

  if (m.kind == MaterialKind::glossy) {
    accumulate(L, glossy(ray, m, colour, side, depth));
    return L;
  }
  if (m.kind == MaterialKind::diffuse) {
    const float k = float(1.0 / kPi);
    accumulate(L, direct(ray, hevColor{colour.r * k, colour.g * k, colour.b * k}, side));
    const bool last = ray.bounce_count >= max_bounces;
    if (last && !emission_after_last()) return L;
    float q = 1.0f;  // Russian roulette from the fourth diffuse bounce on
    if (!last && ray.bounce_count >= 3) {
      q = std::min(0.95f, max3(colour));
      if (!(rng.next_float() < q)) return L;
    }
    // Cosine-weighted direction about the facing normal (Malley's method).
    float v1, v2;
    direction_numbers(ray, v1, v2);
    const double u1 = v1, u2 = v2;
    const double r = std::sqrt(u1), phi = 2.0 * kPi * u2;
    const double cz = std::sqrt(std::max(0.0, 1.0 - u1));
    hevVector3d t, b;
    basis(nf, t, b);
    const hevVector3d d = normalised(add(add(scaled(t, r * std::cos(phi)), scaled(b, r * std::sin(phi))),
                                         scaled(nf, cz)));
    const double cosine = dot(d, nf);
    if (!(cosine > 0)) return L;
    if (credit) credit->scale(colour, 1.0 / q);
    const hevColor Li = bounce(ray, p, d, cosine, max3(colour), last, depth);
    L.r += colour.r * Li.r / q;
    L.g += colour.g * Li.g / q;
    L.b += colour.b * Li.b / q;
    return L;
  }

  // Mirror.
  if (!(max3(colour) > 0)) return L;
  if (credit) credit->scale(colour, 1.0);
  const hevColor Li = reflect(ray, max3(colour), depth);
  L.r += colour.r * Li.r;
  L.g += colour.g * Li.g;
  L.b += colour.b * Li.b;
  return L;
}

// After the last bounce the sampled ray still goes out, but only for the light it reaches
// directly: emitters weighted against their illuminate, environments and emitters seen by
// rays alone. False when there is no such light.
bool Integrator::Worker::emission_after_last() const {
  return (light_mis && has_mis_emitters) || !scene.environment_lights.empty() || has_plain_emitters;
}

// The radiance a sampled bounce ray from the shading point of `ray` brings along the unit
// direction `d` from `p` (at `cosine` to the facing normal). The ray is marked as cosine-sampled with
// the cosine density: the partner of the lights' illuminate, whose multiple-importance
// weights assume that density, so that the two weights sum to one.
hevColor Integrator::Worker::bounce(hevRay& ray, const hevVector3d& p, const hevVector3d& d, double cosine,
                                    float importance, bool last, int depth) {
  hevRay* c = ray.new_ray(hev_ray_kind::spawn_cosine);
  c->origin = p;
  c->direction = d;
  c->min_distance = leave_offset(p);
  c->distance = kFar;
  c->ray_type = hev_ray_kind::diffuse;
  c->bounce_count = uint16_t(ray.bounce_count + 1);
  c->direction_pdf = float(cosine / kPi);
  c->importance = ray.importance * importance;
  c->throughput = 1.0f;
  if (last) c->host_flags |= kEmissionOnly;
  const hevColor Li = radiance(*c, depth + 1);
  pop_ray();
  return Li;
}

// The radiance a mirror reflection at the shading point of `ray` brings (a delta event).
hevColor Integrator::Worker::reflect(hevRay& ray, float importance, int depth) {
  const hevVector3d& ng = ray.geometric_normal;
  const hevVector3d p = ray.position;
  const hevVector3d d = normalised(sub(ray.direction, scaled(ng, 2.0 * dot(ray.direction, ng))));
  hevRay* c = ray.new_ray(hev_ray_kind::spawn_delta);
  c->origin = p;
  c->direction = d;
  c->min_distance = leave_offset(p);
  c->distance = kFar;
  c->ray_type = hev_ray_kind::mirror | (ray.bounce_count > 0 ? hev_ray_kind::caustic : 0u);
  c->bounce_count = ray.bounce_count;
  c->direction_pdf = 0.0f;  // a delta event has no density
  c->importance = ray.importance * importance;
  c->throughput = 1.0f;
  const hevColor Li = radiance(*c, depth + 1);
  pop_ray();
  return Li;
}

bool Integrator::Worker::continue_ray(hevRay& ray, float* colour) {
  // A continuation is the same path going on: it has the depth and mode of its parents.
  if (ray.parent && (ray.parent->host_flags & kEmissionOnly)) ray.host_flags |= kEmissionOnly;
  int depth = 0;
  for (const hevRay* r = ray.parent; r && depth <= max_depth; r = r->parent) ++depth;
  const hevColor c = radiance(ray, depth);
  if (credit) accumulate(credit->path.continued, c);
  colour[0] = c.r;
  colour[1] = c.g;
  colour[2] = c.b;
  ray.alpha = 1.0f;
  return true;
}

}  // namespace hevr
