// glTF 2.0 scenes end to end: files written here (a JSON .gltf with its .bin, or one .glb)
// and files exported by Blender's own glTF exporter, measured with hev probe.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "render/api/hev_api.h"
#include "render/output/image_write.h"
#include "render/scene/scene_loader.h"
#include "tests/support/end_to_end.h"

namespace {

using hevtest::contains;
using hevtest::Outcome;
using nlohmann::json;

constexpr double kPi = 3.14159265358979323846;

// A square of half-width `a` in the plane y = 0 whose front (counter-clockwise) side faces
// -y, as positions and indices in one buffer.
std::string quad_buffer(float a) {
  const float xyz[12] = {-a, 0, -a, a, 0, -a, a, 0, a, -a, 0, a};
  const uint16_t idx[6] = {0, 1, 2, 0, 2, 3};
  std::string b(reinterpret_cast<const char*>(xyz), sizeof(xyz));
  b.append(reinterpret_cast<const char*>(idx), sizeof(idx));
  return b;
}

// A glTF document of one emissive square at `height` (a parent node lifts a child) whose
// luminance is `nits` (emissive factor 1 x emissive strength), with the buffer `uri`.
json emissive_quad(double height, double nits, const std::string& uri, size_t bytes) {
  return json{
      {"asset", {{"version", "2.0"}}},
      {"extensionsUsed", {"KHR_materials_emissive_strength"}},
      {"scene", 0},
      {"scenes", {{{"nodes", {0}}}}},
      {"nodes",
       {{{"name", "lift"}, {"matrix", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, height - 1, 0, 1}}, {"children", {1}}},
        {{"name", "panel"}, {"mesh", 0}, {"translation", {0, 1, 0}}, {"rotation", {0, 0, 0, 1}}}}},
      {"meshes",
       {{{"name", "panel"},
         {"primitives", {{{"attributes", {{"POSITION", 0}}}, {"indices", 1}, {"material", 0}}}}}}},
      {"materials",
       {{{"name", "glow"},
         {"pbrMetallicRoughness", {{"baseColorFactor", {0, 0, 0, 1}}}},
         {"emissiveFactor", {1, 1, 1}},
         {"extensions", {{"KHR_materials_emissive_strength", {{"emissiveStrength", nits}}}}}}}},
      {"buffers", {{{"uri", uri}, {"byteLength", bytes}}}},
      {"bufferViews", {{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", 48}},
                       {{"buffer", 0}, {"byteOffset", 48}, {"byteLength", 12}}}},
      {"accessors",
       {{{"bufferView", 0}, {"componentType", 5126}, {"count", 4}, {"type", "VEC3"},
         {"min", {-1, 0, -1}}, {"max", {1, 0, 1}}},
        {{"bufferView", 1}, {"componentType", 5123}, {"count", 6}, {"type", "SCALAR"}}}}};
}

// A binary glTF: the JSON chunk (padded with spaces) and the BIN chunk (padded with zeros).
std::string glb(const json& doc, const std::string& bin) {
  std::string j = doc.dump();
  while (j.size() % 4) j += ' ';
  std::string b = bin;
  while (b.size() % 4) b += '\0';
  auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  const uint32_t total = uint32_t(12 + 8 + j.size() + 8 + b.size());
  return "glTF" + u32(2) + u32(total) + u32(uint32_t(j.size())) + "JSON" + j + u32(uint32_t(b.size())) +
         std::string("BIN\0", 4) + b;
}

void write(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

constexpr const char* kNoBlender = "Blender is not installed (scripts/setup --blender installs it)";

class GltfTest : public hevtest::EndToEndTest {
 protected:
  static bool have_blender() { return std::system("command -v blender >/dev/null 2>&1") == 0; }
  // Runs a script of tests/blender with its arguments in Blender without its interface.
  ::testing::AssertionResult blender(const std::string& script, const std::string& args) {
    const Outcome b = shell("blender -b --factory-startup --python " + hevtest::source_dir() + "/tests/blender/" +
                            script + " -- " + args + " >/dev/null");
    if (b.status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << script << " ended with status " << b.status << ": " << b.err;
  }
  // The luma of the mean linear RGB a Blender script wrote ("mean_rgb" of its JSON).
  static double mean_luma(const json& cycles) {
    const std::vector<double> rgb = cycles["mean_rgb"].get<std::vector<double>>();
    return 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
  }
  // Our render of an exported file at the size of the Cycles image a script described.
  static hevapi::Image render_like(const std::string& glb, const json& cycles, uint32_t spp) {
    hevapi::Session session(hevtest::module_path());
    session.load_scene(glb);
    hevapi::RenderOptions o;
    o.width = cycles["width"];
    o.height = cycles["height"];
    o.spp = spp;
    return session.render(o);
  }
  // The total of `hev probe FILE --at P` (first line "at (...): X lx").
  double probe(const std::string& file, const std::string& at, const std::string& extra = "") {
    const Outcome r = hev("probe " + file + " --at " + at + " --samples 4096 " + extra);
    EXPECT_EQ(r.status, 0) << r.err;
    const size_t k = r.out.find("): ");
    if (k == std::string::npos) {
      ADD_FAILURE() << r.out << r.err;
      return -1;
    }
    return std::atof(r.out.c_str() + k + 3);
  }
};

// A large glowing panel of L cd/m^2 one metre above a probe facing it: E = pi L (the square
// of half-width 100 m misses 0.01 % of the hemisphere's cosine-weighted solid angle). The
// panel is placed by a parent matrix and a child TRS, one-sided toward -y: turned the other
// way or placed wrongly it gives 0.
TEST_F(GltfTest, EmissivePanelLuminanceIsNits) {
  const std::string bin = quad_buffer(100.0f);
  write(dir + "/panel.bin", bin);
  write(dir + "/panel.gltf", emissive_quad(1.0, 50.0, "panel.bin", bin.size()).dump());
  json embedded = emissive_quad(1.0, 50.0, "", bin.size());
  embedded["buffers"] = json::array({{{"byteLength", bin.size()}}});  // the GLB's BIN chunk
  write(dir + "/panel.glb", glb(embedded, bin));
  for (const char* f : {"panel.gltf", "panel.glb"}) {
    SCOPED_TRACE(f);
    EXPECT_NEAR(probe(dir + "/" + f, "0,0,0,0,1,0"), kPi * 50.0, 0.02 * kPi * 50.0);
    EXPECT_NEAR(probe(dir + "/" + f, "0,2,0,0,1,0"), 0.0, 1e-6);  // above: the back side is dark
  }
  // The same file as an object of a JSON scene, lifted 2 m more, with a point light added.
  write(dir + "/room.json", R"({ "objects": [ { "gltf": "panel.gltf", "transform": { "translate": [0, 2, 0] } } ],
    "lights": [ { "name": "lamp", "shader": "hev_point_light",
                  "parameters": { "power": 1000, "lumen": true }, "transform": { "translate": [0, -1, 0] } } ] })");
  EXPECT_NEAR(probe(dir + "/room.json", "0,0,0,0,1,0", "--except lamp"), kPi * 50.0, 0.02 * kPi * 50.0);
  EXPECT_NEAR(probe(dir + "/room.json", "0,2,0,0,1,0", "--except lamp"), kPi * 50.0, 0.02 * kPi * 50.0);
  EXPECT_NEAR(probe(dir + "/room.json", "0,0,0,0,-1,0", "--only lamp"), 1000.0 / (4 * kPi), 1e-3);
  // The daylight factor probes a copy of the scene under an overcast sky: above the panel
  // nothing hides the sky (100 %), below it the panel does.
  auto daylight_factor = [&](const std::string& at) {
    const Outcome r = hev("probe " + dir + "/panel.glb --at " + at + " --daylight-factor --samples 256");
    EXPECT_EQ(r.status, 0) << r.err;
    const size_t k = r.out.find("daylight factor ");
    return k == std::string::npos ? -1.0 : std::atof(r.out.c_str() + k + 16);
  };
  EXPECT_NEAR(daylight_factor("0,2,0,0,1,0"), 100.0, 3.0);
  EXPECT_NEAR(daylight_factor("0,0,0,0,1,0"), 0.0, 0.5);
}

// The files a glTF scene reads (farm pieces compare them): the file and its buffer, as a
// scene of its own and as a JSON scene's object.
TEST_F(GltfTest, TheSceneListsTheFilesItReads) {
  const std::string bin = quad_buffer(1.0f);
  write(dir + "/my panel.bin", bin);
  write(dir + "/panel.gltf", emissive_quad(1.0, 5.0, "my%20panel.bin", bin.size()).dump());
  write(dir + "/room.json", R"({ "objects": [ { "gltf": "panel.gltf" } ] })");
  hevr::HostScene host;
  std::string error;
  ASSERT_TRUE(host.load_module(hevtest::module_path(), &error)) << error;
  for (const char* scene : {"panel.gltf", "room.json"}) {
    SCOPED_TRACE(scene);
    auto s = hevr::load_scene(host, dir + "/" + scene);
    std::vector<std::string> names;
    for (const auto& f : s->files) names.push_back(f.path.substr(f.path.find_last_of('/') + 1));
    EXPECT_EQ(names, (std::vector<std::string>{"panel.gltf", "my panel.bin"}));
    ASSERT_EQ(s->lights.size(), 1u);  // the glowing panel
    EXPECT_EQ(s->lights[0].block->shader, "hev_emissive");
  }
}

// Nodes that place one mesh share its triangles, read once, and are traced as instances of
// it; each keeps its own placement.
TEST_F(GltfTest, NodesOfOneMeshShareIt) {
  const std::string bin = quad_buffer(1.0f);
  write(dir + "/panel.bin", bin);
  json doc = emissive_quad(1.0, 0.0, "panel.bin", bin.size());
  doc["materials"][0] = {{"pbrMetallicRoughness", {{"baseColorFactor", {0.5, 0.5, 0.5, 1}}}}};
  doc["nodes"].push_back({{"mesh", 0}, {"translation", {5, 0, 0}}});
  doc["scenes"][0]["nodes"] = {0, 2};
  write(dir + "/two.gltf", doc.dump());
  hevr::HostScene host;
  std::string error;
  ASSERT_TRUE(host.load_module(hevtest::module_path(), &error)) << error;
  auto s = hevr::load_scene(host, dir + "/two.gltf");
  ASSERT_EQ(s->objects.size(), 2u);
  EXPECT_EQ(s->objects[0]->shared_mesh(), s->objects[1]->shared_mesh());
  EXPECT_TRUE(s->objects[0]->instanced && s->objects[1]->instanced);
  EXPECT_DOUBLE_EQ(s->objects[0]->object_to_world()[13], 1.0);  // lifted 0 + 1 m
  EXPECT_DOUBLE_EQ(s->objects[1]->object_to_world()[12], 5.0);
}

// The shipped example: its 800 cd spot 2.8 m above the floor gives 800 / 2.8^2 lx on its
// axis, alone and inside the JSON scene that adds a lamp around it.
TEST_F(GltfTest, ExampleRoomSpotGivesItsCandela) {
  const double axis = 800.0 / (2.8 * 2.8);
  EXPECT_NEAR(probe(examples() + "/gltf/room.gltf", "1.2,0,-1,0,1,0", "--only downlight"), axis, 1e-4 * axis);
  EXPECT_NEAR(probe(examples() + "/scenes/gltf_room.json", "1.2,0,-1,0,1,0", "--only downlight"), axis, 1e-4 * axis);
  const Outcome r = hev("render " + examples() + "/scenes/gltf_room.json --spp 1 -q -o " + dir + "/room.exr");
  EXPECT_EQ(r.status, 0) << r.err;
}

// Broken files: one message each naming the fault, exit status 2, no image written.
TEST_F(GltfTest, BadFilesAreRefusedWithOneMessage) {
  const std::string bin = quad_buffer(1.0f);
  write(dir + "/ok.bin", bin);
  json doc = emissive_quad(1.0, 1.0, "ok.bin", bin.size());
  json missing = doc;
  missing["buffers"][0]["uri"] = "absent.bin";
  json past = doc;
  past["accessors"][0]["count"] = 400;
  json image = doc;
  write(dir + "/not_an_image.png", "this is text, not a picture\n");
  // A PNG whose header claims 100000 x 100000 pixels: refused before anything is decoded.
  const std::string huge = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\x01\x86\xa0\0\x01\x86\xa0\x08\x02\0\0\0", 29) +
                           std::string(64, '\0');
  write(dir + "/huge.png", huge);
  json huge_image = image;
  huge_image["images"][0]["uri"] = "huge.png";
  image["images"] = json::array({{{"uri", "not_an_image.png"}}});
  image["textures"] = json::array({{{"source", 0}}});
  image["materials"][0]["emissiveTexture"] = {{"index", 0}};
  json strip = doc;
  strip["meshes"][0]["primitives"][0]["mode"] = 5;
  json whole = doc;
  whole["buffers"] = json::array({{{"byteLength", bin.size()}}});
  const std::string good_glb = glb(whole, bin);
  struct Case {
    const char* file;
    std::string data;
    const char* message;
  };
  const Case cases[] = {
      {"truncated.glb", good_glb.substr(0, good_glb.size() - 40), "glb"},
      {"missing.gltf", missing.dump(), "absent.bin"},
      {"past.gltf", past.dump(), "runs past its buffer view"},
      {"image.gltf", image.dump(), "image 0 (\"not_an_image.png\") is not a PNG or JPEG image"},
      {"huge.gltf", huge_image.dump(), "100000 x 100000 pixels exceed the texture limit"},
      {"strip.gltf", strip.dump(), "TRIANGLE_STRIP"},
  };
  write(dir + "/good.glb", good_glb);
  EXPECT_EQ(hev("render " + dir + "/good.glb --spp 1 -o " + dir + "/good.exr").status, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    write(dir + "/" + c.file, c.data);
    const std::string out = dir + "/out.exr";
    const Outcome r = hev("render " + dir + "/" + c.file + " --spp 1 -o " + out);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_EQ(hevtest::lines_of(r.err).size(), 1u) << r.err;
    EXPECT_FALSE(std::ifstream(out).good());
    EXPECT_FALSE(std::ifstream(dir + "/out.png").good());
  }
}

// Cameras: the first perspective camera, or the one named. "low", 2 m under a 2 m square
// panel of 10 cd/m^2 with a 45.8 degree field of view, sees the panel's glowing side in every
// pixel: 10 cd/m^2 each; "high" above it sees its dark back. An unknown name is a bad
// argument of hev render (exit 2, nothing written).
TEST_F(GltfTest, CameraByNameSeesThePanelsLuminance) {
  const std::string bin = quad_buffer(1.0f);
  json doc = emissive_quad(1.0, 10.0, "panel.bin", bin.size());
  write(dir + "/panel.bin", bin);
  const json perspective = {{"yfov", 0.8}, {"aspectRatio", 1.0}, {"znear", 0.1}};
  doc["cameras"] = json::array({{{"name", "low"}, {"type", "perspective"}, {"perspective", perspective}},
                                {{"name", "high"}, {"type", "perspective"}, {"perspective", perspective}}});
  // Cameras look along their local -z: turned +90 degrees about x it looks up, -90 down.
  doc["nodes"].push_back({{"camera", 0}, {"translation", {0, -1, 0}}, {"rotation", {0.7071068, 0, 0, 0.7071068}}});
  doc["nodes"].push_back({{"camera", 1}, {"translation", {0, 3, 0}}, {"rotation", {-0.7071068, 0, 0, 0.7071068}}});
  doc["scenes"][0]["nodes"] = {0, 2, 3};
  write(dir + "/cams.gltf", doc.dump());
  struct Case {
    const char* camera;
    double nits;
  };
  for (const Case& c : {Case{"", 10.0}, Case{"low", 10.0}, Case{"high", 0.0}}) {
    SCOPED_TRACE(c.camera);
    hevapi::Session session(hevtest::module_path());
    session.load_scene(dir + "/cams.gltf", -1, c.camera);
    hevapi::RenderOptions o;
    o.width = o.height = 24;
    o.spp = 4;
    const hevapi::Image image = session.render(o);
    EXPECT_EQ(image.height, 24u);
    double lo = 1e30, hi = -1e30;
    for (double l : hevapi::luminance(image)) {
      lo = std::min(lo, l);
      hi = std::max(hi, l);
    }
    EXPECT_NEAR(lo, c.nits, 1e-3 * 10);
    EXPECT_NEAR(hi, c.nits, 1e-3 * 10);
  }
  const Outcome r = hev("render " + dir + "/cams.gltf --spp 1 --camera side -o " + dir + "/side.exr");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.err, "no perspective camera named \"side\"")) << r.err;
  EXPECT_FALSE(std::ifstream(dir + "/side.exr").good());
}

