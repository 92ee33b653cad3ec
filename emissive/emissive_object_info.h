// The triangle set of one emitting object of a mesh light: its world-space triangles,
// area-proportional alias table, bounds, normal cone and emission values, kept in a record
// per object and found through a 16-bucket table owned by the light.
//
// Records are built lazily on the first request from a rendering thread: a lock-free walk
// of the object's bucket, then the light's host lock, a second walk, the build and the
// publication of the finished record (release store; the lock-free walk loads with acquire
// ordering). Once built, a record is never changed while rendering runs; init refreshes
// records between renders and exit (or the destructor) releases them.
#pragma once

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "host/hev_host.h"

class hev_mesh_light;

// One emitting object's triangle set. Allocated with hev_malloc_aligned (16-byte
// alignment) and zero-filled before it is built.
struct alignas(16) hevEmissive_object_info {
  // Next record of the same bucket chain. Written under the light's lock only, with
  // release ordering once the record it points to is complete; read lock-free (acquire).
  std::atomic<hevEmissive_object_info*> next;
  hev::GroupItemId id;  // the object's group_item_id; bucket = id & 15
  // Object-to-world transform in single precision: rows 0..2 are the images of the x, y
  // and z axes, row 3 the translation; the fourth lane of every row is 0.
  alignas(16) float to_world[4][4];
  uint32_t triangle_count;  // triangles of mesh, degenerate ones included; 0: no usable ones
  float inverse_area;       // 1 / area (1 / scene unit^2)
  float radiance;           // radiance scale of the emission (per colour unit)
  float emitted_power;      // power of the object per emitting side (scaled watts)
  float sides;              // emitting sides: 0, 1 or 2
  float area;               // world-space area of the non-degenerate triangles (scene unit^2)
  float cone_angle;         // half-angle of the normal cone (radians)
  float cone_axis[3];       // unit axis of the normal cone
  float box_min[3];         // lower corner of the box around all vertices (world, scene units)
  float box_max[3];         // upper corner
  hevAlias_sampler* alias;  // triangles by area / area; null when triangle_count is 0
  hevTrimesh* mesh;         // object-space mesh as the host filled it; owned by the record
};

static_assert(sizeof(std::atomic<hevEmissive_object_info*>) == sizeof(void*) &&
                  std::atomic<hevEmissive_object_info*>::is_always_lock_free,
              "a chain link is a plain lock-free pointer");
static_assert(offsetof(hevEmissive_object_info, next) == 0, "record layout");
static_assert(offsetof(hevEmissive_object_info, id) == 8, "record layout");
static_assert(offsetof(hevEmissive_object_info, to_world) == 16, "record layout");
static_assert(offsetof(hevEmissive_object_info, triangle_count) == 80, "record layout");
static_assert(offsetof(hevEmissive_object_info, inverse_area) == 84, "record layout");
static_assert(offsetof(hevEmissive_object_info, radiance) == 88, "record layout");
static_assert(offsetof(hevEmissive_object_info, emitted_power) == 92, "record layout");
static_assert(offsetof(hevEmissive_object_info, sides) == 96, "record layout");
static_assert(offsetof(hevEmissive_object_info, area) == 100, "record layout");
static_assert(offsetof(hevEmissive_object_info, cone_angle) == 104, "record layout");
static_assert(offsetof(hevEmissive_object_info, cone_axis) == 108, "record layout");
static_assert(offsetof(hevEmissive_object_info, box_min) == 120, "record layout");
static_assert(offsetof(hevEmissive_object_info, box_max) == 132, "record layout");
static_assert(offsetof(hevEmissive_object_info, alias) == 144, "record layout");
static_assert(offsetof(hevEmissive_object_info, mesh) == 152, "record layout");
static_assert(sizeof(hevEmissive_object_info) == 160, "record layout");

