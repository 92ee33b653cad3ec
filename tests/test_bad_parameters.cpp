// Every light with hostile parameter values: each scalar, colour, vector and integer
// parameter in turn set to NaN, infinities, negatives, zero and huge values, then init and
// every direct-light, shading, sampling and query operation. The lights must neither crash
// nor read out of bounds (the sanitizer pass runs this suite), and no finite value, however
// unreasonable, may come out as a NaN that would poison an image. (A NaN or infinite
// parameter may give NaN light: the scene loader refuses numbers outside the float range.)
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/module_fixture.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Outcome {
  bool nan = false;  // some output held a NaN
  void check(const hevColor& c) {
    if (std::isnan(c.r) || std::isnan(c.g) || std::isnan(c.b)) nan = true;
  }
};

class BadParameters : public hevtest::ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    instance.set_translation(0, 2, 0);
    // A unit quad in the object's z = 0 plane for the mesh light.
    instance.set_mesh({-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, 0.5f, 0.5f, 0, -0.5f, 0.5f, 0},
                      {0, 1, 2, 0, 2, 3});
  }

  // init, then illuminate, shade, add_samplers with each sampler's operations, the power
  // query and the description; exit last.
  Outcome exercise(hevr::ShaderBlock& block) {
    Outcome o;
    hevLight_shader* light = block.shader();
    init_block(block, &instance);

    hevRay ray = make_ray();
    ray.position = hevVector3d{0.3, 0, -0.2};
    ray.normal = ray.geometric_normal = hevVector3d{0, 1, 0};
    ray.bias = 1e-4f;
    ray.ray_type = 0x20;
    ray.bounce_count = 1;
    hevRay light_ray = make_ray();
    light_ray.instance = &instance;
    light_ray.ray_type = 0x1000;
    hevColor lit{0, 0, 0};
    light->illuminate(lit, ray, light_ray);
    o.check(lit);

    hevRay hit = make_ray();
    hit.instance = &instance;
    hit.ray_type = 0x1;
    hit.origin = hevVector3d{0, 0, 0};
    hit.direction = hevVector3d{0, 1, 0};
    hit.position = hevVector3d{0, 2, 0};
    hit.distance = 2.0;
    hit.normal = hit.geometric_normal = hevVector3d{0, -1, 0};
    hevColor seen{0, 0, 0};
    light->shade(seen, hit);
    o.check(seen);

    for (uint64_t flags : {uint64_t(0), uint64_t(0x8000)}) {
      hevRay r = make_ray();
      r.instance = &instance;
      r.ray_type = 0x20;
      r.bounce_count = 1;
      r.sample_flags = flags;
      hevBSDF_list list = make_list();
      light->add_samplers(list, r);
      for (uint32_t i = 0; i < list.count && i < 255; ++i) {
        const hevBSDF_sampler* s = list.entries[i];
        hevRay out = make_ray();
        hevColor w{0, 0, 0};
        if (s->sample(w, ray, out)) o.check(w);
        hevRay out2 = make_ray();
        out2.direction = hevVector3d{0, 1, 0};
        hevColor v{0, 0, 0};
        s->eval(v, ray, out2);
        hevRay photon = make_ray();
        hevColor p{0, 0, 0};
        if (s->sample_emitter(p, photon)) o.check(p);
      }
      context->reset_arena();
    }

    hevRay q = make_ray();
    q.instance = &instance;
    float power = 0.0f;
    if (light->query(q, 4104, &power) && std::isnan(power)) o.nan = true;
    hevLight_description d{};
    light->light_description(d);
    light->exit(scene.scene());
    return o;
  }
};

TEST_F(BadParameters, HostileValuesNeitherCrashNorPoisonTheImage) {
  const float reals[] = {kNaN, kInf, -kInf, -1.0f, 0.0f, 1e30f, -1e30f};
  const int32_t integers[] = {-1, 0, 7, 1000000, std::numeric_limits<int32_t>::min(),
                              std::numeric_limits<int32_t>::max()};
  std::vector<std::string> poisoned;
  for (const auto& r : scene.registrations()) {
    const hevParameter_declaration* t = r.installer->parameters();
    for (size_t k = 0; t[k].type != hevPARAM_END; ++k) {
      const std::string name = t[k].name;
      auto run = [&](const std::string& what, bool finite, auto&& set) {
        hevr::ShaderBlock block(scene, *r.installer);
        ASSERT_TRUE(set(block)) << r.name << " " << name;
        const Outcome o = exercise(block);
        if (o.nan && finite) poisoned.push_back(r.name + " \"" + name + "\" = " + what);
      };
      switch (t[k].type) {
        case hevPARAM_SCALAR:
          for (float v : reals)
            run(std::to_string(v), std::isfinite(v), [&](hevr::ShaderBlock& b) { return b.set_scalar(name, v); });
          break;
        case hevPARAM_COLOR:
          for (float v : reals)
            run(std::to_string(v), std::isfinite(v),
                [&](hevr::ShaderBlock& b) { return b.set_color(name, hevColor{v, v, v}); });
          break;
        case hevPARAM_VECTOR:
          for (float v : reals)
            run(std::to_string(v), std::isfinite(v), [&](hevr::ShaderBlock& b) { return b.set_vector(name, v, v, v); });
          break;
        case hevPARAM_INTEGER:
          for (int32_t v : integers)
            run(std::to_string(v), true, [&](hevr::ShaderBlock& b) { return b.set_integer(name, v); });
          break;
        default:
          break;
      }
    }
  }
  messages.clear();
  std::string list;
  for (const auto& p : poisoned) list += "\n  " + p;
  EXPECT_TRUE(poisoned.empty()) << "NaN outputs from finite parameters:" << list;
}

}  // namespace
