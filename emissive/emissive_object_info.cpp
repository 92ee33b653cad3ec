// Per-object triangle sets of the mesh light: lookup and lazy build, the world-space pass,
// refresh between renders and release.
#include "emissive/emissive_object_info.h"

#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "emissive/mesh_light.h"
#include "emissive/triangle_cache.h"
#include "emissive/triangle_walk.h"

namespace hevl {

namespace {

constexpr double kInvPi = 1.0 / hev_constant::pi;
constexpr float kPi = hev_constant::pi_f;

const double kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The object-to-world matrix of an object (the second matrix of its transform record);
// identity when the object has no transform record.
const double* object_to_world_of(const hevInstance& object) {
  return object.transform != nullptr ? object.transform + 16 : kIdentity;
}

const char* name_of(const hevInstance& object) {
  return object.name != nullptr ? object.name : "";
}

hevTrimesh* new_mesh() {
  void* memory = hev_malloc(sizeof(hevTrimesh));
  if (memory == nullptr) return nullptr;
  return new (memory) hevTrimesh();
}

void delete_mesh(hevTrimesh* mesh) {
  if (mesh == nullptr) return;
  mesh->~hevTrimesh();
  hev_free(mesh);
}

// Rows of to_world from an object-to-world matrix (the fourth column is ignored).
void set_to_world(hevEmissive_object_info& record, const double* m) {
  for (int r = 0; r < 4; ++r) {
    record.to_world[r][0] = static_cast<float>(m[4 * r + 0]);
    record.to_world[r][1] = static_cast<float>(m[4 * r + 1]);
    record.to_world[r][2] = static_cast<float>(m[4 * r + 2]);
    record.to_world[r][3] = 0.0f;
  }
}

// Cone of normals, merged one normal at a time as the union of orientation cones of
// Conty Estevez and Kulla (2018), "Importance Sampling of Many Lights with Adaptive Tree
// Splitting", with the cone (0, n) of each new normal n.
struct Normal_cone {
  bool empty = true;
  float theta = 0.0f;      // half-angle (radians)
  float cos_theta = 1.0f;  // cos(theta), for the quick containment test
  float axis[3] = {0.0f, 1.0f, 0.0f};

  // Quick test for the common case, on the unnormalised normal c of length |c|: a normal
  // with cos(angle to the axis) >= cos(theta) lies inside the cone, which then stays as it
  // is (theta >= acos(d) below). Saves the division and the acos for most triangles.
  bool contains(float cx, float cy, float cz, float length) const {
    return !empty && axis[0] * cx + axis[1] * cy + axis[2] * cz >= cos_theta * length;
  }

  void merge(float nx, float ny, float nz) {
    if (empty) {
      empty = false;
      theta = 0.0f;
      cos_theta = 1.0f;
      axis[0] = nx, axis[1] = ny, axis[2] = nz;
      return;
    }
    float d = axis[0] * nx + axis[1] * ny + axis[2] * nz;
    d = d < -1.0f ? -1.0f : (d > 1.0f ? 1.0f : d);
    const float theta_d = std::acos(d);
    if (theta >= (theta_d < kPi ? theta_d : kPi)) return;
    if (theta + theta_d >= 2.0f * kPi) {
      set_theta(kPi);
      return;
    }
    const float theta_o = 0.5f * (theta + theta_d);
    // w = a x n: rotating a about w by theta_d would take it onto n.
    const float wx = axis[1] * nz - axis[2] * ny;
    const float wy = axis[2] * nx - axis[0] * nz;
    const float wz = axis[0] * ny - axis[1] * nx;
    const float w2 = wx * wx + wy * wy + wz * wz;
    if (!(w2 > 0.0f)) {
      // Opposite normals: no unique plane of rotation, the cone covers every direction.
      axis[0] = 0.0f, axis[1] = 1.0f, axis[2] = 0.0f;
      set_theta(kPi);
      return;
    }
    const float inv_w = 1.0f / std::sqrt(w2);
    const float kx = wx * inv_w, ky = wy * inv_w, kz = wz * inv_w;
    // Rodrigues' rotation of a about k by phi; k is perpendicular to a, so the k (k . a)
    // term vanishes: a' = a cos(phi) + (k x a) sin(phi).
    const float phi = theta_o - theta;
    const float c = std::cos(phi), s = std::sin(phi);
    float ax = axis[0] * c + (ky * axis[2] - kz * axis[1]) * s;
    float ay = axis[1] * c + (kz * axis[0] - kx * axis[2]) * s;
    float az = axis[2] * c + (kx * axis[1] - ky * axis[0]) * s;
    const float inv_a = 1.0f / std::sqrt(ax * ax + ay * ay + az * az);
    axis[0] = ax * inv_a, axis[1] = ay * inv_a, axis[2] = az * inv_a;
    set_theta(theta_o);
  }

