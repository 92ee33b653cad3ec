// A render-side recorder behind hev::BakeBuilder and hevBake_info: holds the bake record a
// light writes its values into and lists the sub-shaders cloned into the bake and the
// parameters registered as textured. Tests make one to drive a light's `bake` and its
// textured-parameter query.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "host/hev_host.h"
#include "render/services/shader_node.h"

namespace hevr {

class HEV_HOST_API BakeRecorder {
 public:
  // Byte size of the bake record (the lights write at offset 196: 683 I, r, g, b).
  static constexpr size_t kRecordBytes = 256;
  static constexpr size_t kLightValuesOffset = 196;

  // A sub-shader handed to clone_subshader (null sub allowed).
  struct Clone {
    int32_t parameter;        // texturable parameter number (hev::Bake_parameters_texturable)
    const hevShader* node;    // the node handed over, or null
    const SubShader* sub;     // its sub-shader, or null
  };
  // A parameter registered through hevBake_info::add_if_textured.
  struct Textured {
    const void* shader;   // the light's block
    uint32_t offset;      // byte offset of the parameter in the block
    uint32_t flag;        // the flag the light passed
    int32_t subshader;    // number of the connected sub-shader
  };

  BakeRecorder();
  BakeRecorder(const BakeRecorder&) = delete;
  BakeRecorder& operator=(const BakeRecorder&) = delete;

  const hev::BakeBuilder& builder() const { return builder_; }
  hevBake_info& bake_info() { return info_; }

  unsigned char* record() { return record_; }
  // The four floats at offset 196 of the record.
  const float* light_values() const;

  std::vector<Clone> clones() const;
  std::vector<Textured> textured() const;
  void clear();  // zeroes the record and forgets clones and registrations

  // Called by the builder and the bake info.
  void add_clone(const Clone& clone);
  void add_textured(const Textured& textured);

 private:
  alignas(16) unsigned char record_[kRecordBytes];
  hev::BakeBuilder builder_;
  hevBake_info info_;
  mutable std::mutex lock_;
  std::vector<Clone> clones_;
  std::vector<Textured> textured_;
};

}  // namespace hevr
