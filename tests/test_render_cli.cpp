// The hev program end to end on scene files: a scene that cannot be used gives one message
// naming the place, exit status 2 and no output; `hev probe` reproduces the inverse-square
// and cosine laws of a point light; `hev report`'s photon means agree with the power
// queries; `hev render` writes the EXR and its PNG preview with the closed-form radiance of a
// floor under a point light.
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "render/services/messages.h"
#include "render/services/shader_node.h"
#include "tests/support/end_to_end.h"
#include "tests/support/module_fixture.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

using hevtest::EndToEndTest;
using hevtest::lines_of;
using hevtest::Outcome;
using hevtest::read_file;

TEST_F(EndToEndTest, BadScenesGiveOneMessageNamingThePlaceExitTwoAndWriteNothing) {
  struct Case {
    const char* what;
    const char* scene;     // text of bad.json, or null: the scene file does not exist
    const char* expected;  // the message names the file, then the place
  };
  const Case cases[] = {
      {"missing scene file", nullptr, "bad.json: cannot open the scene file"},
      {"missing mesh file",
       R"({ "materials": { "m": { "diffuse": [0.5, 0.5, 0.5] } },
            "objects": [ { "mesh": "none.obj", "material": "m" } ] })",
       "bad.json: objects[0].mesh: file not found"},
      {"parameter of the wrong type",
       R"({ "lights": [ { "shader": "hev_point_light" },
                        { "shader": "hev_spotlight", "parameters": { "angle": "wide" } } ] })",
       "bad.json: lights[1].parameters.angle: expected a number, found a string"},
      {"unknown shader", R"({ "lights": [ { "shader": "hev_laser" } ] })",
       "bad.json: lights[0].shader: unknown shader \"hev_laser\""},
      {"unknown parameter",
       R"({ "lights": [ { "shader": "hev_point_light", "parameters": { "powr": 3 } } ] })",
       "bad.json: lights[0].parameters.powr: unknown parameter of \"hev_point_light\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string scene = c.scene ? write_scene("bad.json", c.scene) : dir + "/bad.json";
    const std::string commands[] = {"render " + scene + " -o " + dir + "/out.exr",
                                    "probe " + scene + " --at 0,0,0,0,1,0",
                                    "report " + scene};
    for (const std::string& command : commands) {
      SCOPED_TRACE(command);
      const Outcome r = hev(command);
      EXPECT_EQ(r.status, 2);
      EXPECT_TRUE(r.out.empty()) << r.out;
      const std::vector<std::string> lines = lines_of(r.err);
      ASSERT_EQ(lines.size(), 1u) << r.err;
      EXPECT_EQ(lines[0].rfind("hev " + command.substr(0, command.find(' ')) + ": ", 0), 0u) << lines[0];
      EXPECT_NE(lines[0].find(c.expected), std::string::npos) << lines[0];
    }
    std::remove(scene.c_str());
    EXPECT_TRUE(files_in(dir).empty()) << "left behind: " << files_in(dir)[0];
  }
}

TEST_F(EndToEndTest, ProbeReproducesThePointLightClosedForm) {
  // A 100 W point light of colour (1, 0.5, 0.25) 3 m up: E = 683 x luma(P c / 4 pi) x cos / r^2
  // lux. A box halfway to (4, 0, 0) shadows that point.
  const std::string scene = write_scene("point.json", R"({
    "materials": { "g": { "diffuse": [0.5, 0.5, 0.5] } },
    "objects": [ { "mesh": { "box": [0.4, 0.4, 0.4] }, "material": "g", "transform": { "translate": [2, 1.5, 0] } } ],
    "lights": [ { "shader": "hev_point_light", "parameters": { "power": 100, "lumen": false, "color": [1, 0.5, 0.25] },
                  "transform": { "translate": [0, 3, 0] } } ] })");
  const double luma = 0.299 * 1 + 0.587 * 0.5 + 0.114 * 0.25;
  const double I = 683 * luma * 100 / (4 * kPi);  // candela
  struct Point {
    double p[3], n[3];
    double lux;
  };
  const double t = 0.6;  // tilt of a receiver (radians)
  const Point points[] = {
      {{0, 0, 0}, {0, 1, 0}, I / 9},                                      // straight below
      {{1.5, 0, -1}, {0, 1, 0}, I * 3 / std::pow(1.5 * 1.5 + 1 + 9, 1.5)},  // oblique
      {{0, 0, 0}, {std::sin(t), std::cos(t), 0}, I * std::cos(t) / 9},    // tilted receiver
      {{0, 1, 0}, {0, 0, 1}, 0},                                          // light in its plane
      {{0, 0, 0}, {0, -1, 0}, 0},                                         // facing away
      {{4, 0, 0}, {0, 1, 0}, 0},                                          // behind the box
  };
  std::string args = "probe " + scene + " --json --samples 4";
  for (const Point& p : points) {
    char at[160];
    std::snprintf(at, sizeof at, " --at %.17g,%.17g,%.17g,%.17g,%.17g,%.17g", p.p[0], p.p[1], p.p[2],
                  p.n[0], p.n[1], p.n[2]);
    args += at;
  }
  const Outcome r = hev(args);
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  ASSERT_EQ(doc["points"].size(), std::size(points));
  for (size_t i = 0; i < std::size(points); ++i) {
    SCOPED_TRACE("point " + std::to_string(i));
    const nlohmann::json& q = doc["points"][i];
    EXPECT_DOUBLE_EQ(q["at"][0].get<double>(), points[i].p[0]);
    ASSERT_EQ(q["lights"].size(), 1u);
    EXPECT_EQ(q["lights"][0]["index"], 0);
    EXPECT_EQ(q["lights"][0]["shader"], "hev_point_light");
    EXPECT_NEAR(q["lights"][0]["lux"].get<double>(), points[i].lux, 1e-4 * I / 9);
    EXPECT_DOUBLE_EQ(q["lux"].get<double>(), q["lights"][0]["lux"].get<double>());
  }
}

