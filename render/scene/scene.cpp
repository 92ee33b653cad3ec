// The renderer's scene: objects as light instances, and the cold steps around a
// render (geometry export, bounds, init and exit of every light).
#include "render/scene/scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "render/services/context.h"
#include "render/services/math.h"
#include "render/scene/mesh_writer.h"
#include "render/services/messages.h"
#include "render/services/random_source.h"

namespace hevr {

// ---- Geometry nodes ---------------------------------------------------------------------

namespace {

// Installer standing for a geometry type; the module asks for its name in messages.
class GeometryInstaller final : public hevInstaller {
 public:
  uint32_t size() const override { return 8; }
  void* defaults(hevScene&, void* block) const override { return block; }
  const hevParameter_declaration* parameters() const override {
    static const hevParameter_declaration end{hevPARAM_END, 0, "", "", 0, 0, 0};
    return &end;
  }
};

const hevInstaller* geometry_installer(const std::string& type) {
  // Registered in a scene of their own so that get_name answers the type and no light
  // registry lists them.
  static std::mutex lock;
  static HostScene* registry = new HostScene;
  static std::map<std::string, std::unique_ptr<GeometryInstaller>> installers;
  static std::vector<std::unique_ptr<std::string>> names;
  std::lock_guard<std::mutex> guard(lock);
  auto& slot = installers[type];
  if (!slot) {
    slot = std::make_unique<GeometryInstaller>();
    names.push_back(std::make_unique<std::string>(type));
    hev_register_shader(&registry->scene(), names.back()->c_str(), slot.get());
  }
  return slot.get();
}

}  // namespace

GeometryNode::GeometryNode(const MeshData* mesh, const char* type)
    : mesh_(mesh), installer_(geometry_installer(type ? type : "unknown")) {}

const hevInstaller* GeometryNode::node_installer() const { return installer_; }

bool GeometryNode::fill_trimesh(hevTrimesh* out) const {
  if (!out || !mesh_ || mesh_->triangle_count() == 0) return false;
  out->assign(mesh_->xyz.data(), mesh_->vertex_count(), mesh_->indices.data(),
              mesh_->triangle_count());
  return out->triangle_count > 0;
}

uint32_t GeometryNode::triangle_count() const { return mesh_ ? mesh_->triangle_count() : 0; }

// ---- Objects -----------------------------------------------------------------------------

namespace {

// Unit front normal (p2 - p0) x (p1 - p0) of triangle k over world vertices, in double.
void world_front_normal(const std::vector<float>& xyz, const std::vector<uint32_t>& indices,
                        uint32_t k, float* n) {
  const float* p0 = &xyz[3 * size_t(indices[3 * size_t(k)])];
  const float* p1 = &xyz[3 * size_t(indices[3 * size_t(k) + 1])];
  const float* p2 = &xyz[3 * size_t(indices[3 * size_t(k) + 2])];
  const double e1[3] = {double(p1[0]) - p0[0], double(p1[1]) - p0[1], double(p1[2]) - p0[2]};
  const double e2[3] = {double(p2[0]) - p0[0], double(p2[1]) - p0[1], double(p2[2]) - p0[2]};
  double c[3] = {e2[1] * e1[2] - e2[2] * e1[1], e2[2] * e1[0] - e2[0] * e1[2],
                 e2[0] * e1[1] - e2[1] * e1[0]};
  const double l = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
  if (l > 0)
    for (double& x : c) x /= l;
  for (int i = 0; i < 3; ++i) n[i] = float(c[i]);
}

}  // namespace

void SceneObject::front_normal(uint32_t k, float* n) const {
  if (3 * size_t(k) + 2 < front_normals.size()) {
    for (int i = 0; i < 3; ++i) n[i] = front_normals[3 * size_t(k) + i];
    return;
  }
  world_front_normal(world_xyz, mesh_->indices, k, n);
}

SceneObject::SceneObject() : mesh_(std::make_shared<const MeshData>()) {
  identity16(matrices);
  identity16(matrices + 16);
  transform = matrices;
  name = "";
}

SceneObject::~SceneObject() = default;

void SceneObject::set_mesh(MeshData m) { share_mesh(std::make_shared<const MeshData>(std::move(m))); }

void SceneObject::share_mesh(std::shared_ptr<const MeshData> m) {
  mesh_ = m ? std::move(m) : std::make_shared<const MeshData>();
  if (node_) node_->mesh_ = mesh_.get();
}

void SceneObject::world_position(float* xyz) const {
  const double* m = object_to_world();
  xyz[0] = float(m[12]);
  xyz[1] = float(m[13]);
  xyz[2] = float(m[14]);
}

bool SceneObject::fill_trimesh(hevTrimesh* out) const {
  const MeshData& mesh = *mesh_;
  if (!has_geometry || !out || mesh.triangle_count() == 0) return false;
  out->assign(mesh.xyz.data(), mesh.vertex_count(), mesh.indices.data(), mesh.triangle_count());
  return out->triangle_count > 0;
}

const hevGeometry_node* SceneObject::geometry_node() const {
  if (!has_geometry) return nullptr;
  if (!node_) {
    // Made once, before rendering (update_world), so this stays a read.
    const_cast<SceneObject*>(this)->node_ =
        std::make_unique<GeometryNode>(mesh_.get(), geometry_type.c_str());
  }
  return node_.get();
}

void SceneObject::set_object_to_world(const double* m16) {
  std::memcpy(matrices + 16, m16, 16 * sizeof(double));
  std::memcpy(matrices, m16, 16 * sizeof(double));
  if (!invert16(matrices)) {
    // A singular transform (a zero scale) flattens the object; directions are then taken
    // into the object frame without the scale (transpose of the rotation part).
    identity16(matrices);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) matrices[4 * i + j] = m16[4 * j + i];
  }
}

