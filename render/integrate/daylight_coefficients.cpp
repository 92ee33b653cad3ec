// Daylight coefficients by cosine-weighted paths that bin their escape directions into sky
// patches, and the sun's visibility by shadow rays.
#include "render/integrate/daylight_coefficients.h"

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "render/integrate/material_glossy.h"
#include "render/integrate/path_worker.h"
#include "render/scene/daylight.h"

namespace hevr {

namespace {

// Scene direction to the sky frame (x east, y north, z up) for a north at `north_degrees`:
// the inverse of sky_to_scene, whose east and north are orthonormal.
hevVector3d scene_to_sky(const hevVector3d& d, double north_degrees) {
  const hevVector3d east = sky_to_scene({1, 0, 0}, north_degrees);
  const hevVector3d north = sky_to_scene({0, 1, 0}, north_degrees);
  return hevVector3d{dot(d, east), dot(d, north), d.y};
}

hevVector3d cosine_direction(const hevVector3d& n, double u1, double u2) {
  hevVector3d t, b;
  basis(n, t, b);
  const double r = std::sqrt(u1), phi = 2.0 * kPi * u2;
  return normalised(add(add(scaled(t, r * std::cos(phi)), scaled(b, r * std::sin(phi))),
                        scaled(n, std::sqrt(std::max(0.0, 1.0 - u1)))));
}

// The surface colour at a hit (the texture's when the material has one), clamped to [0, 1].
hevColor surface_colour(Integrator::Worker& w, const Material& m, const Hit& hit, const hevVector3d& from,
                        const hevVector3d& d) {
  if (!m.texture) return m.colour;
  hevRay ray = w.context.make_ray();
  ray.origin = from;
  ray.direction = d;
  w.es.fill_hit(ray, hit);
  float rgba[4] = {1, 1, 1, 1};
  m.texture->eval(ray, rgba);
  auto unit = [](float v) { return std::min(1.0f, std::max(0.0f, v)); };
  return hevColor{unit(rgba[0]), unit(rgba[1]), unit(rgba[2])};
}

// The share of a ray toward the sun that leaves the scene: 0 when it meets an opaque surface,
// else the product of the transmittances of the panes of thin glass it passes.
double sun_transmittance(const Scene& scene, const EmbreeScene& es, const hevVector3d& from, const hevVector3d& d) {
  double share = 1.0;
  double t0 = leave_offset(from);
  for (int passed = 0; passed <= kExtraDepth; ++passed) {
    Hit hit;
    if (!es.intersect(from, d, t0, kFar, hit)) return share;
    const SceneObject& o = *scene.objects[hit.object];
    if (!is_thin_glass(o)) return 0.0;
    double R, T;
    o.material->glass.at(front_cosine(o, hit.triangle, d), R, T);
    share *= T;
    const hevVector3d p = add(from, scaled(d, double(hit.t)));
    t0 = double(hit.t) * (1.0 + 1e-6) + leave_offset(p);
  }
  return 0.0;
}

template <class Body>
void for_points(size_t count, uint32_t threads, Body body) {
  tbb::task_arena arena(threads > 0 ? int(threads) : tbb::task_arena::automatic);
  arena.execute([&] { tbb::parallel_for(tbb::blocked_range<size_t>(0, count, 1), body); });
}

}  // namespace

DaylightCoefficients compute_daylight_coefficients(Scene& scene, const ProbeList& points,
                                                   const CoefficientJob& job, size_t first_index) {
  DaylightCoefficients out;
  out.points = points.size();
  out.patches = job.patches.size();
  out.direct.assign(out.points * out.patches, 0.0f);
  out.indirect.assign(out.points * out.patches, 0.0f);
  const uint32_t rays = std::max(1u, job.rays);
  const PreparedScene prepared(scene);
  EmbreeScene es(scene);
  tbb::enumerable_thread_specific<std::unique_ptr<Integrator::Worker>> workers(
      [&] { return std::make_unique<Integrator::Worker>(scene, es); });
  MessageCapture* const messages = current_message_capture();
  for_points(points.size(), job.threads, [&](const tbb::blocked_range<size_t>& range) {
    const MessageRoute route(messages);
    Integrator::Worker& w = *workers.local();
    std::vector<double> direct(out.patches), indirect(out.patches);
    for (size_t pi = range.begin(); pi != range.end(); ++pi) {
      std::fill(direct.begin(), direct.end(), 0.0);
      std::fill(indirect.begin(), indirect.end(), 0.0);
      const hevVector3d n0 = normalised(points[pi].second);
      for (uint32_t s = 0; s < rays; ++s) {
        w.rng.seed(sample_key(job.seed, first_index + pi, 0xdc, s));
        hevVector3d at = points[pi].first, n = n0;
        hevVector3d d = cosine_direction(n, w.rng.next_float(), w.rng.next_float());
        hevColor throughput{1, 1, 1};
        uint32_t diffuse_bounces = 0;
        for (int depth = 0; depth <= int(job.bounces) + kExtraDepth; ++depth) {
          Hit hit;
          if (!es.intersect(at, d, leave_offset(at), kFar, hit)) {
            const size_t patch = job.patches.patch_of(scene_to_sky(d, job.north_degrees));
            (diffuse_bounces == 0 ? direct : indirect)[patch] += luma(throughput);
            break;
          }
          const SceneObject& o = *scene.objects[hit.object];
          if (!o.material) break;  // an emitter's own surface: it takes the sky's light
          const Material& m = *o.material;
          const hevVector3d p = add(at, scaled(d, double(hit.t)));
          const float* fn = &o.front_normals[3 * size_t(hit.triangle)];
          const hevVector3d ng = normalised(hevVector3d{fn[0], fn[1], fn[2]});
          if (is_thin_glass(o)) {
            // Through the pane or mirrored by it, in proportion to T and R at this angle; the
            // path keeps its kind (the sky seen through a window is still seen directly).
            double R, T;
            m.glass.at(front_cosine(o, hit.triangle, d), R, T);
            const double total = R + T;
            if (!(total > 0)) break;
            if (!(double(w.rng.next_float()) * total < T)) d = normalised(sub(d, scaled(ng, 2.0 * dot(d, ng))));
            throughput = hevColor{float(throughput.r * total), float(throughput.g * total), float(throughput.b * total)};
            at = p;
            continue;
          }
          const hevColor c = surface_colour(w, m, hit, at, d);
          const hevVector3d nf = dot(d, ng) < 0 ? ng : scaled(ng, -1.0);
          hevColor weight = c;
          if (m.kind == MaterialKind::mirror) {
            d = normalised(sub(d, scaled(ng, 2.0 * dot(d, ng))));
          } else {
            if (diffuse_bounces >= job.bounces) break;
            if (m.kind == MaterialKind::glossy) {
              // The lobe's own draw, weighted by f cos / pdf.
              const GlossyLobe lobe(nf, scaled(d, -1.0), c, m.metallic, m.roughness);
              hevVector3d wi;
              const double u_lobe = w.rng.next_float(), u1 = w.rng.next_float(), u2 = w.rng.next_float();
              if (!lobe.valid() || !lobe.sample(u_lobe, u1, u2, wi)) break;
              const double pdf = lobe.pdf(wi), cosine = dot(wi, nf);
              if (!(pdf > 0) || !(cosine > 0)) break;
              double f[3];
              lobe.eval(wi, f);
              weight = hevColor{float(f[0] * cosine / pdf), float(f[1] * cosine / pdf), float(f[2] * cosine / pdf)};
              d = wi;
            } else {
              d = cosine_direction(nf, w.rng.next_float(), w.rng.next_float());
            }
            ++diffuse_bounces;
          }
          throughput = hevColor{throughput.r * weight.r, throughput.g * weight.g, throughput.b * weight.b};
          // Russian roulette from the fourth reflection on, as the path tracer plays it.
          if (diffuse_bounces >= 3 && m.kind != MaterialKind::mirror) {
            const float q = std::min(0.95f, max3(weight));
            if (!(w.rng.next_float() < q)) break;
            throughput = hevColor{throughput.r / q, throughput.g / q, throughput.b / q};
          }
          if (!(max3(throughput) > 0)) break;
          at = p;
        }
        w.reset_arena();
      }
      const double k = kPi / rays;  // E = pi x mean radiance for cosine-weighted directions
      float* dst_d = &out.direct[pi * out.patches];
      float* dst_i = &out.indirect[pi * out.patches];
      for (size_t q = 0; q < out.patches; ++q) {
        dst_d[q] = float(direct[q] * k);
        dst_i[q] = float(indirect[q] * k);
      }
    }
  });
  return out;
}

std::vector<float> sun_factors(Scene& scene, const ProbeList& points, const std::vector<hevVector3d>& suns,
                               uint32_t threads) {
  std::vector<float> out(suns.size() * points.size(), 0.0f);
  const PreparedScene prepared(scene);
  EmbreeScene es(scene);
  for_points(points.size(), threads, [&](const tbb::blocked_range<size_t>& range) {
    for (size_t pi = range.begin(); pi != range.end(); ++pi) {
      const hevVector3d n = normalised(points[pi].second);
      const hevVector3d& at = points[pi].first;
      for (size_t s = 0; s < suns.size(); ++s) {
        const double c = dot(n, suns[s]);
        if (!(c > 0)) continue;
        out[s * points.size() + pi] = float(c * sun_transmittance(scene, es, at, suns[s]));
      }
    }
  });
  return out;
}

}  // namespace hevr