  void set_theta(float t) {
    theta = t;
    cos_theta = std::cos(t);
  }
};

inline __m128 load3(const float* p) { return _mm_setr_ps(p[0], p[1], p[2], 0.0f); }

// The object asks its mesh first; a group asks its members in list order (kind 0 directly,
// kind 2 through its geometry node).
bool fill_from_object(const hevInstance& object, hevTrimesh* mesh) {
  if (object.fill_trimesh(mesh)) return true;
  if (object.is_group == 0 || object.group == nullptr || object.group->is_group == 0)
    return false;
  const hevGroup_record& group = *object.group;
  for (uint32_t i = 0; i < group.member_count && group.members != nullptr; ++i) {
    const hevGroup_member& member = group.members[i];
    if (member.object == nullptr) continue;
    if (member.kind == 0) {
      if (member.object->fill_trimesh(mesh)) return true;
    } else if (member.kind == 2) {
      const hevGeometry_node* node = member.object->geometry_node();
      if (node != nullptr && node->fill_trimesh(mesh)) return true;
    }
  }
  return false;
}

void build_record(const hev_mesh_light& light, const hevRay& ray,
                  hevEmissive_object_info& record) {
  const hevInstance& object = *ray.instance;
  hevTrimesh* mesh = new_mesh();
  if (mesh == nullptr) {
    hev_error("Out of memory building the emissive triangles of \"%s\"\n", name_of(object));
    return;
  }
  record.mesh = mesh;
  mesh->triangle_count = 0;
  mesh->flat_arrays = 1;

  if (!fill_from_object(object, mesh)) {
    hevError_info* info = ray.scene != nullptr ? hev_get_error_info(*ray.scene) : nullptr;
    if (info != nullptr) {
      const uint32_t number = object.record != nullptr ? object.record->number : 0u;
      const hevGeometry_node* node = object.geometry_node();
      const hevInstaller* installer = node != nullptr ? node->node_installer() : nullptr;
      const char* type = installer != nullptr ? installer->get_name() : "unknown";
      info->report(number, hev_shader_get(&light), type);
    }
    delete_mesh(mesh);
    record.mesh = nullptr;
    // The object's place, so that a later render sees whether it has moved.
    set_to_world(record, object_to_world_of(object));
    return;
  }
  if (mesh->triangle_count == 0) {
    hev_warning("Empty object \"%s\" assigned triangles?\n", name_of(object));
    set_to_world(record, object_to_world_of(object));
    return;
  }
  world_space_pass(light, record, object_to_world_of(object), name_of(object));
}

void rebuild_record(const hev_mesh_light& light, const hevInstance& object,
                    hevEmissive_object_info& record) {
  if (record.mesh == nullptr || record.mesh->triangle_count == 0) {
    hev_critical(
        "Object \"%s\" does not have a triangle mesh representation (cannot use the "
        "emissive material)\n",
        name_of(object));
    // Remember the new place: the message comes once per move, not on every later render.
    set_to_world(record, object_to_world_of(object));
    return;
  }
  world_space_pass(light, record, object_to_world_of(object), name_of(object));
}

// Sum of squared differences between to_world and the rows a matrix gives.
float to_world_difference(const hevEmissive_object_info& record, const double* m) {
  float sum = 0.0f;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      const float now = c < 3 ? static_cast<float>(m[4 * r + c]) : 0.0f;
      const float d = record.to_world[r][c] - now;
      sum += d * d;
    }
  }
  return sum;
}

}  // namespace

