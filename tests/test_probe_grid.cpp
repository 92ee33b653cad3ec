// Illuminance grids: every probe of a grid agrees with the closed forms (inverse square and
// cosine for a point light, the Lambertian rectangle); grids and points files are read
// strictly; `hev probe` names lights, switches them by name and writes CSV, JSON and a
// false-colour picture whose isolines sit where the levels are.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "render/integrate/integrator.h"
#include "render/integrate/probe_grid.h"
#include "render/output/false_colour.h"
#include "render/scene/scene_loader.h"
#include "render/services/messages.h"
#include "tests/support/module_fixture.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

class ProbeGrid : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host.load_module(hevtest::module_path(), &error)) << error;
  }
  std::unique_ptr<hevr::Scene> load(const std::string& text) {
    return hevr::load_scene_text(host, text, ".", "test.json");
  }
  hevr::HostScene host;
  hevr::MessageCapture messages;
};

TEST_F(ProbeGrid, PointLightFollowsInverseSquareAndCosineAtEveryProbe) {
  // 1000 lm at (0.3, 2, -0.2): E = I cos(theta) / r^2 with I = 1000 / (4 pi) cd, on a level
  // grid and on a grid tilted by its explicit normal.
  auto s = load(R"({ "lights": [ { "shader": "hev_point_light", "parameters": { "power": 1000, "lumen": true },
                                   "transform": { "translate": [0.3, 2, -0.2] } } ] })");
  const double I = 1000 / (4 * kPi);
  const hevVector3d light{0.3, 2, -0.2};
  const char* grids[] = {"-2,0,2, 4,0,0, 0,0,-4, 9,7", "-2,0.5,2, 4,0,0, 0,0,-4, 6,5, 0.3,1,0.2"};
  for (const char* text : grids) {
    hevr::ProbeGrid g;
    std::string why;
    ASSERT_TRUE(hevr::parse_grid(text, g, &why)) << why;
    const hevr::ProbeList points = hevr::grid_points(g);
    hevr::Integrator integrator(*s);
    const auto r = integrator.probe(points, 4, 1);
    ASSERT_EQ(r.size(), points.size());
    for (size_t k = 0; k < r.size(); ++k) {
      const hevVector3d& p = points[k].first;
      const hevVector3d& n = points[k].second;
      const double d[3] = {light.x - p.x, light.y - p.y, light.z - p.z};
      const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
      const double cosine = (d[0] * n.x + d[1] * n.y + d[2] * n.z) / std::sqrt(r2);
      const double E = I * std::max(0.0, cosine) / r2;
      EXPECT_NEAR(r[k].lux, E, 0.01 * E + 1e-9) << text << " point " << k;
    }
  }
}

// Illuminance (one channel) at the origin of a receiver facing a parallel Lambertian
// rectangle [x0, x1] x [z0, z1] of radiance L at distance d: the corner form factors of a
// differential area (Howell's catalogue, configuration B-3), summed with signs.
double rectangle_irradiance(double L, double x0, double x1, double z0, double z1, double d) {
  auto corner = [&](double a, double b) {
    const double A = a / d, B = b / d;
    return ((A / std::sqrt(1 + A * A)) * std::atan(B / std::sqrt(1 + A * A)) +
            (B / std::sqrt(1 + B * B)) * std::atan(A / std::sqrt(1 + B * B))) /
           (2 * kPi);
  };
  auto signed_corner = [&](double a, double b) {
    return (a < 0 ? -1 : 1) * (b < 0 ? -1 : 1) * corner(std::fabs(a), std::fabs(b));
  };
  return kPi * L *
         (signed_corner(x1, z1) - signed_corner(x0, z1) - signed_corner(x1, z0) + signed_corner(x0, z0));
}

