// Host samplers and images: the alias sampler, the bilinear 2D importance sampler, float
// images and the HDR image sampler.
#pragma once

#include "hev_types.h"

struct hevScene;

// ---- Alias sampler (Vose's method) -----------------------------------------------------
// Laid out as the lights read it: count m, then m entries. Entry k stands for [k/m,
// (k+1)/m); x in it picks `second` when m x - k > threshold, else `first`.
struct hevAlias_entry {
  uint32_t first;   // item index
  uint32_t second;  // alias item index
  float threshold;  // in [0, 1]
};
struct hevAlias_sampler {
  uint32_t count;            // m
  hevAlias_entry entries[1];  // m entries (the block is allocated for all of them)
};
static_assert(sizeof(hevAlias_entry) == 12, "alias entry layout");
static_assert(offsetof(hevAlias_sampler, entries) == 4, "alias entries follow the count");
// Builds an alias sampler for n weights (non-negative, need not be normalised); null for
// n == 0 or a zero or non-finite total.
HEV_HOST_API hevAlias_sampler* hev_get_alias_sampler(const float* weights, uint32_t n);
HEV_HOST_API void hev_free_alias_sampler(hevAlias_sampler* sampler);  // null allowed

// ---- Bilinear 2D importance sampler -----------------------------------------------------
// Density over [0, 1)^2 proportional to a grid of non-negative values interpolated
// bilinearly. u runs across the columns, v across the rows; the grid values are nodes:
// column j at u = j / (columns - 1), row i at v = i / (rows - 1).
class HEV_HOST_API hevImportance2d_sampler {
 public:
  virtual ~hevImportance2d_sampler();
  // Turns two uniform numbers into (u, v) in [0, 1)^2 distributed like the grid.
  virtual void sample(float xi1, float xi2, float& u, float& v) const = 0;
  // Density of (u, v) with respect to area on [0, 1)^2.
  virtual float pdf(float u, float v) const = 0;
  // The sampler's flat table and its size in bytes (64440 bytes for 90 x 180).
  virtual const void* table() const = 0;
  virtual uint32_t table_bytes() const = 0;
};
// columns x rows grid, value (row i, column j) at map[i * columns + j]; null when a
// dimension is below 2 or the grid sums to zero.
HEV_HOST_API hevImportance2d_sampler* hev_importance2d_bilinear_sampler(uint32_t columns,
                                                                        uint32_t rows,
                                                                        const float* map);

// ---- Images -----------------------------------------------------------------------------
// Single-channel float image, rows stored one after another.
class HEV_HOST_API hevImage {
 public:
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  float* pixels() { return pixels_; }              // width x height floats
  const float* pixels() const { return pixels_; }
  float get_pixel(uint32_t x, uint32_t y) const;   // pixel read; 0 outside
 protected:
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  float* pixels_ = nullptr;
};
HEV_HOST_API hevImage* hev_image_create_float(uint32_t width, uint32_t height);
HEV_HOST_API void hev_image_free(const hevScene* scene, hevImage* image, bool keep_pixels);

// Piecewise-constant 2D distribution over an image's pixels.
class HEV_HOST_API hevImage_distribution {
 public:
  // Turns two uniform numbers into (u, v) in [0, 1)^2 distributed like the pixels and
  // returns the value r (> 0): the pixel's value over the image average.
  float sample(float xi1, float xi2, float& u, float& v) const;
  // Density on [0, 1)^2 of the pixel containing (u, v).
  float pdf(float u, float v) const;

  const float* marginal_cdf = nullptr;     // height + 1 entries
  const float* conditional_cdf = nullptr;  // height x (width + 1) entries
  uint32_t width = 0;
  uint32_t height = 0;
  float average = 0.0f;                    // mean pixel value
};

// Importance sampler over an image, held by value in the light (128 bytes).
class HEV_HOST_API hevHDR_image_sampler {
 public:
  hevHDR_image_sampler();
  // Prepares the distribution of image; false when the image cannot be sampled (no
  // pixels, a zero or non-finite sum). `flag` is reserved (pass false).
  bool init(const hevImage* image, bool flag);
  // Releases the distribution.
  void exit();
  void get_sum_and_average(float& sum, float& average) const;
  const hevImage_distribution& distribution() const { return distribution_; }
  const hevImage* image() const { return image_; }

 private:
  hevImage_distribution distribution_;  // 40 bytes
  const hevImage* image_ = nullptr;
  float* storage_ = nullptr;
  double sum_ = 0.0;
  unsigned char reserved_[72] = {};
};
static_assert(sizeof(hevHDR_image_sampler) == 128, "hevHDR_image_sampler is 128 bytes");