// ---- Allocation ------------------------------------------------------------------------

hevEmissive_object_info* allocate_record() {
  constexpr size_t kBytes =
      sizeof(hevEmissive_object_info) + sizeof(Triangle_walk) + sizeof(Triangle_cache);
  void* memory = hev_malloc_aligned(kBytes, 16);
  if (memory == nullptr) return nullptr;
  std::memset(memory, 0, kBytes);
  hevEmissive_object_info* record = new (memory) hevEmissive_object_info();
  new (&walk_of(*record)) Triangle_walk{0, nullptr, nullptr, nullptr, nullptr, 0};
  new (&cache_of(*record)) Triangle_cache{nullptr, 0};
  return record;
}

void free_record(hevEmissive_object_info* record) {
  if (record == nullptr) return;
  hev_free_alias_sampler(record->alias);
  delete_mesh(record->mesh);
  release_walk(walk_of(*record));
  release_triangle_cache(cache_of(*record));
  record->~hevEmissive_object_info();
  hev_free_aligned(record);
}

// ---- Lookup ----------------------------------------------------------------------------

hevEmissive_object_info* get_record(const hev_mesh_light& light, const hevRay& ray) {
  const hevInstance* object = ray.instance;
  Emissive_bucket* table = light.objects;
  if (object == nullptr || table == nullptr) return nullptr;
  const hev::GroupItemId id = object->group_item_id;
  Emissive_bucket& bucket = table[id & (kEmissiveBucketCount - 1)];

  // Lock-free walk: links are published with release ordering only once complete.
  for (hevEmissive_object_info* r = bucket.load(std::memory_order_acquire); r != nullptr;
       r = r->next.load(std::memory_order_acquire)) {
    if (r->id == id) return r;
  }
  if (light.lock == nullptr) return nullptr;

  hev_lock(light.lock);
  hevEmissive_object_info* tail = nullptr;
  for (hevEmissive_object_info* r = bucket.load(std::memory_order_acquire); r != nullptr;
       r = r->next.load(std::memory_order_acquire)) {
    if (r->id == id) {
      hev_unlock(light.lock);
      return r;
    }
    tail = r;
  }
  hevEmissive_object_info* record = allocate_record();
  if (record == nullptr) {
    hev_unlock(light.lock);
    hev_error("Out of memory building the emissive triangles of \"%s\"\n", name_of(*object));
    return nullptr;
  }
  build_record(light, ray, *record);
  record->id = id;
  // Publication: everything written above happens-before any acquire load that sees it.
  if (tail != nullptr)
    tail->next.store(record, std::memory_order_release);
  else
    bucket.store(record, std::memory_order_release);
  hev_unlock(light.lock);
  return record;
}

// ---- World-space pass ------------------------------------------------------------------

