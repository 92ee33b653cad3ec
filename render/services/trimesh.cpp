// The host's triangle mesh: flat vertex and index arrays from hev_malloc.
#include <cstring>

#include "host/hev_host.h"

hevTrimesh::hevTrimesh()
    : vertices(nullptr),
      triangles(nullptr),
      vertex_count(0),
      triangle_count(0),
      flat_arrays(0),
      reserved0(0),
      host{} {}

hevTrimesh::~hevTrimesh() { clear(); }

void hevTrimesh::clear() {
  hev_free(vertices);
  hev_free(triangles);
  vertices = nullptr;
  triangles = nullptr;
  vertex_count = 0;
  triangle_count = 0;
}

// Copies the arrays. A triangle that names a vertex beyond vertex_count is kept (so the
// count matches the geometry's) but made degenerate (all three corners vertex 0), which
// every consumer treats as a triangle of zero area; a warning names how many there were.
// Without vertices, or when an array cannot be allocated, the mesh is left empty.
void hevTrimesh::assign(const float* xyz, uint32_t new_vertex_count, const uint32_t* indices,
                        uint32_t new_triangle_count) {
  clear();
  if (!xyz || !indices || new_vertex_count == 0 || new_triangle_count == 0) return;
  const size_t vertex_bytes = size_t(new_vertex_count) * 3 * sizeof(float);
  const size_t index_bytes = size_t(new_triangle_count) * 3 * sizeof(uint32_t);
  auto* v = static_cast<float*>(hev_malloc(vertex_bytes));
  auto* t = static_cast<uint32_t*>(hev_malloc(index_bytes));
  if (!v || !t) {
    hev_free(v);
    hev_free(t);
    hev_error("Could not allocate a mesh of %u triangles\n", new_triangle_count);
    return;
  }
  std::memcpy(v, xyz, vertex_bytes);
  uint32_t bad = 0;
  for (uint32_t k = 0; k < new_triangle_count; ++k) {
    const uint32_t* src = indices + size_t(k) * 3;
    uint32_t* dst = t + size_t(k) * 3;
    if (src[0] < new_vertex_count && src[1] < new_vertex_count && src[2] < new_vertex_count) {
      dst[0] = src[0];
      dst[1] = src[1];
      dst[2] = src[2];
    } else {
      dst[0] = dst[1] = dst[2] = 0;
      ++bad;
    }
  }
  if (bad)
    hev_warning("Mesh has %u triangles with vertex indices beyond its %u vertices; they are "
                "left out\n",
                bad, new_vertex_count);
  vertices = v;
  triangles = t;
  vertex_count = new_vertex_count;
  triangle_count = new_triangle_count;
}