void SceneObject::axis_scale(double* xyz) const {
  const double* m = object_to_world();
  for (int r = 0; r < 3; ++r)
    xyz[r] = std::sqrt(m[4 * r] * m[4 * r] + m[4 * r + 1] * m[4 * r + 1] + m[4 * r + 2] * m[4 * r + 2]);
}

void SceneObject::update_world() {
  update_world_vertices();
  store_front_normals();
}

void SceneObject::store_front_normals() {
  const MeshData& mesh = *mesh_;
  const uint32_t t = mesh.triangle_count();
  front_normals.assign(size_t(t) * 3, 0.0f);
  for (uint32_t k = 0; k < t; ++k) world_front_normal(world_xyz, mesh.indices, k, &front_normals[3 * k]);
}

void SceneObject::update_world_vertices() {
  const MeshData& mesh = *mesh_;
  const double* m = object_to_world();
  const uint32_t n = mesh.vertex_count();
  world_xyz.assign(size_t(n) * 3 + 1, 0.0f);  // one float of padding for the ray tracer
  for (uint32_t i = 0; i < n; ++i) {
    const double x = mesh.xyz[3 * i], y = mesh.xyz[3 * i + 1], z = mesh.xyz[3 * i + 2];
    for (int k = 0; k < 3; ++k)
      world_xyz[3 * i + k] = float(x * m[k] + y * m[4 + k] + z * m[8 + k] + m[12 + k]);
  }
  std::vector<float>().swap(front_normals);
  instanced = false;
  name = label.c_str();
  geometry_node();
}

// ---- Scene -------------------------------------------------------------------------------

Scene::Scene(HostScene& h) : host(h) { host.renderer = this; }

Scene::~Scene() {
  if (prepared_) finish();
  if (host.renderer == this) host.renderer = nullptr;
  // The host scene may outlive this scene: its group items must not lead here any more.
  for (const auto& o : objects) host.set_group_item(o->group_item_id, 0, nullptr);
  // Blocks go first: their destructors may still look at the objects they lit.
  lights.clear();
  blocks.clear();
}

SceneObject* Scene::add_object(std::unique_ptr<SceneObject> object) {
  object->group_item_id = hev::GroupItemId(objects.size() + 1);
  object->name = object->label.c_str();
  objects.push_back(std::move(object));
  SceneObject* o = objects.back().get();
  host.set_group_item(o->group_item_id, o->has_geometry ? 2 : 0, o);
  return o;
}

void Scene::mark_instances() {
  auto ordinary = [](const SceneObject& o) {
    // Emitters keep their own world-space triangles, and thin glass sits in the scene that
    // shadow rays pass through: neither becomes an instance.
    return o.has_geometry && !o.emitter && !is_thin_glass(o) && o.mesh().triangle_count() > 0;
  };
  std::map<const MeshData*, int> surfaces;
  for (const auto& o : objects)
    if (ordinary(*o)) ++surfaces[o->shared_mesh().get()];
  for (const auto& o : objects) {
    o->instanced = ordinary(*o) && surfaces[o->shared_mesh().get()] > 1;
    if (o->instanced)
      std::vector<float>().swap(o->front_normals);
    else if (o->has_geometry && o->front_normals.size() != 3 * size_t(o->mesh().triangle_count()))
      o->store_front_normals();
  }
}

