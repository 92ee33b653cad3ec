// Scene files: what a good scene puts into the lights' blocks and the objects, and the one
// message each bad scene gives (naming the file and the key's path).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "render/integrate/integrator.h"
#include "render/services/math.h"
#include "render/scene/frames.h"
#include "render/scene/mesh_writer.h"
#include "render/services/messages.h"
#include "render/scene/scene_loader.h"
#include "tests/support/module_fixture.h"

namespace {

class SceneLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host.load_module(hevtest::module_path(), &error)) << error;
  }
  std::string examples() const { return hevtest::source_dir() + "/examples/scenes"; }
  std::unique_ptr<hevr::Scene> load(const std::string& text) {
    return hevr::load_scene_text(host, text, examples(), "test.json");
  }
  // The message of a scene that must not load.
  std::string error_of(const std::string& text) {
    try {
      load(text);
    } catch (const hevr::SceneError& e) {
      return e.what();
    }
    return "(loaded)";
  }
  hevr::HostScene host;
  hevr::MessageCapture messages;
};

TEST_F(SceneLoaderTest, ParametersReachTheBlocksByName) {
  auto s = load(R"({
    "settings": { "unit_scale": 100, "light_mis": true, "version": 12 },
    "render": { "width": 64, "height": 48, "spp": 3, "max_bounces": 2, "seed": 7, "scale_units": true },
    "lights": [
      { "shader": "hev_point_light", "parameters": { "power": 42.5, "lumen": false, "color": [0.5, 0.25, 1], "radius": 0.05 },
        "transform": { "translate": [1, 2, 3] } },
      { "shader": "hev_spotlight", "parameters": { "color": { "texture": "../textures/stencil.png" }, "angle": 40 } },
      { "shader": "hev_ies_light", "parameters": { "file": "../ies/batwing_downlight.ies", "light axis": 2 } },
      { "shader": "cie2003_sky", "parameters": { "sundir": [0, 1, 1], "transform": { "rotate_degrees": [-90, 0, 0] } } }
    ] })");
  EXPECT_FLOAT_EQ(host.settings().unit_scale, 100.0f);
  EXPECT_EQ(host.settings().light_mis, 1);
  EXPECT_EQ(host.settings().version, 12u);
  EXPECT_EQ(host.render_options().scale_units, 1u);
  EXPECT_EQ(s->render.width, 64u);
  EXPECT_EQ(s->render.spp, 3u);
  EXPECT_EQ(s->render.seed, 7u);
  ASSERT_EQ(s->lights.size(), 4u);

  const hevr::ShaderBlock& point = *s->lights[0].block->block;
  EXPECT_FLOAT_EQ(point.get_scalar("power"), 42.5f);
  EXPECT_EQ(point.get_integer("lumen"), 0);
  EXPECT_FLOAT_EQ(point.get_color("color").g, 0.25f);
  float p[3];
  s->lights[0].instance->world_position(p);
  EXPECT_FLOAT_EQ(p[1], 2.0f);

  const hevr::ShaderBlock& spot = *s->lights[1].block->block;
  EXPECT_EQ(hev_parameter_is_subshader(hevRay{}, spot.block(),
                                       static_cast<const char*>(spot.block()) + spot.offset_of("color")),
            1);
  const hevr::ShaderBlock& ies = *s->lights[2].block->block;
  ASSERT_NE(ies.get_file("file"), nullptr);
  EXPECT_NE(std::string(ies.get_file("file")).find("batwing_downlight.ies"), std::string::npos);
  EXPECT_EQ(ies.get_integer("light axis"), 2);
  const hevr::ShaderBlock& sky = *s->lights[3].block->block;
  EXPECT_DOUBLE_EQ(sky.get_vector("sundir").z, 1.0);
  // Rotation of -90 degrees about x: the y axis goes to -z... row 1 of the matrix is (0, 0, -1).
  EXPECT_NEAR(sky.get_transform("transform")[6], -1.0, 1e-12);
}

