// Embree 3 scenes and the per-thread tracer.
//
// Three Embree scenes share the objects' world-space vertex and index arrays:
// - `all`: every object with geometry, for closest hits of path and continuation rays;
// - `opaque`: objects that always block shadow rays (ordinary surfaces and emitters that
//   answer query 4099 with 0);
// - `passable`: emitters that may let shadow rays pass; a shadow ray walks their hits in
//   order, asking each (query 4099 with the actual ray, then `shadow`) how much light goes
//   through.
// Geometry ids are the objects' indices in Scene::objects. Ordinary surfaces that share one
// mesh (several references to one OBJ file) are instances of one object-space scene of it,
// so that the mesh's hierarchy is built and held once.
#include "render/trace/embree_tracer.h"

#include <embree3/rtcore.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "render/services/messages.h"

namespace hevr {

uint64_t ModuleClock::now() {
#if defined(__x86_64__) || defined(__i386__)
  return __rdtsc();
#else
  return uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

ContinuationHandler::~ContinuationHandler() = default;

namespace {

void embree_error(void*, RTCError code, const char* text) {
  hev_error("Embree error %d: %s\n", int(code), text ? text : "");
}

// Gap a shadow ray leaves before its receiving end (scene units), so that it does not find
// the receiving surface itself (the end point lies on it). An absolute gap at the receiver,
// like the start offset of rays that leave a surface (1e-4 plus 2e-6 of the coordinates'
// size), not a fraction of the ray: a ray from a distant light would otherwise skip every
// occluder in its last few centimetres. The size is the larger of the receiver's coordinates
// and the ray's length, because Embree finds the hit in single precision relative to the
// ray's origin: the receiving surface's hit distance is off by a few units in the last place
// of that size (6e-8 of it), well inside 2e-6.
double receiver_gap(const hevVector3d& end, double length) {
  const double coordinates = std::max(std::fabs(end.x), std::max(std::fabs(end.y), std::fabs(end.z)));
  return 1e-4 + 2e-6 * std::max(coordinates, length);
}
// Largest number of see-through emitters one shadow ray is followed through.
constexpr int kMaxPassableHits = 64;
// Memory of a high-quality hierarchy over triangles, per triangle, with its build's peak:
// measured as about 76 bytes on 20 copies of a 1,000,000-triangle mesh.
constexpr uint64_t kHierarchyBytesPerTriangle = 80;
// Memory of one instance in a scene (its record and its share of the top hierarchy).
constexpr uint64_t kInstanceBytes = 512;

// The process's one Embree device, made the first time a scene is built and kept until the
// process ends. Scenes of several sessions are built side by side on it (Embree's scene calls
// are thread-safe on one device); making a device per scene instead re-ran Embree's start-up,
// whose state its worker threads read through orderings the race checker cannot see.
RTCDevice shared_device() {
  static const RTCDevice device = [] {
    RTCDevice d = rtcNewDevice(nullptr);
    if (d) rtcSetDeviceErrorFunction(d, embree_error, nullptr);
    return d;
  }();
  return device;
}

}  // namespace

struct EmbreeScene::Impl {
  RTCDevice device = nullptr;
  RTCScene all = nullptr;
  RTCScene opaque = nullptr;
  RTCScene passable = nullptr;
  std::vector<float> dummy;  // shared vertex buffer of empty scenes
  // One object-space scene per mesh that several ordinary objects share; those objects
  // enter `all` and `opaque` as instances of it.
  std::map<const MeshData*, RTCScene> prototypes;
};

namespace {

bool traced(const SceneObject& o) { return o.has_geometry && o.mesh().triangle_count() > 0; }

// The object-space scene of a shared mesh: one triangle geometry over its own copy of the
// vertices (padded as Embree reads them) and the mesh's index array.
RTCScene make_prototype(RTCDevice device, const MeshData& mesh) {
  RTCScene proto = rtcNewScene(device);
  rtcSetSceneBuildQuality(proto, RTC_BUILD_QUALITY_HIGH);
  rtcSetSceneFlags(proto, RTC_SCENE_FLAG_ROBUST);  // watertight, as the scenes that hold it
  RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
  auto* xyz = static_cast<float*>(rtcSetNewGeometryBuffer(
      g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), mesh.vertex_count()));
  if (xyz) std::memcpy(xyz, mesh.xyz.data(), mesh.xyz.size() * sizeof(float));
  rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, mesh.indices.data(), 0,
                             3 * sizeof(uint32_t), mesh.triangle_count());
  rtcCommitGeometry(g);
  rtcAttachGeometryByID(proto, g, 0);
  rtcReleaseGeometry(g);
  rtcCommitScene(proto);
  return proto;
}

// An instance of `proto` placed by the object's transform. The transform is row-vector
// (translation in row 3), which read column by column is Embree's column-major matrix.
RTCGeometry make_instance(RTCDevice device, RTCScene proto, const SceneObject& o) {
  RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_INSTANCE);
  rtcSetGeometryInstancedScene(g, proto);
  float m[16];
  for (int k = 0; k < 16; ++k) m[k] = float(o.object_to_world()[k]);
  rtcSetGeometryTransform(g, 0, RTC_FORMAT_FLOAT4X4_COLUMN_MAJOR, m);
  rtcCommitGeometry(g);
  return g;
}

}  // namespace

