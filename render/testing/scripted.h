// Room render/testing: scripted helpers linked by tests, benchmarks and tools only, never
// by the host library. Includes render/services and host/.
//
// Scripted random source, scripted tracer and a simple instance: what tests use to drive
// the lights deterministically and watch every shadow ray they trace.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "host/hev_host.h"
#include "render/services/random_source.h"
#include "render/services/tracer.h"

namespace hevr {

// Returns the given values in order, then the seeded PCG32 stream of `seed`.
class HEV_HOST_API ScriptedRandom : public hevRandom {
 public:
  explicit ScriptedRandom(std::vector<float> values = {}, uint64_t seed = 1);
  float next_float() override;
  void set_values(std::vector<float> values);  // replaces the script, restarts it
  uint64_t draws() const { return draws_; }     // numbers handed out so far
  void reseed(uint64_t seed);

 private:
  std::vector<float> values_;
  size_t next_ = 0;
  uint64_t draws_ = 0;
  SeededRandom stream_;
};

// Records every shadow ray and answers as told (default: unblocked, colour untouched).
class HEV_HOST_API ScriptedTracer : public hevTracer {
 public:
  struct Shadow {
    hevVector3d origin;
    hevVector3d direction;
    double distance;
    double min_distance;
    hevColor colour;        // the colour the light offered
    uint64_t sample_flags;  // of the shadow ray
    float position_pdf;     // of the shadow ray
    float area_pdf;         // of the shadow ray
    float cosine;           // of the shadow ray
  };
  // Answer for a shadow ray: return false to block; may change colour.
  std::function<bool(hevRay& shadow_ray, float* colour, const hevRay& from)> shadow_answer;
  // Answer for trace (continuation rays): writes colour, returns hit.
  std::function<bool(hevRay& ray, float* colour)> trace_answer;

  bool trace_shadow(hevRay& shadow_ray, float* colour, const hevRay& from) override;
  bool trace(hevRay& ray, float* colour) override;

  std::vector<Shadow> shadows;      // every shadow ray, in order (when recording)
  std::vector<hevRay> traced;       // every traced ray (copies)
  bool record = true;               // false: count only (benchmarks, large tests)
  uint64_t shadow_count = 0;
  void clear();
};

// A placed object: world position, transforms and an optional object-space mesh.
class HEV_HOST_API SimpleInstance : public hevInstance {
 public:
  SimpleInstance();
  // Sets object-to-world (row vectors, translation in row 3); world-to-object is its
  // inverse. The world position is row 3.
  void set_object_to_world(const double* m16);
  void set_translation(double x, double y, double z);
  void set_mesh(std::vector<float> xyz, std::vector<uint32_t> indices);
  void set_mesh_unavailable(bool unavailable) { no_mesh_ = unavailable; }

  void world_position(float* xyz) const override;
  bool fill_trimesh(hevTrimesh* mesh) const override;
  const hevGeometry_node* geometry_node() const override;

  double matrices[32];  // [0..15] world-to-object, [16..31] object-to-world
  std::vector<float> mesh_vertices;
  std::vector<uint32_t> mesh_indices;
  mutable std::atomic<int> fill_calls{0};  // how often fill_trimesh ran

 private:
  bool no_mesh_ = false;
  struct Node;
  std::shared_ptr<Node> node_;
};

}  // namespace hevr