TEST_F(ProbeGrid, LambertianRectangleMatchesTheFormFactorAtEveryProbe) {
  // A 1 m x 1 m area light of 100 W facing down from 1 m: radiance 100 / pi W/m^2/sr, over a
  // 5 x 5 grid reaching 1.2 m out, where the light falls to a fifth.
  auto s = load(R"({ "lights": [ { "shader": "hev_arealight",
                                   "parameters": { "power": 100, "lumen": 0, "width": 1, "height": 1 },
                                   "transform": { "translate": [0, 1, 0] } } ] })");
  hevr::ProbeGrid g;
  ASSERT_TRUE(hevr::parse_grid("-1.2,0,1.2, 2.4,0,0, 0,0,-2.4, 5,5", g, nullptr));
  const hevr::ProbeList points = hevr::grid_points(g);
  hevr::Integrator integrator(*s);
  const auto r = integrator.probe(points, 4000, 7);
  ASSERT_EQ(r.size(), 25u);
  for (size_t k = 0; k < r.size(); ++k) {
    const double ox = points[k].first.x, oz = points[k].first.z;
    const double lux = 683 * rectangle_irradiance(100 / kPi, -0.5 - ox, 0.5 - ox, -0.5 - oz, 0.5 - oz, 1.0);
    EXPECT_NEAR(r[k].lux / lux, 1.0, 0.01) << "probe " << k << " at " << ox << ", " << oz;
  }
}

TEST(ProbeGridInput, GridsArePlacedAtCellCentresAndReadStrictly) {
  hevr::ProbeGrid g;
  ASSERT_TRUE(hevr::parse_grid("1,2,3, 2,0,0, 0,0,-1, 4,2", g, nullptr));
  const hevr::ProbeList p = hevr::grid_points(g);
  ASSERT_EQ(p.size(), 8u);
  // Index j * nu + i: the fifth probe starts the second row.
  EXPECT_DOUBLE_EQ(p[0].first.x, 1.25);
  EXPECT_DOUBLE_EQ(p[0].first.z, 2.75);
  EXPECT_DOUBLE_EQ(p[3].first.x, 2.75);
  EXPECT_DOUBLE_EQ(p[4].first.x, 1.25);
  EXPECT_DOUBLE_EQ(p[4].first.z, 2.25);
  EXPECT_DOUBLE_EQ(p[7].first.y, 2.0);
  EXPECT_DOUBLE_EQ(p[0].second.y, 1.0);  // u x v points up

  const char* bad[] = {"1,2,3", "0,0,0,1,0,0,0,0,1,0,4", "0,0,0,1,0,0,0,0,1,4097,1",
                       "0,0,0,1,0,0,0,0,1,2.5,2", "0,0,0,1,0,0,2,0,0,3,3", "0,0,0,1,0,0,0,0,1,3,3,0,0,0",
                       "0,0,0,1,0,0,0,0,1,3,3x", "nan,0,0,1,0,0,0,0,1,3,3"};
  for (const char* text : bad) {
    std::string why;
    EXPECT_FALSE(hevr::parse_grid(text, g, &why)) << text;
    EXPECT_FALSE(why.empty()) << text;
  }
}

TEST(ProbeGridInput, PointsFilesAreReadStrictly) {
  char dir[] = "/tmp/hev_points_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/p.txt";
  struct Case {
    const char* text;
    size_t points;  // 0: refused
    const char* message;
  } cases[] = {
      {"# x y z nx ny nz\n0 0 0 0 1 0\n\n1,2,3, 0,0,2\r\n  2\t0 0 0 0 -1\n", 3, ""},
      {"0 0 0 0 1 0\n0 0 0 0 0 0\n", 0, "line 2: the normal is zero"},
      {"0 0 0 0 1\n", 0, "line 1: expected six numbers"},
      {"0 0 0 0 1 0 7\n", 0, "line 1: expected six numbers"},
      {"0 0 zero 0 1 0\n", 0, "line 1"},
      {"# nothing\n", 0, "no points"},
  };
  for (const Case& c : cases) {
    std::ofstream(path) << c.text;
    hevr::ProbeList points;
    std::string why;
    const bool ok = hevr::read_points_file(path, points, &why);
    EXPECT_EQ(ok, c.points > 0) << c.text;
    if (ok) {
      ASSERT_EQ(points.size(), c.points);
      EXPECT_DOUBLE_EQ(points[1].first.z, 3);
      EXPECT_DOUBLE_EQ(points[1].second.z, 1);  // normals come out unit length
    } else {
      EXPECT_NE(why.find(c.message), std::string::npos) << why;
    }
  }
  hevr::ProbeList points;
  std::string why;
  EXPECT_FALSE(hevr::read_points_file(dir, points, &why));
  EXPECT_NE(why.find("not a regular file"), std::string::npos) << why;
  EXPECT_FALSE(hevr::read_points_file("/dev/zero", points, &why));
  EXPECT_FALSE(hevr::read_points_file(std::string(dir) + "/none", points, &why));
  std::remove(path.c_str());
  rmdir(dir);
}

