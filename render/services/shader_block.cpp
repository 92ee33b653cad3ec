// Parameter blocks made from an installer's declaration table.
#include "render/services/shader_block.h"

#include <cstring>
#include <new>

#include "render/services/messages.h"

namespace hevr {

size_t parameter_count(const hevParameter_declaration* table) {
  size_t n = 0;
  while (table && table[n].type != hevPARAM_END) ++n;
  return n;
}

std::vector<uint32_t> parameter_offsets(const hevParameter_declaration* table) {
  std::vector<uint32_t> out;
  uint32_t offset = 8;  // after the class header
  for (size_t i = 0; table && table[i].type != hevPARAM_END; ++i) {
    const uint32_t a = hev_parameter_alignment(table[i].type);
    if (a == 0) break;  // unknown type code: the table cannot be laid out further
    offset = (offset + a - 1) / a * a;
    out.push_back(offset);
    offset += hev_parameter_size(table[i].type);
  }
  return out;
}

const char* type_name(uint32_t type) {
  switch (type) {
    case hevPARAM_COLOR: return "color";
    case hevPARAM_SCALAR: return "scalar";
    case hevPARAM_VECTOR: return "vector";
    case hevPARAM_INTEGER: return "integer";
    case hevPARAM_BOOLEAN: return "boolean";
    case hevPARAM_TRANSFORM: return "transform";
    case hevPARAM_FILENAME: return "filename";
    default: return "unknown";
  }
}

ShaderBlock::ShaderBlock(HostScene& scene, const std::string& shader_name) : scene_(scene) {
  installer_ = scene.find_installer(shader_name);
  if (installer_) make();
}

ShaderBlock::ShaderBlock(HostScene& scene, const hevInstaller& installer)
    : scene_(scene), installer_(&installer) {
  make();
}

void ShaderBlock::make() {
  const uint32_t size = installer_->size();
  // Blocks come from the global allocation function: the shader's deleting destructor
  // gives them back with the global sized deallocation function.
  block_ = ::operator new(size);
  std::memset(block_, 0, size);
  installer_->defaults(scene_.scene(), block_);
  offsets_ = parameter_offsets(installer_->parameters());
  node_.block = block_;
  node_.installer = installer_;
  hevShader::bind(block_, &node_);
}

ShaderBlock::~ShaderBlock() {
  if (!block_) return;
  hevShader::unbind(block_);
  delete shader();  // virtual deleting destructor
}

int ShaderBlock::index_of(const std::string& name) const {
  if (!installer_) return -1;
  const hevParameter_declaration* t = installer_->parameters();
  for (size_t i = 0; i < offsets_.size(); ++i)
    if (name == t[i].name) return static_cast<int>(i);
  return -1;
}

int ShaderBlock::offset_of(const std::string& name) const {
  const int i = index_of(name);
  return i < 0 ? -1 : static_cast<int>(offsets_[static_cast<size_t>(i)]);
}

uint32_t ShaderBlock::type_of(const std::string& name) const {
  const int i = index_of(name);
  return i < 0 ? 0 : installer_->parameters()[i].type;
}

namespace {
template <class T>
T* field(void* block, int offset) {
  return reinterpret_cast<T*>(static_cast<unsigned char*>(block) + offset);
}
}  // namespace

#define HEV_TYPED_FIELD(T, code)                            \
  const int off = offset_of(name);                          \
  if (off < 0 || type_of(name) != (code)) return false;     \
  T* p = field<T>(block_, off)

bool ShaderBlock::set_color(const std::string& name, const hevColor& c) {
  HEV_TYPED_FIELD(hevColor, hevPARAM_COLOR);
  *p = c;
  return true;
}

bool ShaderBlock::set_scalar(const std::string& name, float v) {
  HEV_TYPED_FIELD(float, hevPARAM_SCALAR);
  *p = v;
  return true;
}

bool ShaderBlock::set_vector(const std::string& name, double x, double y, double z) {
  HEV_TYPED_FIELD(hevVector3d, hevPARAM_VECTOR);
  *p = hevVector3d{x, y, z};
  return true;
}

bool ShaderBlock::set_integer(const std::string& name, int32_t v) {
  HEV_TYPED_FIELD(int32_t, hevPARAM_INTEGER);
  *p = v;
  return true;
}

bool ShaderBlock::set_boolean(const std::string& name, bool v) {
  HEV_TYPED_FIELD(int32_t, hevPARAM_BOOLEAN);
  *p = v ? 1 : 0;
  return true;
}

bool ShaderBlock::set_transform(const std::string& name, const double* m16) {
  HEV_TYPED_FIELD(double, hevPARAM_TRANSFORM);
  std::memcpy(p, m16, 16 * sizeof(double));
  return true;
}

bool ShaderBlock::set_file(const std::string& name, const std::string& path) {
  HEV_TYPED_FIELD(const char*, hevPARAM_FILENAME);
  // A new string object each time: lights compare file strings by address.
  strings_.push_back(std::make_unique<std::string>(path));
  *p = strings_.back()->c_str();
  return true;
}

bool ShaderBlock::clear_file(const std::string& name) {
  HEV_TYPED_FIELD(const char*, hevPARAM_FILENAME);
  *p = nullptr;
  return true;
}

bool ShaderBlock::connect(const std::string& name, std::shared_ptr<SubShader> sub) {
  const int off = offset_of(name);
  if (off < 0 || !sub) return false;
  node_.subshaders.push_back(sub);
  node_.connected_offsets.push_back(static_cast<uint32_t>(off));
  node_.connected_parameters.push_back(index_of(name));
  const size_t n = node_.subshaders.size();
  node_.children.reset(new hevShader[n]);
  for (size_t i = 0; i < n; ++i) {
    node_.children[i].self = node_.subshaders[i].get();
    node_.children[i].installer = nullptr;
  }
  return true;
}

hevColor ShaderBlock::get_color(const std::string& name) const {
  const int off = offset_of(name);
  return off < 0 ? hevColor{0, 0, 0} : *field<hevColor>(block_, off);
}
float ShaderBlock::get_scalar(const std::string& name) const {
  const int off = offset_of(name);
  return off < 0 ? 0.0f : *field<float>(block_, off);
}
hevVector3d ShaderBlock::get_vector(const std::string& name) const {
  const int off = offset_of(name);
  return off < 0 ? hevVector3d{0, 0, 0} : *field<hevVector3d>(block_, off);
}
int32_t ShaderBlock::get_integer(const std::string& name) const {
  const int off = offset_of(name);
  return off < 0 ? 0 : *field<int32_t>(block_, off);
}
const char* ShaderBlock::get_file(const std::string& name) const {
  const int off = offset_of(name);
  return off < 0 ? nullptr : *field<const char*>(block_, off);
}
const double* ShaderBlock::get_transform(const std::string& name) const {
  const int off = offset_of(name);
  return off < 0 ? nullptr : field<double>(block_, off);
}

void ShaderBlock::build() {
  if (installer_ && block_) installer_->build(&scene_.scene(), block_);
}

}  // namespace hevr