TEST_F(SceneLoaderTest, EverySettingReachesItsField) {
  // Each key of "settings" against the field it sets, away from its default; the sampling
  // refinements are on unless turned off.
  struct Case {
    const char* settings;
    bool (*holds)(const hevScene_settings& h, const hevr::RenderSettings& r);
  };
  const Case cases[] = {
      {R"("caustic_emitters": true)", [](const hevScene_settings& h, const hevr::RenderSettings&) { return h.caustic_emitters == 1; }},
      {R"("light_mis": false)", [](const hevScene_settings& h, const hevr::RenderSettings&) { return h.light_mis == 0; }},
      {R"("ignore_v9": true)", [](const hevScene_settings& h, const hevr::RenderSettings&) { return h.ignore_v9 == 1; }},
      {R"("fade_weak_paths": true)", [](const hevScene_settings& h, const hevr::RenderSettings&) { return h.fade_weak_paths == 1; }},
      {R"("no_sample_boost": true)", [](const hevScene_settings& h, const hevr::RenderSettings&) { return h.no_sample_boost == 1; }},
      {R"("release_light_caches": true)", [](const hevScene_settings& h, const hevr::RenderSettings&) { return h.release_light_caches == 1; }},
      {R"("release_scene_caches": true)", [](const hevScene_settings& h, const hevr::RenderSettings&) { return h.release_scene_caches == 1; }},
      {R"("unit_scale": 0.25)", [](const hevScene_settings& h, const hevr::RenderSettings&) { return h.unit_scale == 0.25f; }},
      {R"("version": 4000000000)", [](const hevScene_settings& h, const hevr::RenderSettings&) { return h.version == 4000000000u; }},
      {"", [](const hevScene_settings& h, const hevr::RenderSettings&) {
         return h.sampling_extensions == (hev_sampling::mis_counts_samples | hev_sampling::bounce_samples |
                                          hev_sampling::coherent_triangle_walk | hev_sampling::host_light_picks);
       }},
      {R"("mis_counts_samples": false)", [](const hevScene_settings& h, const hevr::RenderSettings&) {
         return h.sampling_extensions ==
                (hev_sampling::bounce_samples | hev_sampling::coherent_triangle_walk | hev_sampling::host_light_picks);
       }},
      {R"("bounce_samples": false, "coherent_triangle_walk": false, "host_light_picks": false)",
       [](const hevScene_settings& h, const hevr::RenderSettings&) {
         return h.sampling_extensions == hev_sampling::mis_counts_samples;
       }},
      {R"("light_sampling": "all")", [](const hevScene_settings&, const hevr::RenderSettings& r) { return r.light_sampling == hevr::LightSampling::all; }},
      {R"("light_samples": 7)", [](const hevScene_settings&, const hevr::RenderSettings& r) { return r.light_samples == 7u; }},
      {R"("camera_importance": 0.5)", [](const hevScene_settings&, const hevr::RenderSettings& r) { return r.camera_importance == 0.5f; }},
      {R"("low_discrepancy": false)", [](const hevScene_settings&, const hevr::RenderSettings& r) { return !r.low_discrepancy; }},
      {R"("maintenance_factor": 0.8)", [](const hevScene_settings&, const hevr::RenderSettings& r) { return r.maintenance_factor == 0.8; }},
      {R"("emissive_lights": false)", [](const hevScene_settings&, const hevr::RenderSettings& r) { return !r.emissive_lights; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    auto s = load(std::string(R"({ "settings": { )") + c.settings + " } }");
    EXPECT_TRUE(c.holds(host.settings(), s->render));
  }
  // A value out of its row's range, and a key no row knows (the message lists them all).
  EXPECT_NE(error_of(R"({ "settings": { "camera_importance": 2 } })")
                .find("test.json: settings.camera_importance: must lie between 0 and 1"),
            std::string::npos);
  const std::string unknown = error_of(R"({ "settings": { "light_samples": 2, "lightmis": true } })");
  EXPECT_NE(unknown.find("test.json: settings.lightmis: unknown key (expected one of \"caustic_emitters\", "
                         "\"light_mis\""),
            std::string::npos)
      << unknown;
  EXPECT_NE(unknown.find("\"camera_importance\", \"low_discrepancy\", \"maintenance_factor\", \"emissive_lights\")"), std::string::npos)
      << unknown;
}

TEST_F(SceneLoaderTest, TransformsScaleThenRotateThenTranslate) {
  auto s = load(R"({ "materials": { "m": { "diffuse": [0.5, 0.5, 0.5] } },
    "objects": [ { "mesh": { "quad": [2, 2] }, "material": "m",
      "transform": { "scale": [2, 1, 1], "rotate_degrees": [0, 0, 90], "translate": [0, 0, 5] } } ] })");
  ASSERT_EQ(s->objects.size(), 1u);
  const hevr::SceneObject& o = *s->objects[0];
  // Object x axis: scaled by 2, then turned about z by 90 degrees onto +y.
  const double* m = o.object_to_world();
  EXPECT_NEAR(m[0], 0.0, 1e-12);
  EXPECT_NEAR(m[1], 2.0, 1e-12);
  EXPECT_NEAR(m[14], 5.0, 1e-12);
  // World-to-object is the inverse.
  double product[16];
  hevr::multiply16(o.object_to_world(), o.world_to_object(), product);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(product[i], i % 5 == 0 ? 1.0 : 0.0, 1e-12) << i;
  // The quad's front normal (-y in object space) turns to +x... -y rotated by 90 about z is +x.
  EXPECT_NEAR(o.front_normals[0], 1.0f, 1e-6f);
  // A matrix given as 16 numbers is taken as written (row-major, translation in row 3).
  auto t = load(R"({ "materials": { "m": { "diffuse": [0.5, 0.5, 0.5] } },
    "objects": [ { "mesh": { "box": [1, 1, 1] }, "material": "m",
      "transform": { "matrix": [1,0,0,0, 0,1,0,0, 0,0,1,0, 3,4,5,1] } } ] })");
  EXPECT_DOUBLE_EQ(t->objects[0]->object_to_world()[13], 4.0);
}

