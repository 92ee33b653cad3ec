// libFuzzer target for the OBJ mesh reader: the input is the text of an OBJ file, written to
// an anonymous in-memory file and read through hevr::load_obj, as a scene's "mesh" file is.
//
// Beyond what the sanitizers catch, each input checks that a mesh the reader accepts is one
// the renderer can use: at least one triangle, every index inside the vertex list (no face
// index wraps around), every coordinate finite.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/memory_file.h"
#include "render/scene/scene.h"

namespace {

// One memory file for the whole run, rewritten for each input; its name resolves through
// /proc/self/fd.
int memory_file() {
  static const int fd = memfd_create("obj", 0);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memory_file();
  if (fd < 0 || !hevfuzz::rewrite(fd, data, size)) return 0;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  hevr::MeshData mesh;
  std::string error;
  if (!hevr::load_obj(path, mesh, &error)) {
    if (error.empty()) __builtin_trap();  // a refusal always says why
    return 0;
  }
  if (mesh.triangle_count() == 0 || mesh.indices.size() % 3 != 0) __builtin_trap();
  const uint32_t vertices = mesh.vertex_count();
  for (uint32_t i : mesh.indices)
    if (i >= vertices) __builtin_trap();
  for (float c : mesh.xyz)
    if (!std::isfinite(c)) __builtin_trap();
  return 0;
}
