// `hev ies` and `hev sky` end to end: beam and field angles against a hand calculation,
// zonal lumens that add up to the flux for every shipped file, the file's own keywords and
// lamp lumens, angles and dates out of range refused, a file the light cannot use folded
// into one message with a failing status, and names that cannot inject markup or terminal
// controls.
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "apps/text_escape.h"
#include "tests/support/end_to_end.h"
#include "tests/support/module_fixture.h"

namespace {

using hevtest::Outcome;
using hevtest::read_file;

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t k = text.find(part); k != std::string::npos; k = text.find(part, k + 1)) ++n;
  return n;
}

class ToolCommands : public hevtest::EndToEndTest {
 protected:
  // Runs `hev ARGS --module <the build's module>` in the test's folder.
  Outcome hev(const std::string& args) { return EndToEndTest::hev(args, "cd " + dir + " &&"); }
  std::string write(const std::string& name, const std::string& text) { return write_scene(name, text); }
  std::string examples() const { return hevtest::source_dir() + "/examples/ies"; }
};

TEST_F(ToolCommands, IesPrintsWhereTheFilesDirectionsPointInAScene) {
  // The directions the scene loader's luminaire frame gives a light with the identity
  // transform: type C with C90 counter-clockwise from C0 seen from above (+x to -z in a
  // y-up world) and the nadir down; type B with its beam down, where a downlight's nadir is.
  struct Case {
    std::string file;
    const char* keys[3];
    double directions[3][3];
  };
  const std::string data = hevtest::source_dir() + "/tests/data/ies";
  const Case cases[] = {
      {examples() + "/downlight.ies", {"c0", "c90", "nadir"}, {{1, 0, 0}, {0, 0, -1}, {0, -1, 0}}},
      {data + "/full.ies", {"c0", "c90", "nadir"}, {{1, 0, 0}, {0, 0, -1}, {0, -1, 0}}},
      {data + "/real_flood_typeB.ies", {"h90", "v90", "beam"}, {{1, 0, 0}, {0, 0, -1}, {0, -1, 0}}},
  };
  for (const Case& c : cases) {
    const Outcome r = hev("ies " + c.file + " --json");
    ASSERT_EQ(r.status, 0) << c.file << "\n" << r.err;
    const nlohmann::json o = nlohmann::json::parse(r.out)["orientation"];
    for (int k = 0; k < 3; ++k)
      for (int a = 0; a < 3; ++a)
        EXPECT_NEAR(o[c.keys[k]][a].get<double>(), c.directions[k][a], 1e-9) << c.file << " " << c.keys[k];
  }
  const Outcome text = hev("ies " + examples() + "/downlight.ies");
  EXPECT_NE(text.out.find("orientation        C0 +x, C90 -z, nadir -y"), std::string::npos) << text.out;
}

TEST_F(ToolCommands, BeamFieldAndZonalLumensOfTheDownlight) {
  // By hand from the file's rotationally symmetric candela list (5 degree steps, 2400 cd at
  // the nadir): 50 % = 1200 cd falls between 25 (1330.04) and 30 degrees (1012.5), at
  // 25 + 5 x 130.04 / 317.54 = 27.048; 10 % = 240 cd between 45 (300) and 50 (169.28), at
  // 47.295. Beam 54.10 and field 94.59 degrees in both planes.
  const Outcome r = hev("ies " + examples() + "/downlight.ies --json");
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  for (const char* plane : {"c0_c180", "c90_c270"}) {
    EXPECT_NEAR(j["beam_angle_deg"][plane].get<double>(), 54.10, 0.05) << plane;
    EXPECT_NEAR(j["field_angle_deg"][plane].get<double>(), 94.59, 0.05) << plane;
  }
  const double flux = j["flux_lm"];
  const auto& z = j["zonal_lm"];
  EXPECT_NEAR(z["0_180"].get<double>() / flux, 1.0, 0.005);
  EXPECT_NEAR(z["0_90"].get<double>() + z["90_180"].get<double>(), z["0_180"].get<double>(), 1e-6 * flux);
  EXPECT_LT(z["0_30"].get<double>(), z["0_60"].get<double>());
  EXPECT_EQ(z["90_180"].get<double>(), 0.0) << "nothing above the horizon";
  EXPECT_EQ(j["keywords"]["LAMP"], "LED module");
  EXPECT_EQ(j["rated_lumens"], 1500.0);
  EXPECT_NEAR(j["efficiency"].get<double>(), flux / 1500, 1e-9);

  // Isolux at 2 m: 2400 cd / (2 m)^2 = 600 lx below the nadir, the brightest point.
  const Outcome iso = hev("ies " + examples() + "/downlight.ies --json --isolux 2 --isolux-png iso.png");
  ASSERT_EQ(iso.status, 0) << iso.err;
  const nlohmann::json k = nlohmann::json::parse(iso.out)["isolux"];
  EXPECT_NEAR(k["nadir_lux"].get<double>(), 600, 0.5);
  EXPECT_NEAR(k["max_lux"].get<double>(), 600, 0.5);
  EXPECT_EQ(k["levels_lux"].front(), 10.0);
  EXPECT_EQ(k["levels_lux"].back(), 500.0);
  EXPECT_EQ(read_file(dir + "/iso.png").substr(1, 3), "PNG");
}

