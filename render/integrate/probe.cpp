// Illuminance probes: lux at points with normals, per light and in total, with shadows.
#include "render/integrate/path_worker.h"
#include "render/trace/glass_pass.h"

namespace hevr {

namespace {

// A sum of colours in double precision. A probe adds up to 16 x 2^32 contributions per light;
// in single precision each addition rounds to the running sum's last place, which from about
// 10^5 terms on shifts the mean by per cent (and the noise stops falling).
struct ColourSum {
  double r = 0, g = 0, b = 0;
  void add(const hevColor& c, double k = 1.0) {
    r += c.r * k;
    g += c.g * k;
    b += c.b * k;
  }
  hevColor times(double k) const { return hevColor{float(r * k), float(g * k), float(b * k)}; }
};

}  // namespace

// ---- Probes ------------------------------------------------------------------------------

ProbeResults Integrator::probe(
    const std::vector<std::pair<hevVector3d, hevVector3d>>& points, uint32_t samples,
    uint64_t seed) {
  ProbeResults out;
  const PreparedScene prepared(scene_);
  const size_t light_count = scene_.lights.size();
  for (size_t i = 0; i < light_count; ++i)
    out.lights.push_back(ProbeLightInfo{i, scene_.lights[i].block->shader, scene_.lights[i].where});
  out.lux.assign(points.size(), 0.0);
  out.light_lux.assign(points.size() * light_count, 0.0);
  samples = std::max(1u, samples);
  // Illuminance is the full direct light: no weights against a sampling the probe does not do.
  hevScene_settings& settings = scene_.host.settings();
  const uint8_t saved_mis = settings.light_mis;
  settings.light_mis = 0;
  {
    EmbreeScene es(scene_);
    Worker w(scene_, es);
    w.probe_mode = true;
    std::map<std::pair<const LightBlock*, const hevInstance*>, size_t> emitter_index;
    bool cosine_pass = false;
    for (size_t i = 0; i < scene_.lights.size(); ++i) {
      const LightUse& use = scene_.lights[i];
      emitter_index[{use.block, use.instance}] = i;
      if (!use.block->direct) cosine_pass = true;
    }
    // The "pixel" a probe point's samples are keyed by: the point's number mixed with the
    // seed, so that draws keyed by pixel and sample number (the host's random tables, the mesh
    // light's hash without the sample boost) change with the seed too.
    const uint32_t seed_pixel = uint32_t(mix64(seed ^ 0x9b0e));
    for (size_t pi = 0; pi < points.size(); ++pi) {
      const uint32_t pixel = seed_pixel ^ uint32_t(pi);
      struct {
        hevVector3d at, normal;
      } point{points[pi].first, normalised(points[pi].second)};
      const hevVector3d& n = point.normal;
      std::vector<hevColor> E(scene_.lights.size(), hevColor{0, 0, 0});
      std::vector<ColourSum> sums(scene_.lights.size());
      auto shading_ray = [&]() {
        hevRay ray = w.context.make_ray();
        ray.position = point.at;
        ray.normal = n;
        ray.geometric_normal = n;
        ray.direction = scaled(n, -1.0);  // as if the point were seen head-on
        ray.origin = add(point.at, n);
        ray.distance = 1.0;
        ray.ray_type = hev_ray_kind::camera;
        return ray;
      };
      for (size_t i = 0; i < scene_.lights.size(); ++i) {
        const LightUse& use = scene_.lights[i];
        if (!use.block->direct) continue;
        for (uint32_t s = 0; s < samples; ++s) {
          w.begin_sample(pixel, uint32_t(i), s, sample_key(seed, pi, i, s));
          hevRay ray = shading_ray();
          sums[i].add(w.direct_one(ray, use));
          w.reset_arena();
        }
      }
      if (cosine_pass) {
        // Lights without illuminate: cosine-sampled rays that reach them, E = pi x mean L.
        const uint64_t rays = 16 * uint64_t(samples);
        hevVector3d t, b;
        basis(n, t, b);
        for (uint64_t s = 0; s < rays; ++s) {
          w.begin_sample(pixel, 0xffffffu, uint32_t(s), sample_key(seed ^ 0xc05, pi, 0, s));
          hevRay ray = shading_ray();
          const double u1 = w.rng.next_float(), u2 = w.rng.next_float();
          const double r = std::sqrt(u1), phi = 2.0 * kPi * u2;
          const hevVector3d d = normalised(add(add(scaled(t, r * std::cos(phi)), scaled(b, r * std::sin(phi))),
                                               scaled(n, std::sqrt(std::max(0.0, 1.0 - u1)))));
          hevRay* c = ray.new_ray(hev_ray_kind::spawn_cosine);
          c->origin = point.at;
          c->direction = d;
          c->min_distance = leave_offset(point.at);
          c->distance = kFar;
          c->ray_type = hev_ray_kind::diffuse;
          c->bounce_count = 1;
          c->direction_pdf = float(dot(d, n) / kPi);
          Hit hit;
          double through = 1.0;  // transmittance of the thin glass on the way
          if (!intersect_past_glass(es, c->origin, c->direction, c->min_distance, c->distance, hit, through)) {
            for (size_t idx : scene_.environment_lights) {
              hevRay e = *c;
              sums[idx].add(w.environment_one(e, scene_.lights[idx]), through);
            }
          } else {
            es.fill_hit(*c, hit);
            const SceneObject& o = *scene_.objects[hit.object];
            if (o.emitter && !o.emitter->direct) {
              auto it = emitter_index.find({o.emitter, &o});
              hevColor L{0, 0, 0};
              const bool was = w.clock.enter();
              o.emitter->shader_object()->shade(L, *c);
              w.clock.leave(was);
              if (it != emitter_index.end()) sums[it->second].add(L, through);
            }
          }
          w.pop_ray();
          w.reset_arena();
        }
      }
      // Means: illuminate's answers over the samples; pi x the mean radiance of the rays.
      for (size_t i = 0; i < light_count; ++i)
        E[i] = sums[i].times(scene_.lights[i].block->direct ? 1.0 / samples : kPi / (16.0 * samples));
      for (size_t i = 0; i < light_count; ++i) {
        const double lux = hev_constant::lumens_per_watt * luma(E[i]);
        out.light_lux[pi * light_count + i] = lux;
        out.lux[pi] += lux;
      }
    }
  }
  settings.light_mis = saved_mis;
  return out;
}

}  // namespace hevr
