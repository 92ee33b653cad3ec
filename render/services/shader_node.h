// Host nodes of shaders: a light's parameter block with the sub-shaders (textures)
// connected to its parameters. hev_shader_get maps a block to its node.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/hev_host.h"

namespace hevr {

// A sub-shader the host evaluates at a ray: four outputs (red, green, blue, alpha).
class HEV_HOST_API SubShader {
 public:
  virtual ~SubShader();
  virtual void eval(const hevRay& ray, float* rgba) const = 0;
  virtual const char* kind() const = 0;  // "image", "checker", "constant", ...
  virtual uint64_t bytes() const;         // memory its data holds (0: none to speak of)
};

// Built-in sub-shaders.
// Constant colour (tests).
HEV_HOST_API std::shared_ptr<SubShader> make_constant_subshader(float r, float g, float b,
                                                                float a = 1.0f);
// Checker in object space: cells of `scale` scene units alternating a and b; alpha 1.
HEV_HOST_API std::shared_ptr<SubShader> make_checker_subshader(float scale, const hevColor& a,
                                                               const hevColor& b);
// An image file (PNG or EXR) looked up by the ray's position x, z (object plane y = 0,
// the image spanning [-0.5, 0.5]^2 of object units) or by hit_uv on meshes; null with an
// error message when the file cannot be read.
HEV_HOST_API std::shared_ptr<SubShader> make_image_subshader(const std::string& path,
                                                             std::string* error);

}  // namespace hevr

// The host node of a shader.
class HEV_HOST_API hevShader {
 public:
  void* block = nullptr;                          // the parameter block (the shader object)
  const hevInstaller* installer = nullptr;        // its installer
  std::vector<std::shared_ptr<hevr::SubShader>> subshaders;  // connected sub-shaders
  std::vector<uint32_t> connected_offsets;        // block offset of each connection
  std::vector<int32_t> connected_parameters;      // parameter number of each connection
  const hevr::SubShader* self = nullptr;          // set when this node is itself a sub-shader
  std::unique_ptr<hevShader[]> children;          // nodes of the sub-shaders, same order

  // Registers/unregisters block -> node for hev_shader_get.
  static void bind(void* block, hevShader* node);
  static void unbind(void* block);
};