TEST_F(ToolCommands, TypeBFloodlightIsMeasuredInThePlanesThatCarryItsBeam) {
  // The floodlight's beam leaves sideways (theta 90, phi 90). By hand from the file: in the
  // vertical plane (the H = 0 column) 50 % = 2500 cd lies between V = 20 (2636.46) and 30
  // (1184.64), at 20.94 degrees: 41.88 across; across the horizontal angles at V = 0, between
  // H = 45 (1839.4) and 30 (3205.9), at 37.75: 75.50; 10 % = 500 cd between H = 75 (310.88)
  // and 60 (845.07), at 69.69: 139.38.
  const Outcome r = hev("ies " + examples() + "/flood_typeB.ies --json");
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["peak_direction_deg"]["theta"], 90.0);
  EXPECT_EQ(j["peak_direction_deg"]["phi"], 90.0);
  EXPECT_NEAR(j["beam_angle_deg"]["vertical"].get<double>(), 41.88, 0.05);
  EXPECT_NEAR(j["beam_angle_deg"]["horizontal"].get<double>(), 75.50, 0.05);
  EXPECT_NEAR(j["field_angle_deg"]["horizontal"].get<double>(), 139.38, 0.05);
}

TEST_F(ToolCommands, EveryShippedFileGivesZonalLumensThatAddUpToItsFlux) {
  // The example luminaires and the real manufacturers' files (the data folder's small test
  // fixtures, such as a fall to zero within 7.5 degrees, are not luminaires).
  std::vector<std::string> files;
  const std::string data = hevtest::shared_data_dir() + "/ies";
  for (const std::string& folder : {examples(), data}) {
    if (DIR* d = opendir(folder.c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (folder == data && n.rfind("real_", 0) != 0) continue;
        if (n.size() > 4 && n.substr(n.size() - 4) == ".ies") files.push_back(folder + "/" + n);
      }
      closedir(d);
    }
  }
  ASSERT_GE(files.size(), 4u);
  for (const std::string& f : files) {
    const Outcome r = hev("ies " + f + " --json");
    ASSERT_EQ(r.status, 0) << f << ": " << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    const double flux = j["flux_lm"];
    EXPECT_NEAR(j["zonal_lm"]["0_180"].get<double>() / flux, 1.0, 0.01) << f;
    ASSERT_EQ(j["beam_angle_deg"].size(), 2u) << f;
    for (const auto& [plane, beam] : j["beam_angle_deg"].items()) {
      if (beam.is_null()) continue;
      EXPECT_LE(beam.get<double>(), j["field_angle_deg"][plane].get<double>()) << f << " " << plane;
    }
  }
}

