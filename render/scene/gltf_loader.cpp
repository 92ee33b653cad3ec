// glTF files through tinygltf (parsing, buffers, data URIs, image decoding); this file turns
// the library's model into our scene model. The library leaves accessors to its users, so
// every accessor is checked against its buffer view and buffer here before it is read.
#include "render/scene/gltf_loader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

#include <tiny_gltf.h>

#include "host/hev_services.h"
#include "render/scene/gltf_texture.h"
#include "render/scene/scene_loader.h"
#include "render/services/math.h"

namespace hevr {

namespace {

// True when `path` ends in `suffix` (lower case), in any case.
bool ends_with(const std::string& path, const char* suffix) {
  const size_t n = std::strlen(suffix);
  if (path.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(path[path.size() - n + i])) != suffix[i]) return false;
  return true;
}

// Node visits of one file at most: a hierarchy that shares nodes (which glTF forbids) could
// otherwise multiply them without end.
constexpr size_t kMaxNodeVisits = 1u << 20;

constexpr double kLumensPerWatt = 683.0;  // luminous efficacy of our lights' photometric units
constexpr double kPi = hev_constant::pi;

const char* mode_name(int mode) {
  switch (mode) {
    case TINYGLTF_MODE_POINTS: return "POINTS";
    case TINYGLTF_MODE_LINE: return "LINES";
    case TINYGLTF_MODE_LINE_LOOP: return "LINE_LOOP";
    case TINYGLTF_MODE_LINE_STRIP: return "LINE_STRIP";
    case TINYGLTF_MODE_TRIANGLE_STRIP: return "TRIANGLE_STRIP";
    case TINYGLTF_MODE_TRIANGLE_FAN: return "TRIANGLE_FAN";
    default: return "an unknown mode";
  }
}

// True when a KHR_materials_specular block turns the dielectric's specular layer off.
bool no_specular(const tinygltf::Value& v) {
  if (v.Has("specularFactor") && v.Get("specularFactor").GetNumberAsDouble() == 0.0) return true;
  if (!v.Has("specularColorFactor") || v.Get("specularColorFactor").ArrayLen() != 3) return false;
  for (int k = 0; k < 3; ++k)
    if (v.Get("specularColorFactor").Get(k).GetNumberAsDouble() != 0.0) return false;
  return true;
}

// Area-weighted mean of a texture over a mesh placed by `world` (row vectors): the
// texture at three interior points of each triangle (barycentric 2/3, 1/6, 1/6 and its
// turns, exact for a linear variation across the triangle).
hevColor surface_mean(const SubShader& texture, const MeshData& mesh, const double* world) {
  double sum[3] = {0, 0, 0}, area = 0;
  hevRay ray{};
  const double points[3][2] = {{1 / 6.0, 1 / 6.0}, {2 / 3.0, 1 / 6.0}, {1 / 6.0, 2 / 3.0}};
  for (uint32_t t = 0; t < mesh.triangle_count(); ++t) {
    double p[3][3];
    for (int c = 0; c < 3; ++c) {
      const float* v = &mesh.xyz[3 * size_t(mesh.indices[3 * size_t(t) + size_t(c)])];
      for (int k = 0; k < 3; ++k) p[c][k] = v[0] * world[k] + v[1] * world[4 + k] + v[2] * world[8 + k];
    }
    const double e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
    const double e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    const double cx = e1[1] * e2[2] - e1[2] * e2[1], cy = e1[2] * e2[0] - e1[0] * e2[2];
    const double cz = e1[0] * e2[1] - e1[1] * e2[0];
    const double a = 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz);
    if (!(a > 0)) continue;
    ray.hit_triangle = t;
    for (const auto& b : points) {
      ray.hit_uv[0] = float(b[0]);
      ray.hit_uv[1] = float(b[1]);
      float rgba[4] = {0, 0, 0, 1};
      texture.eval(ray, rgba);
      for (int k = 0; k < 3; ++k) sum[k] += a / 3 * rgba[k];
    }
    area += a;
  }
  if (!(area > 0)) return hevColor{0, 0, 0};
  return hevColor{float(sum[0] / area), float(sum[1] / area), float(sum[2] / area)};
}

