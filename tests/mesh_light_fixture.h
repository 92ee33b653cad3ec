// Shared set-up of the mesh light suites: a "hev_mesh_light" block from the shipped module,
// objects with small meshes, rays that carry them, and direct access to their records.
#pragma once

#include <cmath>
#include <memory>
#include <vector>

#include "emissive/emissive_object_info.h"
#include "emissive/mesh_light.h"
#include "emissive/mesh_light_samplers.h"
#include "tests/support/module_fixture.h"

namespace hevtest {

constexpr double kPi = 3.141592653589793;

// A unit square in the z = 0 plane centred at the origin; its corners are listed
// counter-clockwise seen from +z, so its front normal is -z.
inline void set_unit_quad(hevr::SimpleInstance& object, float size = 1.0f) {
  const float h = 0.5f * size;
  object.set_mesh({-h, -h, 0, h, -h, 0, h, h, 0, -h, h, 0}, {0, 1, 2, 0, 2, 3});
}

// Axis-aligned rectangle [x0, x1] x [y0, y1] at z = 0 as two triangles (front -z),
// appended to the arrays.
inline void add_rectangle(std::vector<float>& v, std::vector<uint32_t>& t, float x0, float y0,
                          float x1, float y1) {
  const uint32_t b = static_cast<uint32_t>(v.size() / 3);
  v.insert(v.end(), {x0, y0, 0, x1, y0, 0, x1, y1, 0, x0, y1, 0});
  t.insert(t.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
}

class MeshLightFixture : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    set_unit_quad(instance);
    instance.group_item_id = 1;
  }

  std::unique_ptr<hevr::ShaderBlock> light() { return make_block("hev_mesh_light"); }
  static hev_mesh_light& fields(hevr::ShaderBlock& b) { return *b.as<hev_mesh_light>(); }

  hevRay ray_for(hevInstance* object) {
    hevRay r = make_ray();
    r.instance = object;
    return r;
  }

  // The record of an object, built on first use (the module's lookup).
  hevEmissive_object_info* record(hevr::ShaderBlock& b, hevInstance* object) {
    const hevRay r = ray_for(object);
    return hevl::get_record(fields(b), r);
  }

  // A shading ray at p with normal n (a diffuse bounce of the camera path).
  hevRay shading_ray(double px, double py, double pz, double nx, double ny, double nz) {
    hevRay r = make_ray();
    r.position = hevVector3d{px, py, pz};
    r.normal = r.geometric_normal = hevVector3d{nx, ny, nz};
    r.ray_type = 0x20;
    return r;
  }

  // Runs illuminate once and returns what it added.
  hevColor illuminate(hevr::ShaderBlock& b, hevRay& ray, hevInstance* object) {
    hevRay light_ray = ray_for(object);
    light_ray.ray_type = 0x1000;
    hevColor result{0, 0, 0};
    b.shader()->illuminate(result, ray, light_ray);
    return result;
  }

  // Power query (code 4104).
  float power_query(hevr::ShaderBlock& b) {
    hevRay r = make_ray();
    float p = -1.0f;
    EXPECT_EQ(b.shader()->query(r, 4104, &p), 1);
    return p;
  }

  // The light sampler for an emitter-sampling request on `object`.
  const hevl::Mesh_light_sampler* light_sampler(hevr::ShaderBlock& b, hevInstance* object,
                                                hevBSDF_list& list) {
    hevRay r = ray_for(object);
    r.sample_flags = 0x8000;
    if (b.shader()->add_samplers(list, r) != 1) return nullptr;
    return static_cast<const hevl::Mesh_light_sampler*>(list.entries[list.count - 1]);
  }
};

}  // namespace hevtest
