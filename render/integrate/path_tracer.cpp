// The path tracer: camera samples over tiles in parallel, each path with next-event
// estimation through the lights' own operations.
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <chrono>

#include "render/integrate/path_worker.h"
#include "render/services/messages.h"
#include "render/services/pool_handoff.h"

namespace hevr {

Integrator::Integrator(Scene& scene) : scene_(scene) {}
Integrator::~Integrator() = default;

// ---- Rendering -----------------------------------------------------------------------------

Image Integrator::render(const RenderJob& job, RenderStats* stats) {
  Image image;
  image.width = scene_.render.width;
  image.height = scene_.render.height;
  image.rgb.assign(size_t(image.width) * image.height * 3, 0.0f);
  if (stats) *stats = RenderStats{};
  const PreparedScene prepared(scene_);
  if (job.lights_ready && !job.lights_ready()) {
    if (stats) stats->stopped = true;
    return image;
  }
  const uint32_t spp = job.spp ? job.spp : scene_.render.spp;
  const uint64_t seed = job.has_seed ? job.seed : scene_.render.seed;
  const uint32_t x0 = job.x1 > job.x0 ? std::min(job.x0, image.width) : 0;
  const uint32_t y0 = job.y1 > job.y0 ? std::min(job.y0, image.height) : 0;
  const uint32_t x1 = job.x1 > job.x0 ? std::min(job.x1, image.width) : image.width;
  const uint32_t y1 = job.y1 > job.y0 ? std::min(job.y1, image.height) : image.height;

  // Camera frame: f forward, r right, u up; the image plane at distance 1.
  const Camera& cam = scene_.camera;
  const hevVector3d f = normalised(sub(cam.target, cam.eye));
  const hevVector3d r = normalised(cross(f, cam.up));
  const hevVector3d u = cross(r, f);
  const double tan_half = std::tan(0.5 * cam.fov_degrees * kPi / 180.0);
  const double aspect = double(image.width) / double(image.height);

  {
    EmbreeScene es(scene_);
    // The light choice of every diffuse vertex, made once for the render.
    LightSelection selection;
    {
      Worker cold(scene_, es);
      selection.build(scene_, cold.ctx(), &es);
    }
    const uint32_t tiles_x = (x1 - x0 + kTile - 1) / kTile, tiles_y = (y1 - y0 + kTile - 1) / kTile;
    const size_t tiles = size_t(tiles_x) * tiles_y;
    tbb::enumerable_thread_specific<std::unique_ptr<Worker>> workers(
        [&] {
          auto w = std::make_unique<Worker>(scene_, es);
          w->selection = &selection;
          w->use_sequence = scene_.render.low_discrepancy;
          return w;
        });
    // The workers' messages reach the capture of the thread that asked for the render.
    MessageCapture* const messages = current_message_capture();
    auto body = [&](const tbb::blocked_range<size_t>& range) {
      const MessageRoute route(messages);
      auto& slot = workers.local();
      Worker& w = *slot;
      w.clock.on = job.profile;
      for (size_t tile = range.begin(); tile != range.end(); ++tile) {
        if (job.cancel && job.cancel->load(std::memory_order_relaxed)) return;  // asked to stop
        const uint64_t t_start = job.profile ? ModuleClock::now() : 0;
        const uint32_t tx = x0 + uint32_t(tile % tiles_x) * kTile, ty = y0 + uint32_t(tile / tiles_x) * kTile;
        const uint32_t ex = std::min(tx + kTile, x1), ey = std::min(ty + kTile, y1);
        for (uint32_t y = ty; y < ey; ++y)
          for (uint32_t x = tx; x < ex; ++x) {
            double sum[3] = {0, 0, 0};
            w.sequence.pixel_seed = uint32_t(sample_key(seed, x, y, 0xffffffffu));
            for (uint32_t s = job.first_sample; s < job.first_sample + spp; ++s) {
              w.begin_sample(x, y, s, sample_key(seed, x, y, s));
              float jx, jy;  // position in the pixel
              if (w.use_sequence) {
                w.sequence.index = s;
                w.sequence.pair(0, jx, jy);
              } else {
                jx = w.rng.next_float();
                jy = w.rng.next_float();
              }
              const double sx = (2.0 * (x + jx) / image.width - 1.0) * tan_half * aspect;
              const double sy = (1.0 - 2.0 * (y + jy) / image.height) * tan_half;
              hevRay ray = w.context.make_ray();
              ray.origin = cam.eye;
              ray.direction = normalised(add(f, add(scaled(r, sx), scaled(u, sy))));
              ray.min_distance = 0;
              ray.distance = kFar;
              ray.ray_type = hev_ray_kind::camera;
              ray.spawn_type = 0;
              ray.importance = scene_.render.camera_importance;
              const hevColor L = w.radiance(ray, 0);
              ++w.camera_rays;
              if (std::isfinite(L.r) && std::isfinite(L.g) && std::isfinite(L.b)) {
                sum[0] += L.r;
                sum[1] += L.g;
                sum[2] += L.b;
              } else {
                ++w.bad_samples;
              }
              w.reset_arena();
            }
            float* px = &image.rgb[(size_t(y) * image.width + x) * 3];
            for (int k = 0; k < 3; ++k) px[k] = float(sum[k] / spp);
          }
        if (job.profile) w.loop_ticks += ModuleClock::now() - t_start;
        if (job.progress) job.progress->add(uint64_t(ex - tx) * (ey - ty) * spp);
      }
    };
    const auto t0 = std::chrono::steady_clock::now();
    tbb::task_arena arena(job.threads > 0 ? int(job.threads) : tbb::task_arena::automatic);
    // handed_off: the ordering TBB gives, made visible to ThreadSanitizer.
    arena.execute([&] {
      tbb::parallel_for(tbb::blocked_range<size_t>(0, tiles, 1), handed_off(body),
                        tbb::simple_partitioner());
    });
    loop_finished();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (stats) {
      stats->seconds = seconds;
      uint64_t module = 0, total = 0;
      for (auto& w : workers) {
        stats->camera_rays += w->camera_rays;
        stats->shadow_rays += w->tracer.shadow_rays;
        stats->continuations += w->tracer.continuations;
        stats->bad_samples += w->bad_samples;
        module += w->clock.ticks;
        total += w->loop_ticks;
      }
      if (job.profile && total > 0) stats->module_share = double(module) / double(total);
    }
  }
  return image;
}

}  // namespace hevr