TEST_F(SceneLoaderTest, LightTableListsLightsThenEmittingObjects) {
  auto s = load(R"({ "materials": { "m": { "diffuse": [0.5, 0.5, 0.5] },
                                    "glow": { "shader": "hev_emissive", "parameters": { "intensity": 3 } } },
    "objects": [ { "mesh": { "quad": [1, 1] }, "material": "glow" },
                 { "mesh": "../meshes/torus.obj", "material": "m",
                   "light": { "shader": "hev_mesh_light", "parameters": { "power": 5, "lumen": 0 } } } ],
    "lights": [ { "shader": "hev_point_light" } ] })");
  ASSERT_EQ(s->lights.size(), 3u);
  EXPECT_EQ(s->lights[0].block->shader, "hev_point_light");
  EXPECT_EQ(s->lights[1].block->shader, "hev_emissive");
  EXPECT_EQ(s->lights[1].where, "objects[0].material");
  EXPECT_EQ(s->lights[2].block->shader, "hev_mesh_light");
  EXPECT_EQ(s->lights[2].instance, s->objects[1].get());
  // Objects are group items the mesh light can look up, with their meshes.
  const hevGroup_item* item = hev_group_item_from_id(host.scene(), s->objects[1]->group_item_id);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->kind, 2);
  hevTrimesh mesh;
  ASSERT_TRUE(item->object->fill_trimesh(&mesh));
  EXPECT_EQ(mesh.triangle_count, s->objects[1]->mesh().triangle_count());
  EXPECT_STREQ(item->object->geometry_node()->node_installer()->get_name(), "obj");
}