EmbreeScene::EmbreeScene(const Scene& scene) : impl_(new Impl), scene_(scene) {
  Impl& m = *impl_;
  m.device = shared_device();
  if (!m.device) {
    hev_critical("Cannot create the Embree device (error %d)\n", int(rtcGetDeviceError(nullptr)));
    return;
  }
  m.all = rtcNewScene(m.device);
  m.opaque = rtcNewScene(m.device);
  m.passable = rtcNewScene(m.device);
  // Robust (watertight) intersection: without it a ray through the shared edge of two
  // triangles can slip between them, and sunlight leaked under a large quad along its diagonal.
  for (RTCScene s : {m.all, m.opaque, m.passable}) {
    rtcSetSceneBuildQuality(s, RTC_BUILD_QUALITY_HIGH);
    rtcSetSceneFlags(s, RTC_SCENE_FLAG_ROBUST);
  }

  hevContext ctx{};
  for (size_t i = 0; i < scene.objects.size(); ++i) {
    const SceneObject& o = *scene.objects[i];
    if (!traced(o)) continue;
    if (o.instanced) {
      RTCScene& proto = m.prototypes[o.shared_mesh().get()];
      if (!proto) proto = make_prototype(m.device, o.mesh());
      for (RTCScene target : {m.all, m.opaque}) {
        RTCGeometry g = make_instance(m.device, proto, o);
        rtcAttachGeometryByID(target, g, unsigned(i));
        rtcReleaseGeometry(g);
      }
      continue;
    }
    // Thin glass lets shadow rays through, attenuated by its transmittance.
    bool passes = is_thin_glass(o);
    if (o.emitter) {
      // Whether shadow rays may pass is asked again with every actual ray; here it only
      // sorts the object into the scene where such rays look for it.
      hevRay q;
      std::memset(&q, 0, sizeof(q));
      q.ctx = &ctx;
      q.scene = &const_cast<Scene&>(scene).host.scene();
      q.render_options = &const_cast<Scene&>(scene).host.render_options();
      q.instance = const_cast<SceneObject*>(&o);
      q.ray_type = hev_ray_kind::shadow;
      q.importance = q.throughput = q.position_pdf = q.alpha = 1.0f;
      passes = o.emitter->shader_object()->query(q, hev_query_code::passes_shadow_rays, nullptr) != 0;
    }
    for (RTCScene target : {m.all, passes ? m.passable : m.opaque}) {
      RTCGeometry g = rtcNewGeometry(m.device, RTC_GEOMETRY_TYPE_TRIANGLE);
      rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, o.world_xyz.data(),
                                 0, 3 * sizeof(float), o.mesh().vertex_count());
      rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, o.mesh().indices.data(),
                                 0, 3 * sizeof(uint32_t), o.mesh().triangle_count());
      rtcCommitGeometry(g);
      rtcAttachGeometryByID(target, g, unsigned(i));
      rtcReleaseGeometry(g);
    }
    if (passes) {
      ++passable_count_;
      float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
      for (size_t v = 0; v + 2 < o.world_xyz.size(); v += 3)
        for (int k = 0; k < 3; ++k) {
          lo[k] = std::min(lo[k], o.world_xyz[v + k]);
          hi[k] = std::max(hi[k], o.world_xyz[v + k]);
        }
      for (int k = 0; k < 3; ++k) {
        const float margin = 1e-4f * (hi[k] - lo[k]) + 1e-5f * (1.0f + std::max(std::fabs(lo[k]), std::fabs(hi[k])));
        lo[k] -= margin;
        hi[k] += margin;
      }
      passable_boxes_.insert(passable_boxes_.end(), {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]});
      for (int k = 0; k < 3; ++k) {
        passable_union_[k] = std::min(passable_union_[k], lo[k]);
        passable_union_[k + 3] = std::max(passable_union_[k + 3], hi[k]);
      }
    }
  }
  for (RTCScene s : {m.all, m.opaque, m.passable}) rtcCommitScene(s);
}

