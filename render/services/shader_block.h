// A light's parameter block made from its installer's table: allocated, zero-filled,
// constructed by defaults, filled by parameter name, adjusted by build and destroyed
// through the shader's virtual (deleting) destructor.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/hev_host.h"
#include "render/services/host_scene.h"
#include "render/services/shader_node.h"

namespace hevr {

// Offsets of a table's parameters by the layout rule (start at 8, align, advance).
HEV_HOST_API std::vector<uint32_t> parameter_offsets(const hevParameter_declaration* table);
HEV_HOST_API size_t parameter_count(const hevParameter_declaration* table);
HEV_HOST_API const char* type_name(uint32_t type);  // "color", "scalar", ...

class HEV_HOST_API ShaderBlock {
 public:
  // Makes a block for the installer registered under `shader_name` (null shader() when
  // there is none) or for a given installer.
  ShaderBlock(HostScene& scene, const std::string& shader_name);
  ShaderBlock(HostScene& scene, const hevInstaller& installer);
  ~ShaderBlock();
  ShaderBlock(const ShaderBlock&) = delete;
  ShaderBlock& operator=(const ShaderBlock&) = delete;

  bool valid() const { return block_ != nullptr; }
  hevLight_shader* shader() const { return static_cast<hevLight_shader*>(block_); }
  void* block() const { return block_; }
  template <class T>
  T* as() const { return static_cast<T*>(block_); }
  const hevInstaller& installer() const { return *installer_; }
  hevShader* node() { return &node_; }

  // Parameter lookup: index in the table and block offset; -1 when unknown.
  int index_of(const std::string& name) const;
  int offset_of(const std::string& name) const;
  uint32_t type_of(const std::string& name) const;  // 0 when unknown

  // Setters by name; false when the name is unknown or the type does not match.
  bool set_color(const std::string& name, const hevColor& c);
  bool set_scalar(const std::string& name, float v);
  bool set_vector(const std::string& name, double x, double y, double z);
  bool set_integer(const std::string& name, int32_t v);
  bool set_boolean(const std::string& name, bool v);
  bool set_transform(const std::string& name, const double* m16);
  bool set_file(const std::string& name, const std::string& path);  // string kept alive
  bool clear_file(const std::string& name);
  // Connects a sub-shader to a parameter (hev_parameter_is_subshader then answers k + 1).
  bool connect(const std::string& name, std::shared_ptr<SubShader> sub);

  // Getters by name (the value in the block, whatever the light wrote back).
  hevColor get_color(const std::string& name) const;
  float get_scalar(const std::string& name) const;
  hevVector3d get_vector(const std::string& name) const;
  int32_t get_integer(const std::string& name) const;
  const char* get_file(const std::string& name) const;
  const double* get_transform(const std::string& name) const;

  // installer.build(&scene, block).
  void build();

 private:
  void make();
  HostScene& scene_;
  const hevInstaller* installer_ = nullptr;
  void* block_ = nullptr;
  std::vector<uint32_t> offsets_;
  std::vector<std::unique_ptr<std::string>> strings_;
  hevShader node_;
};

}  // namespace hevr