// The quad of emissive_quad with corner UVs (0,0) (1,0) (1,1) (0,1) after its indices.
json with_uvs(json doc, std::string& bin) {
  const float uv[8] = {0, 0, 1, 0, 1, 1, 0, 1};
  bin.append(reinterpret_cast<const char*>(uv), sizeof(uv));
  doc["buffers"][0]["byteLength"] = bin.size();
  doc["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", 60}, {"byteLength", 32}});
  doc["accessors"].push_back({{"bufferView", 2}, {"componentType", 5126}, {"count", 4}, {"type", "VEC2"}});
  doc["meshes"][0]["primitives"][0]["attributes"]["TEXCOORD_0"] = 2;
  return doc;
}

// A camera 2 m under the panel's centre looking up, its view inside the panel.
void add_low_camera(json& doc) {
  doc["cameras"] = json::array({{{"name", "low"}, {"type", "perspective"},
                                 {"perspective", {{"yfov", 0.8}, {"aspectRatio", 1.0}, {"znear", 0.1}}}}});
  doc["nodes"].push_back({{"camera", 0}, {"translation", {0, -1, 0}}, {"rotation", {0.7071068, 0, 0, 0.7071068}}});
  doc["scenes"][0]["nodes"] = {0, 2};
}

// The luminance of every pixel of a 24 x 24 render of `file` (cd/m^2).
std::vector<double> pixel_luminance(const std::string& file) {
  hevapi::Session session(hevtest::module_path());
  session.load_scene(file);
  hevapi::RenderOptions o;
  o.width = o.height = 24;
  o.spp = 2;
  return hevapi::luminance(session.render(o));
}