TEST(FalseColour, FiguresScaleAndIsolinesComeFromTheValues) {
  const hevr::GridStats s = hevr::grid_stats({100, 200, 300, 400, NAN});
  EXPECT_DOUBLE_EQ(s.min, 100);
  EXPECT_DOUBLE_EQ(s.mean, 250);
  EXPECT_DOUBLE_EQ(s.max, 400);
  EXPECT_DOUBLE_EQ(s.uniformity, 0.4);
  EXPECT_DOUBLE_EQ(s.median, 250);  // even count: the middle two's mean
  EXPECT_DOUBLE_EQ(hevr::grid_stats({5, 1, 3}).median, 3);
  EXPECT_DOUBLE_EQ(hevr::share_at_least({1, 2, 2.5, 0.5, NAN}, 2), 0.5);  // 2 % counts as met
  EXPECT_DOUBLE_EQ(hevr::share_at_least({}, 2), 0);
  EXPECT_DOUBLE_EQ(hevr::scale_position(10, 1, 100, true), 0.5);
  EXPECT_DOUBLE_EQ(hevr::scale_position(50, 0, 100, false), 0.5);
  EXPECT_DOUBLE_EQ(hevr::scale_position(-5, 0, 100, false), 0.0);

  // A ramp of 0..100 lx over 11 cells along x: the 50 lx isoline is the map's middle column,
  // and pixels away from it carry the colours of their interpolated values.
  std::vector<double> ramp;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i <= 10; ++i) ramp.push_back(10.0 * i);
  hevr::FalseColourOptions o;
  o.contours = {50};
  o.map_pixels = 440;
  const hevr::FalseColourPicture pic = hevr::false_colour_map(ramp, 11, 3, o);
  ASSERT_GT(pic.width, 440u);
  ASSERT_EQ(pic.map_w, 440);
  EXPECT_EQ(pic.scale_max, 100);
  EXPECT_TRUE(pic.warnings.empty());
  // Along a row, the pixel that departs most from its value's colour is on the line.
  const int row = pic.map_y + pic.map_h / 6;  // above the line's label, which sits at its middle
  auto at = [&](int x) { return &pic.rgb[(size_t(row) * pic.width + pic.map_x + x) * 3]; };
  auto colour_at = [](int x, uint8_t c[3]) {
    hevr::scale_colour(hevr::scale_position(10 * ((x + 0.5) / 440 * 11 - 0.5), 0, 100, false), c);
  };
  int line = 0, most = 0;
  for (int x = 2; x < pic.map_w - 2; ++x) {
    uint8_t c[3];
    colour_at(x, c);
    const int d = std::abs(at(x)[0] - c[0]) + std::abs(at(x)[1] - c[1]) + std::abs(at(x)[2] - c[2]);
    if (d > most) most = d, line = x;
  }
  // Value at pixel x: 10 * ((x + 0.5) / 440 * 11 - 0.5), 50 between x = 219 and 220.
  EXPECT_NEAR(line, 219.5, 1.0);
  EXPECT_GT(most, 100);
  uint8_t expected[3];
  const int x = 100;
  hevr::scale_colour(hevr::scale_position(10 * ((x + 0.5) / 440 * 11 - 0.5), 0, 100, false), expected);
  EXPECT_EQ(at(x)[0], expected[0]);
  EXPECT_EQ(at(x)[1], expected[1]);
  EXPECT_EQ(at(x)[2], expected[2]);
  EXPECT_TRUE(hevr::false_colour_map(ramp, 10, 3, o).rgb.empty()) << "counts that do not match";
}

