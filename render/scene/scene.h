// Room render/scene: the scene model, its JSON loader, meshes and textures. Includes
// render/services and host/.
//
// The renderer's scene: materials, placed objects (which are also the light instances the
// module sees), light parameter blocks, the light table, camera and render settings.
//
// Geometry conventions (shared with the light module):
// - Meshes are kept in object space; an object's transform takes them to world space
//   (row vectors, translation in row 3).
// - The front side of a triangle (p0, p1, p2) is the side its normal (p2 - p0) x (p1 - p0)
//   points to, that is the side from which the corners appear clockwise. The host reports
//   that normal as `geometric_normal` and sets `sample_flags` bit 0x2 for a hit from the
//   other side. Built-in shapes face outward; a quad faces -y (so a quad light shines down);
//   OBJ files, which wind outward faces counter-clockwise, are turned over on loading so
//   that their outward side is the front as well.
// - Barycentric hit coordinates (u, v) locate V0 + u (V1 - V0) + v (V2 - V0) of a triangle's
//   corners in index order.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/hev_host.h"
#include "render/scene/daylight.h"
#include "render/scene/thin_glass.h"
#include "render/scene/light_opening.h"
#include "render/services/host_scene.h"
#include "render/services/shader_block.h"
#include "render/services/shader_node.h"

namespace hevr {

// A triangle mesh in object space.
struct HEV_HOST_API MeshData {
  std::vector<float> xyz;         // three floats per vertex (object units)
  std::vector<uint32_t> indices;  // three vertex indices per triangle
  uint32_t vertex_count() const { return static_cast<uint32_t>(xyz.size() / 3); }
  uint32_t triangle_count() const { return static_cast<uint32_t>(indices.size() / 3); }
};

// Built-in shapes, centred on the origin, front sides outward.
HEV_HOST_API MeshData make_quad(float width, float height);       // plane y = 0, front -y
HEV_HOST_API MeshData make_box(float sx, float sy, float sz);     // full edge lengths
HEV_HOST_API MeshData make_sphere(float radius, int subdivisions = 3);  // geodesic sphere
struct ObjMaterials;
// Reads an OBJ file (triangulated, positions only). False with `error` set on failure. With
// `materials`, also its material libraries and each triangle's material (obj_materials.h).
HEV_HOST_API bool load_obj(const std::string& path, MeshData& mesh, std::string* error,
                           ObjMaterials* materials = nullptr);

// Surface response of an ordinary object: Lambert, perfect mirror, the metallic-roughness
// model of glTF 2.0 (render/integrate/material_glossy.h) or thin glass (thin_glass.h).
enum class MaterialKind { diffuse, mirror, glossy, glass };

struct HEV_HOST_API Material {
  std::string name;
  MaterialKind kind = MaterialKind::diffuse;
  hevColor colour{0.8f, 0.8f, 0.8f};     // diffuse albedo, mirror reflectance or glossy base
                                         // colour, in [0, 1]
  std::shared_ptr<SubShader> texture;    // optional colour texture (replaces `colour`)
  float metallic = 0;                    // glossy: 0 dielectric, 1 metal
  float roughness = 0.5f;                // glossy: perceptual roughness (GGX alpha = roughness^2)
  ThinGlass glass;                       // glass: the pane's angular reflectance and transmittance
};

// One parameter block of a light shader, made from its installer's table.
struct HEV_HOST_API LightBlock {
  std::string shader;                 // registered shader name
  std::string where;                  // place in the scene file ("lights[2]", ...)
  std::unique_ptr<ShaderBlock> block;
  bool direct = false;       // answers query 4100: reaches surfaces through illuminate
  bool point_like = false;   // answers query 4101: a light without a surface of its own
  hevLight_shader* shader_object() const { return block->shader(); }
};

// A geometry node of the scene graph: the shape an object instances.
class HEV_HOST_API GeometryNode final : public hevGeometry_node {
 public:
  GeometryNode(const MeshData* mesh, const char* type);
  const hevInstaller* node_installer() const override;
  bool fill_trimesh(hevTrimesh* mesh) const override;
  uint32_t triangle_count() const override;

 private:
  friend class SceneObject;  // follows the object's mesh when it is replaced
  const MeshData* mesh_;
  const hevInstaller* installer_;
};

// A placed object. It is the hevInstance the module sees for lights placed with it: its
// transform record, name, group item id, world position and object-space triangles.
class HEV_HOST_API SceneObject final : public hevInstance {
 public:
  SceneObject();
  ~SceneObject() override;

  void world_position(float* xyz) const override;
  bool fill_trimesh(hevTrimesh* mesh) const override;
  const hevGeometry_node* geometry_node() const override;