// An emissive texture of four sRGB texels seen through KHR_texture_transform: each transform
// maps the whole panel into one texel (nearest filter), so every pixel has that texel's
// luminance: strength 10 x luma of the decoded sRGB colour (128 decodes to 0.2158). (The
// emissive shader glows with the texture's mean over the surface, here that one texel.)
TEST_F(GltfTest, EmissiveTextureThroughTextureTransform) {
  // Rows from the top: red, green / grey 128, blue.
  const uint8_t texels[12] = {255, 0, 0, 0, 255, 0, 128, 128, 128, 0, 0, 255};
  ASSERT_TRUE(hevr::write_png(dir + "/four.png", 2, 2, texels));
  struct Case {
    const char* name;
    json transform;
    double nits;
  };
  const double grey = std::pow((128 / 255.0 + 0.055) / 1.055, 2.4);
  const Case cases[] = {
      {"top left", {{"scale", {0.5, 0.5}}}, 10 * 0.299},
      {"top right", {{"offset", {0.5, 0}}, {"scale", {0.5, 0.5}}}, 10 * 0.587},
      {"bottom left", {{"offset", {0, 0.5}}, {"scale", {0.5, 0.5}}}, 10 * grey},
      // Turned a quarter: u' = v / 2 + 1/2, v' = -u / 2, which wraps into the bottom row.
      {"turned", {{"offset", {0.5, 0}}, {"rotation", kPi / 2}, {"scale", {0.5, 0.5}}}, 10 * 0.114},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bin = quad_buffer(1.0f);
    json doc = with_uvs(emissive_quad(1.0, 10.0, "uv.bin", 0), bin);
    write(dir + "/uv.bin", bin);
    doc["images"] = json::array({{{"uri", "four.png"}}});
    doc["samplers"] = json::array({{{"magFilter", 9728}}});
    doc["textures"] = json::array({{{"source", 0}, {"sampler", 0}}});
    doc["materials"][0]["emissiveTexture"] = {{"index", 0}, {"extensions", {{"KHR_texture_transform", c.transform}}}};
    add_low_camera(doc);
    write(dir + "/uv.gltf", doc.dump());
    for (double l : pixel_luminance(dir + "/uv.gltf")) ASSERT_NEAR(l, c.nits, 1e-3 * c.nits);
  }
}

