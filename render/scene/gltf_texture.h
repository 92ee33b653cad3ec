// An image looked up by a glTF primitive's texture coordinates: the hit's barycentric
// coordinates on the triangle interpolate the corners' UVs (after KHR_texture_transform),
// the sampler's wrap modes fold them into the image and four pixels are blended
// (bilinear), or the nearest is taken when the sampler's magnification filter is NEAREST. 8-bit colour images are sRGB and are made linear on loading; the result is
// multiplied by a constant factor (the material's base colour or emissive factor).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "render/services/shader_node.h"

namespace hevr {

// UV affine map of KHR_texture_transform: u' = a u + b v + c, v' = d u + e v + f.
struct UvTransform {
  double a = 1, b = 0, c = 0, d = 0, e = 1, f = 0;
};

// Wrap modes of a glTF sampler (the GL numbers glTF uses).
constexpr int kWrapRepeat = 10497, kWrapClamp = 33071, kWrapMirror = 33648;

struct TextureImage {
  uint32_t width = 0, height = 0;
  std::vector<float> rgb;  // linear, width x height x 3, row 0 at v = 0
  int wrap_s = kWrapRepeat, wrap_t = kWrapRepeat;
  bool nearest = false;  // magFilter NEAREST: the texel under the point, not a blend
};

constexpr int kFilterNearest = 9728;  // glTF's magFilter NEAREST

// `uvs` two floats per vertex and `indices` three per triangle, in the order the traced
// mesh holds them (so that the hit's barycentric coordinates refer to the same corners).
HEV_HOST_API std::shared_ptr<SubShader> make_uv_texture(std::shared_ptr<const TextureImage> image,
                                                        std::vector<float> uvs,
                                                        std::vector<uint32_t> indices,
                                                        const UvTransform& transform,
                                                        const float* factor3);

}  // namespace hevr