TEST_F(SceneLoaderTest, BadScenesNameThePlace) {
  struct Case {
    const char* what;
    const char* scene;
    const char* expected;  // fragments the message must contain
  };
  const Case cases[] = {
      {"unknown root key", R"({ "lightz": [] })", "test.json: lightz: unknown key"},
      {"unknown render key", R"({ "render": { "sp": 4 } })", "render.sp: unknown key"},
      {"unknown shader", R"({ "lights": [ { "shader": "hev_laser" } ] })",
       "lights[0].shader: unknown shader \"hev_laser\""},
      {"unknown parameter", R"({ "lights": [ { "shader": "hev_point_light", "parameters": { "powr": 3 } } ] })",
       "lights[0].parameters.powr: unknown parameter of \"hev_point_light\""},
      {"parameter of the wrong type",
       R"({ "lights": [ { "shader": "hev_point_light", "parameters": { "power": "high" } } ] })",
       "lights[0].parameters.power: expected a number, found a string"},
      {"boolean given as a number",
       R"({ "lights": [ { "shader": "hev_point_light", "parameters": { "lumen": 1 } } ] })",
       "lights[0].parameters.lumen: expected true or false"},
      {"integer given as a fraction",
       R"({ "lights": [ { "shader": "hev_ies_light", "parameters": { "light axis": 1.5 } } ] })",
       "parameters.\"light axis\": expected an integer"},
      {"colour with two channels",
       R"({ "lights": [ { "shader": "hev_point_light", "parameters": { "color": [1, 1] } } ] })",
       "lights[0].parameters.color: expected an array of 3 numbers"},
      {"texture on a colour that takes none",
       R"({ "lights": [ { "shader": "hev_point_light", "parameters": { "color": { "texture": "../textures/stencil.png" } } } ] })",
       "takes a colour, not a texture"},
      {"missing IES file",
       R"({ "lights": [ { "shader": "hev_ies_light", "parameters": { "file": "nowhere.ies" } } ] })",
       "lights[0].parameters.file: file not found"},
      {"missing texture",
       R"({ "materials": { "m": { "diffuse": { "texture": "missing.png" } } } })",
       "materials.m.diffuse.texture: file not found"},
      {"unreadable texture",
       R"({ "materials": { "m": { "diffuse": { "texture": "showcase.json" } } } })",
       "materials.m.diffuse.texture: Cannot read texture"},
      {"missing mesh file",
       R"({ "materials": { "m": { "diffuse": [1, 1, 1] } }, "objects": [ { "mesh": "none.obj", "material": "m" } ] })",
       "objects[0].mesh: file not found"},
      {"unknown material",
       R"({ "objects": [ { "mesh": { "box": [1, 1, 1] }, "material": "gold" } ] })",
       "objects[0].material: unknown material \"gold\""},
      {"zero quad size",
       R"({ "materials": { "m": { "diffuse": [1, 1, 1] } }, "objects": [ { "mesh": { "quad": [0, 1] }, "material": "m" } ] })",
       "objects[0].mesh.quad[0]: must be greater than 0"},
      {"reflectance above 1", R"({ "materials": { "m": { "diffuse": [1, 2, 1] } } })",
       "materials.m.diffuse[1]: a reflectance lies between 0 and 1"},
      {"bad transform key",
       R"({ "lights": [ { "shader": "hev_point_light", "transform": { "rotate": [0, 0, 0] } } ] })",
       "lights[0].transform.rotate: unknown key"},
      {"camera looking at itself", R"({ "camera": { "eye": [1, 1, 1], "target": [1, 1, 1] } })",
       "camera: \"eye\" and \"target\" are the same point"},
      {"resolution out of range", R"({ "render": { "width": 0 } })", "render.width: integer out of range"},
      {"not JSON", R"({ "render": )", "test.json: not valid JSON"},
      {"key holding a line break", R"({ "render": { "sp\np": 4 } })", "render.\"sp\\np\": unknown key"},
      {"matrix entry beyond single precision",
       R"({ "lights": [ { "shader": "hev_point_light", "transform": { "matrix": [1e300, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1] } } ] })",
       "lights[0].transform.matrix[0]"},
      {"scale that overflows the world",
       R"({ "materials": { "m": { "diffuse": [1, 1, 1] } }, "objects": [ { "mesh": { "box": [10, 1, 1] }, "material": "m", "transform": { "scale": 1e38 } } ] })",
       "objects[0].transform: world coordinates out of range"},
      {"settings field of the wrong type", R"({ "settings": { "light_mis": "yes" } })",
       "settings.light_mis: expected true or false"},
  };
  for (const Case& c : cases) {
    const std::string message = error_of(c.scene);
    EXPECT_NE(message.find(c.expected), std::string::npos)
        << c.what << ": got \"" << message << "\", expected it to contain \"" << c.expected << "\"";
    EXPECT_EQ(message.find('\n'), std::string::npos) << c.what << ": one line";
  }
  // No message leaked to the host's sink: the loader's message is the only one.
  EXPECT_EQ(messages.count(hevr::Level::error), 0u);
  EXPECT_EQ(messages.count(hevr::Level::critical), 0u);
}

TEST_F(SceneLoaderTest, ReadsTheShippedScenes) {
  for (const char* name : {"showcase.json", "point_light.json", "spot_light.json", "ies_light.json",
                           "sun_sky.json", "emissive.json", "mesh_light.json", "area_light.json"}) {
    SCOPED_TRACE(name);
    auto s = hevr::load_scene(host, examples() + "/" + name);
    EXPECT_FALSE(s->lights.empty());
  }
}