uint64_t EmbreeScene::estimated_bytes(const Scene& scene) {
  std::map<const MeshData*, bool> prototypes;
  uint64_t bytes = 0;
  for (const auto& o : scene.objects) {
    if (!traced(*o)) continue;
    const uint64_t triangles = o->mesh().triangle_count();
    if (!o->instanced) {
      bytes += 2 * triangles * kHierarchyBytesPerTriangle;  // `all` and `opaque` or `passable`
      continue;
    }
    bytes += 2 * kInstanceBytes;
    bool& built = prototypes[o->shared_mesh().get()];
    if (!built) {  // the prototype's hierarchy and its copy of the vertices
      built = true;
      bytes += triangles * kHierarchyBytesPerTriangle + uint64_t(o->mesh().xyz.size()) * sizeof(float);
    }
  }
  return bytes;
}

EmbreeScene::~EmbreeScene() {
  Impl& m = *impl_;
  for (RTCScene s : {m.all, m.opaque, m.passable})
    if (s) rtcReleaseScene(s);
  for (auto& p : m.prototypes) rtcReleaseScene(p.second);
}

namespace {

void set_ray(RTCRay& r, const hevVector3d& o, const hevVector3d& d, double tmin, double tmax) {
  r.org_x = float(o.x);
  r.org_y = float(o.y);
  r.org_z = float(o.z);
  r.dir_x = float(d.x);
  r.dir_y = float(d.y);
  r.dir_z = float(d.z);
  r.tnear = float(std::max(0.0, tmin));
  r.tfar = tmax >= double(std::numeric_limits<float>::max()) ? std::numeric_limits<float>::infinity()
                                                             : float(tmax);
  r.time = 0.0f;
  r.mask = 0xffffffffu;
  r.id = 0;
  r.flags = 0;
}

bool closest(RTCScene scene, const hevVector3d& o, const hevVector3d& d, double tmin, double tmax,
             Hit& hit) {
  if (!scene || !(tmax > tmin)) return false;
  RTCIntersectContext context;
  rtcInitIntersectContext(&context);
  RTCRayHit rh;
  set_ray(rh.ray, o, d, tmin, tmax);
  rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
  rh.hit.primID = RTC_INVALID_GEOMETRY_ID;
  rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
  rtcIntersect1(scene, &context, &rh);
  if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) return false;
  hit.t = rh.ray.tfar;
  // A hit inside an instance names the object by the instance's id.
  hit.object = rh.hit.instID[0] != RTC_INVALID_GEOMETRY_ID ? rh.hit.instID[0] : rh.hit.geomID;
  hit.triangle = rh.hit.primID;
  hit.u = rh.hit.u;
  hit.v = rh.hit.v;
  return true;
}

}  // namespace