// Transmission is a thin pane: a directional light of E lx straight down through a
// horizontal glTF pane of transmission factor t gives E t 0.918 at normal incidence (clear
// glass passes 0.918); without the pane E.
TEST_F(GltfTest, TransmissionIsAThinPane) {
  const std::string bin = quad_buffer(5.0f);
  write(dir + "/pane.bin", bin);
  for (double t : {0.0, 0.5, 1.0}) {
    SCOPED_TRACE(t);
    json doc = emissive_quad(1.0, 0.0, "pane.bin", bin.size());
    json& m = doc["materials"][0];
    m = {{"pbrMetallicRoughness", {{"baseColorFactor", {1, 1, 1, 1}}, {"metallicFactor", 0}}}};
    if (t > 0) m["extensions"] = {{"KHR_materials_transmission", {{"transmissionFactor", t}}}};
    doc["extensionsUsed"] = {"KHR_materials_transmission", "KHR_lights_punctual"};
    doc["extensions"] = {{"KHR_lights_punctual", {{"lights", {{{"type", "directional"}, {"intensity", 1000}}}}}}};
    // Shining along local -z, turned to point down.
    doc["nodes"].push_back({{"extensions", {{"KHR_lights_punctual", {{"light", 0}}}}},
                            {"rotation", {-0.7071068, 0, 0, 0.7071068}}});
    doc["scenes"][0]["nodes"] = {0, 2};
    write(dir + "/pane.gltf", doc.dump());
    const double e = probe(dir + "/pane.gltf", "0,0,0,0,1,0");
    EXPECT_NEAR(e, t > 0 ? 1000 * t * 0.9181 : 0.0, 2.0);
  }
}