namespace hevl {

// Head of one bucket chain of the light's table.
using Emissive_bucket = std::atomic<hevEmissive_object_info*>;
constexpr uint32_t kEmissiveBucketCount = 16;

// The record of the ray's instance, built on first use; null when the ray has no instance
// or the light has no table (init has not run). A record whose build failed has
// triangle_count 0 and is kept.
hevEmissive_object_info* get_record(const hev_mesh_light& light, const hevRay& ray);

// Between renders: drops records whose object's triangle count changed and rebuilds the
// world-space data of records whose object moved.
void refresh_records(hev_mesh_light& light, const hevScene& scene);

// Recomputes radiance, emitted power and sides of every record from the light's values.
void update_emission(hev_mesh_light& light);

// Releases every record, the bucket table and the lock; objects and lock become null.
void release_records(hev_mesh_light& light);

// A zero-filled record with an empty coherent walk beside it (triangle_walk.h), from the
// host's aligned allocator; null when out of memory. Every record is made here.
hevEmissive_object_info* allocate_record();

// Releases a record made by allocate_record with its alias table, mesh and walk.
void free_record(hevEmissive_object_info* record);

// Allocates the bucket table (16 empty chains) and the lock; false when out of memory.
bool allocate_records(hev_mesh_light& light);

// The world-space pass over the record's mesh with object-to-world matrix m (16 doubles,
// row vectors): to_world, box, areas, normal cone, alias table, emission values. `name`
// is the object's name for messages. Used by the build and by refresh.
void world_space_pass(const hev_mesh_light& light, hevEmissive_object_info& record,
                      const double* object_to_world, const char* name);

// radiance and emitted_power of a record from the light's scaled power, inverse unit
// scale and unit mode; sides from the light's side switches.
void apply_emission(const hev_mesh_light& light, hevEmissive_object_info& record);

// ---- Hot-path helpers (no allocation, no lock) --------------------------------------

// Alias lookup for t in [0, m) (m = entry count): entry k = trunc(t), fraction f = t - k;
// `second` when f > threshold, else `first`. k is kept inside the table.
inline uint32_t alias_select(const hevAlias_sampler& alias, float t) {
  uint32_t k = t > 0.0f ? static_cast<uint32_t>(t) : 0u;
  if (k >= alias.count) k = alias.count - 1;
  const float f = t - static_cast<float>(k);
  const hevAlias_entry& e = alias.entries[k];
  return f > e.threshold ? e.second : e.first;
}

// A point of the object's mesh through to_world (single precision).
inline hevVector3f record_to_world(const hevEmissive_object_info& r, const float* p) {
  const float x = p[0], y = p[1], z = p[2];
  return hevVector3f{x * r.to_world[0][0] + y * r.to_world[1][0] + z * r.to_world[2][0] + r.to_world[3][0],
                     x * r.to_world[0][1] + y * r.to_world[1][1] + z * r.to_world[2][1] + r.to_world[3][1],
                     x * r.to_world[0][2] + y * r.to_world[1][2] + z * r.to_world[2][2] + r.to_world[3][2]};
}

// World-space corners of triangle tri, its edges e1 = p1 - p0, e2 = p2 - p0 and the front
// direction c = e2 x e1 (not normalised; |c| is twice the area).
struct World_triangle {
  hevVector3f p0, e1, e2, c;
};
inline World_triangle world_triangle(const hevEmissive_object_info& r, uint32_t tri) {
  const uint32_t* t = r.mesh->triangles + 3 * static_cast<size_t>(tri);
  const float* v = r.mesh->vertices;
  const hevVector3f p0 = record_to_world(r, v + 3 * static_cast<size_t>(t[0]));
  const hevVector3f p1 = record_to_world(r, v + 3 * static_cast<size_t>(t[1]));
  const hevVector3f p2 = record_to_world(r, v + 3 * static_cast<size_t>(t[2]));
  World_triangle w;
  w.p0 = p0;
  w.e1 = hevVector3f{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
  w.e2 = hevVector3f{p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
  w.c = hevVector3f{w.e2.y * w.e1.z - w.e2.z * w.e1.y, w.e2.z * w.e1.x - w.e2.x * w.e1.z,
                    w.e2.x * w.e1.y - w.e2.y * w.e1.x};
  return w;
}

}  // namespace hevl
