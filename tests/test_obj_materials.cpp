// OBJ files with their materials: an object without "material" and "light" keys becomes one
// placed object per material its faces use, each with the MTL material (Kd diffuse, Ks/Ns
// glossy, d glass, Ke emissive), a scene material of the same name in its place, and clear
// messages for faces without a material and for a library that cannot be read.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "render/integrate/integrator.h"
#include "render/scene/obj_materials.h"
#include "tests/support/scene_fixture.h"

namespace {

std::string obj(const char* name) { return hevtest::shared_data_dir() + "/obj/" + name; }

// A scene of one OBJ object (and the given materials and object keys).
std::string obj_scene(const std::string& file, const std::string& materials = "",
                      const std::string& keys = "") {
  return R"({ "materials": { )" + materials + R"( }, "objects": [ { "name": "panel", "mesh": ")" + file + "\"" +
         (keys.empty() ? "" : ", " + keys) + " } ] }";
}

class ObjMaterials : public hevtest::SceneTest {
 protected:
  const hevr::SceneObject* part(const hevr::Scene& s, const std::string& label) {
    for (const auto& o : s.objects)
      if (o->label == label) return o.get();
    ADD_FAILURE() << "no object " << label;
    return nullptr;
  }
};

TEST_F(ObjMaterials, EachMaterialOfTheFileBecomesAnObject) {
  auto s = load(obj_scene(obj("panel.obj")));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->objects.size(), 4u);
  const hevr::SceneObject* paint = part(*s, "panel [paint]");
  const hevr::SceneObject* varnish = part(*s, "panel [varnish]");
  const hevr::SceneObject* window = part(*s, "panel [window]");
  const hevr::SceneObject* lamp = part(*s, "panel [lamp]");
  ASSERT_TRUE(paint && varnish && window && lamp);
  for (const hevr::SceneObject* o : {paint, varnish, window, lamp}) {
    EXPECT_EQ(o->mesh().triangle_count(), 2u) << o->label;
    EXPECT_EQ(o->mesh().vertex_count(), 4u) << o->label;
    ASSERT_NE(o->material, nullptr) << o->label;
  }
  // Kd: diffuse.
  EXPECT_EQ(paint->material->kind, hevr::MaterialKind::diffuse);
  EXPECT_FLOAT_EQ(paint->material->colour.r, 0.2f);
  EXPECT_FLOAT_EQ(paint->material->colour.b, 0.6f);
  EXPECT_EQ(paint->emitter, nullptr);
  // Ks and Ns: glossy with base colour Kd, roughness (2 / (Ns + 2))^(1/4).
  EXPECT_EQ(varnish->material->kind, hevr::MaterialKind::glossy);
  EXPECT_FLOAT_EQ(varnish->material->colour.g, 0.3f);
  EXPECT_NEAR(varnish->material->roughness, std::pow(0.02, 0.25), 1e-6);
  EXPECT_EQ(varnish->material->metallic, 0.0f);
  // d 0.4: glass of normal-incidence transmittance 0.6.
  EXPECT_EQ(window->material->kind, hevr::MaterialKind::glass);
  EXPECT_NEAR(window->material->glass.transmittance(1.0), 0.6, 1e-6);  // d is read in single precision
  // Ke: an emissive shader on the same surface, a light of the scene.
  ASSERT_NE(lamp->emitter, nullptr);
  EXPECT_EQ(lamp->emitter->shader, "hev_emissive");
  EXPECT_EQ(lamp->material->kind, hevr::MaterialKind::diffuse);
  ASSERT_EQ(s->lights.size(), 1u);
  EXPECT_EQ(s->lights[0].instance, lamp);
  // The material library is among the files the scene reads (render pieces hash them).
  bool library_listed = false;
  for (const hevr::Scene::NamedFile& f : s->files)
    library_listed |= f.path.size() >= 9 && f.path.compare(f.path.size() - 9, 9, "panel.mtl") == 0;
  EXPECT_TRUE(library_listed);
}