bool EmbreeScene::intersect(const hevVector3d& o, const hevVector3d& d, double tmin, double tmax,
                            Hit& hit) const {
  return closest(impl_->all, o, d, tmin, tmax, hit);
}

bool EmbreeScene::intersect_passable(const hevVector3d& o, const hevVector3d& d, double tmin,
                                     double tmax, Hit& hit) const {
  return passable_count_ > 0 && closest(impl_->passable, o, d, tmin, tmax, hit);
}

bool EmbreeScene::may_meet_passable(const hevVector3d& o, const hevVector3d& d, double tmin,
                                    double tmax) const {
  // Slab test (Kay and Kajiya 1986) of the segment against each box in single precision, as
  // Embree traces it; the boxes' margins cover the rounding.
  const float org[3] = {float(o.x), float(o.y), float(o.z)};
  const float dir[3] = {float(d.x), float(d.y), float(d.z)};
  const bool parallel = dir[0] == 0.0f || dir[1] == 0.0f || dir[2] == 0.0f;
  const float inv[3] = {1.0f / dir[0], 1.0f / dir[1], 1.0f / dir[2]};
  const float t_lo = float(std::max(0.0, tmin));
  const float t_hi = tmax >= double(std::numeric_limits<float>::max()) ? std::numeric_limits<float>::infinity()
                                                                      : float(tmax);
  auto meets = [&](const float* box) {
    float t0 = t_lo, t1 = t_hi;
    bool inside = true;
    for (int k = 0; k < 3; ++k) {
      if (parallel && dir[k] == 0.0f) {
        // Parallel to this slab: inside it or never.
        inside = inside && org[k] >= box[k] && org[k] <= box[k + 3];
        continue;
      }
      const float a = (box[k] - org[k]) * inv[k], c = (box[k + 3] - org[k]) * inv[k];
      t0 = std::max(t0, std::min(a, c));
      t1 = std::min(t1, std::max(a, c));
    }
    return inside && t0 <= t1;
  };
  // The box around all of them first; then each box while there are few (beyond that
  // Embree's own hierarchy answers faster than a list).
  if (!meets(passable_union_)) return false;
  const size_t boxes = passable_boxes_.size() / 6;
  if (boxes > kListedPassableBoxes) return true;
  for (size_t b = 0; b < boxes; ++b)
    if (meets(&passable_boxes_[6 * b])) return true;
  return false;
}

bool EmbreeScene::occluded_by_opaque(const hevVector3d& o, const hevVector3d& d, double tmin,
                                     double tmax) const {
  if (!impl_->opaque || !(tmax > tmin)) return false;
  RTCIntersectContext context;
  rtcInitIntersectContext(&context);
  RTCRay r;
  set_ray(r, o, d, tmin, tmax);
  rtcOccluded1(impl_->opaque, &context, &r);
  return r.tfar < 0.0f;  // Embree sets tfar to -inf on occlusion
}

void EmbreeScene::fill_hit(hevRay& ray, const Hit& hit) const {
  const SceneObject& o = *scene_.objects[hit.object];
  const double t = hit.t;
  ray.distance = t;
  ray.position = hevVector3d{ray.origin.x + t * ray.direction.x, ray.origin.y + t * ray.direction.y,
                             ray.origin.z + t * ray.direction.z};
  float n[3];
  o.front_normal(hit.triangle, n);
  ray.geometric_normal = hevVector3d{n[0], n[1], n[2]};
  ray.normal = ray.geometric_normal;
  const double side = ray.direction.x * n[0] + ray.direction.y * n[1] + ray.direction.z * n[2];
  ray.sample_flags &= ~hev_sample_flag::back_side;
  if (side > 0) ray.sample_flags |= hev_sample_flag::back_side;  // reached from behind the front side
  ray.hit_triangle = hit.triangle;
  ray.hit_uv[0] = hit.u;
  ray.hit_uv[1] = hit.v;
  ray.instance = const_cast<SceneObject*>(&o);
  ray.hit_transform = o.object_to_world();
  ray.hit_object = &o;
  ray.hit_shader = o.emitter ? o.emitter->shader_object() : nullptr;
  ray.hit_material = o.material;
}

