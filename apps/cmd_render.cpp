// hev render: renders a scene to an OpenEXR file and a PNG preview beside it.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <thread>

#include <nlohmann/json.hpp>

#include "apps/scene_command.h"
#include "render/output/atomic_file.h"
#include "render/output/false_colour.h"
#include "render/output/plot_titles.h"
#include "render/output/image_write.h"
#include "render/output/output_plan.h"
#include "render/output/preview.h"
#include "render/output/pieces.h"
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
  std::string exposure;   // preview stops, or "auto"; empty: the scene's, else 0
  std::string luminance;  // EXR of luminance in cd/m^2, or empty
  std::string false_colour;  // luminance in false colour over the preview (.png, .svg, .pdf), or empty
  std::vector<double> range;     // fixed colour scale MIN,MAX of that picture, cd/m^2
  std::vector<double> contours;  // its isoluminance levels, cd/m^2
  bool json = false;
  bool quiet = false;
  std::string tile, crop, pass;  // pieces for a job scheduler: "I/N", "X0,Y0,X1,Y1", "I/N"
  int frame = -1;                // frame of the scene's frame list, -1: the scene as written
  bool keep_going = false;
};

// Bounds of the counts handed to the renderer and the thread pool (the scene file's own
// bounds for samples per pixel; more threads than this only cost memory and start-up).
constexpr uint32_t kMaxSpp = hevapi::kMaxSpp;
constexpr uint32_t kMaxThreads = hevapi::kMaxThreads;

// "I/N" with 0 <= I < N.
bool parse_share(const std::string& text, uint32_t& index, uint32_t& count) {
  unsigned long i = 0, n = 0;
  char extra = 0;
  if (std::sscanf(text.c_str(), "%lu/%lu%c", &i, &n, &extra) != 2 || n == 0 || i >= n ||
      n > 1000000)
    return false;
  index = uint32_t(i);
  count = uint32_t(n);
  return true;
}

std::string stem_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// What a piece option asks for, checked against the scene: region and sample range.
bool plan_piece(const RenderArgs& a, const hevapi::SceneInfo& scene, uint32_t spp, hevr::PieceInfo& piece,
                std::string& why) {
  const uint32_t w = scene.width, h = scene.height;
  piece.full_width = w;
  piece.full_height = h;
  piece.x0 = piece.y0 = 0;
  piece.x1 = w;
  piece.y1 = h;
  piece.first_sample = 0;
  piece.samples = spp;
  if (!a.tile.empty() && !a.crop.empty()) {
    why = "--tile and --crop cannot be used together";
    return false;
  }
  if (!a.tile.empty()) {
    uint32_t i = 0, n = 0;
    if (!parse_share(a.tile, i, n) || !hevr::tile_region(w, h, i, n, piece)) {
      why = "--tile " + a.tile + ": expected I/N with 0 <= I < N <= " + std::to_string(h) +
            " (the image's height in pixels)";
      return false;
    }
  }
  if (!a.crop.empty()) {
    long x0, y0, x1, y1;
    char extra = 0;
    if (std::sscanf(a.crop.c_str(), "%ld,%ld,%ld,%ld%c", &x0, &y0, &x1, &y1, &extra) != 4 ||
        x0 < 0 || y0 < 0 || x1 <= x0 || y1 <= y0 || x1 > long(w) || y1 > long(h)) {
      why = "--crop " + a.crop + ": expected X0,Y0,X1,Y1 with 0 <= X0 < X1 <= " +
            std::to_string(w) + " and 0 <= Y0 < Y1 <= " + std::to_string(h);
      return false;
    }
    piece.x0 = uint32_t(x0), piece.y0 = uint32_t(y0), piece.x1 = uint32_t(x1), piece.y1 = uint32_t(y1);
  }
  if (!a.pass.empty()) {
    uint32_t i = 0, n = 0;
    if (!parse_share(a.pass, i, n) || !hevr::pass_range(spp, i, n, piece.first_sample, piece.samples)) {
      why = "--pass " + a.pass + ": expected I/N with 0 <= I < N <= " + std::to_string(spp) +
            " (the samples per pixel)";
      return false;
    }
  }
  return true;
}

