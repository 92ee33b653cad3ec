// hev render: renders a scene to an OpenEXR file and a PNG preview beside it.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>

#include <nlohmann/json.hpp>

#include "apps/scene_command.h"
#include "render/output/image_write.h"
#include "render/integrate/integrator.h"
#include "render/output/false_colour.h"
#include "render/output/preview.h"
#include "render/output/progress.h"

namespace {

struct RenderArgs {
  std::string scene;
  std::string output;
  std::string module;
  uint32_t spp = 0;
  uint32_t threads = 0;
  int64_t seed = -1;
  std::string exposure;   // preview stops, or "auto"; empty: the scene's, else 0
  std::string luminance;  // EXR of luminance in cd/m^2, or empty
  std::string false_colour;  // PNG of luminance in false colour over the preview, or empty
  bool json = false;
  bool quiet = false;
};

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

  if (!a.exposure.empty() && a.exposure != "auto") {
    char* end = nullptr;
    const double stops = std::strtod(a.exposure.c_str(), &end);
    if (*end != 0 || !std::isfinite(stops) || std::fabs(stops) > 64) {
      std::cerr << "hev render: --exposure takes stops between -64 and 64, or auto\n";
      return hevapp::kExitBadScene;
    }
  }
  hevr::HostScene host;
  int status = 0;
  auto scene = hevapp::load_scene_for("render", host, a.module, a.scene, status);
  if (!scene) return status;

  hevr::RenderJob job;
  job.spp = a.spp;
  job.threads = a.threads;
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

  double exposure = scene->render.has_exposure ? scene->render.exposure : 0.0;  // stops
  if (a.exposure == "auto") exposure = hevr::auto_exposure(image);
  else if (!a.exposure.empty()) exposure = std::stod(a.exposure);  // checked when parsed
  std::string error;
  if (!make_parent(output)) {
    std::cerr << "hev render: cannot create the folder of " << output << "\n";
    return hevapp::kExitFailure;
  }
  if (!hevr::write_exr(output, image.width, image.height, image.rgb.data(), &error)) {
    std::cerr << "hev render: " << error << "\n";
    return hevapp::kExitFailure;
  }
  if (!a.luminance.empty()) {
    // Luminance in cd/m^2: 683 lm/W times the luma of the radiance, in all three channels.
    std::vector<float> y(image.rgb.size());
    for (size_t k = 0; k + 2 < y.size(); k += 3)
      y[k] = y[k + 1] = y[k + 2] =
          float(683.0 * (0.299 * image.rgb[k] + 0.587 * image.rgb[k + 1] + 0.114 * image.rgb[k + 2]));
    if (!hevr::write_exr(a.luminance, image.width, image.height, y.data(), &error)) {
      std::cerr << "hev render: " << error << "\n";
      return hevapp::kExitFailure;
    }
  }
  const std::vector<uint8_t> bytes = hevr::preview_bytes(image, exposure);
  if (!hevr::write_png(preview, image.width, image.height, bytes.data(), &error)) {
    std::cerr << "hev render: " << error << "\n";
    return hevapp::kExitFailure;
  }
  if (!a.false_colour.empty()) {
    // Luminance (cd/m^2) in false colour on a log scale over the preview seen in grey.
    std::vector<double> y(size_t(image.width) * image.height);
    for (size_t k = 0; k < y.size(); ++k)
      y[k] = 683.0 * (0.299 * image.rgb[3 * k] + 0.587 * image.rgb[3 * k + 1] + 0.114 * image.rgb[3 * k + 2]);
    hevr::FalseColourOptions fc;
    fc.log_scale = true;
    fc.unit = "cd/m2";
    const hevr::FalseColourPicture pic =
        hevr::false_colour_image(y, image.width, image.height, bytes.data(), 0.65, fc);
    if (!hevr::write_png(a.false_colour, pic.width, pic.height, pic.rgb.data(), &error)) {
      std::cerr << "hev render: " << error << "\n";
      return hevapp::kExitFailure;
    }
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
  return 0;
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
      sub.add_option("--spp", a->spp, "Samples per pixel (default: the scene's)");
      sub.add_option("--threads", a->threads, "Rendering threads (default: all cores)");
      sub.add_option("--seed", a->seed, "Random seed (default: the scene's)");
      sub.add_option("--exposure", a->exposure,
                     "Preview exposure in stops, or 'auto' (the log-average luminance goes to "
                     "0.18); default: the scene's, else 0. The preview is linear x 2^exposure, "
                     "then the ACES filmic curve (Narkowicz 2015 fit), then sRGB encoding");
      sub.add_option("--luminance", a->luminance,
                     "Also write luminance in cd/m^2 per pixel (683 x luma of the radiance) to "
                     "this EXR file");
      sub.add_option("--false-colour", a->false_colour,
                     "Also write the luminance in false colour (log scale, cd/m^2 legend) over the "
                     "preview to this PNG file");
      sub.add_option("--module", a->module, "Path of the light module (default: the build's)");
      sub.add_flag("--json", a->json, "Print one JSON document with the figures of the render");
      sub.add_flag("-q,--quiet", a->quiet, "No progress bar");
      return [a] { return run_render(*a); };
    });

}  // namespace