// ---- Tracer -----------------------------------------------------------------------------

EmbreeTracer::EmbreeTracer(const EmbreeScene& scene) : scene_(scene) {}

bool EmbreeTracer::trace_shadow(hevRay& shadow_ray, float* colour, const hevRay& from) {
  const bool was = clock ? clock->pause() : false;
  struct Resume {
    ModuleClock* c;
    bool was;
    ~Resume() {
      if (c) c->resume(was);
    }
  } resume{clock, was};

  const hevVector3d& d = shadow_ray.direction;
  if (!receiver_response(from, hevVector3d{-d.x, -d.y, -d.z}, colour)) return false;
  if (!(colour[0] > 0) && !(colour[1] > 0) && !(colour[2] > 0)) return false;
  const double length = shadow_ray.distance;
  if (!(length > 0) || !std::isfinite(length)) return false;
  const double tmin = std::max(0.0, shadow_ray.min_distance);
  const hevVector3d& start = shadow_ray.origin;
  const hevVector3d end{start.x + length * d.x, start.y + length * d.y, start.z + length * d.z};
  const double tmax = length - receiver_gap(end, length);
  ++shadow_rays;
  if (scene_.occluded_by_opaque(shadow_ray.origin, d, tmin, tmax)) return false;
  if (!scene_.has_passable()) return true;
  // No see-through emitter's box on the way: nothing to attenuate.
  if (!scene_.may_meet_passable(shadow_ray.origin, d, tmin, tmax)) return true;

  // See-through emitters on the way, nearest first.
  double t0 = tmin;
  for (int pass = 0; pass < kMaxPassableHits; ++pass) {
    Hit hit;
    if (!scene_.intersect_passable(shadow_ray.origin, d, t0, tmax, hit)) return true;
    const SceneObject& o = *scene_.scene().objects[hit.object];
    if (!o.emitter) {
      // Thin glass (the only passable surface without a light shader).
      const float t = float(o.material->glass.transmittance(front_cosine(o, hit.triangle, d)));
      for (int k = 0; k < 3; ++k) colour[k] *= t;
      if (!(t > 0)) return false;
      t0 = double(hit.t) * (1.0 + 1e-6) + 1e-6;
      continue;
    }
    hevRay at = shadow_ray;
    scene_.fill_hit(at, hit);
    at.ray_type |= hev_ray_kind::shadow;
    hevLight_shader* light = o.emitter->shader_object();
    const bool w = clock ? clock->enter() : false;
    const bool passes = light->query(at, hev_query_code::passes_shadow_rays, nullptr) != 0;
    hevColor c{colour[0], colour[1], colour[2]};
    if (passes) light->shadow(c, at);
    if (clock) clock->leave(w);
    if (!passes) return false;
    colour[0] = c.r;
    colour[1] = c.g;
    colour[2] = c.b;
    if (!(colour[0] > 0) && !(colour[1] > 0) && !(colour[2] > 0)) return false;
    // Step past this surface (relative step: the hit distance carries float error).
    t0 = double(hit.t) * (1.0 + 1e-6) + 1e-6;
  }
  return true;
}

bool EmbreeTracer::trace(hevRay& ray, float* colour) {
  const bool was = clock ? clock->pause() : false;
  ++continuations;
  bool hit = false;
  if (handler) {
    hit = handler->continue_ray(ray, colour);
  } else {
    colour[0] = colour[1] = colour[2] = 0.0f;
    Hit h;
    hit = scene_.intersect(ray.origin, ray.direction, ray.min_distance, ray.distance, h);
  }
  if (clock) clock->resume(was);
  return hit;
}

}  // namespace hevr