// ---- The hev program -------------------------------------------------------------------

struct Outcome {
  int status = -1;
  std::string out, err;
};

class ProbeCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/hev_probe_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    scene = dir + "/s.json";
    std::ofstream(scene) << R"({
      "lights": [ { "name": "left, warm", "shader": "hev_point_light", "parameters": { "power": 1000, "lumen": true },
                    "transform": { "translate": [-1, 1, 0] } },
                  { "shader": "hev_point_light", "parameters": { "power": 2000, "lumen": true },
                    "transform": { "translate": [1, 1, 0] } } ] })";
  }
  void TearDown() override {
    for (const char* f : {"s.json", "bad.json", "t.ies", "out.csv", "map.png", ".err"})
      std::remove((dir + "/" + f).c_str());
    rmdir(dir.c_str());
  }
  Outcome hev(const std::string& args) {
    const std::string cmd = std::string(HEV_PROGRAM) + " probe " + scene + " " + args + " --module " +
                            hevtest::module_path() + " 2>" + dir + "/.err";
    Outcome r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int rc = pclose(p);
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    std::ifstream e(dir + "/.err");
    std::ostringstream s;
    s << e.rdbuf();
    r.err = s.str();
    return r;
  }
  std::string dir, scene;
};

TEST_F(ProbeCommand, NamesSwitchLightsAndTheGridComesOutAsCsvJsonAndPicture) {
  // Below each light at 1 m: its own I / 1 m^2 plus the other's at 45 degrees and 2 m away.
  const double I1 = 1000 / (4 * kPi), I2 = 2 * I1, k = std::pow(5.0, -1.5);
  const std::string grid = "--grid -2,0,0.5,4,0,0,0,0,-1,2,1 --samples 1";
  Outcome r = hev(grid);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream csv(r.out);
  std::string header, a, b;
  std::getline(csv, header);
  std::getline(csv, a);
  EXPECT_EQ(header, "x,y,z,nx,ny,nz,total_lux,\"left, warm lux\",lights[1] lux");
  EXPECT_EQ(a.substr(0, 12), "-1,0,0,0,1,0");
  double total = std::stod(a.substr(13));
  EXPECT_NEAR(total, I1 + I2 * k, 1e-3 * total);

  r = hev(grid + " --only 1 --json");
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  ASSERT_EQ(j["points"].size(), 2u);
  ASSERT_EQ(j["points"][0]["lights"].size(), 1u);
  EXPECT_EQ(j["points"][0]["lights"][0]["name"], "lights[1]");
  EXPECT_NEAR(j["points"][0]["lux"].get<double>(), I2 * k, 1e-3 * I2 * k);
  EXPECT_NEAR(j["grid"]["max_lux"].get<double>(), I2, 1e-3 * I2);
  EXPECT_NEAR(j["grid"]["uniformity"].get<double>(), 2 * I2 * k / (I2 * k + I2), 1e-3);

  r = hev(grid + " --except \"left, warm\" -o " + dir + "/out.csv --png " + dir + "/map.png --contours 50,100");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.empty());
  std::ifstream out(dir + "/out.csv");
  std::getline(out, header);
  EXPECT_EQ(header, "x,y,z,nx,ny,nz,total_lux,lights[1] lux");
  std::ifstream png(dir + "/map.png", std::ios::binary);
  char sig[4] = {};
  png.read(sig, 4);
  EXPECT_EQ(std::string(sig + 1, 3), "PNG");

  // Outputs that cannot be written: status 1, the message names the file, nothing is left.
  for (const char* out : {"-o /nonexistent/out.csv", "--png /nonexistent/map.png"}) {
    r = hev(grid + " " + out);
    EXPECT_EQ(r.status, 1) << out;
    EXPECT_NE(r.err.find(std::string(out).substr(std::string(out).find(' ') + 1) + ":"), std::string::npos)
        << out << ": " << r.err;
  }

  struct Refused {
    const char* args;
    const char* message;
  } refused[] = {{"--only nobody --at 0,0,0,0,1,0", "no light of that name or index (lights: \"left, warm\", \"lights[1]\")"},
                 {"", "give points"},
                 {"--grid 0,0,0,1,0,0,0,0,1,0,1", "--grid"},
                 {"--at 0,0,0,0,1,0 --png x.png", "--png draws a --grid"},
                 {"--points /dev/zero", "not a regular file"}};
  for (const Refused& c : refused) {
    r = hev(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
  }
}