// Blender builds a room with a point, a spot and a sun lamp in watts and exports it with
// its own glTF exporter in the standard (photometric) lighting mode; the exported file's
// illuminance equals what its candela and lux give: I / d^2 below the point and on the
// spot's axis, 0 outside the spot's cone, E cos(theta) of the sun.
TEST_F(GltfTest, BlenderExportLightsMeasureAsTheirCandelaAndLux) {
  if (!have_blender()) GTEST_SKIP() << kNoBlender;
  const std::string out = dir + "/room.glb";
  ASSERT_TRUE(blender("lamp_room.py", out));
  const std::string data = hevtest::read_file(out);
  ASSERT_GT(data.size(), 20u);
  uint32_t length;
  std::memcpy(&length, data.data() + 12, 4);
  const json doc = json::parse(data.substr(20, length));
  const json& lights = doc["extensions"]["KHR_lights_punctual"]["lights"];
  std::map<std::string, json> by_name;
  for (const json& l : lights) by_name[l["name"]] = l;
  std::map<std::string, std::vector<double>> at;
  for (const json& n : doc["nodes"])
    if (n.contains("translation")) at[n["name"]] = n["translation"].get<std::vector<double>>();
  ASSERT_EQ(by_name.size(), 3u);

  const double bulb_cd = by_name["bulb"]["intensity"], spot_cd = by_name["spot"]["intensity"];
  const double sun_lx = by_name["sun"]["intensity"];
  const std::vector<double> p = at["bulb"], s = at["spot"];
  auto point = [](double x, double z) {
    return std::to_string(x) + ",0," + std::to_string(z) + ",0,1,0";
  };
  EXPECT_NEAR(probe(out, point(p[0], p[2]), "--only bulb"), bulb_cd / (p[1] * p[1]), 1e-4 * bulb_cd);
  EXPECT_NEAR(probe(out, point(s[0], s[2]), "--only spot"), spot_cd / (s[1] * s[1]), 1e-4 * spot_cd);
  // Outside the cone: the outer half-angle plus a margin, off the axis.
  const double outer = by_name["spot"]["spot"]["outerConeAngle"];
  EXPECT_EQ(probe(out, point(s[0] + s[1] * std::tan(outer + 0.05), s[2]), "--only spot"), 0.0);
  // Inside the fully lit core, off the axis: I cos^3 / d^2.
  const double inner = by_name["spot"]["spot"]["innerConeAngle"], a = 0.8 * inner;
  EXPECT_NEAR(probe(out, point(s[0], s[2] + s[1] * std::tan(a)), "--only spot"),
              spot_cd * std::pow(std::cos(a), 3) / (s[1] * s[1]), 1e-3 * spot_cd);
  // The sun is tilted 30 degrees from the zenith.
  EXPECT_NEAR(probe(out, point(0, 0), "--only sun"), sun_lx * std::cos(30 * kPi / 180), 2e-3 * sun_lx);
}

