// Host nodes of shaders and the built-in sub-shaders (textures).
//
// Every parameter block the host makes is bound to its node; hev_shader_get finds the node
// of a block. The lights ask for it in cold operations (init, queries, bake), from any
// thread, so the map is read under a shared lock and written under an exclusive one.
//
// Sub-shaders look up their texture coordinates in object space: the ray's `position`
// taken through the world-to-object matrix of the ray's `instance`, or as it stands when
// the ray carries no instance (a light that builds a lookup point in its own frame, such
// as a spot light's stencil, clears `instance`).
#include "render/services/shader_node.h"

#include <ImfArray.h>
#include <ImfRgbaFile.h>
#include <png.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "render/services/file_read.h"

namespace {

struct NodeMap {
  std::shared_mutex lock;
  std::unordered_map<const void*, hevShader*> nodes;
};

NodeMap& node_map() {
  static NodeMap* map = new NodeMap;  // never destroyed: blocks may unbind during exit
  return *map;
}

// The ray's shading point in the object space of its instance.
hevVector3d object_position(const hevRay& ray) {
  const hevVector3d& p = ray.position;
  if (!ray.instance || !ray.instance->transform) return p;
  const double* m = ray.instance->transform;  // world-to-object, row vectors
  return hevVector3d{p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12],
                     p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
                     p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]};
}

class ConstantSubShader final : public hevr::SubShader {
 public:
  ConstantSubShader(float r, float g, float b, float a) : rgba_{r, g, b, a} {}
  void eval(const hevRay&, float* rgba) const override {
    std::memcpy(rgba, rgba_, sizeof(rgba_));
  }
  const char* kind() const override { return "constant"; }

 private:
  float rgba_[4];
};

// Cubes of `scale` object units: a where floor(x/s) + floor(y/s) + floor(z/s) is even.
class CheckerSubShader final : public hevr::SubShader {
 public:
  CheckerSubShader(float scale, const hevColor& a, const hevColor& b)
      : inverse_scale_(std::isfinite(scale) && scale > 0.0f ? 1.0 / scale : 1.0), a_(a), b_(b) {}
  void eval(const hevRay& ray, float* rgba) const override {
    const hevVector3d p = object_position(ray);
    const double s = std::floor(p.x * inverse_scale_) + std::floor(p.y * inverse_scale_) +
                     std::floor(p.z * inverse_scale_);
    const bool even = !std::isfinite(s) || std::fmod(std::fabs(s), 2.0) < 0.5;
    const hevColor& c = even ? a_ : b_;
    rgba[0] = c.r;
    rgba[1] = c.g;
    rgba[2] = c.b;
    rgba[3] = 1.0f;
  }
  const char* kind() const override { return "checker"; }

 private:
  double inverse_scale_;  // cells per object unit
  hevColor a_, b_;
};

// Linear RGBA image spanning [-0.5, 0.5]^2 of the object's x-z plane: column from x (left
// edge at x = -0.5), row from z (row 0 at z = -0.5); nearest pixel, edges repeated outside.
class ImageSubShader final : public hevr::SubShader {
 public:
  ImageSubShader(uint32_t width, uint32_t height, std::vector<float> rgba)
      : width_(width), height_(height), rgba_(std::move(rgba)) {}
  void eval(const hevRay& ray, float* rgba) const override {
    const hevVector3d p = object_position(ray);
    const uint32_t x = index(p.x + 0.5, width_);
    const uint32_t y = index(p.z + 0.5, height_);
    std::memcpy(rgba, &rgba_[(size_t(y) * width_ + x) * 4], 4 * sizeof(float));
  }
  const char* kind() const override { return "image"; }
  uint64_t bytes() const override { return uint64_t(rgba_.size()) * sizeof(float); }

 private:
  static uint32_t index(double t, uint32_t n) {
    if (!(t > 0.0)) return 0;  // also NaN
    const double k = std::floor(t * n);
    return k >= double(n) ? n - 1 : uint32_t(k);
  }
  uint32_t width_, height_;
  std::vector<float> rgba_;  // width x height x 4, rows one after another
};