void world_space_pass(const hev_mesh_light& light, hevEmissive_object_info& record,
                      const double* m, const char* name) {
  hevTrimesh& mesh = *record.mesh;
  const uint32_t n = mesh.triangle_count;
  const uint32_t vertex_count = mesh.vertex_count;

  set_to_world(record, m);
  const __m128 row0 = _mm_load_ps(record.to_world[0]);
  const __m128 row1 = _mm_load_ps(record.to_world[1]);
  const __m128 row2 = _mm_load_ps(record.to_world[2]);
  const __m128 row3 = _mm_load_ps(record.to_world[3]);
  // Same operation order as record_to_world, so the hot path sees the same corners.
  auto to_world = [&](const float* p) {
    const __m128 v = load3(p);
    const __m128 x = _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 0, 0, 0));
    const __m128 y = _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1));
    const __m128 z = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2));
    return _mm_add_ps(
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, row0), _mm_mul_ps(y, row1)), _mm_mul_ps(z, row2)),
        row3);
  };

  // The world-space triangles for illuminate, written by the loop below; without memory
  // for them illuminate computes each triangle itself.
  // A pass over a moved object of the same triangle count reuses the array.
  Triangle_cache& cache = cache_of(record);
  Cached_triangle* cached = cache.count == n ? cache.triangles : nullptr;
  if (cached == nullptr) {
    release_triangle_cache(cache);
    cached = static_cast<Cached_triangle*>(hev_malloc(sizeof(Cached_triangle) * (n > 0 ? n : 1)));
  }
  cache = Triangle_cache{nullptr, 0};  // `cached` is owned by the pass until it is handed back
  float* weights = static_cast<float*>(hev_malloc(sizeof(float) * (n > 0 ? n : 1)));
  // Centroids and unit normals of the triangles (world space, three floats each), for the
  // coherent walk; the n normals follow the n centroids in one block.
  float* centroids = static_cast<float*>(hev_malloc(sizeof(float) * 6 * (n > 0 ? n : 1)));
  float* normals = centroids != nullptr ? centroids + 3 * static_cast<size_t>(n) : nullptr;
  if (weights == nullptr || centroids == nullptr) {
    hev_free(weights);
    hev_free(centroids);
    hev_free(cached);
    hev_error("Out of memory building the emissive triangles of \"%s\"\n", name);
    release_walk(walk_of(record));
    hev_free_alias_sampler(record.alias);
    record.alias = nullptr;
    delete_mesh(record.mesh);
    record.mesh = nullptr;
    record.triangle_count = 0;
    return;
  }

  __m128 box_min = _mm_set1_ps(1e20f);
  __m128 box_max = _mm_set1_ps(-1e20f);
  float total = 0.0f;
  int32_t degenerate = 0;
  Normal_cone cone;
  uint32_t* triangles = mesh.triangles;
  const float* vertices = mesh.vertices;
  const float inf = std::numeric_limits<float>::infinity();

  for (uint32_t i = 0; i < n; ++i) {
    uint32_t* t = triangles + 3 * static_cast<size_t>(i);
    if (t[0] >= vertex_count || t[1] >= vertex_count || t[2] >= vertex_count) {
      // A corner outside the vertex array: the triangle is degenerate, and its indices
      // are pointed at vertex 0 so that no later read leaves the array.
      t[0] = t[1] = t[2] = 0;
      weights[i] = 0.0f;
      for (int k = 0; k < 3; ++k)
        centroids[3 * static_cast<size_t>(i) + k] = normals[3 * static_cast<size_t>(i) + k] = 0.0f;
      if (cached != nullptr) cached[i] = cached_triangle(record, i);
      ++degenerate;
      continue;
    }
    const __m128 p0 = to_world(vertices + 3 * static_cast<size_t>(t[0]));
    const __m128 p1 = to_world(vertices + 3 * static_cast<size_t>(t[1]));
    const __m128 p2 = to_world(vertices + 3 * static_cast<size_t>(t[2]));
    // _mm_min_ps(a, b) answers b when a is NaN, so NaN corners leave the box alone.
    box_min = _mm_min_ps(p0, box_min);
    box_min = _mm_min_ps(p1, box_min);
    box_min = _mm_min_ps(p2, box_min);
    box_max = _mm_max_ps(p0, box_max);
    box_max = _mm_max_ps(p1, box_max);
    box_max = _mm_max_ps(p2, box_max);

    // c = (p2 - p0) x (p1 - p0): the front normal (corners clockwise seen from it).
    const __m128 e1 = _mm_sub_ps(p1, p0);
    const __m128 e2 = _mm_sub_ps(p2, p0);
    const __m128 e1_yzx = _mm_shuffle_ps(e1, e1, _MM_SHUFFLE(3, 0, 2, 1));
    const __m128 e2_yzx = _mm_shuffle_ps(e2, e2, _MM_SHUFFLE(3, 0, 2, 1));
    const __m128 c_zxy = _mm_sub_ps(_mm_mul_ps(e2, e1_yzx), _mm_mul_ps(e2_yzx, e1));
    const __m128 c = _mm_shuffle_ps(c_zxy, c_zxy, _MM_SHUFFLE(3, 0, 2, 1));
    alignas(16) float cv[4];
    _mm_store_ps(cv, c);
    alignas(16) float centre[4];
    _mm_store_ps(centre,
                 _mm_mul_ps(_mm_add_ps(_mm_add_ps(p0, p1), p2), _mm_set1_ps(1.0f / 3.0f)));
    for (int k = 0; k < 3; ++k) centroids[3 * static_cast<size_t>(i) + k] = centre[k];
    const float length = std::sqrt(cv[0] * cv[0] + cv[1] * cv[1] + cv[2] * cv[2]);
    if (cached != nullptr) {
      // The values cached_triangle gives: same corners, edges, cross product and 1 / |c|.
      alignas(16) float q[3][4];
      _mm_store_ps(q[0], p0);
      _mm_store_ps(q[1], e1);
      _mm_store_ps(q[2], e2);
      const float inv_length = length > 0.0f ? 1.0f / length : 0.0f;
      cached[i] = Cached_triangle{hevVector3f{q[0][0], q[0][1], q[0][2]},
                                  hevVector3f{q[1][0], q[1][1], q[1][2]},
                                  hevVector3f{q[2][0], q[2][1], q[2][2]},
                                  hevVector3f{cv[0] * inv_length, cv[1] * inv_length, cv[2] * inv_length}};
    }
    const float a = 0.5f * length;
    // Zero, NaN and infinite areas are degenerate: they cannot be given a probability.
    if (a > 0.0f && a < inf) {
      weights[i] = a;
      total += a;
      for (int k = 0; k < 3; ++k) normals[3 * static_cast<size_t>(i) + k] = cv[k] / length;
      if (!cone.contains(cv[0], cv[1], cv[2], length)) {
        const float inv = 1.0f / length;
        cone.merge(cv[0] * inv, cv[1] * inv, cv[2] * inv);
      }
    } else {
      weights[i] = 0.0f;
      ++degenerate;
    }
  }

  record.cone_angle = cone.theta;
  for (int k = 0; k < 3; ++k) record.cone_axis[k] = cone.axis[k];
  alignas(16) float lo[4], hi[4];
  _mm_store_ps(lo, box_min);
  _mm_store_ps(hi, box_max);
  for (int k = 0; k < 3; ++k) {
    record.box_min[k] = lo[k];
    record.box_max[k] = hi[k];
  }

  if (degenerate > 0)
    hev_warning("Triangle mesh for emissive light (%s) contains %d degenerate triangles\n",
                name, degenerate);

  const float inv_total = 1.0f / total;
  for (uint32_t i = 0; i < n; ++i) weights[i] *= inv_total;
  hev_free_alias_sampler(record.alias);
  record.alias = (total > 0.0f && total < inf) ? hev_get_alias_sampler(weights, n) : nullptr;
  if (record.alias != nullptr && degenerate > 0) {
    // A slot whose `first` has probability 0 has threshold 0 and still answers `first` for
    // a fraction of exactly 0; hand such ends to the other item so that a degenerate
    // triangle is never picked, whatever number arrives. The distribution is unchanged.
    hevAlias_entry* entries = record.alias->entries;
    for (uint32_t k = 0; k < record.alias->count; ++k) {
      hevAlias_entry& e = entries[k];
      if (e.first < n && weights[e.first] == 0.0f) e.first = e.second;
      if (e.second < n && weights[e.second] == 0.0f) e.second = e.first;
    }
  }
  if (record.alias != nullptr)
    build_walk(walk_of(record), centroids, normals, weights, n);
  else
    release_walk(walk_of(record));
  hev_free(centroids);
  hev_free(weights);

  record.triangle_count = n;
  record.inverse_area = inv_total;
  record.area = total;
  apply_emission(light, record);

  if (!(total > 0.0f) || record.alias == nullptr) {
    // Nothing can be sampled (every triangle degenerate, or the alias table could not be
    // made): the object does not emit.
    hev_free_alias_sampler(record.alias);
    record.alias = nullptr;
    release_walk(walk_of(record));
    hev_free(cached);
    delete_mesh(record.mesh);
    record.mesh = nullptr;
    record.triangle_count = 0;
  } else if (cached != nullptr) {
    cache = Triangle_cache{cached, n};
  }
}