// Default output name: the scene's name with the frame and piece it holds.
std::string default_output(const RenderArgs& a) {
  std::string name = stem_of(a.scene);
  auto share = [](const std::string& s) {
    std::string t = s;
    for (char& c : t)
      if (c == '/' || c == ',') c = '-';
    return t;
  };
  if (a.frame >= 0) name += ".frame" + std::to_string(a.frame);
  if (!a.tile.empty()) name += ".tile" + share(a.tile);
  if (!a.crop.empty()) name += ".crop" + share(a.crop);
  if (!a.pass.empty()) name += ".pass" + share(a.pass);
  return name + ".exr";
}

int run_render(const RenderArgs& a) {
  std::string output = a.output.empty() ? default_output(a) : a.output;
  const bool is_piece = !a.tile.empty() || !a.crop.empty() || !a.pass.empty();
  hevr::OutputPlan plan;
  plan.image = output;
  plan.piece = is_piece;
  if (!is_piece) plan.preview = hevr::preview_path(output);
  plan.luminance = a.luminance;
  plan.false_colour = a.false_colour;
  std::string plan_error;
  if (!hevr::check_output_plan(plan, {a.scene}, &plan_error)) {
    std::cerr << "hev render: " << plan_error << "\n";
    return hevapp::kExitBadScene;
  }
  // Every output's folder exists and takes files before anything is computed.
  if (!hevr::prepare_output_folders(plan, &plan_error)) {
    std::cerr << "hev render: cannot write " << plan_error << "; nothing rendered\n";
    return hevapp::kExitFailure;
  }
  const std::string preview = hevr::preview_path(output);
  hevr::PlotFormat false_colour_format = hevr::PlotFormat::png;
  if (!a.false_colour.empty() && !hevr::plot_format_of(a.false_colour, false_colour_format)) {
    std::cerr << "hev render: --false-colour " << a.false_colour << ": the picture is a .png, .svg or .pdf file\n";
    return hevapp::kExitBadScene;
  }
  if (const std::string r = hevr::check_scale_range(a.range, true); !r.empty()) {
    std::cerr << "hev render: " << r << "\n";
    return hevapp::kExitBadScene;
  }

  if (!a.exposure.empty() && a.exposure != "auto") {
    char* end = nullptr;
    const double stops = std::strtod(a.exposure.c_str(), &end);
    if (*end != 0 || !std::isfinite(stops) || std::fabs(stops) > 64) {
      std::cerr << "hev render: --exposure takes stops between -64 and 64, or auto\n";
      return hevapp::kExitBadScene;
    }
  }
  int status = 0;
  auto session = hevapp::load_scene_for("render", a.module, a.scene, status, a.frame);
  if (!session) return status;
  const hevapi::SceneInfo scene = session->scene_info();

  const uint32_t spp = a.spp ? a.spp : scene.spp;
  hevr::PieceInfo piece;
  std::string why, error;
  if (!plan_piece(a, scene, spp, piece, why)) {
    std::cerr << "hev render: " << why << "\n";
    return hevapp::kExitBadScene;
  }
  hevapi::RenderOptions options;
  options.spp = a.spp;
  options.threads = a.threads;
  options.seed = a.seed;
  options.keep_going = a.keep_going;
  if (is_piece) {
    options.x0 = piece.x0, options.y0 = piece.y0, options.x1 = piece.x1, options.y1 = piece.y1;
    options.first_sample = piece.first_sample;
    options.spp = piece.samples;
  }
  // The bar starts with the render's first tile (after the lights' init and its messages).
  std::unique_ptr<hevr::Progress> progress;
  uint64_t shown = 0;
  if (!a.quiet)
    options.progress = [&](uint64_t done, uint64_t total) {
      if (!progress) progress = std::make_unique<hevr::Progress>("render", total, "samples");
      progress->add(done - shown);
      shown = done;
      return true;
    };
  hevapi::Image image;
  try {
    image = session->render(options);
  } catch (const hevapi::Error& e) {
    if (progress) progress->finish();
    hevr::flush_messages();
    if (e.kind() == hevapi::ErrorKind::reported) {
      // The messages were shown as they came: name the step they stopped.
      const std::string what = e.what();
      std::cerr << "hev render: " << what.substr(0, what.find(":\n"))
                << "; nothing written (--keep-going writes the image anyway)\n";
    } else {
      std::cerr << "hev render: " << hevapp::without_prefix(e) << "\n";
    }
    return hevapp::exit_status_of(e);
  }
  if (progress) progress->finish();
  hevr::flush_messages();
  piece.seed = image.seed;
  piece.scene_hash = hevr::text_hash(session->scene_text());
  if (is_piece && !hevr::record_inputs(scene.module_signature, scene.files, piece, &error)) {
    std::cerr << "hev render: " << error << "\n";
    return hevapp::kExitFailure;
  }
  piece.frame = a.frame;
  piece.has_exposure = scene.has_exposure;
  piece.exposure = scene.exposure;

  double exposure = scene.has_exposure ? scene.exposure : 0.0;  // stops
  if (a.exposure == "auto") exposure = hevapi::auto_exposure(image);
  else if (!a.exposure.empty()) exposure = std::stod(a.exposure);  // checked when parsed
  const std::vector<double> y =  // cd/m^2
      a.luminance.empty() && a.false_colour.empty() ? std::vector<double>() : hevapi::luminance(image);
  const hevr::Image rendered{image.width, image.height, std::move(image.rgb)};
  if (is_piece) {
    // A piece: its region and samples with the header that `hev merge` reads; no preview.
    if (!hevr::write_piece(output, rendered, piece, &error)) {
      std::cerr << "hev render: " << error << "\n";
      return hevapp::kExitFailure;
    }
    if (a.json) {
      nlohmann::json j = {{"output", output},
                          {"region", {piece.x0, piece.y0, piece.x1, piece.y1}},
                          {"first_sample", piece.first_sample},
                          {"samples", piece.samples},
                          {"frame", piece.frame},
                          {"seconds", image.seconds},
                          {"camera_rays", image.camera_rays},
                          {"shadow_rays", image.shadow_rays},
                          {"bad_samples", image.bad_samples}};
      std::cout << j.dump(2) << "\n";
    } else {
      std::cout << "wrote " << output << " (region " << piece.x0 << "," << piece.y0 << ","
                << piece.x1 << "," << piece.y1 << " of " << image.width << " x " << image.height
                << ", samples " << piece.first_sample << " to "
                << piece.first_sample + piece.samples - 1 << ", " << image.seconds << " s)\n";
    }
    return image.errors > 0 ? hevapp::kExitReported : hevapp::kExitSuccess;
  }
  if (!a.luminance.empty()) {
    // Luminance in cd/m^2 in all three channels.
    std::vector<float> grey(3 * y.size());
    for (size_t k = 0; k < y.size(); ++k) grey[3 * k] = grey[3 * k + 1] = grey[3 * k + 2] = float(y[k]);
    if (!hevr::write_file_atomic_with(a.luminance, hevr::exr_content(image.width, image.height, grey.data()), &error)) {
      std::cerr << "hev render: " << error << "\n";
      return hevapp::kExitFailure;
    }
  }
  // The image and its preview replace the earlier pair together, or neither does.
  const std::vector<uint8_t> bytes = hevr::preview_bytes(rendered, exposure);
  hevr::StagedFiles files;
  if (!files.stage(output, hevr::exr_content(image.width, image.height, rendered.rgb.data()), &error) ||
      !files.stage(preview, hevr::png_content(image.width, image.height, bytes.data()), &error) ||
      !files.commit(&error)) {
    std::cerr << "hev render: cannot write " << error << "; nothing written\n";
    return hevapp::kExitFailure;
  }
  if (!a.false_colour.empty()) {
    // Luminance (cd/m^2) in false colour on a log scale over the preview seen in grey.
    hevr::FalseColourOptions fc = hevr::luminance_picture_options(hevapp::picture_subject(scene));
    fc.contours = a.contours;
    if (a.range.size() == 2) fc.scale_min = a.range[0], fc.scale_max = a.range[1];
    const hevr::FalseColourPicture pic =
        hevr::false_colour_image(y, image.width, image.height, bytes.data(), 0.65, fc, false_colour_format);
    for (const std::string& w : pic.warnings) std::cerr << "hev render: warning: " << w << "\n";
    if (!hevr::write_picture(a.false_colour, pic, &error)) {
      std::cerr << "hev render: " << error << "\n";
      return hevapp::kExitFailure;
    }
  }
  const double rate = image.seconds > 0 ? double(image.camera_rays) / image.seconds : 0.0;
  if (a.json) {
    nlohmann::json j = {{"output", output},
                        {"preview", preview},
                        {"width", image.width},
                        {"height", image.height},
                        {"spp", spp},
                        {"seconds", image.seconds},
                        {"camera_rays", image.camera_rays},
                        {"shadow_rays", image.shadow_rays},
                        {"camera_rays_per_second", rate},
                        {"exposure", exposure},
                        {"bad_samples", image.bad_samples}};
    std::cout << j.dump(2) << "\n";
  } else {
    std::cout << "wrote " << output << " and " << preview << " (" << image.width << " x "
              << image.height << ", " << spp << " spp, " << image.seconds << " s, exposure "
              << exposure << " stops)\n";
  }
  if (image.bad_samples)
    std::cerr << "hev render: " << image.bad_samples << " samples were not finite and were left out\n";
  return image.errors > 0 ? hevapp::kExitReported : hevapp::kExitSuccess;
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
                     "Preview exposure in stops, or 'auto' (the log-average luminance goes to "
                     "0.18); default: the scene's, else 0. The preview is linear x 2^exposure, "
                     "then the ACES filmic curve (Narkowicz 2015 fit), then sRGB encoding");
      sub.add_option("--luminance", a->luminance,
                     "Also write luminance in cd/m^2 per pixel (683 x luma of the radiance) to "
                     "this EXR file");
      sub.add_option("--false-colour", a->false_colour,
                     "Also write the luminance in false colour (log scale, cd/m^2 legend, title) over the "
                     "preview to this .png, .svg or .pdf file");
      sub.add_option("--range", a->range, "Fixed colour scale MIN,MAX of --false-colour in cd/m^2 (MIN > 0)")
          ->delimiter(',')
          ->expected(2);
      sub.add_option("--contours", a->contours, "Isoluminance levels of --false-colour in cd/m^2, L1,L2,...")
          ->delimiter(',');
      sub.add_option("--module", a->module, "Path of the light module (default: the build's)");
      sub.add_flag("--json", a->json, "Print one JSON document with the figures of the render");
      sub.add_flag("-q,--quiet", a->quiet, "No progress bar");
      sub.add_option("--tile", a->tile,
                     "Render tile I of N (0-based; bands of whole rows) as a piece for hev merge: "
                     "exactly the pixels a whole render gives that region, no preview");
      sub.add_option("--crop", a->crop,
                     "Render the region X0,Y0,X1,Y1 (pixels, end exclusive) as a piece for hev merge");
      sub.add_option("--pass", a->pass,
                     "Render pass I of N (0-based) as a piece for hev merge: its share of the "
                     "samples per pixel, with sample indices no other pass uses");
      sub.add_option("--frame", a->frame,
                     "Render frame K (0-based) of the scene's \"frames\" list (each a JSON merge "
                     "patch of the scene)")
          ->check(CLI::Range(0, 1000000));
      sub.add_flag("--keep-going", a->keep_going,
                   "Render and write the image even when the module or host reported an error "
                   "(a light that went dark); the exit status is still 3");
      sub.footer(hevapp::kExitStatusHelp);
      return [a] { return run_render(*a); };
    });

}  // namespace
