// The files one render or merge writes, checked before any pixel is computed: names that
// cannot be used are refused (the caller exits with status 2) and every folder is made and
// tried for writing (status 1), so that a long render is never thrown away at the end.
#pragma once

#include <string>
#include <vector>

#include "host/hev_types.h"

namespace hevr {

struct HEV_HOST_API OutputPlan {
  std::string image;         // OpenEXR file (".exr")
  std::string preview;       // PNG preview; empty when none is written (a piece)
  std::string luminance;     // OpenEXR of luminance in cd/m^2, or empty
  std::string false_colour;  // PNG of luminance in false colour, or empty
  bool piece = false;        // a piece for hev merge: region and samples, no extra images
};

// The preview's name for an image: the same name with .png for .exr.
HEV_HOST_API std::string preview_path(const std::string& image);

// Refuses, with the reason in `error`: an image whose name does not end in ".exr"; a piece
// with a luminance or false-colour image (a piece holds a region's radiance only: those
// images are made from the merged whole); two outputs naming one file; an output that is
// one of `inputs` (the same file by device and inode, whatever the name).
HEV_HOST_API bool check_output_plan(const OutputPlan& plan, const std::vector<std::string>& inputs,
                                    std::string* error);

// Makes the folder of every output and checks that files can be created there. False, with
// the reason in `error`, naming the folder.
HEV_HOST_API bool prepare_output_folders(const OutputPlan& plan, std::string* error);

}  // namespace hevr