  // Sets object-to-world (row vectors) and derives world-to-object.
  void set_object_to_world(const double* m16);
  const double* object_to_world() const { return matrices + 16; }
  const double* world_to_object() const { return matrices; }
  // Lengths of the object's axes in world space (the scale of the transform).
  void axis_scale(double* xyz) const;
  // Moves the mesh to world space and computes the front normals (after set_object_to_world
  // and after the mesh is final).
  void update_world();
  // The same without the normals, for objects that may turn out to be instances (the
  // scene's mark_instances then stores the normals of the others).
  void update_world_vertices();
  void store_front_normals();

  std::string label;            // name for messages (instance.name points at it)
  std::string geometry_type;    // "quad", "box", "sphere", "obj", "light geometry"
  // The object-space mesh. Objects that reference one file share one read-only copy.
  const MeshData& mesh() const { return *mesh_; }
  const std::shared_ptr<const MeshData>& shared_mesh() const { return mesh_; }
  void set_mesh(MeshData mesh);                           // a mesh of its own
  void share_mesh(std::shared_ptr<const MeshData> mesh);  // a mesh read once for several
  const Material* material = nullptr;  // reflection of the surface; null: emits only
  LightBlock* emitter = nullptr;       // light shader of the surface (emissive, mesh, area)
  bool has_geometry = false;           // traced (has a mesh)
  // Maintenance factor of the light placed with this instance, in (0, 1]: the share of its
  // initial output left at the end of the maintenance cycle (lamp lumen depreciation,
  // luminaire and room soiling). Every figure of the light (render, probe, report) is
  // multiplied by it: maintained values. 1: the initial output.
  double maintenance_factor = 1.0;

  double matrices[32];                 // [0..15] world-to-object, [16..31] object-to-world
  std::vector<float> world_xyz;        // world vertices, 3 floats each (+1 float of padding)
  std::vector<float> front_normals;    // world front normal per triangle, 3 floats each;
                                       // empty for an instance (see front_normal)
  // Traced as an instance of its shared mesh (set by Scene::mark_instances).
  bool instanced = false;
  // World front normal of triangle k: the stored one, or for an instance the same figure
  // computed from the world vertices.
  void front_normal(uint32_t k, float* n) const;

 private:
  std::shared_ptr<const MeshData> mesh_;  // never null
  std::unique_ptr<GeometryNode> node_;
};

// Whether rays pass the object as thin glass: a surface without a light shader whose
// material is glass.
inline bool is_thin_glass(const SceneObject& o) {
  return !o.emitter && o.material && o.material->kind == MaterialKind::glass;
}
// Cosine between the unit direction `d` and the front normal of triangle `triangle` of `o`.
inline double front_cosine(const SceneObject& o, uint32_t triangle, const hevVector3d& d) {
  const float* n = &o.front_normals[3 * size_t(triangle)];
  return n[0] * d.x + n[1] * d.y + n[2] * d.z;
}

// One light of the scene: a block together with the instance it lights from.
struct HEV_HOST_API LightUse {
  LightBlock* block = nullptr;
  SceneObject* instance = nullptr;
  std::string where;       // place in the scene file
  bool environment = false;  // seen by rays that leave the scene (no geometry, no illuminate)
  double sphere_radius = 0;  // visibility sphere seen by camera rays (scene units), 0: none
  bool has_opening = false;  // a luminous rectangle seen by camera rays (light_opening.h)
  LightOpening opening;
};

struct HEV_HOST_API Camera {
  hevVector3d eye{0, 1, 5};
  hevVector3d target{0, 1, 0};
  hevVector3d up{0, 1, 0};
  double fov_degrees = 40;  // vertical field of view
};

// How a diffuse vertex chooses the lights it asks for direct light.
enum class LightSampling { tree, all };

struct HEV_HOST_API RenderSettings {
  uint32_t width = 320;
  uint32_t height = 240;
  uint32_t spp = 16;          // samples per pixel
  uint32_t max_bounces = 4;   // indirect diffuse bounces (direct light is always taken)
  uint64_t seed = 1;
  bool has_exposure = false;  // false: the preview's exposure is chosen from the image
  double exposure = 0;        // preview exposure in stops
  // Light choice and sample numbers ("settings": "light_sampling", "light_samples",
  // "camera_importance", "low_discrepancy"; each key is one row of the loader's table of
  // settings, render/scene/scene_loader.cpp).
  LightSampling light_sampling = LightSampling::tree;  // "all": every light at every vertex
  uint32_t light_samples = 1;       // lights drawn from the light tree per diffuse vertex
  // Importance of camera rays: the area and mesh lights take "samples" x sqrt(importance)
  // samples at the first hit (x4 with the sample boost), one sample at 0. Measured on the
  // showcase room and the many-light square, 0 gives the same noise per camera sample as 1
  // at half the time, so 0 is the default.
  float camera_importance = 0.0f;
  // Owen-scrambled Sobol' numbers for the pixel position and the first diffuse hit's light
  // pick and direction ("low_discrepancy"); false: the random source for every decision.
  bool low_discrepancy = true;
  // Maintenance factor of every light that does not give its own ("maintenance_factor"),
  // in (0, 1]; 1: initial values.
  double maintenance_factor = 1.0;
  // Surfaces of the emissive material are lights of next-event estimation, weighted against
  // the rays that hit them ("emissive_lights"; render/integrate/emissive_lights.h); false:
  // they are reached only by rays that hit them.
  bool emissive_lights = true;
};

class HEV_HOST_API Scene {
 public:
  explicit Scene(HostScene& host);
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  HostScene& host;
  std::string path;  // scene file ("" for scenes made in memory)
  // The "daylight" block's settings when the scene has one (north, place and clock, for
  // the titles and north arrows of pictures).
  bool has_daylight = false;
  DaylightSettings daylight;
  // Files the scene names (meshes, textures, light files), each once, in the order named:
  // `name` as the scene writes it, `path` the file it resolves to.
  struct NamedFile {
    std::string name, path;
  };
  std::vector<NamedFile> files;
  Camera camera;
  RenderSettings render;