TEST_F(ProbeCommand, AGridOnAnObjectCoversItsTopAndFollowsTheInverseSquareLaw) {
  // A 2 m x 1 m table top at 0.75 m under a 1000 lm point light 2 m above the floor.
  scene = dir + "/bad.json";
  std::ofstream(scene) << R"({ "materials": { "m": { "diffuse": [0.5, 0.5, 0.5] } },
    "objects": [ { "name": "table", "mesh": { "box": [2, 0.1, 1] }, "material": "m", "transform": { "translate": [1, 0.7, 0] } } ],
    "lights": [ { "shader": "hev_point_light", "parameters": { "power": 1000, "lumen": true },
                  "transform": { "translate": [0.5, 2, 0.2] } } ] })";
  const Outcome r = hev("--on table --counts 4,2 --height 0.05 --samples 1 --json");
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  ASSERT_EQ(j["points"].size(), 8u);
  const double I = 1000 / (4 * kPi);
  for (const auto& p : j["points"]) {
    const double x = p["at"][0], y = p["at"][1], z = p["at"][2];
    EXPECT_NEAR(y, 0.8, 1e-9);
    EXPECT_TRUE(x > 0 && x < 2 && z > -0.5 && z < 0.5) << x << ", " << z;
    const double dx = 0.5 - x, dy = 2 - y, dz = 0.2 - z, r2 = dx * dx + dy * dy + dz * dz;
    const double E = I * (dy / std::sqrt(r2)) / r2;
    EXPECT_NEAR(p["lux"].get<double>(), E, 0.01 * E) << x << ", " << z;
  }
  EXPECT_DOUBLE_EQ(j["points"][0]["at"][0].get<double>(), 0.25);
  EXPECT_DOUBLE_EQ(j["points"][0]["at"][2].get<double>(), 0.25) << "rows start at +z";
  EXPECT_EQ(hev("--on chair").status, 2);
}

TEST_F(ProbeCommand, ALightTheModuleCannotUseFailsTheProbeWithFoldedMessages) {
  // An IES file of an unknown photometric type: the light's error comes once per table
  // entry; the probe still reports, folds the repeats into one line and exits 1.
  std::ofstream(dir + "/t.ies") << "IESNA:LM-63-2002\nTILT=NONE\n1 1000 1.0 3 1 99 2 0 0 0\n1 1 10\n0 45 90\n0\n100 50 0\n";
  scene = dir + "/bad.json";
  std::ofstream(scene) << R"({ "lights": [ { "name": "bad", "shader": "hev_ies_light", "parameters": { "file": "t.ies" } },
                                           { "name": "good", "shader": "hev_point_light" } ] })";
  const Outcome r = hev("--at 0,-1,0,0,1,0 --samples 2");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("good"), std::string::npos) << "the figures are still printed";
  size_t errors = 0;
  for (size_t k = r.err.find("error:"); k != std::string::npos; k = r.err.find("error:", k + 1)) ++errors;
  EXPECT_EQ(errors, 1u) << r.err;
  EXPECT_NE(r.err.find(" times)"), std::string::npos) << r.err;
}

}  // namespace
