// glTF 2.0 scenes (.gltf with its buffers and images, or one .glb), read with tinygltf into
// the renderer's scene: the default scene's node hierarchy (TRS or matrices), triangle
// meshes with their UVs, perspective cameras, metallic-roughness materials and the
// KHR_lights_punctual lights. glTF is metres and y-up like our scenes.
//
// Light units: a point or spot light of I cd becomes a light of 4 pi I lm (its on-axis
// intensity); a directional light of E lx a sun of E / 683 W/m^2. Lights shine along their
// node's local -z. A spot's outer cone half-angle is our cone's half apex angle and the
// inner half-angle over the outer its fully lit fraction; between them our spot falls off
// linearly in the cosine. `range` is ignored (a physical light has none).
//
// Emission: emissiveFactor x KHR_materials_emissive_strength (x the emissive texture) is
// the surface's luminance in cd/m^2 (nits), one-sided unless the material is double-sided.
#pragma once

#include <string>
#include <vector>

#include "render/scene/scene.h"

namespace hevr {

struct GltfPlacement {
  std::string where;          // place in the scene file for messages ("objects[2].gltf")
  double parent[16];          // object-to-world (row vectors) the whole file is placed by
  bool take_camera = false;   // the file's camera becomes the scene's camera
  std::string camera_name;    // the camera to take ("": the first perspective camera)
};

// Adds the file's objects and lights to `scene` (and the camera, when asked); emitting
// objects are appended to `emitters` (the caller adds them to the light table in its
// order). `path` must name an existing file. Returns the other files it read (external
// buffers and images). Throws SceneError naming `label` and the place.
HEV_HOST_API std::vector<std::string> load_gltf(Scene& scene, const std::string& path, const std::string& label,
                                                const GltfPlacement& placement, std::vector<LightUse>& emitters);

// True for a file name ending in .gltf or .glb (any case).
HEV_HOST_API bool is_gltf_name(const std::string& path);

}  // namespace hevr