  std::map<std::string, std::unique_ptr<Material>> materials;
  std::map<std::string, LightBlock*> material_shaders;  // materials that are light shaders
  std::vector<std::unique_ptr<LightBlock>> blocks;
  std::vector<std::unique_ptr<SceneObject>> objects;  // placed objects and light placements
  std::vector<LightUse> lights;                       // the scene's light table

  // True between the lights' init and exit (see PreparedScene).
  bool prepared() const { return prepared_; }

  // Indices into `lights`: those reached through illuminate, and environments.
  std::vector<size_t> direct_lights;
  std::vector<size_t> environment_lights;
  std::vector<size_t> sphere_lights;
  std::vector<size_t> opening_lights;  // point-like lights with a luminous opening

  hevVector3d bounds_min{0, 0, 0}, bounds_max{0, 0, 0};

  // Adds an object (takes ownership); sets its group item id and registers it.
  SceneObject* add_object(std::unique_ptr<SceneObject> object);
  // Adds a light of its own placement (an instance named `label` at object-to-world m16,
  // row vectors) to the blocks and the light table; `where` is its place in the scene file.
  // Returns the instance.
  SceneObject* add_light(std::unique_ptr<LightBlock> block, const std::string& label, const double* m16,
                         const std::string& where);

  // Marks the ordinary surfaces (no light shader) whose mesh another ordinary surface
  // shares as instances, which the ray tracer builds one hierarchy for; stores the front
  // normals of every other object that lacks them. Emitting objects keep their own world-space triangles. Called once the
  // objects are loaded.
  void mark_instances();

 private:
  friend class PreparedScene;
  // Cold steps around a render, in this order: prepare (geometry export of the lights,
  // bounds, init of every light, the light table's derived lists), then rendering, then
  // finish (exit of every light). Reached through PreparedScene only.
  void prepare();
  void finish();
  bool prepared_ = false;
  void compute_bounds();
};

// The lights' init and exit around one operation on a scene: the constructor prepares the
// scene, the destructor finishes it. The integrator holds one for each render, probe and
// report (render/integrate/integrator.h), so that every light is prepared exactly once per
// operation and in one place; a scene that is already prepared is left as it is (and not
// finished by this guard).
class HEV_HOST_API PreparedScene {
 public:
  explicit PreparedScene(Scene& scene);
  ~PreparedScene();
  PreparedScene(const PreparedScene&) = delete;
  PreparedScene& operator=(const PreparedScene&) = delete;

 private:
  Scene& scene_;
  bool owner_;
};

// A root ray for cold operations on a light (init, queries, emitter sampling): scene,
// render options and instance set, importance and throughput 1.
HEV_HOST_API hevRay make_cold_ray(Scene& scene, hevContext* ctx, hevInstance* instance);

// sample_flags bit of a ray that asks `add_samplers` for the emitter samplers; the sampler
// flag the lights give those samplers.
constexpr uint64_t kAskEmitterSamplers = hev_sample_flag::emitter_request;
constexpr uint32_t kEmitterSamplerFlag = hev_sampler_flag::emitter;

// A cold ray at the light's place (its instance's world position) asking for the emitter
// samplers; the list the light fills from that ray. The samplers live in ctx's arena.
HEV_HOST_API hevRay emitter_sampler_ray(Scene& scene, hevContext* ctx, const LightUse& use);
HEV_HOST_API void add_emitter_samplers(const LightUse& use, hevRay& ray, hevBSDF_list& list);
// Frees every block of a cold context's arena.
HEV_HOST_API void release_arena(hevContext& ctx);

}  // namespace hevr
