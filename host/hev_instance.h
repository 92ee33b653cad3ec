// Host objects the lights reach through a ray: the light instance, its geometry, the
// scene groups and the triangle mesh the host fills for emitting objects.
#pragma once

#include "hev_types.h"

class hevInstaller;
struct hevScene;

// Triangle mesh in object space, filled by the host. 128-byte host object: construct and
// destroy it with the host's constructor and destructor.
class HEV_HOST_API hevTrimesh {
 public:
  hevTrimesh();
  ~hevTrimesh();
  hevTrimesh(const hevTrimesh&) = delete;
  hevTrimesh& operator=(const hevTrimesh&) = delete;

  // Replaces the contents by copies of the given arrays (host side of fill_trimesh).
  void assign(const float* xyz, uint32_t vertex_count, const uint32_t* indices,
              uint32_t triangle_count);
  // Releases the arrays; the mesh becomes empty.
  void clear();

  float* vertices;          // 3 floats per vertex, object space (scene units)
  uint32_t* triangles;      // 3 vertex indices per triangle
  uint32_t vertex_count;    // number of vertices
  uint32_t triangle_count;  // number of triangles
  uint32_t flat_arrays;     // set to 1 before filling: the host fills plain flat arrays
  uint32_t reserved0;       // host
  unsigned char host[96];   // host-private
};

// A geometry node of the host's scene graph (the shape an object instances).
class HEV_HOST_API hevGeometry_node {
 public:
  virtual ~hevGeometry_node();
  virtual const hevInstaller* node_installer() const = 0;  // installer of the geometry type
  virtual bool fill_trimesh(hevTrimesh* mesh) const = 0;   // false when it has no triangles
  virtual uint32_t triangle_count() const = 0;             // current number of triangles
};

class hevInstance;

// A member of a group object.
struct hevGroup_member {
  int32_t kind;           // 0: an object asked directly, 2: asked through its geometry node
  hevInstance* object;    // the member
};

// The member list of a group object.
struct hevGroup_record {
  uint32_t is_group;             // non-zero: the record describes a group
  uint32_t member_count;         // number of members
  const hevGroup_member* members;  // members in list order
};

// A host record of an object that identifies it in error reports.
struct hevObject_record {
  uint32_t number;  // object number for the host's error reports
};

// A light instance: one placement of a light (or of an emitting object) in the scene.
class HEV_HOST_API hevInstance {
 public:
  virtual ~hevInstance();
  // Writes the light's world position (scene units).
  virtual void world_position(float* xyz) const = 0;
  // Fills mesh with the object's triangles in object space; false when it has none.
  virtual bool fill_trimesh(hevTrimesh* mesh) const = 0;
  // The object's geometry node, or null.
  virtual const hevGeometry_node* geometry_node() const = 0;

  // Two 4 x 4 matrices of doubles (row vectors): [0..15] world-to-object (used for
  // directions), [16..31] object-to-world.
  const double* transform = nullptr;
  const char* name = "";                    // object name, for messages
  hev::GroupItemId group_item_id = 0;       // the object's id in the scene groups
  uint32_t is_group = 0;                    // non-zero: the object is a group
  const hevGroup_record* group = nullptr;   // member list when the object is a group
  const hevObject_record* record = nullptr;  // the object's host record, or null
};

// An item of the scene groups, found by id.
struct hevGroup_item {
  int32_t kind;          // 2: an object with geometry; other kinds are not meshes
  hevInstance* object;   // the object
};

// Looks an object up by id; null when there is none.
HEV_HOST_API const hevGroup_item* hev_group_item_from_id(const hevScene& scene,
                                                         hev::GroupItemId id);

static_assert(sizeof(hevTrimesh) == 128, "hevTrimesh is a 128-byte host object");
