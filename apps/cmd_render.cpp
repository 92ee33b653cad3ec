// hev render: renders a scene to an OpenEXR file and a PNG preview beside it.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <thread>

#include <nlohmann/json.hpp>

#include "apps/scene_command.h"
#include "render/integrate/integrator.h"
#include "render/output/atomic_file.h"
#include "render/output/image_write.h"
#include "render/output/memory_budget.h"
#include "render/output/preview.h"
#include "render/output/progress.h"
#include "render/services/messages.h"

namespace {

struct RenderArgs {
  std::string scene;
  std::string output;
  std::string module;
  uint32_t spp = 0;
  uint32_t threads = 0;
  int64_t seed = -1;
  double exposure = std::nan("");
  bool json = false;
  bool quiet = false;
  bool keep_going = false;
};

// Bounds of the counts handed to the renderer and the thread pool (the scene file's own
// bounds for samples per pixel; more threads than this only cost memory and start-up).
constexpr uint32_t kMaxSpp = 1u << 20;
constexpr uint32_t kMaxThreads = 1024;

std::string megabytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.0f MB", double(bytes) / (1024.0 * 1024.0));
  return text;
}

// Errors the module or host reported so far (shown above): without --keep-going the render
// stops here and writes nothing.
bool stop_for_reported_errors(const RenderArgs& a, const char* what) {
  hevr::flush_messages();
  if (hevr::error_message_count() == 0 || a.keep_going) return false;
  std::cerr << "hev render: the module or host reported errors " << what
            << "; nothing written (--keep-going writes the image anyway)\n";
  return true;
}

std::string stem_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// mkdir -p of the folder of `path`.
bool make_parent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return true;
  const std::string dir = path.substr(0, slash);
  for (size_t k = 1; k <= dir.size(); ++k) {
    if (k != dir.size() && dir[k] != '/') continue;
    const std::string part = dir.substr(0, k);
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  return true;
}