TEST_F(SceneLoaderTest, AreaLightGeometryBecomesAWorldMesh) {
  // A 2 x 1 rectangle on an object scaled by (2, 1, 4): the mesh the light writes is divided
  // by the scale, so that the world rectangle is 2 by 1 again, facing -y.
  auto s = load(R"({ "lights": [ { "shader": "hev_arealight", "parameters": { "width": 2, "height": 1 },
                                   "transform": { "scale": [2, 1, 4], "translate": [0, 3, 0] } } ] })");
  const hevr::PreparedScene prepared(*s);
  const hevr::SceneObject& o = *s->lights[0].instance;
  ASSERT_TRUE(o.has_geometry);
  ASSERT_EQ(o.mesh().triangle_count(), 2u);
  float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
  for (size_t i = 0; i + 2 < o.world_xyz.size(); i += 3)
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], o.world_xyz[i + k]);
      hi[k] = std::max(hi[k], o.world_xyz[i + k]);
    }
  EXPECT_NEAR(hi[0] - lo[0], 2.0f, 1e-5f);
  EXPECT_NEAR(hi[2] - lo[2], 1.0f, 1e-5f);
  EXPECT_NEAR(lo[1], 3.0f, 1e-5f);
  for (int t = 0; t < 2; ++t) EXPECT_NEAR(o.front_normals[3 * t + 1], -1.0f, 1e-6f);
  // The scene's bounds include the light's rectangle.
  EXPECT_NEAR(host.bounds_max().y, 3.0, 1e-6);
}

TEST_F(SceneLoaderTest, VisibilitySpheresAreTheOnesTheLightsSampleFrom) {
  // The sphere camera rays see is the one each light draws its shadow-ray origins from, in
  // the light's own units: "radius" scaled by unit_scale only with scale_units, and none
  // for a light shaped otherwise.
  struct Case {
    const char* name;
    const char* settings;  // "settings" and "render" members
    const char* light;     // shader and parameters
    double radius;         // expected visibility radius (scene units)
  };
  const Case cases[] = {
      {"point", "", R"("shader": "hev_point_light", "parameters": { "radius": 0.05 })", 0.05},
      {"point, lengths in metres", R"("settings": { "unit_scale": 2 }, "render": { "scale_units": true },)",
       R"("shader": "hev_point_light", "parameters": { "radius": 0.05 })", 0.1},
      {"point, lengths in scene units", R"("settings": { "unit_scale": 2 },)",
       R"("shader": "hev_point_light", "parameters": { "radius": 0.05 })", 0.05},
      {"point without a radius", "", R"("shader": "hev_point_light")", 0},
      {"spot", "", R"("shader": "hev_spotlight", "parameters": { "radius": 0.125 })", 0.125},
      {"IES sphere", "",
       R"("shader": "hev_ies_light", "parameters": { "file": "../ies/batwing_downlight.ies", "radius": 0.2 })", 0.2},
      {"IES rectangle", "",
       R"("shader": "hev_ies_light", "parameters": { "file": "../ies/batwing_downlight.ies", "radius": 0.2,
                                                     "shape": 1, "width": 0.3, "length": 0.3 })", 0},
      {"sun", "", R"("shader": "sun_light")", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = load(std::string("{ ") + c.settings + R"( "lights": [ { )" + c.light +
                  R"(, "transform": { "translate": [0.3, 2, -1.7] } } ] })");
    const hevr::PreparedScene prepared(*s);
    ASSERT_EQ(s->lights.size(), 1u);
    EXPECT_NEAR(s->lights[0].sphere_radius, c.radius, 1e-6);
    EXPECT_EQ(s->sphere_lights.size(), c.radius > 0 ? 1u : 0u);
  }
}