// The width and height a JPEG stream's start-of-frame segment gives; false when no frame
// header is found.
bool jpeg_size(const unsigned char* b, size_t n, uint64_t& width, uint64_t& height) {
  size_t i = 2;  // after the start-of-image marker
  while (i + 4 <= n) {
    if (b[i] != 0xff) return false;
    const unsigned marker = b[i + 1];
    if (marker == 0xff) {  // fill byte
      ++i;
      continue;
    }
    const size_t length = (size_t(b[i + 2]) << 8) | b[i + 3];
    const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
    if (frame) {
      if (i + 9 > n) return false;
      height = (uint64_t(b[i + 5]) << 8) | b[i + 6];
      width = (uint64_t(b[i + 7]) << 8) | b[i + 8];
      return true;
    }
    if (length < 2) return false;
    i += 2 + length;
  }
  return false;
}

// Images as glTF allows them (PNG and JPEG), their size checked against the host's texture
// limit before the library decodes and allocates them.
bool load_image(tinygltf::Image* image, const int index, std::string* err, std::string* warn, int req_width,
                int req_height, const unsigned char* bytes, int size, void*) {
  static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const std::string name = "image " + std::to_string(index) + (image->uri.empty() ? "" : " (\"" + image->uri + "\")");
  const size_t n = size > 0 ? size_t(size) : 0;
  std::string why;
  uint64_t width = 0, height = 0;
  if (n >= 8 && std::memcmp(bytes, kPng, 8) == 0) {
    if (!png_header_fits(std::string(reinterpret_cast<const char*>(bytes), n), why)) {
      if (err) *err = name + ": " + why;
      return false;
    }
  } else if (n >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff) {
    if (!jpeg_size(bytes, n, width, height)) {
      if (err) *err = name + ": a JPEG stream without a frame header";
      return false;
    }
    if (!texture_size_fits(width, height, why)) {
      if (err) *err = name + ": " + why;
      return false;
    }
  } else {
    if (err) *err = name + " is not a PNG or JPEG image";
    return false;
  }
  // The library's own decoder (no options: channels expanded to RGBA).
  return tinygltf::LoadImageData(image, index, err, warn, req_width, req_height, bytes, size, nullptr);
}

class GltfReader {
 public:
  GltfReader(Scene& scene, const std::string& path, const std::string& label, const GltfPlacement& placement,
             std::vector<LightUse>& emitters)
      : scene_(scene), path_(path), label_(label), placement_(placement), emitters_(emitters) {}

