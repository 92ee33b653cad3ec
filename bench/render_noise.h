// Time to equal noise of a render, shared by the benchmarks that compare a way of rendering
// or measuring with a render: two renders of the same scene with different seeds, noise =
// RMS(luma a - luma b) / sqrt(2) over the mean luma; cost = noise^2 x seconds (seconds of
// one render), which is the same for any sample count of an unbiased renderer, so two ways
// compare by the ratio of their costs.
#pragma once

#include <cmath>
#include <memory>
#include <string>

#include "render/integrate/integrator.h"
#include "render/scene/scene_loader.h"
#include "render/services/messages.h"

namespace hevbench {

struct NoiseFigures {
  double seconds = 0;        // tile-loop time of one render
  double noise = 0;          // relative RMS noise of one render
  double shadow_rays_per_camera_ray = 0;
  double samples_per_second = 0;
  double cost() const { return noise * noise * seconds; }
};

inline double luma_of(const float* p) { return hev_constant::luma(p[0], p[1], p[2]); }

inline NoiseFigures noise_figures(hevr::Scene& scene, uint32_t spp) {
  hevr::MessageCapture quiet;
  hevr::Image image[2];
  NoiseFigures f;
  uint64_t rays = 0, shadow = 0;
  for (int k = 0; k < 2; ++k) {
    hevr::RenderJob job;
    job.spp = spp;
    job.has_seed = true;
    job.seed = 1 + uint64_t(k);
    hevr::Integrator integrator(scene);
    hevr::RenderStats stats;
    image[k] = integrator.render(job, &stats);
    f.seconds += 0.5 * stats.seconds;
    rays += stats.camera_rays;
    shadow += stats.shadow_rays;
  }
  double mean = 0, square = 0;
  const size_t pixels = size_t(image[0].width) * image[0].height;
  for (size_t i = 0; i < pixels; ++i) {
    const double a = luma_of(&image[0].rgb[3 * i]), b = luma_of(&image[1].rgb[3 * i]);
    mean += 0.5 * (a + b);
    square += (a - b) * (a - b);
  }
  mean /= double(pixels);
  f.noise = mean > 0 ? std::sqrt(square / double(pixels) / 2.0) / mean : 0;
  f.shadow_rays_per_camera_ray = rays ? double(shadow) / double(rays) : 0;
  f.samples_per_second = f.seconds > 0 ? double(rays) / (2.0 * f.seconds) : 0;
  return f;
}

struct LoadedScene {
  hevr::HostScene host;
  std::unique_ptr<hevr::Scene> scene;
  std::string error;
  explicit LoadedScene(const char* name) {
    hevr::MessageCapture quiet;
    if (!host.load_module(HEV_MODULE_PATH, &error)) return;
    try {
      scene = hevr::load_scene(host, std::string(HEV_SOURCE_DIR) + "/examples/scenes/" + name);
    } catch (const hevr::SceneError& e) {
      error = e.what();
    }
  }
};

}  // namespace hevbench
