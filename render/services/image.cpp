// Float images and the importance sampler over an image's pixels.
//
// The distribution is piecewise constant over pixels: pixel (x, y) covers
// [x / W, (x + 1) / W) x [y / H, (y + 1) / H) and has probability value / sum, so its density
// on [0, 1)^2 is value / average. Sampling by inversion of a marginal CDF over rows and a
// conditional CDF over the columns of each row (as in Pharr, Jakob and Humphreys, "Physically
// Based Rendering", 4th ed., section A.5 "Sampling 2D functions"). ξ2 picks the row, ξ1 the
// column. Negative pixel values count as zero in the distribution.
#include <cmath>
#include <cstring>
#include <new>

#include "host/hev_host.h"
#include "render/services/unit_interval.h"

namespace {

using hevr::cell_point;
using hevr::clamp_unit;

// The host's image object: hevImage with its fields set at creation.
class HostImage final : public hevImage {
 public:
  HostImage(uint32_t width, uint32_t height, float* pixels) {
    width_ = width;
    height_ = height;
    pixels_ = pixels;
  }
};

// Index i such that cdf[i] <= x < cdf[i + 1], for a non-decreasing cdf of n + 1 values with
// cdf[0] = 0 and cdf[n] = 1, and x in [0, 1). An interval of zero width is never answered.
inline uint32_t find_interval(const float* cdf, uint32_t n, float x) {
  uint32_t lo = 0, hi = n - 1;  // answer in [lo, hi]
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (cdf[mid + 1] > x) hi = mid; else lo = mid + 1;
  }
  return lo;
}

// Fills cdf[0 .. n] from n non-negative weights with total `sum` > 0; every value from the
// last non-empty interval on is exactly 1.
void fill_cdf(float* cdf, const double* weights, uint32_t n, double sum) {
  uint32_t last = 0;
  for (uint32_t k = 0; k < n; ++k)
    if (weights[k] > 0.0) last = k;
  double run = 0.0;
  cdf[0] = 0.0f;
  for (uint32_t k = 0; k < n; ++k) {
    run += weights[k];
    const float c = float(run / sum);
    cdf[k + 1] = k >= last ? 1.0f : (c < 1.0f ? c : 1.0f);
  }
}

}  // namespace

// ---- Images -----------------------------------------------------------------------------

float hevImage::get_pixel(uint32_t x, uint32_t y) const {
  if (!pixels_ || x >= width_ || y >= height_) return 0.0f;
  return pixels_[size_t(y) * width_ + x];
}

hevImage* hev_image_create_float(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return nullptr;
  const size_t count = size_t(width) * height;
  if (count > SIZE_MAX / sizeof(float)) return nullptr;
  float* pixels = static_cast<float*>(hev_malloc(count * sizeof(float)));
  if (!pixels) return nullptr;
  std::memset(pixels, 0, count * sizeof(float));
  auto* image = new (std::nothrow) HostImage(width, height, pixels);
  if (!image) hev_free(pixels);
  return image;
}

// Releases an image made by hev_image_create_float. With keep_pixels the pixel block is
// left alone: the caller took it (pixels()) and releases it with hev_free.
void hev_image_free(const hevScene* scene, hevImage* image, bool keep_pixels) {
  (void)scene;
  if (!image) return;
  if (!keep_pixels) hev_free(image->pixels());
  delete static_cast<HostImage*>(image);
}

// ---- Distribution over pixels -------------------------------------------------------------

float hevImage_distribution::sample(float xi1, float xi2, float& u, float& v) const {
  if (!marginal_cdf || !conditional_cdf || width == 0 || height == 0) {
    u = v = 0.0f;
    return 0.0f;
  }
  xi1 = clamp_unit(xi1);
  xi2 = clamp_unit(xi2);
  const uint32_t y = find_interval(marginal_cdf, height, xi2);
  const float m0 = marginal_cdf[y], m1 = marginal_cdf[y + 1];
  const float fy = m1 > m0 ? clamp_unit((xi2 - m0) / (m1 - m0)) : 0.5f;

  const float* row = conditional_cdf + size_t(y) * (width + 1);
  const uint32_t x = find_interval(row, width, xi1);
  const float c0 = row[x], c1 = row[x + 1];
  const float fx = c1 > c0 ? clamp_unit((xi1 - c0) / (c1 - c0)) : 0.5f;

  u = cell_point(x, fx, width);
  v = cell_point(y, fy, height);
  // The density of the draw: the pixel's probability (c1 - c0)(m1 - m0) as the float CDFs
  // realise it, over its area 1 / (W H). This is value / average up to the rounding of the
  // CDFs, and it is exactly what pdf answers for the same pixel.
  return (c1 - c0) * (m1 - m0) * float(width) * float(height);
}

