// Total-light probes: the irradiance of the hemisphere above a point's normal by the
// renderer's path tracer, as if the point were a white diffuse surface seen head-on
// (E = pi x the radiance it reflects), with the light credited light by light.
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <unordered_map>

#include "render/integrate/path_worker.h"
#include "render/services/pool_handoff.h"

namespace hevr {

namespace {

constexpr uint32_t kLookRays = 16;  // rays that look for any surface above a dark point

}  // namespace

TotalProbeResults Integrator::probe_total(const std::vector<std::pair<hevVector3d, hevVector3d>>& points,
                                          uint32_t samples, uint32_t bounces, uint64_t seed) {
  TotalProbeResults out;
  const PreparedScene prepared(scene_);
  const size_t nl = scene_.lights.size();
  const size_t np = points.size();
  out.light_count = nl;
  out.lux.assign(np, 0.0);
  out.direct_lux.assign(np, 0.0);
  out.light_lux.assign(np * nl, 0.0);
  out.light_direct_lux.assign(np * nl, 0.0);
  out.lux_error.assign(np, 0.0);
  out.sees_nothing.assign(np, 0);
  if (np == 0) return out;
  samples = std::max(1u, samples);

  // Emitting surfaces -> their place in the light table.
  std::unordered_map<const SceneObject*, size_t> object_index;
  for (size_t o = 0; o < scene_.objects.size(); ++o) object_index[scene_.objects[o].get()] = o;
  std::vector<int32_t> object_light(scene_.objects.size(), -1);
  for (size_t i = 0; i < nl; ++i) {
    const auto it = object_index.find(scene_.lights[i].instance);
    if (it != object_index.end() && scene_.objects[it->second]->emitter == scene_.lights[i].block)
      object_light[it->second] = int32_t(i);
  }

  EmbreeScene es(scene_);
  LightSelection selection;
  {
    Worker cold(scene_, es);
    selection.build(scene_, cold.ctx());
  }
  Material white;
  white.colour = hevColor{1, 1, 1};
  struct Slot {
    std::unique_ptr<Worker> worker;
    LightCredit credit;
    uint64_t bad = 0;
  };
  tbb::enumerable_thread_specific<std::unique_ptr<Slot>> slots([&] {
    auto s = std::make_unique<Slot>();
    s->worker = std::make_unique<Worker>(scene_, es);
    Worker& w = *s->worker;
    w.selection = &selection;
    w.use_sequence = scene_.render.low_discrepancy;
    w.max_bounces = bounces;
    w.max_depth = int(std::min(bounces, 1u << 16)) + kExtraDepth;
    s->credit.object_light = object_light;
    s->credit.resize(nl);
    w.credit = &s->credit;
    return s;
  });
  const uint32_t seed_pixel = uint32_t(mix64(seed ^ 0x7074a1));
  const double lux_scale = hev_constant::lumens_per_watt / samples;

  auto body = [&](const tbb::blocked_range<size_t>& range) {
    Slot& slot = *slots.local();
    Worker& w = *slot.worker;
    LightCredit& credit = slot.credit;
    for (size_t pi = range.begin(); pi != range.end(); ++pi) {
      const hevVector3d p = points[pi].first, n = normalised(points[pi].second);
      if (!(std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z) && dot(n, n) > 0.5)) {
        out.sees_nothing[pi] = 1;  // no hemisphere without a normal
        continue;
      }
      double* row = &out.light_lux[pi * nl];
      double* row_direct = &out.light_direct_lux[pi * nl];
      const uint32_t pixel = seed_pixel ^ uint32_t(pi);
      w.sequence.pixel_seed = uint32_t(sample_key(seed, pi, 0x7074a1, 0xffffffffu));
      bool met = false;  // some sample brought light
      double sum = 0, sum2 = 0;  // of the samples' totals (W/m^2), for the noise
      for (uint32_t s = 0; s < samples; ++s) {
        w.begin_sample(pixel, 0, s, sample_key(seed ^ 0x7074a1, pi, 0, s));
        w.sequence.index = s;
        credit.path = LightCredit::State{};
        for (double& k : credit.path.weight) k = kPi;  // E = pi x the radiance a white surface reflects
        // The receiver, seen head-on by a camera-type ray as a render's first hit is.
        hevRay ray = w.context.make_ray();
        ray.position = p;
        ray.normal = n;
        ray.geometric_normal = n;
        ray.direction = scaled(n, -1.0);
        ray.origin = add(p, n);
        ray.distance = 1.0;
        ray.ray_type = hev_ray_kind::camera;
        const hevColor L = w.surface_light(ray, white, 0);
        w.reset_arena();
        // A sample that is not finite is left out, as the render leaves it out.
        bool finite = std::isfinite(L.r) && std::isfinite(L.g) && std::isfinite(L.b);
        for (uint32_t i : credit.touched)
          finite = finite && std::isfinite(credit.total[i]) && std::isfinite(credit.direct[i]);
        if (finite) {
          double v = 0;
          for (uint32_t i : credit.touched) {
            row[i] += credit.total[i];
            row_direct[i] += credit.direct[i];
            v += credit.total[i];
          }
          sum += v;
          sum2 += v * v;
        } else {
          ++slot.bad;
        }
        if (max3(L) > 0) met = true;
        credit.clear();
      }
      double total = 0, direct = 0;
      for (size_t i = 0; i < nl; ++i) {
        row[i] *= lux_scale;
        row_direct[i] *= lux_scale;
        total += row[i];
        direct += row_direct[i];
      }
      out.lux[pi] = total;
      out.direct_lux[pi] = direct;
      if (samples > 1) {
        const double mean = sum / samples, var = std::max(0.0, sum2 / samples - mean * mean) * samples / (samples - 1.0);
        out.lux_error[pi] = hev_constant::lumens_per_watt * std::sqrt(var / samples);
      }
      if (!met) {
        // Dark: does the hemisphere hold any surface at all?
        hevVector3d t, b;
        basis(n, t, b);
        bool surface = false;
        w.rng.seed(sample_key(seed, pi, 0x100c, 0));
        for (uint32_t k = 0; k < kLookRays && !surface; ++k) {
          const double u1 = w.rng.next_float(), u2 = w.rng.next_float();
          const double r = std::sqrt(u1), phi = 2.0 * kPi * u2;
          const hevVector3d d = normalised(add(add(scaled(t, r * std::cos(phi)), scaled(b, r * std::sin(phi))),
                                               scaled(n, std::sqrt(std::max(0.0, 1.0 - u1)))));
          Hit hit;
          surface = es.intersect(p, d, leave_offset(p), kFar, hit);
        }
        out.sees_nothing[pi] = surface ? 0 : 1;
      }
    }
  };
  tbb::parallel_for(tbb::blocked_range<size_t>(0, np, 1), handed_off(body), tbb::simple_partitioner());
  loop_finished();
  for (auto& s : slots) out.bad_samples += s->bad;
  return out;
}

}  // namespace hevr