  void read();
  // The buffers and images read from files of their own, resolved against the file's folder.
  std::vector<std::string> external_files() const {
    const size_t slash = path_.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
    std::vector<std::string> out;
    auto add = [&](const std::string& uri) {
      if (uri.empty() || uri.compare(0, 5, "data:") == 0) return;
      // Percent-encoded bytes (%20), as the library decodes them when it opens the file.
      std::string decoded;
      for (size_t i = 0; i < uri.size(); ++i) {
        if (uri[i] == '%' && i + 2 < uri.size() && std::isxdigit(static_cast<unsigned char>(uri[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(uri[i + 2]))) {
          decoded += char(std::stoi(uri.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else {
          decoded += uri[i];
        }
      }
      out.push_back(!decoded.empty() && decoded[0] == '/' ? decoded : folder + decoded);
    };
    for (const tinygltf::Buffer& b : model_.buffers) add(b.uri);
    for (const tinygltf::Image& i : model_.images) add(i.uri);
    return out;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    std::string s = label_ + ": " + (placement_.where.empty() ? "" : placement_.where + ": ") + what;
    for (char& c : s)
      if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    throw SceneError(s);
  }

  // An accessor's elements as floats (components per element `n`), or as indices.
  std::vector<float> floats(int accessor, int n, const std::string& what) const;
  std::vector<uint32_t> indices(int accessor, const std::string& what) const;
  const unsigned char* element_data(const tinygltf::Accessor& a, size_t element_bytes, size_t& stride,
                                    const std::string& what) const;

  void node(int index, const double* parent, int depth);
  void primitive(const tinygltf::Primitive& p, const std::string& name, const double* world);
  // A primitive's triangles (turned to our winding) and texture coordinate sets.
  struct Geometry {
    std::shared_ptr<const MeshData> mesh;
    std::vector<std::vector<float>> uvs;
  };
  const Geometry& geometry(const tinygltf::Primitive& p, const std::string& what);
  void light(int index, const std::string& node_name, const double* world);
  void camera(const tinygltf::Camera& c, const double* world);
  std::shared_ptr<SubShader> texture(const tinygltf::TextureInfo& info, const std::string& what,
                                     const std::vector<std::vector<float>>& uvs,
                                     const std::vector<uint32_t>& idx, const float* factor,
                                     const tinygltf::ExtensionMap& ext);
  std::shared_ptr<const TextureImage> image(int texture, const std::string& what);
  std::unique_ptr<LightBlock> block(const std::string& shader, const std::string& where);

  Scene& scene_;
  std::string path_, label_;
  const GltfPlacement& placement_;
  std::vector<LightUse>& emitters_;
  tinygltf::Model model_;
  std::map<int, std::shared_ptr<const TextureImage>> images_;
  bool camera_taken_ = false;
  size_t objects_ = 0;
  size_t visits_ = 0;
  std::map<const tinygltf::Primitive*, Geometry> geometry_;
};

const unsigned char* GltfReader::element_data(const tinygltf::Accessor& a, size_t element_bytes, size_t& stride,
                                              const std::string& what) const {
  if (a.sparse.isSparse) fail(what + ": sparse accessors are not supported");
  if (a.bufferView < 0 || size_t(a.bufferView) >= model_.bufferViews.size())
    fail(what + ": the accessor has no buffer view");
  const tinygltf::BufferView& v = model_.bufferViews[size_t(a.bufferView)];
  if (v.buffer < 0 || size_t(v.buffer) >= model_.buffers.size()) fail(what + ": the buffer view has no buffer");
  const tinygltf::Buffer& b = model_.buffers[size_t(v.buffer)];
  stride = v.byteStride ? v.byteStride : element_bytes;
  if (stride < element_bytes) fail(what + ": the buffer view's stride is smaller than an element");
  const size_t view_end = v.byteOffset + v.byteLength;
  if (v.byteOffset > b.data.size() || v.byteLength > b.data.size() - v.byteOffset)
    fail(what + ": the buffer view lies outside its buffer (" + std::to_string(b.data.size()) + " bytes)");
  const size_t start = v.byteOffset + a.byteOffset;
  // The last element ends at start + (count - 1) stride + element_bytes.
  const bool fits = a.count == 0 ||
                    (a.byteOffset <= v.byteLength && a.count - 1 <= (view_end - start) / stride &&
                     start + (a.count - 1) * stride + element_bytes <= view_end);
  if (!fits)
    fail(what + ": the accessor (" + std::to_string(a.count) + " elements) runs past its buffer view (" +
         std::to_string(v.byteLength) + " bytes)");
  return b.data.data() + start;
}

std::vector<float> GltfReader::floats(int index, int n, const std::string& what) const {
  if (index < 0 || size_t(index) >= model_.accessors.size()) fail(what + ": no such accessor");
  const tinygltf::Accessor& a = model_.accessors[size_t(index)];
  const int comps = tinygltf::GetNumComponentsInType(uint32_t(a.type));
  if (comps != n) fail(what + ": expected " + std::to_string(n) + " components, found " + std::to_string(comps));
  const int size = tinygltf::GetComponentSizeInBytes(uint32_t(a.componentType));
  if (size <= 0) fail(what + ": unknown component type");
  size_t stride = 0;
  const unsigned char* p = element_data(a, size_t(size) * size_t(n), stride, what);
  std::vector<float> out(a.count * size_t(n));
  for (size_t i = 0; i < a.count; ++i)
    for (int k = 0; k < n; ++k) {
      const unsigned char* q = p + i * stride + size_t(k * size);
      float f = 0;
      switch (a.componentType) {
        case TINYGLTF_COMPONENT_TYPE_FLOAT: std::memcpy(&f, q, 4); break;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: f = a.normalized ? q[0] / 255.0f : q[0]; break;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
          uint16_t s;
          std::memcpy(&s, q, 2);
          f = a.normalized ? s / 65535.0f : s;
          break;
        }
        case TINYGLTF_COMPONENT_TYPE_BYTE: {
          const float s = float(int8_t(q[0]));
          f = a.normalized ? std::max(s / 127.0f, -1.0f) : s;
          break;
        }
        case TINYGLTF_COMPONENT_TYPE_SHORT: {
          int16_t s;
          std::memcpy(&s, q, 2);
          f = a.normalized ? std::max(s / 32767.0f, -1.0f) : s;
          break;
        }
        default: fail(what + ": component type " + std::to_string(a.componentType) + " is not a vertex type");
      }
      if (!std::isfinite(f) || std::fabs(f) > 1e30f) fail(what + ": a value out of range");
      out[i * size_t(n) + size_t(k)] = f;
    }
  return out;
}

std::vector<uint32_t> GltfReader::indices(int index, const std::string& what) const {
  if (index < 0 || size_t(index) >= model_.accessors.size()) fail(what + ": no such accessor");
  const tinygltf::Accessor& a = model_.accessors[size_t(index)];
  if (a.type != TINYGLTF_TYPE_SCALAR) fail(what + ": indices are scalars");
  const int size = tinygltf::GetComponentSizeInBytes(uint32_t(a.componentType));
  if (a.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE &&
      a.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
      a.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT)
    fail(what + ": indices are unsigned bytes, shorts or ints");
  size_t stride = 0;
  const unsigned char* p = element_data(a, size_t(size), stride, what);
  std::vector<uint32_t> out(a.count);
  for (size_t i = 0; i < a.count; ++i) {
    const unsigned char* q = p + i * stride;
    if (size == 1) {
      out[i] = q[0];
    } else if (size == 2) {
      uint16_t s;
      std::memcpy(&s, q, 2);
      out[i] = s;
    } else {
      std::memcpy(&out[i], q, 4);
    }
  }
  return out;
}

std::unique_ptr<LightBlock> GltfReader::block(const std::string& shader, const std::string& where) {
  auto b = std::make_unique<LightBlock>();
  b->shader = shader;
  b->where = where;
  b->block = std::make_unique<ShaderBlock>(scene_.host, shader);
  if (!b->block->valid()) fail(where + ": the shader \"" + shader + "\" is not registered");
  return b;
}

// Column-major glTF matrix (column vectors) read row by row is the same map for row
// vectors, our convention: no transposition is needed.
void local_matrix(const tinygltf::Node& n, double* m) {
  if (n.matrix.size() == 16) {
    for (int i = 0; i < 16; ++i) m[i] = n.matrix[size_t(i)];
    return;
  }
  double t[3] = {0, 0, 0}, s[3] = {1, 1, 1}, q[4] = {0, 0, 0, 1};
  if (n.translation.size() == 3)
    for (int i = 0; i < 3; ++i) t[i] = n.translation[size_t(i)];
  if (n.scale.size() == 3)
    for (int i = 0; i < 3; ++i) s[i] = n.scale[size_t(i)];
  if (n.rotation.size() == 4) {
    const double l = std::sqrt(n.rotation[0] * n.rotation[0] + n.rotation[1] * n.rotation[1] +
                               n.rotation[2] * n.rotation[2] + n.rotation[3] * n.rotation[3]);
    if (l > 0)
      for (int i = 0; i < 4; ++i) q[i] = n.rotation[size_t(i)] / l;
  }
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  // Rotation matrix R of the unit quaternion (column vectors), R[r][c].
  const double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                          {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                          {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
  // M = T R S (column vectors), stored column-major: m[4 c + r].
  identity16(m);
  for (int c = 0; c < 3; ++c)
    for (int row = 0; row < 3; ++row) m[4 * c + row] = r[row][c] * s[c];
  for (int row = 0; row < 3; ++row) m[12 + row] = t[row];
}

void GltfReader::read() {
  tinygltf::TinyGLTF loader;
  loader.SetImageLoader(load_image, nullptr);
  std::string err, warn;
  bool ok;
  {
    const bool binary = ends_with(path_, ".glb");
    ok = binary ? loader.LoadBinaryFromFile(&model_, &err, &warn, path_)
                : loader.LoadASCIIFromFile(&model_, &err, &warn, path_);
  }
  if (!ok) {
    while (!err.empty() && (err.back() == '\n' || err.back() == ' ')) err.pop_back();
    fail("cannot read the glTF file \"" + path_ + "\": " + (err.empty() ? "unknown error" : err));
  }
  for (const std::string& e : model_.extensionsRequired)
    if (e != "KHR_lights_punctual" && e != "KHR_texture_transform" && e != "KHR_materials_emissive_strength" &&
        e != "KHR_materials_transmission")
      fail("the file requires the extension \"" + e + "\", which is not supported");
  int root = model_.defaultScene >= 0 ? model_.defaultScene : 0;
  if (model_.scenes.empty()) fail("the file has no scene");
  if (size_t(root) >= model_.scenes.size()) fail("the default scene does not exist");
  for (int n : model_.scenes[size_t(root)].nodes) node(n, placement_.parent, 0);
  if (placement_.take_camera && !placement_.camera_name.empty() && !camera_taken_)
    fail("no perspective camera named \"" + placement_.camera_name + "\"");
}

void GltfReader::node(int index, const double* parent, int depth) {
  if (index < 0 || size_t(index) >= model_.nodes.size()) fail("node " + std::to_string(index) + " does not exist");
  if (depth > 256) fail("the node hierarchy is deeper than 256 levels (or has a cycle)");
  if (++visits_ > kMaxNodeVisits) fail("the node hierarchy reaches more than 1048576 nodes (shared children)");
  const tinygltf::Node& n = model_.nodes[size_t(index)];
  double local[16], world[16];
  local_matrix(n, local);
  multiply16(local, parent, world);  // row vectors: local first, then the parent's
  for (double v : world)
    if (!std::isfinite(v) || std::fabs(v) > 1e30) fail("node " + std::to_string(index) + ": transform out of range");
  const std::string name = n.name.empty() ? "node " + std::to_string(index) : n.name;
  if (n.mesh >= 0) {
    if (size_t(n.mesh) >= model_.meshes.size()) fail(name + ": mesh " + std::to_string(n.mesh) + " does not exist");
    const tinygltf::Mesh& m = model_.meshes[size_t(n.mesh)];
    for (size_t k = 0; k < m.primitives.size(); ++k)
      primitive(m.primitives[k], name + (m.primitives.size() > 1 ? "#" + std::to_string(k) : ""), world);
  }
  if (n.camera >= 0) {
    if (size_t(n.camera) >= model_.cameras.size()) fail(name + ": camera " + std::to_string(n.camera) + " does not exist");
    camera(model_.cameras[size_t(n.camera)], world);
  }
  const auto ext = n.extensions.find("KHR_lights_punctual");
  if (ext != n.extensions.end() && ext->second.Has("light"))
    light(ext->second.Get("light").GetNumberAsInt(), name, world);
  for (int c : n.children) node(c, world, depth + 1);
}

void GltfReader::camera(const tinygltf::Camera& c, const double* world) {
  if (!placement_.take_camera || camera_taken_ || c.type != "perspective") return;
  if (!placement_.camera_name.empty() && c.name != placement_.camera_name) return;
  Camera& cam = scene_.camera;
  cam.eye = hevVector3d{world[12], world[13], world[14]};
  // The camera looks along its local -z with +y up.
  cam.target = hevVector3d{world[12] - world[8], world[13] - world[9], world[14] - world[10]};
  cam.up = hevVector3d{world[4], world[5], world[6]};
  const double fov = c.perspective.yfov * 180.0 / kPi;
  if (!(fov > 0 && fov < 180)) fail("camera \"" + c.name + "\": yfov must lie between 0 and pi");
  cam.fov_degrees = fov;
  if (c.perspective.aspectRatio > 0) {
    const double h = std::round(scene_.render.width / c.perspective.aspectRatio);
    scene_.render.height = uint32_t(std::max(1.0, std::min(16384.0, h)));
  }
  camera_taken_ = true;
}

void GltfReader::light(int index, const std::string& node_name, const double* world) {
  if (index < 0 || size_t(index) >= model_.lights.size())
    fail(node_name + ": light " + std::to_string(index) + " does not exist");
  const tinygltf::Light& l = model_.lights[size_t(index)];
  const std::string where = placement_.where.empty() ? "lights[" + std::to_string(index) + "]" : placement_.where;
  const std::string what = "light \"" + (l.name.empty() ? node_name : l.name) + "\"";
  hevColor colour{1, 1, 1};
  if (l.color.size() == 3) colour = hevColor{float(l.color[0]), float(l.color[1]), float(l.color[2])};
  if (!(l.intensity >= 0) || !std::isfinite(l.intensity)) fail(what + ": intensity must be 0 or more");
  if (l.range > 0) hev_note("%s: %s: range %g ignored: light falls off with the inverse square of the distance\n",
                            label_.c_str(), what.c_str(), l.range);
  std::unique_ptr<LightBlock> b;
  double m[16];
  std::memcpy(m, world, sizeof(m));
  if (l.type == "point" || l.type == "spot") {
    b = block(l.type == "point" ? "hev_point_light" : "hev_spotlight", where);
    // I cd on the axis: the flux of an isotropic source of that intensity, 4 pi I lm.
    b->block->set_scalar("power", float(4.0 * kPi * l.intensity));
    b->block->set_boolean("lumen", true);
    b->block->set_color("color", colour);
    if (l.type == "spot") {
      const double outer = l.spot.outerConeAngle, inner = l.spot.innerConeAngle;
      if (!(outer > 0 && outer <= kPi / 2) || !(inner >= 0 && inner < outer))
        fail(what + ": cone angles must satisfy 0 <= inner < outer <= pi/2");
      b->block->set_scalar("angle", float(2.0 * outer * 180.0 / kPi));
      b->block->set_scalar("full_fraction", float(inner / outer));
      // Our spot shines along its local -y, glTF's along -z: y -> z, z -> -y first.
      const double turn[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1};
      multiply16(turn, world, m);
    }
  } else if (l.type == "directional") {
    b = block("sun_light", where);
    // E lx of illuminance normal to the beam, at our lights' 683 lm/W.
    b->block->set_scalar("emittance", float(l.intensity / kLumensPerWatt));
    b->block->set_color("color", colour);
    b->block->set_vector("direction", 0, 0, 1);  // toward the light: local +z
  } else {
    fail(what + ": unknown light type \"" + l.type + "\"");
  }
  b->block->build();
  scene_.add_light(std::move(b), l.name.empty() ? node_name : l.name, m, where);
}

std::shared_ptr<const TextureImage> GltfReader::image(int texture, const std::string& what) {
  if (texture < 0 || size_t(texture) >= model_.textures.size()) fail(what + ": texture does not exist");
  const auto found = images_.find(texture);
  if (found != images_.end()) return found->second;
  const tinygltf::Texture& t = model_.textures[size_t(texture)];
  if (t.source < 0 || size_t(t.source) >= model_.images.size()) fail(what + ": the texture has no image");
  const tinygltf::Image& im = model_.images[size_t(t.source)];
  if (im.width <= 0 || im.height <= 0 || im.component < 3 || (im.bits != 8 && im.bits != 16))
    fail(what + ": the image \"" + im.uri + "\" could not be decoded");
  const size_t pixels = size_t(im.width) * size_t(im.height);
  const size_t bytes = size_t(im.bits / 8);
  if (im.image.size() < pixels * size_t(im.component) * bytes) fail(what + ": the image data is short");
  auto out = std::make_shared<TextureImage>();
  out->width = uint32_t(im.width);
  out->height = uint32_t(im.height);
  out->rgb.resize(pixels * 3);
  float lut[256];
  for (int i = 0; i < 256; ++i) {
    const float v = i / 255.0f;
    lut[i] = v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
  }
  for (size_t p = 0; p < pixels; ++p)
    for (int k = 0; k < 3; ++k) {
      const unsigned char* q = &im.image[(p * size_t(im.component) + size_t(k)) * bytes];
      float v;
      if (bytes == 1) {
        v = lut[q[0]];
      } else {
        uint16_t s;
        std::memcpy(&s, q, 2);
        const float x = s / 65535.0f;
        v = x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
      }
      out->rgb[p * 3 + size_t(k)] = v;
    }
  if (t.sampler >= 0 && size_t(t.sampler) < model_.samplers.size()) {
    out->wrap_s = model_.samplers[size_t(t.sampler)].wrapS;
    out->wrap_t = model_.samplers[size_t(t.sampler)].wrapT;
    out->nearest = model_.samplers[size_t(t.sampler)].magFilter == kFilterNearest;
  }
  images_[texture] = out;
  return out;
}

std::shared_ptr<SubShader> GltfReader::texture(const tinygltf::TextureInfo& info, const std::string& what,
                                               const std::vector<std::vector<float>>& uvs,
                                               const std::vector<uint32_t>& idx, const float* factor,
                                               const tinygltf::ExtensionMap& ext) {
  int set = info.texCoord;
  UvTransform t;
  const auto tt = ext.find("KHR_texture_transform");
  if (tt != ext.end()) {
    const tinygltf::Value& v = tt->second;
    double off[2] = {0, 0}, sc[2] = {1, 1}, rot = 0;
    if (v.Has("offset") && v.Get("offset").ArrayLen() == 2)
      for (int i = 0; i < 2; ++i) off[i] = v.Get("offset").Get(i).GetNumberAsDouble();
    if (v.Has("scale") && v.Get("scale").ArrayLen() == 2)
      for (int i = 0; i < 2; ++i) sc[i] = v.Get("scale").Get(i).GetNumberAsDouble();
    if (v.Has("rotation")) rot = v.Get("rotation").GetNumberAsDouble();
    if (v.Has("texCoord")) set = v.Get("texCoord").GetNumberAsInt();
    // uv' = T R S uv with R = [cos r, sin r; -sin r, cos r] (the extension's matrices).
    const double c = std::cos(rot), s = std::sin(rot);
    t.a = c * sc[0];
    t.b = s * sc[1];
    t.c = off[0];
    t.d = -s * sc[0];
    t.e = c * sc[1];
    t.f = off[1];
  }
  if (set < 0 || size_t(set) >= uvs.size() || uvs[size_t(set)].empty())
    fail(what + ": the primitive has no TEXCOORD_" + std::to_string(set));
  return make_uv_texture(image(info.index, what), uvs[size_t(set)], idx, t, factor);
}

const GltfReader::Geometry& GltfReader::geometry(const tinygltf::Primitive& p, const std::string& what) {
  const auto found = geometry_.find(&p);
  if (found != geometry_.end()) return found->second;
  const auto pos = p.attributes.find("POSITION");
  if (pos == p.attributes.end()) fail(what + ": no POSITION attribute");
  MeshData mesh;
  mesh.xyz = floats(pos->second, 3, what + ": POSITION");
  const size_t vertices = mesh.xyz.size() / 3;
  if (p.indices >= 0) {
    mesh.indices = indices(p.indices, what + ": indices");
  } else {
    mesh.indices.resize(vertices);
    for (size_t i = 0; i < vertices; ++i) mesh.indices[i] = uint32_t(i);
  }
  if (mesh.indices.size() % 3) fail(what + ": the index count is not a multiple of 3");
  for (uint32_t i : mesh.indices)
    if (i >= vertices) fail(what + ": index " + std::to_string(i) + " past the " + std::to_string(vertices) + " vertices");
  // Normals are checked but not used: the host shades with the triangles' own normals.
  const auto nrm = p.attributes.find("NORMAL");
  if (nrm != p.attributes.end() && floats(nrm->second, 3, what + ": NORMAL").size() != 3 * vertices)
    fail(what + ": NORMAL has another vertex count than POSITION");
  // glTF's front faces wind counter-clockwise; ours clockwise (scene.h): turn them over.
  for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) std::swap(mesh.indices[t + 1], mesh.indices[t + 2]);
  Geometry g;
  for (int set = 0;; ++set) {
    const auto uv = p.attributes.find("TEXCOORD_" + std::to_string(set));
    if (uv == p.attributes.end()) break;
    g.uvs.push_back(floats(uv->second, 2, what + ": TEXCOORD_" + std::to_string(set)));
    if (g.uvs.back().size() != 2 * vertices) fail(what + ": TEXCOORD_" + std::to_string(set) + " has another vertex count than POSITION");
  }
  g.mesh = std::make_shared<const MeshData>(std::move(mesh));
  return geometry_[&p] = std::move(g);
}

void GltfReader::primitive(const tinygltf::Primitive& p, const std::string& name, const double* world) {
  const std::string what = "mesh of " + name;
  if (p.mode != -1 && p.mode != TINYGLTF_MODE_TRIANGLES)
    fail(what + ": primitive mode " + mode_name(p.mode) + " is not supported (only TRIANGLES)");
  // A mesh that several nodes place is read once and shared (instances of one surface).
  const Geometry& g = geometry(p, what);
  if (g.mesh->indices.empty()) return;  // nothing to trace
  const std::vector<std::vector<float>>& uvs = g.uvs;
  auto obj = std::make_unique<SceneObject>();
  obj->label = name;
  obj->geometry_type = "gltf";
  obj->share_mesh(g.mesh);

  // Material: metallic-roughness as the glossy material, transmission as thin glass, emission
  // as hev_emissive.
  auto mat = std::make_unique<Material>();
  mat->name = name;
  LightBlock* emitter = nullptr;
  if (p.material >= 0) {
    if (size_t(p.material) >= model_.materials.size()) fail(what + ": material " + std::to_string(p.material) + " does not exist");
    const tinygltf::Material& gm = model_.materials[size_t(p.material)];
    const std::string mwhat = "material \"" + (gm.name.empty() ? std::to_string(p.material) : gm.name) + "\"";
    const std::vector<double>& bc = gm.pbrMetallicRoughness.baseColorFactor;
    float base[3] = {0.8f, 0.8f, 0.8f};
    if (bc.size() >= 3)
      for (int k = 0; k < 3; ++k) base[k] = float(std::min(1.0, std::max(0.0, bc[size_t(k)])));
    mat->colour = hevColor{base[0], base[1], base[2]};
    const tinygltf::TextureInfo& bt = gm.pbrMetallicRoughness.baseColorTexture;
    if (bt.index >= 0) mat->texture = texture(bt, mwhat + ": baseColorTexture", uvs, g.mesh->indices, base, bt.extensions);
    // The glossy material is the metallic-roughness model itself (factors only; glTF's
    // defaults are 1 and 1).
    mat->kind = MaterialKind::glossy;
    mat->metallic = float(std::min(1.0, std::max(0.0, gm.pbrMetallicRoughness.metallicFactor)));
    mat->roughness = float(std::min(1.0, std::max(0.0, gm.pbrMetallicRoughness.roughnessFactor)));
    // KHR_materials_specular scales the dielectric's Fresnel term by specularFactor x
    // specularColorFactor: a product of 0 leaves the base alone, a Lambert surface (other
    // values keep the full layer of F0 = 0.04).
    const auto sp = gm.extensions.find("KHR_materials_specular");
    if (sp != gm.extensions.end() && mat->metallic == 0.0f && no_specular(sp->second))
      mat->kind = MaterialKind::diffuse;
    // Transmission as a thin pane: the factor scales the normal-incidence transmittance of
    // clear glass.
    const auto tr = gm.extensions.find("KHR_materials_transmission");
    if (tr != gm.extensions.end() && tr->second.Has("transmissionFactor")) {
      const double f = tr->second.Get("transmissionFactor").GetNumberAsDouble();
      if (!(f >= 0 && f <= 1)) fail(mwhat + ": transmissionFactor must lie between 0 and 1");
      if (f > 0) {
        mat->kind = MaterialKind::glass;
        mat->colour = hevColor{1, 1, 1};
        mat->texture = nullptr;
        mat->glass = ThinGlass(f * ThinGlass::kMaxTransmittance, -1);
      }
    }
    double strength = 1;
    const auto es = gm.extensions.find("KHR_materials_emissive_strength");
    if (es != gm.extensions.end() && es->second.Has("emissiveStrength"))
      strength = es->second.Get("emissiveStrength").GetNumberAsDouble();
    if (!(strength >= 0) || !std::isfinite(strength)) fail(mwhat + ": emissiveStrength must be 0 or more");
    float emissive[3] = {0, 0, 0};
    for (size_t k = 0; k < 3 && k < gm.emissiveFactor.size(); ++k) emissive[k] = float(std::max(0.0, gm.emissiveFactor[k]));
    if (strength > 0 && (emissive[0] > 0 || emissive[1] > 0 || emissive[2] > 0)) {
      auto b = block("hev_emissive", placement_.where.empty() ? mwhat : placement_.where);
      b->block->set_color("color", hevColor{emissive[0], emissive[1], emissive[2]});
      const tinygltf::TextureInfo& et = gm.emissiveTexture;
      if (et.index >= 0) {
        // The emissive shader glows with one colour per surface: the texture's mean over
        // the surface (by area), so that the surface emits the power the texture gives.
        auto tex = texture(et, mwhat + ": emissiveTexture", uvs, g.mesh->indices, emissive, et.extensions);
        b->block->set_color("color", surface_mean(*tex, *g.mesh, world));
        b->block->connect("color", tex);
      }
      // Luminance L cd/m^2 is a radiance of L / 683 W/(sr m^2) at our lights' efficacy.
      b->block->set_scalar("intensity", float(strength / kLumensPerWatt));
      b->block->set_boolean("twosided", gm.doubleSided);
      b->block->build();
      emitter = b.get();
      scene_.blocks.push_back(std::move(b));
    }
  }
  obj->set_object_to_world(world);
  obj->has_geometry = true;
  obj->emitter = emitter;
  const std::string key = "gltf:" + std::to_string(objects_++) + ":" + name;
  obj->material = mat.get();
  scene_.materials[key] = std::move(mat);
  obj->update_world_vertices();  // the normals follow once all objects are known
  for (float c : obj->world_xyz)
    if (!std::isfinite(c) || std::fabs(c) > 1e30f) fail(what + ": world coordinates out of range");
  SceneObject* placed = scene_.add_object(std::move(obj));
  if (emitter) {
    LightUse use;
    use.block = emitter;
    use.instance = placed;
    use.where = emitter->where;
    emitters_.push_back(use);
  }
}

}  // namespace

bool is_gltf_name(const std::string& path) { return ends_with(path, ".gltf") || ends_with(path, ".glb"); }

std::vector<std::string> load_gltf(Scene& scene, const std::string& path, const std::string& label,
                                   const GltfPlacement& placement, std::vector<LightUse>& emitters) {
  GltfReader reader(scene, path, label, placement, emitters);
  reader.read();
  return reader.external_files();
}

}  // namespace hevr
