// hev probe --bounces and --daylight-factor end to end: the direct-light output is unchanged
// by --bounces 0, the total light's columns and keys add up, "scene" takes the scene's
// bounces, the daylight factor names its sky and gives the grid's median and share at or
// above 2 %, and bad values are refused with the option named.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/end_to_end.h"

namespace {

class ProbeTotalCommand : public hevtest::EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    // A closed grey box with a bulb and a ceiling panel; max_bounces 5.
    scene = write_scene("box.json", R"({ "render": { "max_bounces": 5 },
      "materials": { "wall": { "diffuse": [0.5, 0.5, 0.5] } },
      "objects": [ { "mesh": { "box": [4, 3, 5] }, "material": "wall" } ],
      "lights": [ { "name": "bulb", "shader": "hev_point_light", "parameters": { "power": 800, "lumen": true },
                    "transform": { "translate": [0.5, 0.8, 0.3] } },
                  { "name": "panel", "shader": "hev_arealight", "parameters": { "power": 20, "lumen": 0, "width": 0.6, "height": 0.6 },
                    "transform": { "translate": [-0.8, 1.4, -1] } } ] })");
  }
  hevtest::Outcome probe(const std::string& args) { return hev("probe " + scene + " " + args); }
  std::string scene;
};

const char* const kGrid = "--grid -1.5,-1.4,1.5,3,0,0,0,0,-3,3,2,0,1,0";

TEST_F(ProbeTotalCommand, BouncesZeroIsTheDirectProbeUnchanged) {
  for (const char* form : {"", " --json", " --at 0,0,0,0,1,0"}) {
    const hevtest::Outcome plain = probe(std::string(kGrid) + " --samples 16" + form);
    const hevtest::Outcome zero = probe(std::string(kGrid) + " --samples 16 --bounces 0" + form);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, zero.out) << form;
  }
}

TEST_F(ProbeTotalCommand, TotalAndDirectColumnsAddUpPerLight) {
  hevtest::Outcome r = probe(std::string(kGrid) + " --samples 512 --bounces 6");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = hevtest::lines_of(r.out);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "x,y,z,nx,ny,nz,total_lux,direct_lux,lux_error,bulb lux,bulb direct lux,panel lux,panel direct lux");
  for (size_t k = 1; k < lines.size(); ++k) {
    std::vector<double> v;
    std::istringstream in(lines[k]);
    for (std::string cell; std::getline(in, cell, ',');) v.push_back(std::stod(cell));
    ASSERT_EQ(v.size(), 13u);
    EXPECT_NEAR(v[6], v[9] + v[11], 1e-5 * v[6]);   // total = the lights' totals
    EXPECT_NEAR(v[7], v[10] + v[12], 1e-5 * v[6]);  // direct = the lights' direct parts
    EXPECT_GT(v[6], 1.2 * v[7]);                    // the walls give back a good share
    EXPECT_GT(v[8], 0.0);
    EXPECT_LT(v[8], 0.1 * v[6]);
  }

  // JSON: the same figures by key; --only counts one light in the totals.
  r = probe(std::string(kGrid) + " --samples 512 --bounces 6 --json --only panel");
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["bounces"], 6);
  const nlohmann::json& p = j["points"][0];
  ASSERT_EQ(p["lights"].size(), 1u);
  EXPECT_EQ(p["lights"][0]["name"], "panel");
  EXPECT_DOUBLE_EQ(p["lux"].get<double>(), p["lights"][0]["lux"].get<double>());
  EXPECT_DOUBLE_EQ(p["direct_lux"].get<double>(), p["lights"][0]["direct_lux"].get<double>());
  EXPECT_GT(p["lux_error"].get<double>(), 0.0);

  // "scene" is the scene's max_bounces: the same figures as --bounces 5.
  EXPECT_EQ(probe(std::string(kGrid) + " --samples 64 --bounces scene").out,
            probe(std::string(kGrid) + " --samples 64 --bounces 5").out);
  // Text names the bounces and each light's two figures.
  r = probe("--at 0,0,0,0,1,0 --samples 64 --bounces 2");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("lx total"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 bounces"), std::string::npos) << r.out;
}