// sRGB transfer function to linear (IEC 61966-2-1).
float srgb_to_linear(unsigned char c) {
  const float v = c / 255.0f;
  return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

// Textures larger than this are refused before their pixels are allocated: 16384 pixels a
// side and 64 M pixels (1 GB of linear RGBA floats).
constexpr uint32_t kMaxTextureSide = 16384;
constexpr uint64_t kMaxTexturePixels = 1ull << 26;

bool texture_size_fits(uint64_t width, uint64_t height, std::string& why) {
  if (width > kMaxTextureSide || height > kMaxTextureSide || width * height > kMaxTexturePixels) {
    why = std::to_string(width) + " x " + std::to_string(height) +
          " pixels exceed the texture limit of 16384 a side and 67108864 pixels";
    return false;
  }
  return true;
}

uint32_t big_endian32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// A PNG file's header against its own size: the pixel rows its IHDR chunk announces
// (filter byte plus packed samples per row) cannot come out of fewer compressed bytes than
// deflate's best ratio allows (at most 1032 bytes out per byte in, RFC 1951 with 258-byte
// matches in two-bit codes), so a 461-byte file that claims 4 GB of pixels is refused
// before anything is allocated.
bool png_header_fits(const std::string& file, std::string& why) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const auto* b = reinterpret_cast<const unsigned char*>(file.data());
  if (file.size() < 33 || std::memcmp(b, kSignature, 8) != 0 || std::memcmp(b + 12, "IHDR", 4) != 0) {
    why = "not a PNG file";
    return false;
  }
  const uint64_t width = big_endian32(b + 16), height = big_endian32(b + 20);
  const unsigned depth = b[24], colour = b[25];
  const unsigned channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
  if (!texture_size_fits(width, height, why)) return false;
  const uint64_t row_bytes = 1 + (width * channels * depth + 7) / 8;
  const uint64_t raw_bytes = height * row_bytes;
  if (raw_bytes > 1032 * uint64_t(file.size()) + 1024) {
    why = "the header claims " + std::to_string(width) + " x " + std::to_string(height) +
          " pixels, more than a file of " + std::to_string(file.size()) + " bytes can hold";
    return false;
  }
  return true;
}

bool read_png(const std::string& path, uint32_t& w, uint32_t& h, std::vector<float>& out,
              std::string& why) {
  std::string file;
  if (!hevr::read_file_bounded(path, hevr::kMaxTextureFileBytes, &file, &why)) return false;
  if (!png_header_fits(file, why)) return false;
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
    why = image.message;
    return false;
  }
  image.format = PNG_FORMAT_RGBA;
  if (image.width == 0 || image.height == 0) {
    png_image_free(&image);
    why = "empty image";
    return false;
  }
  std::vector<unsigned char> bytes(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) {
    why = image.message;
    png_image_free(&image);
    return false;
  }
  w = image.width;
  h = image.height;
  out.resize(size_t(w) * h * 4);
  for (size_t k = 0; k < size_t(w) * h; ++k) {
    out[4 * k + 0] = srgb_to_linear(bytes[4 * k + 0]);
    out[4 * k + 1] = srgb_to_linear(bytes[4 * k + 1]);
    out[4 * k + 2] = srgb_to_linear(bytes[4 * k + 2]);
    out[4 * k + 3] = bytes[4 * k + 3] / 255.0f;
  }
  return true;
}

bool read_exr(const std::string& path, uint32_t& w, uint32_t& h, std::vector<float>& out,
              std::string& why) {
  if (!hevr::check_regular_file(path, hevr::kMaxTextureFileBytes, nullptr, &why)) return false;
  try {
    Imf::RgbaInputFile file(path.c_str());
    const Imath::Box2i dw = file.dataWindow();
    const long width = long(dw.max.x) - dw.min.x + 1;
    const long height = long(dw.max.y) - dw.min.y + 1;
    if (width <= 0 || height <= 0) {
      why = "empty image";
      return false;
    }
    if (!texture_size_fits(uint64_t(width), uint64_t(height), why)) return false;
    Imf::Array2D<Imf::Rgba> pixels(height, width);
    file.setFrameBuffer(&pixels[0][0] - dw.min.x - long(dw.min.y) * width, 1, size_t(width));
    file.readPixels(dw.min.y, dw.max.y);
    w = uint32_t(width);
    h = uint32_t(height);
    out.resize(size_t(w) * h * 4);
    const bool has_alpha = (file.channels() & Imf::WRITE_A) != 0;
    for (long y = 0; y < height; ++y)
      for (long x = 0; x < width; ++x) {
        const Imf::Rgba& p = pixels[y][x];
        float* d = &out[(size_t(y) * w + size_t(x)) * 4];
        d[0] = float(p.r);
        d[1] = float(p.g);
        d[2] = float(p.b);
        d[3] = has_alpha ? float(p.a) : 1.0f;
      }
    return true;
  } catch (const std::exception& e) {
    why = e.what();
    return false;
  }
}

