// Mesh writer: collects the arrays a light's `geometry` writes and checks them.
#include "render/scene/mesh_writer.h"

#include <cmath>
#include <cstring>

namespace hevr {

MeshWriter::MeshWriter(hevScene& scene, const double* scale) : scene_(scene) {
  for (int i = 0; i < 3; ++i) {
    // A zero (or non-finite) axis scale would make the light divide by zero; such an axis
    // collapses the shape anyway, so report 1 for it and let the transform flatten it.
    const double s = scale ? scale[i] : 1.0;
    scale_[i] = (std::isfinite(s) && std::fabs(s) > 1e-12) ? float(s) : 1.0f;
  }
}

hevScene& MeshWriter::scene() { return scene_; }

void MeshWriter::object_scale(float* xyz) {
  if (xyz) std::memcpy(xyz, scale_, sizeof(scale_));
}

void MeshWriter::begin(const char* k) {
  kind = k ? k : "";
  begun = true;
}

void MeshWriter::set_value(const char* name, uint32_t type, const void* value) {
  if (!name || !value) {
    problems.push_back("set_value without a name or value");
    return;
  }
  if (std::strcmp(name, "ntex") == 0 && type == hevPARAM_INTEGER) {
    std::memcpy(&texture_dimension, value, sizeof(int32_t));
    return;
  }
  problems.push_back(std::string("unknown value \"") + name + "\"");
}

void MeshWriter::set_flags(uint32_t f) { flags = f; }

void MeshWriter::begin_array(const char* name) {
  if (!array_.empty()) problems.push_back("array \"" + array_ + "\" not closed");
  array_ = name ? name : "";
}

void MeshWriter::add_value(uint32_t type, const void* value) {
  if (!value) {
    problems.push_back("add_value without a value");
    return;
  }
  if (array_ == "vertices" && type == hevPARAM_COLOR) {
    const float* v = static_cast<const float*>(value);
    vertices.insert(vertices.end(), v, v + 3);
  } else if (array_ == "uv_tex" && type == hevPARAM_SCALAR) {
    uv.push_back(*static_cast<const float*>(value));
  } else if (array_ == "triangles" && type == hevPARAM_INTEGER) {
    int32_t i;
    std::memcpy(&i, value, sizeof(i));
    indices.push_back(i);
  } else {
    problems.push_back("value of type " + std::to_string(type) + " in array \"" + array_ + "\"");
  }
}

void MeshWriter::end_array() {
  if (array_.empty()) problems.push_back("end_array without an open array");
  array_.clear();
}

void MeshWriter::prepare(int32_t) {}

void MeshWriter::finish() { finished = true; }

bool MeshWriter::result(MeshData& mesh, std::string* error) const {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (!problems.empty()) return fail(problems.front());
  if (!begun || !finished) return fail("mesh not begun and finished");
  if (kind != "triangles") return fail("mesh kind \"" + kind + "\" is not \"triangles\"");
  if (vertices.empty() || indices.empty() || indices.size() % 3 != 0)
    return fail("no complete triangles");
  const size_t n = vertices.size() / 3;
  for (float v : vertices)
    if (!std::isfinite(v)) return fail("vertex coordinate not finite");
  for (int32_t i : indices)
    if (i < 0 || size_t(i) >= n) return fail("vertex index " + std::to_string(i) + " out of range");
  mesh.xyz = vertices;
  mesh.indices.assign(indices.begin(), indices.end());
  return true;
}

}  // namespace hevr