hevRay make_cold_ray(Scene& scene, hevContext* ctx, hevInstance* instance) {
  hevRay r = root_ray(scene.host, ctx);
  r.instance = instance;
  return r;
}

hevRay emitter_sampler_ray(Scene& scene, hevContext* ctx, const LightUse& use) {
  hevRay ray = make_cold_ray(scene, ctx, use.instance);
  ray.sample_flags = kAskEmitterSamplers;
  if (use.instance) {
    float p[3];
    use.instance->world_position(p);
    ray.position = hevVector3d{p[0], p[1], p[2]};
  }
  return ray;
}

void add_emitter_samplers(const LightUse& use, hevRay& ray, hevBSDF_list& list) {
  list.count = 0;
  list.total_weight = 0;
  use.block->shader_object()->add_samplers(list, ray);
}

void release_arena(hevContext& ctx) {
  for (hevArena_block* a = ctx.arena.head; a;) {
    hevArena_block* next = a->next;
    hev_free(a);
    a = next;
  }
  ctx.arena.head = nullptr;
  ctx.arena.block_count = 0;
}

PreparedScene::PreparedScene(Scene& scene) : scene_(scene), owner_(!scene.prepared()) {
  if (owner_) scene_.prepare();
}

PreparedScene::~PreparedScene() {
  if (owner_) scene_.finish();
}

void Scene::compute_bounds() {
  bool any = false;
  double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  for (const auto& o : objects) {
    if (!o->has_geometry) continue;
    for (size_t i = 0; i + 2 < o->world_xyz.size(); i += 3)
      for (int k = 0; k < 3; ++k) {
        const double v = o->world_xyz[i + k];
        if (!any) lo[k] = hi[k] = v;
        lo[k] = std::min(lo[k], v);
        hi[k] = std::max(hi[k], v);
        if (k == 2) any = true;
      }
  }
  if (!any) {
    // Nothing to trace: a unit box around the camera keeps the lights' bounds meaningful.
    lo[0] = camera.eye.x - 1, lo[1] = camera.eye.y - 1, lo[2] = camera.eye.z - 1;
    hi[0] = camera.eye.x + 1, hi[1] = camera.eye.y + 1, hi[2] = camera.eye.z + 1;
  }
  bounds_min = hevVector3d{lo[0], lo[1], lo[2]};
  bounds_max = hevVector3d{hi[0], hi[1], hi[2]};
  host.set_bounds(bounds_min, bounds_max);
}

namespace {

// Total area of an object's triangles in world space (scene units squared).
double world_area(const SceneObject& o) {
  double area = 0;
  const std::vector<uint32_t>& idx = o.mesh().indices;
  for (size_t t = 0; t + 2 < idx.size(); t += 3) {
    const float* p0 = &o.world_xyz[3 * size_t(idx[t])];
    const float* p1 = &o.world_xyz[3 * size_t(idx[t + 1])];
    const float* p2 = &o.world_xyz[3 * size_t(idx[t + 2])];
    const double e1[3] = {double(p1[0]) - p0[0], double(p1[1]) - p0[1], double(p1[2]) - p0[2]};
    const double e2[3] = {double(p2[0]) - p0[0], double(p2[1]) - p0[1], double(p2[2]) - p0[2]};
    const double c[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                         e1[0] * e2[1] - e1[1] * e2[0]};
    area += 0.5 * std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
  }
  return area;
}

// sample_flags bit of a light sample drawn on a sphere around the light's position.
constexpr uint64_t kSampledOnSphere = hev_sample_flag::drawn_on_sphere;

// Radius (scene units) of the sphere a point-like light draws its shadow-ray origins from,
// which camera rays see; 0 when it draws them from its centre or from another shape. The
// light's emitter sampler tells: a drawn point carries the sphere bit, and the bounding box
// it reports is the sphere's (its centre plus and minus the radius, in the light's own
// units scaling). The radius is read along the axis where the centre's coordinate is
// smallest, where the box's corner rounds least.
double visibility_sphere_radius(Scene& scene, hevContext& ctx, const LightUse& use) {
  if (!use.instance) return 0;
  hevRay ray = emitter_sampler_ray(scene, &ctx, use);
  hevBSDF_list list;
  add_emitter_samplers(use, ray, list);
  double radius = 0;
  for (uint32_t i = 0; i < list.count; ++i) {
    const hevBSDF_sampler* sampler = list.entries[i];
    if (!(sampler->flags & kEmitterSamplerFlag)) continue;
    hevRay drawn = make_cold_ray(scene, &ctx, use.instance);
    hevColor weight{0, 0, 0};
    if (!sampler->sample(weight, ray, drawn) || !(drawn.sample_flags & kSampledOnSphere)) break;
    hevEmitter_stats stats{};
    if (!sampler->emitter_stats(ray, stats)) break;
    float centre[3];
    use.instance->world_position(centre);
    int k = 0;
    for (int j = 1; j < 3; ++j)
      if (std::fabs(centre[j]) < std::fabs(centre[k])) k = j;
    const double r = double(stats.box_max[k]) - double(centre[k]);
    if (std::isfinite(r) && r > 0) radius = r;
    break;
  }
  release_arena(ctx);
  return radius;
}

}  // namespace