TEST_F(ToolCommands, OutOfRangeArgumentsAreRefused) {
  const std::string file = examples() + "/downlight.ies";
  struct Case {
    std::string args;
    const char* message;
  } cases[] = {
      {"ies " + file + " --at 181,0", "THETA lies in 0-180"},
      {"ies " + file + " --at=-1,0", "THETA lies in 0-180"},
      {"ies " + file + " --at 10,361", "PHI in 0-360"},
      {"ies " + file + " --plot out.txt", "the plot is a .svg or .png file"},
      {"ies " + file + " --isolux 0 --isolux-png a.png", "mounting height"},
      {"ies " + file + " --isolux 3", "--isolux-png OUT.png"},
      {"sky --month 13 --day 40 --hour 99", "--month must lie between 1 and 12"},
      {"sky --month 2 --day 30", "has no day 30"},
      {"sky --hour 24", "--hour must lie in [0, 24)"},
      {"sky --latitude 95", "--latitude"},
      {"sky --date 2024-02-30 --time 12:00", "--date: no such date"},
      {"sky --date 2024-06-21 --time 12:61", "--time: no such time"},
      {"sky --date 2024-06-21", "--date and --time go together"},
      {"sky --date 2024-06-21 --time 12:00 --sundir 0,0,1", "use one"},
  };
  for (const Case& c : cases) {
    const Outcome r = hev(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
  }
  // In range at the ends.
  EXPECT_EQ(hev("ies " + file + " --at 180,360 --at 0,0").status, 0);
}

TEST_F(ToolCommands, SkyFromPlaceAndClockPrintsTheSunAndDaylight) {
  const Outcome r = hev("sky --latitude 48.85 --longitude 2.35 --utc-offset 2 --date 2024-06-21 --time 14:00 "
                        "--type 12 --json");
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_NEAR(j["sun_altitude_deg"].get<double>(), 64.55, 0.1);
  EXPECT_NEAR(j["sun_azimuth_deg"].get<double>(), 184, 1.5);
  EXPECT_NEAR(j["solar_time_hours"].get<double>(), 12 + 8 / 60.0, 0.02);
  EXPECT_GT(j["direct_normal_lux"].get<double>(), 90e3);
  EXPECT_GT(j["diffuse_horizontal_lux"].get<double>(), 10e3);
  EXPECT_LT(j["diffuse_horizontal_lux"].get<double>(), 20e3);
  // A one-digit hour is the same clock time as its two-digit form.
  const Outcome short_hour = hev("sky --latitude 48.85 --longitude 2.35 --utc-offset 2 --date 2024-06-21 --time 9:05 --json");
  const Outcome long_hour = hev("sky --latitude 48.85 --longitude 2.35 --utc-offset 2 --date 2024-06-21 --time 09:05 --json");
  ASSERT_EQ(short_hour.status, 0) << short_hour.err;
  ASSERT_EQ(long_hour.status, 0) << long_hour.err;
  EXPECT_EQ(nlohmann::json::parse(short_hour.out)["sun_altitude_deg"], nlohmann::json::parse(long_hour.out)["sun_altitude_deg"]);
}

TEST_F(ToolCommands, AFileTheLightCannotUseFailsWithOneFoldedMessage) {
  const std::string file = write("type99.ies",
                                 "IESNA:LM-63-2002\n[TEST] x\nTILT=NONE\n1 1000 1.0 3 1 99 2 0 0 0\n1 1 10\n"
                                 "0 45 90\n0\n100 50 0\n");
  const Outcome r = hev("ies " + file);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(count_of(r.err, "error:"), 1u) << r.err;
  EXPECT_NE(r.err.find("times)"), std::string::npos) << r.err;
}

TEST_F(ToolCommands, NamesAndKeywordsCannotInjectMarkupOrTerminalControls) {
  std::string ies = read_file(examples() + "/downlight.ies");
  ies.insert(ies.find("[LAMP]"), "[MANUFAC] Acme \x1b[31mred\x1b[0m <b>&\n");
  const std::string name = "x<svg onload=alert(1)>&.ies";
  write(name, ies);
  Outcome r = hev("ies 'x<svg onload=alert(1)>&.ies' --plot plot.svg");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "no raw escape reaches the terminal";
  EXPECT_NE(r.out.find("Acme \\x1b[31mred"), std::string::npos) << r.out;
  const std::string svg = read_file(dir + "/plot.svg");
  EXPECT_EQ(count_of(svg, "<svg"), 1u);
  EXPECT_EQ(svg.find("onload=alert(1)>"), std::string::npos);
  EXPECT_NE(svg.find("x&lt;svg onload=alert(1)&gt;&amp;.ies"), std::string::npos);
  EXPECT_NE(svg.find("C90-C270"), std::string::npos);

  r = hev("ies 'x<svg onload=alert(1)>&.ies' --json --plot plot.png");
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["keywords"]["MANUFAC"], "Acme \x1b[31mred\x1b[0m <b>&");
  EXPECT_EQ(read_file(dir + "/plot.png").substr(1, 3), "PNG");
}