// Cycles and our renderer on the same scene: Blender builds a room of textured materials lit
// by two emissive panels, exports it and renders it with Cycles (4 diffuse bounces, no
// clamping, no denoising); our render of the exported file has the same mean within 3 %.
// Blender's emission strength is exported as the glTF emissive strength, which we read as
// nits: Cycles' pixel value v is then our luminance of v cd/m^2. The scene keeps to what
// both renderers model alike (tests/blender/emitter_room.py says why): no specular layer,
// roughness 0.5 for Cycles' Burley diffuse, and texels taken nearest.
TEST_F(GltfTest, BlenderEmitterRoomMeanMatchesCycles) {
  if (!have_blender()) GTEST_SKIP() << kNoBlender;
  const std::string out = dir + "/emitters";
  ASSERT_TRUE(blender("emitter_room.py", out + " 256"));
  const json cycles = json::parse(hevtest::read_file(out + ".json"));
  const double cycles_luma = mean_luma(cycles);
  const hevapi::Image image = render_like(out + ".glb", cycles, 256);
  double sum = 0;
  for (double l : hevapi::luminance(image)) sum += l;
  const double ours = sum / (double(image.width) * image.height);
  std::printf("mean luma: Cycles %.5f, ours %.5f (ratio %.4f)\n", cycles_luma, ours, ours / cycles_luma);
  EXPECT_NEAR(ours, cycles_luma, 0.03 * cycles_luma);
}

