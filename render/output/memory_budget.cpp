#include "render/output/memory_budget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include "render/trace/embree_tracer.h"

namespace hevr {

namespace {

constexpr uint64_t kUnbounded = std::numeric_limits<uint64_t>::max();

// Fields of /proc/self/statm in bytes: total program size and data + stack.
bool process_sizes(uint64_t* virtual_bytes, uint64_t* data_bytes) {
  std::ifstream in("/proc/self/statm");
  uint64_t size = 0, resident = 0, shared = 0, text = 0, lib = 0, data = 0;
  if (!(in >> size >> resident >> shared >> text >> lib >> data)) return false;
  const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
  *virtual_bytes = size * page;
  *data_bytes = data * page;
  return true;
}

// MemAvailable + SwapFree of /proc/meminfo in bytes, or kUnbounded.
uint64_t system_available() {
  std::ifstream in("/proc/meminfo");
  uint64_t available = 0, swap = 0;
  bool found = false;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string key;
    uint64_t kib = 0;
    fields >> key >> kib;
    if (key == "MemAvailable:") available = kib * 1024, found = true;
    if (key == "SwapFree:") swap = kib * 1024;
  }
  return found ? available + swap : kUnbounded;
}

uint64_t room_under(int resource, uint64_t used) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnbounded;
  const uint64_t cap = uint64_t(limit.rlim_cur);
  return cap > used ? cap - used : 0;
}

}  // namespace

uint64_t render_image_bytes(uint32_t width, uint32_t height) {
  const uint64_t pixels = uint64_t(width) * height;
  return pixels * (3 * sizeof(float) + 3) + uint64_t(height) * sizeof(void*);
}

SceneMemory scene_memory(const Scene& scene) {
  SceneMemory m;
  std::set<const void*> seen;
  for (const auto& o : scene.objects) {
    const MeshData& mesh = o->mesh();
    if (seen.insert(&mesh).second)
      m.meshes += mesh.xyz.capacity() * sizeof(float) + mesh.indices.capacity() * sizeof(uint32_t);
    m.world += (o->world_xyz.capacity() + o->front_normals.capacity()) * sizeof(float);
  }
  auto count = [&](const SubShader* t) {
    if (t && seen.insert(t).second) m.textures += t->bytes();
  };
  for (const auto& entry : scene.materials) count(entry.second->texture.get());
  for (const auto& b : scene.blocks)
    for (const auto& t : b->block->node()->subshaders) count(t.get());
  m.tracer = EmbreeScene::estimated_bytes(scene);
  return m;
}

uint64_t available_memory_bytes(std::string* what) {
  uint64_t virtual_bytes = 0, data_bytes = 0;
  const bool sizes = process_sizes(&virtual_bytes, &data_bytes);
  struct Bound {
    uint64_t bytes;
    const char* name;
  };
  const Bound bounds[] = {
      {sizes ? room_under(RLIMIT_AS, virtual_bytes) : kUnbounded, "the address-space limit"},
      {sizes ? room_under(RLIMIT_DATA, data_bytes) : kUnbounded, "the data-size limit"},
      {system_available(), "the memory available on this machine"},
  };
  uint64_t least = kUnbounded;
  for (const Bound& b : bounds)
    if (b.bytes < least) {
      least = b.bytes;
      if (what) *what = b.name;
    }
  return least;
}

}  // namespace hevr