// ---- Emission values -------------------------------------------------------------------

void apply_emission(const hev_mesh_light& light, hevEmissive_object_info& record) {
  const double P = light.scaled_power;
  const double s = light.inverse_unit_scale;
  const float E = light.efficacy;
  if (light.lumen == 2) {
    // Lumens per square metre: the radiance does not depend on the area, the power does.
    float radiance = static_cast<float>(P * kInvPi * (s * s));
    double power = P * (s * s) * static_cast<double>(record.area);
    if (E > 0.0f) {
      radiance *= E;
      power *= E;
    }
    record.radiance = radiance;
    record.emitted_power = static_cast<float>(power);
  } else {
    record.radiance = static_cast<float>(P * kInvPi * static_cast<double>(record.inverse_area));
    record.emitted_power = static_cast<float>(P);
  }
  record.sides = static_cast<float>((light.apply_front != 0 ? 1 : 0) +
                                    (light.apply_back != 0 ? 1 : 0));
}

void update_emission(hev_mesh_light& light) {
  if (light.objects == nullptr) return;
  for (uint32_t b = 0; b < kEmissiveBucketCount; ++b) {
    for (hevEmissive_object_info* r = light.objects[b].load(std::memory_order_relaxed);
         r != nullptr; r = r->next.load(std::memory_order_relaxed)) {
      // Records whose object never gave triangles have had no world-space pass
      // (inverse_area still 0); they keep their zero emission.
      if (r->inverse_area != 0.0f) apply_emission(light, *r);
    }
  }
}