TEST_F(ToolCommands, PreviewExposureIsZeroStopsUnlessAskedAndLuminanceComesInCandela) {
  const std::string scene = write("s.json", R"({
    "render": { "width": 8, "height": 8, "spp": 1, "max_bounces": 0 },
    "camera": { "eye": [0, 2, 0], "target": [0, 0, 0], "up": [0, 0, -1], "fov_degrees": 40 },
    "materials": { "white": { "diffuse": [0.8, 0.8, 0.8] } },
    "objects": [ { "mesh": { "quad": [10, 10] }, "material": "white", "transform": { "rotate_degrees": [180, 0, 0] } } ],
    "lights": [ { "shader": "hev_point_light", "parameters": { "power": 1, "lumen": true },
                  "transform": { "translate": [0, 1, 0] } } ] })");
  Outcome r = hev("render " + scene + " -o out.exr -q --json --luminance lum.exr --false-colour fc.png");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)["exposure"], 0.0);
  EXPECT_GT(read_file(dir + "/lum.exr").size(), 100u);
  EXPECT_EQ(read_file(dir + "/fc.png").substr(1, 3), "PNG");
  // A dim floor (1 lm): the automatic exposure brightens it by many stops.
  r = hev("render " + scene + " -o out.exr -q --json --exposure auto");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_GT(nlohmann::json::parse(r.out)["exposure"].get<double>(), 5.0);
  r = hev("render " + scene + " -o out.exr -q --json --exposure -1.5");
  EXPECT_EQ(nlohmann::json::parse(r.out)["exposure"], -1.5);
  for (const char* bad : {"bright", "1e9", "nan", "2stops"}) {
    r = hev("render " + scene + " -o out.exr -q --exposure " + bad);
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_NE(r.err.find("--exposure takes stops"), std::string::npos) << r.err;
  }
}

TEST(TextEscape, EveryDestinationGetsOnlyWhatItCannotMisread) {
  struct Case {
    const char* in;
    const char* terminal;
    const char* xml;
    const char* csv;
  } cases[] = {
      {"plain", "plain", "plain", "plain"},
      {"a\x1b[31mb", "a\\x1b[31mb", "a[31mb", "a\\x1b[31mb"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
      {"\xc2\x9b" "2J", "\\u009b2J", "\xc2\x9b" "2J", "\\u009b2J"},   // C1 CSI
      {"\xff\xc0\xaf", "\\xff\\xc0\\xaf", "\xff\xc0\xaf", "\\xff\\xc0\\xaf"},  // not UTF-8
      {"<a href='x'>&\"", "<a href='x'>&\"", "&lt;a href=&#39;x&#39;&gt;&amp;&quot;", "\"<a href='x'>&\"\"\""},
      {"left, warm", "left, warm", "left, warm", "\"left, warm\""},
      {"line\nbreak", "line\\x0abreak", "line\nbreak", "line\\x0abreak"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hevapp::terminal_safe(c.in), c.terminal) << c.in;
    EXPECT_EQ(hevapp::xml_escape(c.in), c.xml) << c.in;
    EXPECT_EQ(hevapp::csv_field(c.in), c.csv) << c.in;
  }
}

}  // namespace