// A rough metal floor's highlight, Cycles against our glossy material: Blender builds a floor
// of the Principled BSDF (metallic 1, roughness 0.5, base grey 0.5) under one small emissive
// panel, exports it and renders it with Cycles' single-scattering GGX (the glTF model's
// distribution; tests/blender/glossy_floor.py says why); the mean luminance over a fixed crop
// around the highlight agrees within 3 % (measured: 1.1 % lower, Cycles' metal Fresnel being
// the base colour blended toward white by the exact dielectric Fresnel of index 1.5, a little
// more than Schlick's (1 - v.h)^5 at 49 degrees). The dielectric floor is not compared:
// Cycles' Principled BSDF takes the exact dielectric Fresnel (a quarter more than Schlick's at
// 49 degrees) and adds its specular layer on top of a diffuse that keeps all of the base,
// and no setting of it gives the glTF model's Schlick Fresnel or Fresnel-weighted base.
TEST_F(GltfTest, BlenderGlossyFloorHighlightMatchesCycles) {
  if (!have_blender()) GTEST_SKIP() << kNoBlender;
  const std::string out = dir + "/metal";
  ASSERT_TRUE(blender("glossy_floor.py", out + " 256 1 0.5"));
  const json cycles = json::parse(hevtest::read_file(out + ".json"));
  const double cycles_luma = mean_luma(cycles);
  const std::vector<int> crop = cycles["crop"].get<std::vector<int>>();  // x, y, width, height
  const hevapi::Image image = render_like(out + ".glb", cycles, 256);
  const std::vector<double> luma = hevapi::luminance(image);
  // The crop is centred, so the same rows whether counted from the top (ours) or the bottom
  // (Blender's pixels).
  double sum = 0;
  for (int y = crop[1]; y < crop[1] + crop[3]; ++y)
    for (int x = crop[0]; x < crop[0] + crop[2]; ++x) sum += luma[size_t(y) * image.width + size_t(x)];
  const double ours = sum / (double(crop[2]) * crop[3]);
  std::printf("metal highlight luma: Cycles %.5f, ours %.5f (ratio %.4f)\n", cycles_luma, ours, ours / cycles_luma);
  EXPECT_NEAR(ours, cycles_luma, 0.03 * cycles_luma);
}

}  // namespace