float hevImage_distribution::pdf(float u, float v) const {
  if (!marginal_cdf || !conditional_cdf || width == 0 || height == 0) return 0.0f;
  if (!(u >= 0.0f && u <= 1.0f && v >= 0.0f && v <= 1.0f)) return 0.0f;
  uint32_t x = uint32_t(u * float(width));
  uint32_t y = uint32_t(v * float(height));
  if (x >= width) x = width - 1;
  if (y >= height) y = height - 1;
  const float* row = conditional_cdf + size_t(y) * (width + 1);
  return (row[x + 1] - row[x]) * (marginal_cdf[y + 1] - marginal_cdf[y]) * float(width) *
         float(height);
}

// ---- HDR image sampler --------------------------------------------------------------------

hevHDR_image_sampler::hevHDR_image_sampler() = default;

bool hevHDR_image_sampler::init(const hevImage* image, bool flag) {
  (void)flag;
  exit();
  if (!image || !image->pixels() || image->width() == 0 || image->height() == 0) return false;
  const uint32_t w = image->width(), h = image->height();
  const size_t marginal_count = size_t(h) + 1;
  const size_t conditional_count = size_t(h) * (size_t(w) + 1);
  if (conditional_count > (SIZE_MAX / sizeof(float)) - marginal_count) return false;

  // Row sums and the total, in double.
  const float* pixels = image->pixels();
  double* weights = static_cast<double*>(hev_malloc(sizeof(double) * (size_t(w) + h)));
  if (!weights) return false;
  double* row_sum = weights + w;
  double total = 0.0;
  bool finite = true;
  for (uint32_t y = 0; y < h && finite; ++y) {
    double s = 0.0;
    for (uint32_t x = 0; x < w; ++x) {
      const float p = pixels[size_t(y) * w + x];
      if (!std::isfinite(p)) {
        finite = false;
        break;
      }
      if (p > 0.0f) s += p;
    }
    row_sum[y] = s;
    total += s;
  }
  if (!finite || !(total > 0.0) || !std::isfinite(total)) {
    hev_free(weights);
    return false;
  }

  float* storage = static_cast<float*>(
      hev_malloc(sizeof(float) * (marginal_count + conditional_count)));
  if (!storage) {
    hev_free(weights);
    return false;
  }
  float* marginal = storage;
  float* conditional = storage + marginal_count;
  fill_cdf(marginal, row_sum, h, total);
  for (uint32_t y = 0; y < h; ++y) {
    float* row = conditional + size_t(y) * (size_t(w) + 1);
    if (row_sum[y] > 0.0) {
      for (uint32_t x = 0; x < w; ++x) {
        const float p = pixels[size_t(y) * w + x];
        weights[x] = p > 0.0f ? p : 0.0;
      }
      fill_cdf(row, weights, w, row_sum[y]);
    } else {
      // Never chosen by the marginal; uniform keeps the table well formed.
      for (uint32_t x = 0; x <= w; ++x) row[x] = float(x) / float(w);
    }
  }
  hev_free(weights);

  storage_ = storage;
  image_ = image;
  sum_ = total;
  distribution_.marginal_cdf = marginal;
  distribution_.conditional_cdf = conditional;
  distribution_.width = w;
  distribution_.height = h;
  distribution_.average = float(total / (double(w) * h));
  return true;
}

void hevHDR_image_sampler::exit() {
  hev_free(storage_);
  storage_ = nullptr;
  image_ = nullptr;
  sum_ = 0.0;
  distribution_ = hevImage_distribution{};
}

void hevHDR_image_sampler::get_sum_and_average(float& sum, float& average) const {
  sum = float(sum_);
  average = distribution_.average;
}