TEST_F(ObjMaterials, SceneMaterialsOfTheSameNameOverrideTheFile) {
  auto s = load(obj_scene(obj("panel.obj"), R"("varnish": { "mirror": [0.9, 0.9, 0.9] },
      "lamp": { "shader": "hev_emissive", "parameters": { "color": [1, 1, 1] } })"));
  ASSERT_NE(s, nullptr);
  const hevr::SceneObject* varnish = part(*s, "panel [varnish]");
  const hevr::SceneObject* lamp = part(*s, "panel [lamp]");
  ASSERT_TRUE(varnish && lamp);
  EXPECT_EQ(varnish->material, s->materials.at("varnish").get());
  EXPECT_EQ(varnish->material->kind, hevr::MaterialKind::mirror);
  EXPECT_EQ(lamp->emitter, s->material_shaders.at("lamp"));
  EXPECT_EQ(lamp->material, nullptr);  // a light-shader material emits only, as in JSON
  // The other materials still come from the file.
  EXPECT_EQ(part(*s, "panel [window]")->material->kind, hevr::MaterialKind::glass);
}

TEST_F(ObjMaterials, AnObjectsOwnMaterialCoversTheWholeMesh) {
  auto s = load(obj_scene(obj("panel.obj"), R"("white": { "diffuse": [0.8, 0.8, 0.8] })", R"("material": "white")"));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->objects.size(), 1u);
  EXPECT_EQ(s->objects[0]->mesh().triangle_count(), 8u);
  EXPECT_EQ(s->objects[0]->material, s->materials.at("white").get());
  EXPECT_TRUE(s->lights.empty());
}

TEST_F(ObjMaterials, KeLightsLikeTheSameJsonEmissiveMaterial) {
  // The file's lamp against a scene material of the same name with colour Ke: the same
  // illuminance below the panel.
  const std::vector<std::pair<hevVector3d, hevVector3d>> points = {{{3.5, -1, 0.5}, {0, 1, 0}},
                                                                   {{2.0, -0.5, 0.2}, {0.3, 1, 0}}};
  auto probe = [&](const std::string& materials) {
    auto s = load(obj_scene(obj("panel.obj"), materials));
    EXPECT_NE(s, nullptr);
    hevr::Integrator integrator(*s);
    std::vector<double> lux;
    for (const auto& p : integrator.probe(points, 4000, 2)) lux.push_back(p.lux);
    return lux;
  };
  const auto file = probe("");
  const auto json = probe(R"("lamp": { "shader": "hev_emissive", "parameters": { "color": [2, 1.5, 1], "intensity": 1 } })");
  ASSERT_EQ(file.size(), json.size());
  for (size_t i = 0; i < file.size(); ++i) {
    EXPECT_GT(file[i], 0.0);
    EXPECT_NEAR(file[i], json[i], 1e-9 * json[i]) << "point " << i;
  }
}

TEST_F(ObjMaterials, FacesWithoutAMaterialAndUnreadableLibrariesAreNamed) {
  try {
    load(obj_scene(obj("unassigned.obj")));
    ADD_FAILURE() << "faces without a material were accepted";
  } catch (const hevr::SceneError& e) {
    EXPECT_NE(std::string(e.what()).find("objects[0]: faces without a material"), std::string::npos) << e.what();
  }
  // With the object's own material the same file loads.
  EXPECT_NE(load(obj_scene(obj("unassigned.obj"), R"("white": { "diffuse": [0.8, 0.8, 0.8] })",
                           R"("material": "white")")),
            nullptr);
  messages.clear();
  try {
    load(obj_scene(obj("missing_library.obj")));
    ADD_FAILURE() << "a face of an undefined material was accepted";
  } catch (const hevr::SceneError& e) {
    EXPECT_NE(std::string(e.what()).find("faces without a material"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(messages.contains("cannot read the material library")) << "the library is named";
  EXPECT_TRUE(messages.contains("nowhere.mtl"));
}

TEST(ObjMaterialValues, OutOfRangeValuesAreClampedWithAWarning) {
  hevr::MessageCapture capture;
  hevr::ObjMaterial m;
  m.name = "odd";
  m.kd[0] = 1.5f;
  m.dissolve = 0.01f;  // transmittance 0.99: more than clear glass lets through
  const hevr::Material g = hevr::material_from_obj(m, "file.obj");
  EXPECT_EQ(g.kind, hevr::MaterialKind::glass);
  EXPECT_NEAR(g.glass.transmittance(1.0), hevr::ThinGlass::kMaxTransmittance, 1e-9);
  EXPECT_TRUE(capture.contains("exceeds that of clear glass"));
  m.dissolve = 1;
  const hevr::Material d = hevr::material_from_obj(m, "file.obj");
  EXPECT_EQ(d.kind, hevr::MaterialKind::diffuse);
  EXPECT_FLOAT_EQ(d.colour.r, 1.0f);
  EXPECT_TRUE(capture.contains("file.obj: material \"odd\": Kd 1.5 lies outside [0, 1]; clamped"));
}

}  // namespace
