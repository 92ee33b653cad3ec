// The preview of a rendered image, for PNG output.
#pragma once

#include <cstdint>
#include <vector>

#include "render/integrate/integrator.h"

namespace hevr {

// The preview of a linear image: times 2^exposure, the ACES filmic curve (the fit of
// Narkowicz 2015), then the sRGB transfer function, 8 bits per channel. `auto_exposure`
// returns the exposure in stops that puts the log-average luminance of the image's non-black
// pixels at 0.18.
HEV_HOST_API double auto_exposure(const Image& image);
HEV_HOST_API std::vector<uint8_t> preview_bytes(const Image& image, double exposure_stops);

}  // namespace hevr
