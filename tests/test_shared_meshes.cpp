// Meshes and textures read once for all their references: objects naming one OBJ file
// share one mesh and the ray tracer instances it, materials naming one image share one
// texture, the memory check counts each once, a scene made of instances renders like one
// made of separate copies, and a scene whose ray-tracing hierarchies cannot fit is refused
// with status 4 before anything is built.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "render/integrate/integrator.h"
#include "render/output/image_write.h"
#include "render/output/memory_budget.h"
#include "render/trace/embree_tracer.h"
#include "tests/support/end_to_end.h"
#include "tests/support/scene_fixture.h"

namespace {

// A bumpy n x n grid of quads over [-0.5, 0.5]^2 (2 n^2 triangles), as OBJ text.
std::string grid_obj(int n) {
  std::ostringstream s;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i)
      s << "v " << double(i) / n - 0.5 << ' ' << 0.04 * ((i * 7 + j * 13) % 11) / 11.0 << ' '
        << double(j) / n - 0.5 << '\n';
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const int a = j * (n + 1) + i + 1, b = a + 1, c = a + n + 1, d = c + 1;
      s << "f " << a << ' ' << b << ' ' << d << "\nf " << a << ' ' << d << ' ' << c << '\n';
    }
  return s.str();
}

// A scene of `count` grids in a row, each naming the mesh file `mesh(k)`, under a point
// light, alternating between two materials.
std::string grid_row(int count, const std::function<std::string(int)>& mesh,
                     const std::string& materials) {
  std::string objects;
  for (int k = 0; k < count; ++k) {
    char place[96];
    std::snprintf(place, sizeof place, "[%g, 0, %g]", (k % 5) * 1.1 - 2.2, (k / 5) * 1.1 - 2.2);
    objects += std::string(k ? "," : "") + "{ \"mesh\": \"" + mesh(k) + "\", \"material\": \"" +
               (k % 2 ? "b" : "a") + "\", \"transform\": { \"translate\": " + place +
               ", \"rotate_degrees\": [0, " + std::to_string(7 * k) + ", 0] } }";
  }
  return R"({ "render": { "width": 40, "height": 30, "spp": 4, "max_bounces": 1, "seed": 9 },
    "camera": { "eye": [0, 4, 5], "target": [0, 0, -0.5], "up": [0, 1, 0], "fov_degrees": 55 },
    "materials": )" + materials + R"(, "objects": [ )" + objects + R"( ],
    "lights": [ { "shader": "hev_point_light", "parameters": { "power": 400 },
                  "transform": { "translate": [0.3, 3, 0.2] } } ] })";
}

class SharedMeshes : public hevtest::SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    char pattern[] = "/tmp/hev-shared-meshes-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    for (const std::string& f : written_) std::remove(f.c_str());
    rmdir(dir_.c_str());
  }
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    written_.push_back(path);
    return path;
  }
  std::string texture(const std::string& name, uint32_t w, uint32_t h) {
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (size_t k = 0; k < rgb.size(); ++k) rgb[k] = uint8_t(40 + (k * 37) % 200);
    const std::string path = dir_ + "/" + name;
    std::string error;
    EXPECT_TRUE(hevr::write_png(path, w, h, rgb.data(), &error)) << error;
    written_.push_back(path);
    return path;
  }

  std::string dir_;
  std::vector<std::string> written_;
};

TEST_F(SharedMeshes, ReferencesToOneFileShareOneMeshAndOneTexture) {
  const std::string obj = write("grid.obj", grid_obj(30));
  const std::string png = texture("t.png", 64, 32);
  const std::string materials = R"({ "a": { "diffuse": { "texture": ")" + png +
                                R"(" } }, "b": { "diffuse": { "texture": ")" + png + R"(" } } })";
  auto s = load(grid_row(20, [&](int) { return obj; }, materials));
  ASSERT_GE(s->objects.size(), 20u);
  const hevr::MeshData* first = s->objects[0]->shared_mesh().get();
  for (int k = 0; k < 20; ++k) EXPECT_EQ(s->objects[k]->shared_mesh().get(), first) << k;
  EXPECT_EQ(first->triangle_count(), 1800u);
  ASSERT_TRUE(s->materials.at("a")->texture);
  EXPECT_EQ(s->materials.at("a")->texture, s->materials.at("b")->texture);

  // The memory figure counts the mesh and the image once; the tracer builds one hierarchy.
  const hevr::SceneMemory m = hevr::scene_memory(*s);
  const uint64_t one_mesh = first->xyz.size() * 4 + first->indices.size() * 4;
  EXPECT_GE(m.meshes, one_mesh);
  EXPECT_LT(m.meshes, 2 * one_mesh);
  EXPECT_EQ(m.textures, 64u * 32u * 4u * sizeof(float));
  EXPECT_GT(m.world, 20 * first->xyz.size() * 4) << "each reference keeps its world copy";
  const uint64_t hierarchy = hevr::EmbreeScene::estimated_bytes(*s);
  EXPECT_LT(hierarchy, 2 * 1800 * 80 + 40 * 1024) << "one hierarchy and 40 instances";
}