int run_render(const RenderArgs& a) {
  std::string output = a.output.empty() ? stem_of(a.scene) + ".exr" : a.output;
  if (!ends_with(output, ".exr")) {
    std::cerr << "hev render: the output must be an .exr file (the PNG preview is written beside it): "
              << output << "\n";
    return hevapp::kExitBadScene;
  }
  const std::string preview = output.substr(0, output.size() - 4) + ".png";

  hevr::HostScene host;
  int status = 0;
  auto scene = hevapp::load_scene_for("render", host, a.module, a.scene, status);
  if (!scene) return status;

  // Refuse what cannot fit before allocating it.
  const uint64_t needed = hevr::render_image_bytes(scene->render.width, scene->render.height);
  std::string bound;
  const uint64_t available = hevr::available_memory_bytes(&bound);
  if (needed > available) {
    std::cerr << "hev render: a " << scene->render.width << " x " << scene->render.height
              << " image needs about " << megabytes(needed) << "; only " << megabytes(available)
              << " can be allocated (" << bound << ")\n";
    return hevapp::kExitOutOfMemory;
  }

  // The lights' init runs here, so that what they report is seen before the render.
  std::string error;
  if (!scene->prepare(&error)) {
    std::cerr << "hev render: " << error << "\n";
    return hevapp::kExitFailure;
  }
  if (stop_for_reported_errors(a, "while preparing the scene")) return hevapp::kExitReported;

  hevr::RenderJob job;
  job.spp = a.spp;
  // The thread pool runs no more threads than the machine has cores (and says so on stderr
  // when asked for more): ask for what it will run.
  const uint32_t cores = std::max(1u, std::thread::hardware_concurrency());
  job.threads = std::min(a.threads, cores);
  if (a.seed >= 0) {
    job.has_seed = true;
    job.seed = uint64_t(a.seed);
  }
  const uint32_t spp = a.spp ? a.spp : scene->render.spp;
  std::unique_ptr<hevr::Progress> progress;
  if (!a.quiet)
    progress = std::make_unique<hevr::Progress>(
        "render", uint64_t(scene->render.width) * scene->render.height * spp, "samples");
  job.progress = progress.get();

  hevr::Integrator integrator(*scene);
  hevr::RenderStats stats;
  const hevr::Image image = integrator.render(job, &stats);
  if (progress) progress->finish();
  if (stop_for_reported_errors(a, "during the render")) return hevapp::kExitReported;

  double exposure = a.exposure;
  if (std::isnan(exposure)) exposure = scene->render.has_exposure ? scene->render.exposure
                                                                  : hevr::auto_exposure(image);
  if (!make_parent(output)) {
    std::cerr << "hev render: cannot create the folder of " << output << ": "
              << std::strerror(errno) << "\n";
    return hevapp::kExitFailure;
  }
  // The image and its preview replace the earlier pair together, or neither does.
  const std::vector<uint8_t> bytes = hevr::preview_bytes(image, exposure);
  hevr::StagedFiles files;
  if (!files.stage(output, hevr::exr_content(image.width, image.height, image.rgb.data()), &error) ||
      !files.stage(preview, hevr::png_content(image.width, image.height, bytes.data()), &error) ||
      !files.commit(&error)) {
    std::cerr << "hev render: cannot write " << error << "; nothing written\n";
    return hevapp::kExitFailure;
  }
  const double rate = stats.seconds > 0 ? double(stats.camera_rays) / stats.seconds : 0.0;
  if (a.json) {
    nlohmann::json j = {{"output", output},
                        {"preview", preview},
                        {"width", image.width},
                        {"height", image.height},
                        {"spp", spp},
                        {"seconds", stats.seconds},
                        {"camera_rays", stats.camera_rays},
                        {"shadow_rays", stats.shadow_rays},
                        {"camera_rays_per_second", rate},
                        {"exposure", exposure},
                        {"bad_samples", stats.bad_samples}};
    std::cout << j.dump(2) << "\n";
  } else {
    std::cout << "wrote " << output << " and " << preview << " (" << image.width << " x "
              << image.height << ", " << spp << " spp, " << stats.seconds << " s, exposure "
              << exposure << " stops)\n";
  }
  if (stats.bad_samples)
    std::cerr << "hev render: " << stats.bad_samples << " samples were not finite and were left out\n";
  return hevr::error_message_count() > 0 ? hevapp::kExitReported : hevapp::kExitSuccess;
}

hevapp::Registrar render_command(
    "render",
    "Render a scene to an OpenEXR file (linear RGB, 32-bit float) and a PNG preview beside it",
    20, [](CLI::App& sub) -> std::function<int()> {
      auto a = std::make_shared<RenderArgs>();
      sub.add_option("scene", a->scene, "Scene file (JSON)")->required();
      sub.add_option("-o,--output", a->output,
                     "Output .exr file (default: the scene's name in the current folder); the "
                     "preview goes to the same name with .png");
      sub.add_option("--spp", a->spp, "Samples per pixel, 1 to 1048576 (default: the scene's)")
          ->check(CLI::Range(1u, kMaxSpp));
      sub.add_option("--threads", a->threads, "Rendering threads, 1 to 1024; at most the machine's cores run (default: all cores)")
          ->check(CLI::Range(1u, kMaxThreads));
      sub.add_option("--seed", a->seed, "Random seed, 0 or more (default: the scene's)")
          ->check(CLI::Range(int64_t(0), std::numeric_limits<int64_t>::max()));
      sub.add_option("--exposure", a->exposure,
                     "Preview exposure in stops (default: the scene's, else automatic: the "
                     "log-average luminance goes to 0.18). The preview is linear x 2^exposure, "
                     "then the ACES filmic curve (Narkowicz 2015 fit), then sRGB encoding");
      sub.add_option("--module", a->module, "Path of the light module (default: the build's)");
      sub.add_flag("--json", a->json, "Print one JSON document with the figures of the render");
      sub.add_flag("-q,--quiet", a->quiet, "No progress bar");
      sub.add_flag("--keep-going", a->keep_going,
                   "Render and write the image even when the module or host reported an error "
                   "(a light that went dark); the exit status is still 3");
      sub.footer(hevapp::kExitStatusHelp);
      return [a] { return run_render(*a); };
    });

}  // namespace