TEST_F(EndToEndTest, ReportPhotonMeansAgreeWithThePowerQueries) {
  // White lights: the photon mean is a luma, while the lights' power queries weigh colour
  // channels each in their own way (mean, largest, none), so only white ones compare.
  const std::string ies = examples() + "/ies/batwing_downlight.ies";
  const std::string scene = write_scene("lights.json", R"({
    "materials": { "g": { "diffuse": [0.5, 0.5, 0.5] } },
    "objects": [ { "mesh": { "quad": [2, 3] }, "material": "g",
                   "light": { "shader": "hev_mesh_light", "parameters": { "power": 30, "lumen": 0 } } } ],
    "lights": [
      { "shader": "hev_point_light", "parameters": { "power": 500 } },
      { "shader": "hev_spotlight", "parameters": { "power": 50, "angle": 50, "lumen": false } },
      { "shader": "hev_ies_light", "parameters": { "file": ")" + ies + R"(", "multiplier": 2 } },
      { "shader": "sun_light", "parameters": { "emittance": 3, "direction": [0.2, 1, 0.4] } },
      { "shader": "hev_arealight", "parameters": { "power": 40, "lumen": 0, "width": 2, "height": 1 } } ] })");
  const Outcome r = hev("report " + scene + " --json --photons 4000");
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  const char* shaders[] = {"hev_point_light", "hev_spotlight", "hev_ies_light", "sun_light",
                           "hev_arealight", "hev_mesh_light"};
  ASSERT_EQ(doc["lights"].size(), std::size(shaders));
  for (size_t i = 0; i < std::size(shaders); ++i) {
    const nlohmann::json& l = doc["lights"][i];
    SCOPED_TRACE(shaders[i]);
    EXPECT_EQ(l["index"], i);
    EXPECT_EQ(l["shader"], shaders[i]);
    ASSERT_TRUE(l["power_w"].is_number() && l["photon_mean_w"].is_number()) << l.dump();
    const double power = l["power_w"].get<double>();
    ASSERT_GT(power, 0);
    EXPECT_NEAR(l["photon_mean_w"].get<double>() / power, 1.0, 0.01);
    EXPECT_NEAR(l["power_lm"].get<double>(), 683 * power, 1e-6 * 683 * power);
  }
}

TEST_F(EndToEndTest, RenderWritesTheExrWithTheClosedFormRadianceAndThePreview) {
  // A white Lambertian floor (albedo 0.5) seen from straight above, under a 100 W point light
  // 2 m up; direct light only. Each pixel is rho / pi x I cos / r^2 at the floor point it sees.
  const std::string scene = write_scene("floor.json", R"({
    "render": { "width": 12, "height": 8, "spp": 4, "max_bounces": 0, "seed": 5 },
    "camera": { "eye": [0, 4, 0], "target": [0, 0, 0], "up": [0, 0, -1], "fov_degrees": 8 },
    "materials": { "white": { "diffuse": [0.5, 0.5, 0.5] } },
    "objects": [ { "mesh": { "quad": [3, 3] }, "material": "white", "transform": { "rotate_degrees": [180, 0, 0] } } ],
    "lights": [ { "shader": "hev_point_light", "parameters": { "power": 100, "lumen": false },
                  "transform": { "translate": [0, 2, 0] } } ] })");
  const std::string exr = dir + "/img/floor.exr", png = dir + "/img/floor.png";
  const Outcome r = hev("render " + scene + " -o " + exr + " --json");
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["output"], exr);
  EXPECT_EQ(doc["preview"], png);
  EXPECT_EQ(doc["width"], 12);
  EXPECT_EQ(doc["height"], 8);
  EXPECT_EQ(doc["camera_rays"], 12 * 8 * 4);
  EXPECT_EQ(doc["bad_samples"], 0);

  // Both files read back through the host's image reader (pixel (x, y) at object position
  // ((x + 0.5) / w - 0.5, 0, (y + 0.5) / h - 0.5)).
  hevr::MessageCapture quiet;
  std::string why;
  const auto image = hevr::make_image_subshader(exr, &why);
  ASSERT_NE(image, nullptr) << why;
  const auto preview = hevr::make_image_subshader(png, &why);
  ASSERT_NE(preview, nullptr) << why;
  const double I = 100 / (4 * kPi), tan_half = std::tan(4 * kPi / 180), aspect = 12.0 / 8.0;
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 12; ++x) {
      hevRay at{};
      at.position = hevVector3d{(x + 0.5) / 12 - 0.5, 0, (y + 0.5) / 8 - 0.5};
      float rgba[4];
      image->eval(at, rgba);
      // The floor point of the pixel's centre, 4 m below the camera.
      const double fx = 4 * (2 * (x + 0.5) / 12 - 1) * tan_half * aspect;
      const double fz = 4 * (1 - 2 * (y + 0.5) / 8) * tan_half;
      const double r2 = fx * fx + fz * fz + 4;
      const double L = 0.5 / kPi * I * (2 / std::sqrt(r2)) / r2;
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(rgba[k], L, 0.01 * L) << x << ", " << y << " channel " << k;
      preview->eval(at, rgba);
      EXPECT_GT(rgba[0], 0.05f) << "preview pixel " << x << ", " << y;
      EXPECT_LT(rgba[0], 1.0f) << "preview pixel " << x << ", " << y;
    }
  std::remove(exr.c_str());
  std::remove(png.c_str());
  rmdir((dir + "/img").c_str());
}

}  // namespace
