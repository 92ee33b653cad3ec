// Materials of OBJ files: the MTL libraries an OBJ names, the reader's materials and their
// scene materials.
#include "render/scene/obj_materials.h"

#include <tiny_obj_loader.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>

#include "render/services/file_read.h"
#include "render/services/messages.h"

namespace hevr {

namespace {

std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string trimmed(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

std::string resolved(const std::string& folder, const std::string& name) {
  return !name.empty() && name[0] == '/' ? name : folder + name;
}

}  // namespace

std::string read_material_libraries(const std::string& obj_path, const std::string& obj_text,
                                    std::vector<std::string>* read) {
  const std::string folder = folder_of(obj_path);
  std::string libraries;
  std::istringstream lines(obj_text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::string t = trimmed(line);
    if (t.compare(0, 6, "mtllib") != 0 || t.size() < 7 || !std::isspace(static_cast<unsigned char>(t[6])))
      continue;
    // One or more file names separated by blanks (names with blanks are not supported).
    std::istringstream names(t.substr(6));
    std::string name;
    while (names >> name) {
      const std::string file = resolved(folder, name);
      std::string text, why;
      if (!read_file_bounded(file, kMaxMeshFileBytes, &text, &why)) {
        hev_warning("%s: cannot read the material library \"%s\" (%s); its materials are undefined\n",
                    obj_path.c_str(), file.c_str(), why.c_str());
        continue;
      }
      libraries += text;
      libraries += '\n';
      if (read) read->push_back(file);
    }
  }
  return libraries;
}

void collect_materials(const tinyobj::ObjReader& reader, const std::string& obj_path, ObjMaterials& out) {
  const std::string folder = folder_of(obj_path);
  out.materials.clear();
  for (const tinyobj::material_t& m : reader.GetMaterials()) {
    ObjMaterial o;
    o.name = m.name;
    for (int k = 0; k < 3; ++k) {
      o.kd[k] = float(m.diffuse[k]);
      o.ks[k] = float(m.specular[k]);
      o.ke[k] = float(m.emission[k]);
    }
    o.ns = float(m.shininess);
    o.dissolve = float(m.dissolve);
    if (!m.diffuse_texname.empty()) o.map_kd = resolved(folder, m.diffuse_texname);
    out.materials.push_back(std::move(o));
  }
}

Material material_from_obj(const ObjMaterial& m, const std::string& where) {
  auto clamped = [&](const float* v, const char* key) {
    hevColor c{v[0], v[1], v[2]};
    float* p = &c.r;
    for (int k = 0; k < 3; ++k)
      if (!(p[k] >= 0 && p[k] <= 1)) {
        hev_warning("%s: material \"%s\": %s %g lies outside [0, 1]; clamped\n", where.c_str(), m.name.c_str(),
                    key, double(p[k]));
        p[k] = std::isnan(p[k]) ? 0.0f : std::min(1.0f, std::max(0.0f, p[k]));
      }
    return c;
  };
  Material out;
  out.name = m.name;
  out.colour = clamped(m.kd, "Kd");
  const double tau = 1.0 - double(m.dissolve);
  if (tau > 0 && tau <= 1) {
    out.kind = MaterialKind::glass;
    out.colour = hevColor{1, 1, 1};
    double t = tau;
    if (t > ThinGlass::kMaxTransmittance) {
      hev_warning("%s: material \"%s\": transmittance 1 - d = %g exceeds that of clear glass; %.3f is used\n",
                  where.c_str(), m.name.c_str(), tau, ThinGlass::kMaxTransmittance);
      t = ThinGlass::kMaxTransmittance;
    }
    out.glass = ThinGlass(t, -1);
    return out;
  }
  const hevColor ks = clamped(m.ks, "Ks");
  if (std::max(ks.r, std::max(ks.g, ks.b)) > 0) {
    out.kind = MaterialKind::glossy;
    const double ns = std::isfinite(m.ns) ? std::max(0.0, double(m.ns)) : 0.0;
    out.roughness = float(std::pow(2.0 / (ns + 2.0), 0.25));
    out.metallic = 0;
  }
  if (!m.map_kd.empty()) {
    std::string why;
    std::shared_ptr<SubShader> texture;
    {
      MessageCapture capture;  // the image reader's own message is replaced by ours
      texture = make_image_subshader(m.map_kd, &why);
    }
    if (texture) {
      out.texture = texture;
      out.colour = hevColor{1, 1, 1};
    } else {
      hev_warning("%s: material \"%s\": %s; Kd is used instead\n", where.c_str(), m.name.c_str(), why.c_str());
    }
  }
  return out;
}

}  // namespace hevr
