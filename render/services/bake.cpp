// The bake builder and the textured-parameter record, backed by hevr::BakeRecorder.
#include <cstring>

#include "render/services/bake_recorder.h"

namespace hevr {

BakeRecorder::BakeRecorder() {
  std::memset(record_, 0, sizeof(record_));
  builder_.record = record_;
  builder_.host = this;
  info_.host = this;
}

const float* BakeRecorder::light_values() const {
  return reinterpret_cast<const float*>(record_ + kLightValuesOffset);
}

std::vector<BakeRecorder::Clone> BakeRecorder::clones() const {
  std::lock_guard<std::mutex> guard(lock_);
  return clones_;
}

std::vector<BakeRecorder::Textured> BakeRecorder::textured() const {
  std::lock_guard<std::mutex> guard(lock_);
  return textured_;
}

void BakeRecorder::clear() {
  std::lock_guard<std::mutex> guard(lock_);
  std::memset(record_, 0, sizeof(record_));
  clones_.clear();
  textured_.clear();
}

void BakeRecorder::add_clone(const Clone& clone) {
  std::lock_guard<std::mutex> guard(lock_);
  clones_.push_back(clone);
}

void BakeRecorder::add_textured(const Textured& textured) {
  std::lock_guard<std::mutex> guard(lock_);
  textured_.push_back(textured);
}

}  // namespace hevr

namespace hev {

// The parameter is found by name in the installer table of the shader's node.
hevShader* BakeBuilder::get_sub_shader(const void* shader, const char* parameter) const {
  hevShader* node = hev_shader_get(shader);
  if (!node || !node->installer || !parameter) return nullptr;
  const hevParameter_declaration* table = node->installer->parameters();
  for (int32_t i = 0; table && table[i].type != hevPARAM_END; ++i)
    if (table[i].name && std::strcmp(table[i].name, parameter) == 0)
      return hev_shader_parameter_get_subshader(node, i);
  return nullptr;
}

void BakeBuilder::clone_subshader(const hevScene& scene, hevShader* sub, int32_t parameter) const {
  (void)scene;
  auto* recorder = static_cast<hevr::BakeRecorder*>(host);
  if (!recorder) return;
  recorder->add_clone(hevr::BakeRecorder::Clone{parameter, sub, sub ? sub->self : nullptr});
}

}  // namespace hev

void hevBake_info::add_if_textured(const hevRay& ray, const void* shader, const void* parameter,
                                   uint32_t flag) {
  const int32_t k = hev_parameter_is_subshader(ray, shader, parameter);
  auto* recorder = static_cast<hevr::BakeRecorder*>(host);
  if (k == 0 || !recorder) return;
  const auto offset = uint32_t(static_cast<const unsigned char*>(parameter) -
                               static_cast<const unsigned char*>(shader));
  recorder->add_textured(hevr::BakeRecorder::Textured{shader, offset, flag, k - 1});
}
