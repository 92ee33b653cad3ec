// How much memory a job may still take, so that a render too large for the machine or the
// process's limits is refused with a message before anything is allocated.
#pragma once

#include <cstdint>
#include <string>

#include "host/hev_types.h"
#include "render/scene/scene.h"

namespace hevr {

// Bytes a render of width x height pixels holds at its peak beside the scene: the linear
// image (3 floats, 12 bytes per pixel) and the 8-bit preview (3 bytes per pixel) with the
// PNG row table (8 bytes per row).
HEV_HOST_API uint64_t render_image_bytes(uint32_t width, uint32_t height);

// What a loaded scene holds and what building it for rendering will add, in bytes. Each
// mesh and texture is counted once however many objects and materials use it.
struct HEV_HOST_API SceneMemory {
  uint64_t meshes = 0;    // object-space meshes read (vertices and indices)
  uint64_t world = 0;     // the objects' world-space vertices and front normals
  uint64_t textures = 0;  // texture images read
  uint64_t tracer = 0;    // ray-tracing hierarchies, still to be built
  uint64_t held() const { return meshes + world + textures; }  // already allocated by loading
};
HEV_HOST_API SceneMemory scene_memory(const Scene& scene);

// Bytes the process can still allocate: the least of the address-space and data-segment
// limits (less what the process already uses of each) and the memory the system has
// available (MemAvailable plus free swap). UINT64_MAX when nothing bounds it. `what` (when
// not null) names the bound that decided ("the address-space limit", ...).
HEV_HOST_API uint64_t available_memory_bytes(std::string* what = nullptr);

}  // namespace hevr
