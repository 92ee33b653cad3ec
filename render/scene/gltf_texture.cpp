#include "render/scene/gltf_texture.h"

#include <algorithm>
#include <cmath>

namespace hevr {
namespace {

class UvTexture final : public SubShader {
 public:
  UvTexture(std::shared_ptr<const TextureImage> image, std::vector<float> uvs, std::vector<uint32_t> indices,
            const UvTransform& t, const float* factor)
      : image_(std::move(image)), uvs_(std::move(uvs)), indices_(std::move(indices)), t_(t) {
    for (int k = 0; k < 3; ++k) factor_[k] = factor[k];
  }

  void eval(const hevRay& ray, float* rgba) const override {
    rgba[3] = 1.0f;
    const size_t tri = size_t(ray.hit_triangle);
    if (3 * tri + 2 >= indices_.size() || image_->width == 0) {
      for (int k = 0; k < 3; ++k) rgba[k] = factor_[k];
      return;
    }
    const double b1 = ray.hit_uv[0], b2 = ray.hit_uv[1], b0 = 1.0 - b1 - b2;
    const float* p0 = &uvs_[2 * size_t(indices_[3 * tri])];
    const float* p1 = &uvs_[2 * size_t(indices_[3 * tri + 1])];
    const float* p2 = &uvs_[2 * size_t(indices_[3 * tri + 2])];
    const double u0 = b0 * p0[0] + b1 * p1[0] + b2 * p2[0];
    const double v0 = b0 * p0[1] + b1 * p1[1] + b2 * p2[1];
    const double u = t_.a * u0 + t_.b * v0 + t_.c, v = t_.d * u0 + t_.e * v0 + t_.f;
    // Pixel centres at (i + 0.5) / width; nearest: the texel containing (u, v).
    const double shift = image_->nearest ? 0.0 : 0.5;
    const double x = u * image_->width - shift, y = v * image_->height - shift;
    const double fx = std::floor(x), fy = std::floor(y);
    const double wx = x - fx, wy = y - fy;
    const int64_t ix = std::isfinite(fx) ? int64_t(std::max(-1e15, std::min(1e15, fx))) : 0;
    const int64_t iy = std::isfinite(fy) ? int64_t(std::max(-1e15, std::min(1e15, fy))) : 0;
    const uint32_t xa = fold(ix, image_->width, image_->wrap_s), xb = fold(ix + 1, image_->width, image_->wrap_s);
    const uint32_t ya = fold(iy, image_->height, image_->wrap_t), yb = fold(iy + 1, image_->height, image_->wrap_t);
    const float* q00 = pixel(xa, ya);
    const float* q10 = pixel(xb, ya);
    const float* q01 = pixel(xa, yb);
    const float* q11 = pixel(xb, yb);
    const double ax = std::isfinite(wx) && !image_->nearest ? wx : 0.0;
    const double ay = std::isfinite(wy) && !image_->nearest ? wy : 0.0;
    for (int k = 0; k < 3; ++k) {
      const double top = q00[k] + ax * (q10[k] - q00[k]);
      const double bottom = q01[k] + ax * (q11[k] - q01[k]);
      rgba[k] = float(top + ay * (bottom - top)) * factor_[k];
    }
  }
  const char* kind() const override { return "uv image"; }

 private:
  const float* pixel(uint32_t x, uint32_t y) const { return &image_->rgb[(size_t(y) * image_->width + x) * 3]; }
  // A texel index folded into [0, n) by the wrap mode.
  static uint32_t fold(int64_t i, uint32_t n, int wrap) {
    const int64_t m = int64_t(n);
    if (wrap == kWrapClamp) return uint32_t(std::max<int64_t>(0, std::min(m - 1, i)));
    if (wrap == kWrapMirror) {
      int64_t k = ((i % (2 * m)) + 2 * m) % (2 * m);
      return uint32_t(k < m ? k : 2 * m - 1 - k);
    }
    return uint32_t(((i % m) + m) % m);
  }

  std::shared_ptr<const TextureImage> image_;
  std::vector<float> uvs_;
  std::vector<uint32_t> indices_;
  UvTransform t_;
  float factor_[3];
};

}  // namespace

std::shared_ptr<SubShader> make_uv_texture(std::shared_ptr<const TextureImage> image, std::vector<float> uvs,
                                           std::vector<uint32_t> indices, const UvTransform& transform,
                                           const float* factor3) {
  return std::make_shared<UvTexture>(std::move(image), std::move(uvs), std::move(indices), transform, factor3);
}

}  // namespace hevr