TEST_F(ProbeTotalCommand, DaylightFactorNamesItsSkyAndGivesTheGridFigures) {
  // A roofless grey box: the sky reaches the floor through the open top.
  const std::string open = write_scene("open.json", R"({
      "materials": { "wall": { "diffuse": [0.5, 0.5, 0.5] } },
      "objects": [ { "mesh": { "quad": [4, 4] }, "material": "wall", "transform": { "rotate_degrees": [180, 0, 0] } },
                   { "mesh": { "quad": [4, 3] }, "material": "wall", "transform": { "rotate_degrees": [90, 0, 0], "translate": [0, 1.5, 2] } },
                   { "mesh": { "quad": [4, 3] }, "material": "wall", "transform": { "rotate_degrees": [-90, 0, 0], "translate": [0, 1.5, -2] } } ],
      "lights": [ { "name": "bulb", "shader": "hev_point_light", "parameters": { "power": 800, "lumen": true },
                    "transform": { "translate": [0, 2, 0] } } ] })");
  hevtest::Outcome r = hev("probe " + open + " --grid -2,0.5,2,4,0,0,0,0,-4,4,4 --daylight-factor --sky 1 --samples 256 --json");
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["sky"]["cie_type"], 1);
  EXPECT_EQ(j["sky"]["name"], "CIE overcast sky type 1");
  EXPECT_EQ(j["sky"]["horizontal_lux"], 10000);
  EXPECT_EQ(j["bounces"], 4);  // the scene's default max_bounces
  ASSERT_EQ(j["points"].size(), 16u);
  std::vector<double> df;
  for (const auto& p : j["points"]) {
    ASSERT_EQ(p["lights"].size(), 1u);  // the bulb is gone
    EXPECT_NEAR(p["daylight_factor"].get<double>(), p["lux"].get<double>() / 100, 1e-9);
    df.push_back(p["daylight_factor"].get<double>());
  }
  std::vector<double> sorted = df;
  std::sort(sorted.begin(), sorted.end());
  const nlohmann::json& g = j["grid"]["daylight_factor"];
  EXPECT_DOUBLE_EQ(g["median"].get<double>(), 0.5 * (sorted[7] + sorted[8]));
  EXPECT_DOUBLE_EQ(g["min"].get<double>(), sorted[0]);
  double at_least = 0;
  for (double v : df) at_least += v >= 2 ? 1 : 0;
  EXPECT_DOUBLE_EQ(g["share_at_least_2"].get<double>(), at_least / 16);
  EXPECT_GT(g["mean"].get<double>(), 20.0);  // open to half the sky and more

  // CSV carries the factor and names the sky in its light's columns; --bounces 0 is the sky
  // component, less than the factor with the walls' light.
  r = hev("probe " + open + " --at 0,0.5,0,0,1,0 --daylight-factor --samples 4096");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("daylight factor"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("CIE overcast sky type 16"), std::string::npos) << r.out;
  r = hev("probe " + open + " --grid -0.5,0.5,0.5,1,0,0,0,0,-1,1,1 --daylight-factor --bounces 0 --samples 4096");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = hevtest::lines_of(r.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "x,y,z,nx,ny,nz,daylight_factor,total_lux,direct_lux,lux_error,CIE overcast sky type 16 lux,"
            "CIE overcast sky type 16 direct lux");
  std::vector<double> v;
  std::istringstream in(lines[1]);
  for (std::string cell; std::getline(in, cell, ',');) v.push_back(std::stod(cell));
  ASSERT_GE(v.size(), 9u);
  EXPECT_DOUBLE_EQ(v[7], v[8]);  // no reflections counted
}

TEST_F(ProbeTotalCommand, BadValuesAreRefusedWithTheOptionNamed) {
  struct Refused {
    const char* args;
    const char* message;
  } refused[] = {
      {"--bounces -1", "--bounces -1:"},
      {"--bounces 257", "--bounces 257:"},
      {"--bounces some", "--bounces some:"},
      {"--samples -5", "--samples"},
      {"--samples 0", "--samples"},
      {"--sky 16", "--sky chooses the sky of --daylight-factor"},
      {"--daylight-factor --sky 7", "--sky 7:"},
      {"--daylight-factor --except bulb", "--only and --except do not apply"},
  };
  for (const Refused& c : refused) {
    const hevtest::Outcome r = probe(std::string("--at 0,0,0,0,1,0 ") + c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
  }
}

// A grid turned away from the box (below it, facing down) reads 0: the command says why.
TEST_F(ProbeTotalCommand, AGridFacingAwayFromEverythingIsToldSo) {
  for (const char* bounces : {"0", "3"}) {
    const hevtest::Outcome r = probe(std::string("--grid -1,-3,-1,2,0,0,0,0,2,2,2 --samples 8 --bounces ") + bounces);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("grid faces down: its normal (0, -1, 0)"), std::string::npos) << bounces << ": " << r.err;
  }
  // Inside the box facing down at the lit floor: no warning (the floor gives light back).
  const hevtest::Outcome r = probe("--grid -1,0,1,2,0,0,0,0,-2,2,2,0,-1,0 --samples 8 --bounces 3");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("faces down"), std::string::npos) << r.err;
}

}  // namespace