TEST_F(SceneLoaderTest, ASkyWithoutIlluminanceKeepsTheModelsOwnLevel) {
  // An open upward-facing point (the sky's own frame: z up) under a clear sky with the sun
  // 60 degrees high. Without "illuminance" the sky is the model's own, exactly as with
  // "illuminance": 0; with 20000 lx it gives 20000 x sin 60 degrees.
  auto probe = [&](const std::string& illuminance) {
    auto s = load(R"({ "materials": { "g": { "diffuse": [0.5, 0.5, 0.5] } },
      "objects": [ { "mesh": { "quad": [1, 1] }, "material": "g", "transform": { "translate": [0, 0, -50] } } ],
      "lights": [ { "shader": "cie2003_sky", "parameters": { "sky_type": 12,
        "sundir": [0, 0.5, 0.8660254])" + illuminance + R"( } } ] })");
    hevr::Integrator integrator(*s);
    const auto points = integrator.probe({{hevVector3d{0, 0, 0}, hevVector3d{0, 0, 1}}}, 1024);
    return points.lux.at(0);
  };
  const double absent = probe("");
  EXPECT_EQ(absent, probe(R"(, "illuminance": 0)"));
  // The model gives about 21 lx here; the table default would give 1 x sin 60 degrees.
  EXPECT_GT(absent, 10.0) << "the model's own level, not the table's 1 lx";
  EXPECT_NEAR(probe(R"(, "illuminance": 20000)"), 20000.0 * std::sin(3.14159265358979 / 3), 0.02 * 17320.5);
}

// `levels` objects nested as {"a": {"a": ... {} ...}}.
std::string nested_objects(size_t levels) {
  std::string text;
  text.reserve(levels * 6);
  for (size_t i = 1; i < levels; ++i) text += R"({"a": )";
  text += "{}";
  text.append(levels - 1, '}');
  return text;
}

TEST_F(SceneLoaderTest, NestingBeyondTheBoundIsRefusedBeforeAnythingWalksIt) {
  // 200,000 levels overflowed the stack of the loader's copies and of the frames' merge
  // patch; the bound is counted with the scene's own object as level 1.
  const std::string deep = nested_objects(200000);
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"settings", R"({ "settings": )" + deep + " }",
       "test.json: settings.a.a.a.a.a.a.a...: nested deeper than 256 levels"},
      {"an array element", R"({ "lights": [ 1, )" + deep + " ] }",
       "test.json: lights[1].a.a.a.a.a.a...: nested deeper than 256 levels"},
      {"at the bound", R"({ "settings": )" + nested_objects(255) + " }",
       "test.json: settings.a: unknown key"},
      {"one past the bound", R"({ "settings": )" + nested_objects(256) + " }",
       "nested deeper than 256 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = error_of(c.text);
    EXPECT_NE(message.find(c.message), std::string::npos) << message.substr(0, 300);
  }
  // A frame's patch: refused while the frames are read, for every frame.
  const std::string framed = R"({ "frames": [ { "settings": )" + deep + " } ] }";
  for (int frame : {-1, 0}) {
    try {
      hevr::scene_text_for_frame(framed, frame, "anim.json");
      ADD_FAILURE() << "frame " << frame << " accepted";
    } catch (const hevr::SceneError& e) {
      EXPECT_NE(std::string(e.what()).find("anim.json: frames[0].settings.a.a.a.a.a...: nested deeper than 256 levels"), std::string::npos)
          << e.what();
    }
  }
}

TEST(MeshWriter, RefusesMalformedMeshes) {
  hevr::HostScene host;
  const double one[3] = {1, 1, 1};
  const float v[3] = {0, 0, 0};
  const int32_t bad_index = 5;
  hevr::MeshWriter w(host.scene(), one);
  w.prepare(0);
  w.begin("triangles");
  w.begin_array("vertices");
  for (int i = 0; i < 3; ++i) w.add_value(hevPARAM_COLOR, v);
  w.end_array();
  w.begin_array("triangles");
  const int32_t ok[2] = {0, 1};
  w.add_value(hevPARAM_INTEGER, &ok[0]);
  w.add_value(hevPARAM_INTEGER, &ok[1]);
  w.add_value(hevPARAM_INTEGER, &bad_index);
  w.end_array();
  w.finish();
  hevr::MeshData mesh;
  std::string why;
  EXPECT_FALSE(w.result(mesh, &why));
  EXPECT_NE(why.find("out of range"), std::string::npos) << why;
  // A zero scale is reported as 1, so a light dividing by it stays finite.
  const double zero[3] = {0, 2, 0};
  hevr::MeshWriter z(host.scene(), zero);
  float s[3];
  z.object_scale(s);
  EXPECT_EQ(s[0], 1.0f);
  EXPECT_EQ(s[1], 2.0f);
}

}  // namespace