TEST_F(SharedMeshes, InstancesRenderLikeSeparateCopies) {
  const std::string text = grid_obj(24);
  const std::string obj = write("grid.obj", text);
  std::vector<std::string> copies;
  for (int k = 0; k < 20; ++k) copies.push_back(write("copy" + std::to_string(k) + ".obj", text));
  const std::string materials =
      R"({ "a": { "diffuse": [0.7, 0.7, 0.7] }, "b": { "mirror": [0.6, 0.6, 0.6] } })";
  auto shared = load(grid_row(20, [&](int) { return obj; }, materials));
  auto separate = load(grid_row(20, [&](int k) { return copies[k]; }, materials));
  EXPECT_LT(hevr::EmbreeScene::estimated_bytes(*shared) * 10,
            hevr::EmbreeScene::estimated_bytes(*separate));

  hevr::RenderJob job;
  job.threads = 1;
  hevr::Integrator a(*shared), b(*separate);
  const hevr::Image ia = a.render(job), ib = b.render(job);
  ASSERT_EQ(ia.width, ib.width);
  ASSERT_EQ(ia.height, ib.height);
  // Instancing moves hit points in their last bits only (Embree intersects an instance in
  // its object space): pixels may differ by rounding, never by a different path.
  double sum_a = 0, sum_b = 0, worst = 0;
  size_t differing = 0;
  for (uint32_t y = 0; y < ia.height; ++y)
    for (uint32_t x = 0; x < ia.width; ++x) {
      const float* p = ia.pixel(x, y);
      const float* q = ib.pixel(x, y);
      bool same = true;
      for (int c = 0; c < 3; ++c) {
        same = same && p[c] == q[c];
        sum_a += p[c];
        sum_b += q[c];
        if (p[c] > 0) worst = std::max(worst, std::fabs(double(p[c]) - q[c]) / p[c]);
      }
      differing += same ? 0 : 1;
    }
  ASSERT_GT(sum_a, 0.0);
  EXPECT_LT(worst, 1e-4) << differing << " of " << ia.width * ia.height << " pixels differ";
  EXPECT_NEAR(sum_b / sum_a, 1.0, 1e-6);
}

class EndToEndSharedMeshes : public hevtest::EndToEndTest {};

TEST_F(EndToEndSharedMeshes, ASceneWhoseHierarchiesCannotFitIsRefusedBeforeItIsBuilt) {
  // 200 emitting references to a 100,000-triangle mesh: each emitter keeps its own
  // world-space triangles, so the tracer would build 400 hierarchies (about 3 GB) in a
  // process limited to 3 GB of address space.
  std::ofstream(dir + "/grid.obj", std::ios::binary) << grid_obj(224);
  std::string objects;
  for (int k = 0; k < 200; ++k)
    objects += std::string(k ? "," : "") +
               R"({ "mesh": "grid.obj", "material": "glow", "transform": { "translate": [)" +
               std::to_string(k) + ", 0, 0] } }";
  const std::string scene = write_scene("big.json", R"({
    "render": { "width": 32, "height": 24, "spp": 1 },
    "materials": { "glow": { "shader": "hev_emissive" } },
    "objects": [ )" + objects + " ] }");
  const hevtest::Outcome r = hev("render " + scene + " -q -o " + dir + "/out.exr", "ulimit -v 3000000;");
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_NE(r.err.find("hev render: the scene's ray-tracing hierarchies need about"),
            std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" can be allocated (the "), std::string::npos) << r.err;
  EXPECT_EQ(hevtest::lines_of(r.err).size(), 1u) << "refused before the lights' init: " << r.err;
  std::remove((dir + "/grid.obj").c_str());
  std::remove(scene.c_str());
  EXPECT_TRUE(files_in(dir).empty() || files_in(dir) == std::vector<std::string>{".stderr"});
}

}  // namespace
