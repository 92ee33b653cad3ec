// The materials of an OBJ file: its material libraries (mtllib, MTL files) and the material
// each face uses (usemtl), read by tinyobjloader together with the geometry.
#pragma once

#include <string>
#include <vector>

#include "render/scene/scene.h"

namespace tinyobj {
class ObjReader;
}

namespace hevr {

// What an MTL file says about one material (the keys this renderer reads).
struct ObjMaterial {
  std::string name;
  float kd[3] = {0.8f, 0.8f, 0.8f};  // diffuse reflectance Kd
  float ks[3] = {0, 0, 0};           // specular reflectance Ks (a glossy surface when not 0)
  float ke[3] = {0, 0, 0};           // emission Ke (an emissive surface when not 0)
  float ns = 0;                      // specular exponent Ns (Phong)
  float dissolve = 1;                // opacity d (1 - Tr); below 1: glass
  std::string map_kd;                // diffuse texture, resolved against the MTL file's folder
};

// An OBJ file's materials and, per triangle of its mesh, the index of the material it uses
// (-1: no usemtl, or a name no library defines).
struct HEV_HOST_API ObjMaterials {
  std::vector<ObjMaterial> materials;
  std::vector<int> triangle_material;
  std::vector<std::string> files;  // the material libraries read (paths), for the scene's file list
};

// The text of the material libraries an OBJ text names (mtllib lines), each read from the
// OBJ file's folder within the mesh size limit. A library that cannot be read is left out
// with a warning naming it (its materials are then undefined).
std::string read_material_libraries(const std::string& obj_path, const std::string& obj_text,
                                    std::vector<std::string>* read = nullptr);

// The reader's materials, with texture names resolved against `obj_path`'s folder.
void collect_materials(const tinyobj::ObjReader& reader, const std::string& obj_path, ObjMaterials& out);

// The scene material an MTL material stands for: glass where d < 1 (transmittance 1 - d),
// glossy where Ks is not 0 (base colour Kd, roughness (2 / (Ns + 2))^(1/4), the Phong
// exponent's Beckmann-equivalent alpha taken as GGX alpha), diffuse Kd otherwise. Values out
// of range are clamped with a warning that names `where`.
HEV_HOST_API Material material_from_obj(const ObjMaterial& m, const std::string& where);

}  // namespace hevr
