// Meshes of the scene: the primitives (quad, box, sphere) and OBJ files.
#include <tiny_obj_loader.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "render/scene/obj_materials.h"
#include "render/scene/scene.h"
#include "render/services/file_read.h"

namespace hevr {

// ---- Shapes -------------------------------------------------------------------------------

namespace {

// Turns every triangle of a mesh that is convex around the origin so that its front
// normal (p2 - p0) x (p1 - p0) points away from the origin.
void orient_outward(MeshData& m) {
  for (size_t t = 0; t + 2 < m.indices.size(); t += 3) {
    const float* p0 = &m.xyz[3 * m.indices[t]];
    const float* p1 = &m.xyz[3 * m.indices[t + 1]];
    const float* p2 = &m.xyz[3 * m.indices[t + 2]];
    const float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    const float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    const float c[3] = {e2[1] * e1[2] - e2[2] * e1[1], e2[2] * e1[0] - e2[0] * e1[2],
                        e2[0] * e1[1] - e2[1] * e1[0]};
    const float centre[3] = {p0[0] + p1[0] + p2[0], p0[1] + p1[1] + p2[1], p0[2] + p1[2] + p2[2]};
    if (c[0] * centre[0] + c[1] * centre[1] + c[2] * centre[2] < 0)
      std::swap(m.indices[t + 1], m.indices[t + 2]);
  }
}

}  // namespace

MeshData make_quad(float width, float height) {
  const float a = 0.5f * width, b = 0.5f * height;
  MeshData m;
  // The corner order and triangles of a rectangle light: (-a,-b) (-a,b) (a,b) (a,-b).
  m.xyz = {-a, 0, -b, -a, 0, b, a, 0, b, a, 0, -b};
  m.indices = {0, 1, 2, 2, 3, 0};
  return m;
}

MeshData make_box(float sx, float sy, float sz) {
  const float x = 0.5f * sx, y = 0.5f * sy, z = 0.5f * sz;
  MeshData m;
  m.xyz = {-x, -y, -z, x, -y, -z, x, y, -z, -x, y, -z, -x, -y, z, x, -y, z, x, y, z, -x, y, z};
  m.indices = {0, 1, 2, 0, 2, 3, 4, 6, 5, 4, 7, 6, 0, 4, 5, 0, 5, 1,
               3, 2, 6, 3, 6, 7, 0, 3, 7, 0, 7, 4, 1, 5, 6, 1, 6, 2};
  orient_outward(m);
  return m;
}

MeshData make_sphere(float radius, int subdivisions) {
  // Geodesic sphere: an icosahedron whose faces are split in four `subdivisions` times,
  // every new vertex pushed out to the sphere.
  const float t = (1.0f + std::sqrt(5.0f)) * 0.5f;
  std::vector<float> v = {-1, t, 0, 1, t, 0, -1, -t, 0, 1, -t, 0, 0, -1, t, 0, 1, t,
                          0, -1, -t, 0, 1, -t, t, 0, -1, t, 0, 1, -t, 0, -1, -t, 0, 1};
  std::vector<uint32_t> f = {0, 11, 5, 0, 5,  1,  0, 1, 7, 0, 7,  10, 0, 10, 11, 1, 5, 9, 5, 11,
                             4, 11, 10, 2, 10, 7, 6, 7, 1, 8, 3,  9,  4, 3,  4,  2, 3, 2, 6, 3,
                             6, 8,  3,  8, 9,  4, 9, 5, 2, 4, 11, 6,  2, 10, 8,  6, 7, 9, 8, 1};
  auto normalise = [&](uint32_t i) {
    float* p = &v[3 * i];
    const float l = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    p[0] /= l, p[1] /= l, p[2] /= l;
  };
  for (uint32_t i = 0; i < 12; ++i) normalise(i);
  subdivisions = std::max(0, std::min(subdivisions, 6));
  for (int s = 0; s < subdivisions; ++s) {
    std::map<uint64_t, uint32_t> mid;
    auto midpoint = [&](uint32_t a, uint32_t b) {
      const uint64_t key = (uint64_t(std::min(a, b)) << 32) | std::max(a, b);
      auto it = mid.find(key);
      if (it != mid.end()) return it->second;
      const uint32_t i = uint32_t(v.size() / 3);
      for (int k = 0; k < 3; ++k) v.push_back(0.5f * (v[3 * a + k] + v[3 * b + k]));
      normalise(i);
      mid[key] = i;
      return i;
    };
    std::vector<uint32_t> g;
    for (size_t k = 0; k < f.size(); k += 3) {
      const uint32_t a = f[k], b = f[k + 1], c = f[k + 2];
      const uint32_t ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
      g.insert(g.end(), {a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca});
    }
    f.swap(g);
  }
  MeshData m;
  m.xyz = std::move(v);
  for (float& c : m.xyz) c *= radius;
  m.indices = std::move(f);
  orient_outward(m);
  return m;
}

namespace {

// The OBJ reader keeps face indices in an int and wraps larger numbers without a word
// (4294967297 becomes 1): every index of a face line ("f v/vt/vn ...") must fit before the
// text is parsed. False with the line number and the index otherwise.
bool face_indices_fit(const std::string& text, std::string* error) {
  const size_t n = text.size();
  size_t line = 1;
  for (size_t i = 0; i < n;) {
    size_t k = i;
    while (k < n && (text[k] == ' ' || text[k] == '\t')) ++k;
    const bool face = k + 1 < n && text[k] == 'f' && (text[k + 1] == ' ' || text[k + 1] == '\t');
    size_t end = text.find('\n', k);
    if (end == std::string::npos) end = n;
    if (face) {
      for (size_t c = k + 1; c < end;) {
        if (!std::isdigit(static_cast<unsigned char>(text[c]))) {
          ++c;
          continue;
        }
        size_t d = c;
        while (d < end && text[d] == '0') ++d;
        size_t e = d;
        while (e < end && std::isdigit(static_cast<unsigned char>(text[e]))) ++e;
        const std::string digits = text.substr(d, e - d);
        // Up to 2147483647, compared as text so that no number overflows here either.
        if (digits.size() > 10 || (digits.size() == 10 && digits > "2147483647")) {
          if (error)
            *error = "line " + std::to_string(line) + ": face index " + text.substr(c, e - c) +
                     " is out of range";
          return false;
        }
        c = e;
      }
    }
    i = end + 1;
    ++line;
  }
  return true;
}

}  // namespace

bool load_obj(const std::string& path, MeshData& mesh, std::string* error, ObjMaterials* materials) {
  std::string text, why;
  if (!read_file_bounded(path, kMaxMeshFileBytes, &text, &why)) {
    if (error) *error = why;
    return false;
  }
  if (!face_indices_fit(text, error)) return false;
  tinyobj::ObjReaderConfig config;
  config.triangulate = true;
  config.vertex_color = false;
  tinyobj::ObjReader reader;
  // The material libraries only when the caller asks for the file's materials.
  const std::string libraries = materials ? read_material_libraries(path, text, &materials->files) : std::string();
  if (!reader.ParseFromString(text, libraries, config)) {
    if (error) *error = reader.Error().empty() ? "cannot read the file" : reader.Error();
    while (error && !error->empty() && (error->back() == '\n' || error->back() == '\r'))
      error->pop_back();
    return false;
  }
  const auto& attrib = reader.GetAttrib();
  mesh.xyz.assign(attrib.vertices.begin(), attrib.vertices.end());
  mesh.indices.clear();
  const size_t n = mesh.xyz.size() / 3;
  for (const auto& shape : reader.GetShapes()) {
    const auto& idx = shape.mesh.indices;
    for (size_t k = 0; k + 2 < idx.size(); k += 3) {
      const int a = idx[k].vertex_index, b = idx[k + 1].vertex_index, c = idx[k + 2].vertex_index;
      if (a < 0 || b < 0 || c < 0 || size_t(a) >= n || size_t(b) >= n || size_t(c) >= n) {
        if (error) *error = "face with a vertex index out of range";
        return false;
      }
      // OBJ faces are counter-clockwise seen from outside; the front here is the clockwise
      // side, so the triangle is turned over.
      mesh.indices.insert(mesh.indices.end(), {uint32_t(a), uint32_t(c), uint32_t(b)});
      if (materials) {
        const size_t face = k / 3;
        const int id = face < shape.mesh.material_ids.size() ? shape.mesh.material_ids[face] : -1;
        materials->triangle_material.push_back(id);
      }
    }
  }
  if (materials) collect_materials(reader, path, *materials);
  for (float c : mesh.xyz)
    if (!std::isfinite(c)) {
      if (error) *error = "vertex coordinate not finite";
      return false;
    }
  if (mesh.indices.empty()) {
    if (error) *error = "no faces";
    return false;
  }
  return true;
}

}  // namespace hevr
