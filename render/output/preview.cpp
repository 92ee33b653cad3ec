// The preview of a rendered image: exposure and tone curve, 8 bits per channel.
#include "render/output/preview.h"

#include <algorithm>
#include <cmath>

namespace hevr {

double auto_exposure(const Image& image) {
  const size_t n = size_t(image.width) * image.height;
  if (n == 0) return 0;
  double log_sum = 0;
  size_t count = 0;
  for (size_t i = 0; i < n; ++i) {
    const float* p = &image.rgb[3 * i];
    const double y = hev_constant::rec709_red * p[0] + hev_constant::rec709_green * p[1] +
                     hev_constant::rec709_blue * p[2];
    // Black pixels (the background) say nothing about how bright the lit scene is.
    if (!std::isfinite(y) || !(y > 0)) continue;
    log_sum += std::log(y);
    ++count;
  }
  if (count == 0) return 0;
  const double average = std::exp(log_sum / double(count));
  return std::log2(0.18 / std::max(average, 1e-6));
}

std::vector<uint8_t> preview_bytes(const Image& image, double exposure_stops) {
  const size_t n = size_t(image.width) * image.height;
  std::vector<uint8_t> out(3 * n);
  const double k = std::exp2(exposure_stops);
  for (size_t i = 0; i < 3 * n; ++i) {
    double x = double(image.rgb[i]) * k;
    if (!(x > 0)) x = 0;  // also NaN
    // ACES filmic tone curve, the fit of Narkowicz (2015).
    double y = (x * (2.51 * x + 0.03)) / (x * (2.43 * x + 0.59) + 0.14);
    y = std::min(1.0, std::max(0.0, y));
    // sRGB encoding (IEC 61966-2-1).
    const double s = y <= 0.0031308 ? 12.92 * y : 1.055 * std::pow(y, 1.0 / 2.4) - 0.055;
    out[i] = uint8_t(std::lround(std::min(1.0, std::max(0.0, s)) * 255.0));
  }
  return out;
}

}  // namespace hevr
