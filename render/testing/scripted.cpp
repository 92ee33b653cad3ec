// Scripted random source, scripted tracer and a simple instance for tests and tools.
#include "render/testing/scripted.h"

#include <cstring>

#include "render/services/math.h"

namespace hevr {

ScriptedRandom::ScriptedRandom(std::vector<float> values, uint64_t seed)
    : values_(std::move(values)) {
  reseed(seed);
}

void ScriptedRandom::reseed(uint64_t seed) {
  stream_.reseed(seed);
  draws_ = 0;
}

void ScriptedRandom::set_values(std::vector<float> values) {
  values_ = std::move(values);
  next_ = 0;
}

float ScriptedRandom::next_float() {
  ++draws_;
  if (next_ < values_.size()) return values_[next_++];
  return stream_.next_float();
}

bool ScriptedTracer::trace_shadow(hevRay& shadow_ray, float* colour, const hevRay& from) {
  ++shadow_count;
  if (record) {
    shadows.push_back(Shadow{shadow_ray.origin, shadow_ray.direction, shadow_ray.distance,
                             shadow_ray.min_distance, hevColor{colour[0], colour[1], colour[2]},
                             shadow_ray.sample_flags, shadow_ray.position_pdf,
                             shadow_ray.area_pdf, shadow_ray.cosine});
  }
  return shadow_answer ? shadow_answer(shadow_ray, colour, from) : true;
}

bool ScriptedTracer::trace(hevRay& ray, float* colour) {
  if (record) traced.push_back(ray);
  if (trace_answer) return trace_answer(ray, colour);
  colour[0] = colour[1] = colour[2] = 0.0f;
  return false;
}

void ScriptedTracer::clear() {
  shadows.clear();
  traced.clear();
  shadow_count = 0;
}

struct SimpleInstance::Node final : public hevGeometry_node {
  explicit Node(const SimpleInstance& o) : owner(o) {}
  const hevInstaller* node_installer() const override { return nullptr; }
  bool fill_trimesh(hevTrimesh* mesh) const override { return owner.fill_trimesh(mesh); }
  uint32_t triangle_count() const override {
    return static_cast<uint32_t>(owner.mesh_indices.size() / 3);
  }
  const SimpleInstance& owner;
};

SimpleInstance::SimpleInstance() : node_(std::make_shared<Node>(*this)) {
  hevr::identity16(matrices);
  hevr::identity16(matrices + 16);
  transform = matrices;
  name = "object";
}

void SimpleInstance::set_object_to_world(const double* m16) {
  std::memcpy(matrices + 16, m16, 16 * sizeof(double));
  std::memcpy(matrices, m16, 16 * sizeof(double));
  if (!hevr::invert16(matrices)) hevr::identity16(matrices);
}

void SimpleInstance::set_translation(double x, double y, double z) {
  double m[16];
  hevr::identity16(m);
  m[12] = x, m[13] = y, m[14] = z;
  set_object_to_world(m);
}

void SimpleInstance::set_mesh(std::vector<float> xyz, std::vector<uint32_t> indices) {
  mesh_vertices = std::move(xyz);
  mesh_indices = std::move(indices);
}

void SimpleInstance::world_position(float* xyz) const {
  xyz[0] = static_cast<float>(matrices[16 + 12]);
  xyz[1] = static_cast<float>(matrices[16 + 13]);
  xyz[2] = static_cast<float>(matrices[16 + 14]);
}

bool SimpleInstance::fill_trimesh(hevTrimesh* mesh) const {
  fill_calls.fetch_add(1);
  if (no_mesh_) return false;
  mesh->assign(mesh_vertices.data(), static_cast<uint32_t>(mesh_vertices.size() / 3),
               mesh_indices.data(), static_cast<uint32_t>(mesh_indices.size() / 3));
  return true;
}

const hevGeometry_node* SimpleInstance::geometry_node() const { return node_.get(); }

}  // namespace hevr