void Scene::prepare() {
  if (prepared_) return;
  SeededRandom rng(0x5eedULL);
  hevContext ctx{};
  ctx.rng = &rng;
  ctx.arena.capacity = 4096;

  // Geometry export: lights with a visible shape hand it over as a mesh in their object space.
  for (LightUse& use : lights) {
    SceneObject* inst = use.instance;
    if (!inst || inst->has_geometry || inst->emitter) continue;
    double scale[3];
    inst->axis_scale(scale);
    MeshWriter writer(host.scene(), scale);
    if (!use.block->shader_object()->geometry(writer)) continue;
    MeshData mesh;
    std::string why;
    if (!writer.result(mesh, &why)) {
      hev_warning("%s: the geometry of \"%s\" cannot be used (%s); the light is not visible\n",
                  use.where.c_str(), use.block->shader.c_str(), why.c_str());
      continue;
    }
    inst->set_mesh(std::move(mesh));
    inst->has_geometry = true;
    inst->emitter = use.block;
    inst->geometry_type = "light geometry";
    inst->update_world();
    host.set_group_item(inst->group_item_id, 2, inst);
  }

  // An emitting surface that its transform flattens to nothing (a scale of 0) is accepted,
  // but it emits nothing: say so, naming the light.
  for (const LightUse& use : lights) {
    const SceneObject* inst = use.instance;
    if (!inst || !inst->has_geometry || inst->emitter != use.block) continue;
    if (!(world_area(*inst) > 0))
      hev_warning("%s: the surface of \"%s\" has no area once transformed (scaled to 0); "
                  "the light emits nothing\n",
                  use.where.c_str(), use.block->shader.c_str());
  }

  // Bounds, for the lights that place themselves around the scene.
  compute_bounds();

  // Init of every block, once, with the first instance that uses it.
  for (auto& b : blocks) {
    hevInstance* inst = nullptr;
    for (const LightUse& use : lights)
      if (use.block == b.get()) {
        inst = use.instance;
        break;
      }
    hevRay ray = make_cold_ray(*this, &ctx, inst);
    b->shader_object()->init(nullptr, ray);
    hevRay q = make_cold_ray(*this, &ctx, inst);
    b->direct = b->shader_object()->query(q, hev_query_code::direct, nullptr) != 0;
    b->point_like = b->shader_object()->query(q, hev_query_code::point_like, nullptr) != 0;
  }
  // Samplers the lights may have carved in init.
  release_arena(ctx);

  // The light table's derived lists.
  direct_lights.clear();
  environment_lights.clear();
  sphere_lights.clear();
  for (size_t i = 0; i < lights.size(); ++i) {
    LightUse& use = lights[i];
    use.environment = false;
    use.sphere_radius = 0;
    if (use.block->direct) {
      direct_lights.push_back(i);
    } else if (use.instance && !use.instance->has_geometry) {
      use.environment = true;
      environment_lights.push_back(i);
    }
    if (use.block->point_like) {
      use.sphere_radius = visibility_sphere_radius(*this, ctx, use);
      if (use.sphere_radius > 0) sphere_lights.push_back(i);
    }
  }
  prepared_ = true;
}

void Scene::finish() {
  if (!prepared_) return;
  for (auto& b : blocks) b->shader_object()->exit(host.scene());
  prepared_ = false;
}

}  // namespace hevr