bool has_suffix(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (size_t k = 0; k < n; ++k)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + k])) != suffix[k]) return false;
  return true;
}

}  // namespace

namespace hevr {

SubShader::~SubShader() = default;
uint64_t SubShader::bytes() const { return 0; }

std::shared_ptr<SubShader> make_constant_subshader(float r, float g, float b, float a) {
  return std::make_shared<ConstantSubShader>(r, g, b, a);
}

std::shared_ptr<SubShader> make_checker_subshader(float scale, const hevColor& a,
                                                  const hevColor& b) {
  return std::make_shared<CheckerSubShader>(scale, a, b);
}

std::shared_ptr<SubShader> make_image_subshader(const std::string& path, std::string* error) {
  uint32_t w = 0, h = 0;
  std::vector<float> rgba;
  std::string why;
  bool ok;
  if (has_suffix(path, ".exr")) {
    ok = read_exr(path, w, h, rgba, why);
  } else if (has_suffix(path, ".png")) {
    ok = read_png(path, w, h, rgba, why);
  } else {
    ok = false;
    why = "not a .png or .exr file";
  }
  if (!ok) {
    const std::string message = "Cannot read texture \"" + path + "\": " + why;
    if (error) *error = message;
    hev_error("%s\n", message.c_str());
    return nullptr;
  }
  return std::make_shared<ImageSubShader>(w, h, std::move(rgba));
}

}  // namespace hevr

// ---- Nodes --------------------------------------------------------------------------------

void hevShader::bind(void* block, hevShader* node) {
  if (!block) return;
  NodeMap& map = node_map();
  std::unique_lock<std::shared_mutex> guard(map.lock);
  if (node) map.nodes[block] = node; else map.nodes.erase(block);
}

void hevShader::unbind(void* block) {
  if (!block) return;
  NodeMap& map = node_map();
  std::unique_lock<std::shared_mutex> guard(map.lock);
  map.nodes.erase(block);
}

hevShader* hev_shader_get(const void* shader_block) {
  if (!shader_block) return nullptr;
  NodeMap& map = node_map();
  std::shared_lock<std::shared_mutex> guard(map.lock);
  const auto it = map.nodes.find(shader_block);
  return it == map.nodes.end() ? nullptr : it->second;
}

int32_t hev_parameter_is_subshader(const hevRay& ray, const void* shader, const void* parameter) {
  (void)ray;
  const hevShader* node = hev_shader_get(shader);
  if (!node || !parameter) return 0;
  const auto* base = static_cast<const unsigned char*>(shader);
  const auto* at = static_cast<const unsigned char*>(parameter);
  if (at < base) return 0;
  const size_t offset = size_t(at - base);
  // The latest connection of a parameter is the one that counts.
  const size_t n = std::min(node->connected_offsets.size(), node->subshaders.size());
  for (size_t k = n; k-- > 0;)
    if (node->connected_offsets[k] == offset && node->subshaders[k]) return int32_t(k) + 1;
  return 0;
}

hevShader* hev_get_subshader(hevShader* shader, int32_t index) {
  if (!shader || index < 0 || !shader->children) return nullptr;
  if (size_t(index) >= shader->subshaders.size()) return nullptr;
  return &shader->children[size_t(index)];
}

hevShader* hev_shader_parameter_get_subshader(hevShader* shader, int32_t parameter) {
  if (!shader || parameter < 0) return nullptr;
  const size_t n = std::min(shader->connected_parameters.size(), shader->subshaders.size());
  for (size_t k = n; k-- > 0;)
    if (shader->connected_parameters[k] == parameter && shader->subshaders[k])
      return hev_get_subshader(shader, int32_t(k));
  return nullptr;
}

hevBool hev_call_shader(float* out, hevRay& ray, hevShader* shader) {
  if (!out || !shader || !shader->self) return 0;
  shader->self->eval(ray, out);
  return 1;
}