// ---- Lifecycle -------------------------------------------------------------------------

bool allocate_records(hev_mesh_light& light) {
  void* memory = hev_malloc(sizeof(Emissive_bucket) * kEmissiveBucketCount);
  hevLock* lock = hev_lock_alloc();
  if (memory == nullptr || lock == nullptr) {
    hev_free(memory);
    hev_lock_free(lock);
    light.objects = nullptr;
    light.lock = nullptr;
    hev_error("Out of memory preparing the mesh light\n");
    return false;
  }
  Emissive_bucket* table = static_cast<Emissive_bucket*>(memory);
  for (uint32_t b = 0; b < kEmissiveBucketCount; ++b) new (&table[b]) Emissive_bucket(nullptr);
  light.objects = table;
  light.lock = lock;
  return true;
}

void refresh_records(hev_mesh_light& light, const hevScene& scene) {
  if (light.objects == nullptr) return;
  for (uint32_t b = 0; b < kEmissiveBucketCount; ++b) {
    Emissive_bucket* link = &light.objects[b];
    hevEmissive_object_info* r = link->load(std::memory_order_relaxed);
    while (r != nullptr) {
      hevEmissive_object_info* next = r->next.load(std::memory_order_relaxed);
      const hevGroup_item* item = hev_group_item_from_id(scene, r->id);
      if (item != nullptr && item->kind == 2 && item->object != nullptr) {
        const hevInstance& object = *item->object;
        const hevGeometry_node* node = object.geometry_node();
        if (node != nullptr && node->triangle_count() != r->triangle_count) {
          // Stale: unlink and release; the next get_record builds it anew.
          link->store(next, std::memory_order_relaxed);
          free_record(r);
          r = next;
          continue;
        }
        if (node != nullptr && to_world_difference(*r, object_to_world_of(object)) >= 1e-5f)
          rebuild_record(light, object, *r);
      }
      link = &r->next;
      r = next;
    }
  }
}

void release_records(hev_mesh_light& light) {
  hev_lock_free(light.lock);
  light.lock = nullptr;
  if (light.objects == nullptr) return;
  for (uint32_t b = 0; b < kEmissiveBucketCount; ++b) {
    hevEmissive_object_info* r = light.objects[b].load(std::memory_order_relaxed);
    while (r != nullptr) {
      hevEmissive_object_info* next = r->next.load(std::memory_order_relaxed);
      free_record(r);
      r = next;
    }
  }
  hev_free(light.objects);
  light.objects = nullptr;
}

}  // namespace hevl
