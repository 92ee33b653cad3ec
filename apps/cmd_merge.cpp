// hev merge: assembles the pieces of a render (tiles, crops, passes) into one image.
#include <cmath>
#include <iostream>

#include <nlohmann/json.hpp>

#include "apps/scene_command.h"
#include "render/output/atomic_file.h"
#include "render/output/image_write.h"
#include "render/output/output_plan.h"
#include "render/output/pieces.h"
#include "render/output/preview.h"

namespace {

struct MergeArgs {
  std::string output;
  std::vector<std::string> pieces;
  double exposure = std::nan("");
  bool json = false;
};

int run_merge(const MergeArgs& a) {
  // The merged image and its preview: never one of the pieces (the same file by device and
  // inode, whatever its name), and their folder takes files before the pieces are read.
  hevr::OutputPlan plan;
  plan.image = a.output;
  plan.preview = hevr::preview_path(a.output);
  std::string error;
  if (!hevr::check_output_plan(plan, a.pieces, &error)) {
    std::cerr << "hev merge: " << error << "\n";
    return hevapp::kExitBadScene;
  }
  if (!hevr::prepare_output_folders(plan, &error)) {
    std::cerr << "hev merge: cannot write " << error << "; nothing merged\n";
    return hevapp::kExitFailure;
  }
  std::vector<hevr::Piece> pieces(a.pieces.size());
  for (size_t k = 0; k < a.pieces.size(); ++k)
    if (!hevr::read_piece(a.pieces[k], pieces[k], &error)) {
      std::cerr << "hev merge: " << error << "\n";
      return hevapp::kExitBadScene;
    }
  hevr::Image image;
  hevr::PieceInfo info;
  if (!hevr::merge_pieces(pieces, image, info, &error)) {
    std::cerr << "hev merge: " << error << "\n";
    return hevapp::kExitBadScene;
  }
  double exposure = a.exposure;
  if (std::isnan(exposure)) exposure = info.has_exposure ? info.exposure : hevr::auto_exposure(image);
  const std::string& preview = plan.preview;
  const std::vector<uint8_t> bytes = hevr::preview_bytes(image, exposure);
  // The merged image is itself a piece (the whole region), so it can be merged again with
  // further passes. It and its preview replace the earlier pair together, or neither does.
  hevr::StagedFiles files;
  if (!files.stage(a.output, hevr::piece_content(image, info), &error) ||
      !files.stage(preview, hevr::png_content(image.width, image.height, bytes.data()), &error) ||
      !files.commit(&error)) {
    std::cerr << "hev merge: cannot write " << error << "; nothing written\n";
    return hevapp::kExitFailure;
  }
  double mean[3] = {0, 0, 0};
  for (size_t k = 0; k < image.rgb.size(); ++k) mean[k % 3] += image.rgb[k];
  const double n = double(image.width) * image.height;
  for (double& m : mean) m /= n;
  const uint64_t hash = hevr::text_hash(std::string(
      reinterpret_cast<const char*>(image.rgb.data()), image.rgb.size() * sizeof(float)));
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  if (a.json) {
    nlohmann::json j = {{"output", a.output},
                        {"preview", preview},
                        {"width", image.width},
                        {"height", image.height},
                        {"pieces", pieces.size()},
                        {"samples", info.samples},
                        {"mean_rgb", {mean[0], mean[1], mean[2]}},
                        {"pixels_fnv1a", hex},
                        {"exposure", exposure}};
    std::cout << j.dump(2) << "\n";
  } else {
    std::cout << "wrote " << a.output << " and " << preview << " (" << image.width << " x "
              << image.height << " from " << pieces.size() << " pieces, " << info.samples
              << " spp, pixels " << hex << ")\n";
  }
  return 0;
}

hevapp::Registrar merge_command(
    "merge",
    "Merge the pieces of a render (hev render --tile, --crop, --pass) into an OpenEXR file and "
    "a PNG preview beside it",
    25, [](CLI::App& sub) -> std::function<int()> {
      auto a = std::make_shared<MergeArgs>();
      sub.add_option("output", a->output, "Output .exr file; the preview goes to the same name with .png")
          ->required();
      sub.add_option("pieces", a->pieces,
                     "Piece files: tiles are placed, passes of the same region are combined by "
                     "their sample-weighted mean; pieces of different scenes, frames or seeds, "
                     "overlapping regions, repeated samples and uncovered pixels are refused")
          ->required();
      sub.add_option("--exposure", a->exposure,
                     "Preview exposure in stops (default: the scene's, else automatic)");
      sub.add_flag("--json", a->json, "Print one JSON document with the figures of the merge");
      return [a] { return run_merge(*a); };
    });

}  // namespace
