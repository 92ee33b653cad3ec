// `hev sky` agrees with itself and with scenes: the horizontal illuminance it prints is the
// one a scene's sky of the same options delivers to a horizontal probe, for the model's own
// level, a requested level with and without the sine of the sun's altitude, and a daylight
// clock; the requested and model levels it names multiply out to the printed one.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/end_to_end.h"
#include "tests/support/module_fixture.h"

namespace {

using hevtest::Outcome;

class SkyFigures : public hevtest::EndToEndTest {
 protected:
  Outcome hev(const std::string& args) { return EndToEndTest::hev(args, "cd " + dir + " &&"); }
  // Total lux at a point facing `normal` under the scene's lights (no geometry: the whole sky).
  double probe(const std::string& scene, const char* normal) {
    write_scene("sky.json", scene);
    const Outcome r = hev(std::string("probe sky.json --samples 8192 --json --at 0,0,0,") + normal);
    EXPECT_EQ(r.status, 0) << r.err;
    if (r.status != 0) return -1;
    return nlohmann::json::parse(r.out)["points"][0]["lux"].get<double>();
  }
};

TEST_F(SkyFigures, ThePrintedIlluminanceIsTheOneAScenesSkyDelivers) {
  struct Case {
    const char* options;
    const char* scene;      // the same sky in a scene
    const char* normal;     // horizontal in that scene (the bare sky's zenith is its z)
    bool requested;
  };
  const char* place = R"("latitude": 45, "month": 6, "day": 21, "hour": 10, "sky_type": 12)";
  const std::string bare = std::string(R"({ "lights": [ { "shader": "cie2003_sky", "parameters": { )") + place;
  const std::string model = bare + " } } ] }";
  const std::string asked = bare + R"(, "illuminance": 20000 } } ] })";
  const std::string asked_flat = bare + R"(, "illuminance": 20000, "no_sun_adjust": true } } ] })";
  const char* clock = R"({ "daylight": { "latitude": 51.5, "longitude": -0.13, "timezone": "Europe/London",
                          "date": "2024-06-21", "time": "13:00", "sky_type": 12 } })";
  const Case cases[] = {
      {"--latitude 45 --month 6 --day 21 --hour 10 --type 12", model.c_str(), "0,0,1", false},
      {"--latitude 45 --month 6 --day 21 --hour 10 --type 12 --illuminance 20000", asked.c_str(), "0,0,1", true},
      {"--latitude 45 --month 6 --day 21 --hour 10 --type 12 --illuminance 20000 --no-sun-adjust",
       asked_flat.c_str(), "0,0,1", true},
      {"--latitude 51.5 --longitude -0.13 --timezone Europe/London --date 2024-06-21 --time 13:00 --type 12", clock,
       "0,1,0", true},
  };
  for (const Case& c : cases) {
    const Outcome r = hev(std::string("sky --json ") + c.options);
    ASSERT_EQ(r.status, 0) << c.options << ": " << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    const double printed = j["sky_horizontal_lux"].get<double>();
    EXPECT_GT(printed, 0) << c.options;
    // The probe (the sun light of the daylight block excluded: its figure is the direct beam).
    double lux = probe(c.scene, c.normal);
    if (std::string(c.options).find("--date") != std::string::npos) {
      const Outcome p = hev(std::string("probe sky.json --only sky --samples 8192 --json --at 0,0,0,") + c.normal);
      ASSERT_EQ(p.status, 0) << p.err;
      lux = nlohmann::json::parse(p.out)["points"][0]["lux"].get<double>();
      EXPECT_NEAR(printed, j["diffuse_horizontal_lux"].get<double>(), 1e-3 * printed) << "the daylight model's level";
    }
    EXPECT_NEAR(lux / printed, 1.0, 0.03) << c.options << ": probed " << lux << " lx, printed " << printed;
    // Named levels: the model's own, scaled, is the printed one; a request is met.
    EXPECT_NEAR(j["model_horizontal_lux"].get<double>() * j["scale_to_requested"].get<double>(), printed,
                1e-4 * printed) << c.options;
    EXPECT_NEAR(j["model_zenith_luminance_cd_m2"].get<double>() * j["scale_to_requested"].get<double>(),
                j["zenith_luminance_cd_m2"].get<double>(), 1e-3 * j["zenith_luminance_cd_m2"].get<double>())
        << c.options;
    EXPECT_EQ(j["requested_horizontal_lux"].is_number(), c.requested) << c.options;
    if (c.requested) {
      EXPECT_NEAR(j["requested_horizontal_lux"].get<double>(), printed, 1e-3 * printed) << c.options;
    }
  }
  // With --illuminance the sine of the sun's altitude scales the request unless told not to.
  const nlohmann::json sine = nlohmann::json::parse(hev("sky --json --latitude 45 --month 6 --day 21 --hour 10 "
                                                        "--type 12 --illuminance 20000").out);
  EXPECT_NEAR(sine["sky_horizontal_lux"].get<double>(),
              20000 * std::sin(sine["sun_altitude_deg"].get<double>() * 3.14159265358979 / 180), 20);
}

TEST_F(SkyFigures, TheTextNamesEveryFigureWithItsUnit) {
  const Outcome r = hev("sky --latitude 45 --month 6 --day 21 --hour 10 --type 12 --illuminance 20000");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* part : {"sky horizontal", " lx", "zenith luminance", " cd/m2", "requested level",
                           "sky model's level", "daylight model", "power", " W "})
    EXPECT_NE(r.out.find(part), std::string::npos) << part << " in\n" << r.out;
  EXPECT_EQ(r.out.find("target illuminance"), std::string::npos) << r.out;
}

TEST_F(SkyFigures, ATimeZoneAndAnOffsetTogetherOrAnUnknownZoneAreRefused) {
  const char* base = "sky --latitude 51.5 --longitude 0 --date 2024-06-21 --time 13:00 ";
  Outcome r = hev(std::string(base) + "--timezone Europe/London --utc-offset 1");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("use one"), std::string::npos) << r.err;
  r = hev(std::string(base) + "--timezone ../../etc/passwd");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("not a time zone name"), std::string::npos) << r.err;
  // The zone's summer offset gives the sun of --utc-offset 1.
  const auto zone = nlohmann::json::parse(hev(std::string(base) + "--timezone Europe/London --json").out);
  const auto offset = nlohmann::json::parse(hev(std::string(base) + "--utc-offset 1 --json").out);
  EXPECT_EQ(zone["sun_azimuth_deg"], offset["sun_azimuth_deg"]);
}

}  // namespace
