// The host's mesh writer: what a light's `geometry` operation writes its visible shape
// through. It collects one triangle mesh in the light's object space.
#pragma once

#include <string>
#include <vector>

#include "host/hev_host.h"
#include "render/scene/scene.h"

namespace hevr {

class HEV_HOST_API MeshWriter final : public hevMesh_writer {
 public:
  // `scale` is what object_scale reports (x, y, z scale of the light's object).
  MeshWriter(hevScene& scene, const double* scale);

  hevScene& scene() override;
  void object_scale(float* xyz) override;
  void begin(const char* kind) override;
  void set_value(const char* name, uint32_t type, const void* value) override;
  void set_flags(uint32_t flags) override;
  void begin_array(const char* name) override;
  void add_value(uint32_t type, const void* value) override;
  void end_array() override;
  void prepare(int32_t mode) override;
  void finish() override;

  // The mesh written, checked: true when it is a complete triangle mesh (vertices of type 1,
  // indices of type 6 in range); otherwise false with `error` naming what is wrong.
  bool result(MeshData& mesh, std::string* error) const;

  // What was written, for inspection.
  std::vector<float> vertices;  // 3 per vertex
  std::vector<float> uv;        // texture coordinates as written
  std::vector<int32_t> indices;
  int32_t texture_dimension = 0;  // "ntex"
  uint32_t flags = 0;
  bool begun = false, finished = false;
  std::string kind;
  std::vector<std::string> problems;  // malformed calls, in order

 private:
  hevScene& scene_;
  float scale_[3];
  std::string array_;  // open array name, "" when none
};

}  // namespace hevr
