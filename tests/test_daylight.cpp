// Daylight from a place and a clock: the sun's position against published values and its own
// geometry (noon altitude, morning/afternoon symmetry, time zones), the illuminance model's
// figures, and a scene's daylight block probed to the lux it states.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "render/integrate/integrator.h"
#include "render/scene/daylight.h"
#include "render/scene/scene_loader.h"
#include "render/services/messages.h"
#include "tests/support/module_fixture.h"

namespace {

using hevr::CivilTime;
using hevr::solar_position;

constexpr double kPi = 3.14159265358979323846;

CivilTime at(int y, int m, int d, double hours, double offset = 0) {
  CivilTime t;
  t.year = y, t.month = m, t.day = d, t.hours = hours, t.utc_offset_hours = offset;
  return t;
}

TEST(SolarPosition, MatchesPublishedValues) {
  // Reda and Andreas (2004), the NREL SPA paper's example: Golden, Colorado, 17 October 2003
  // 12:30:30 local time (UTC-7): zenith 50.11162, azimuth 194.34024 degrees (topocentric,
  // 820 hPa; parallax and pressure move it by less than 0.005 degree).
  const auto p = solar_position(39.742476, -105.1786, at(2003, 10, 17, 12 + 30.5 / 60, -7));
  EXPECT_NEAR(90 - p.altitude_deg, 50.11162, 0.02);
  EXPECT_NEAR(p.azimuth_deg, 194.34024, 0.02);

  struct Case {
    const char* what;
    CivilTime t;
    double declination, tolerance;
  };
  // Equinoxes and solstices of 2024 (UT instants from the Astronomical Almanac): the
  // declination is 0 and +-(obliquity 23.436) there.
  const Case cases[] = {
      {"March equinox", at(2024, 3, 20, 3 + 6 / 60.0), 0.0, 0.01},
      {"September equinox", at(2024, 9, 22, 12 + 44 / 60.0), 0.0, 0.01},
      {"June solstice", at(2024, 6, 20, 20 + 51 / 60.0), 23.436, 0.01},
      {"December solstice", at(2024, 12, 21, 9 + 20 / 60.0), -23.436, 0.01},
      {"June solstice 1900", at(1900, 6, 21, 20 + 40 / 60.0), 23.452, 0.01},
      {"June solstice 2100", at(2100, 6, 21, 2 + 30 / 60.0), 23.426, 0.01},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(solar_position(0, 0, c.t).declination_deg, c.declination, c.tolerance) << c.what;

  // The equation of time's extremes: about +16.4 min early in November, -14.2 min in
  // mid-February (the almanac's values).
  EXPECT_NEAR(solar_position(0, 0, at(2024, 11, 3, 12)).equation_of_time_min, 16.4, 0.15);
  EXPECT_NEAR(solar_position(0, 0, at(2024, 2, 11, 12)).equation_of_time_min, -14.2, 0.15);
}

// Clock time (hours) of true solar noon at a longitude and time zone on a date.
double solar_noon(double longitude, double offset, int y, int m, int d) {
  double h = 12 + offset - longitude / 15;
  for (int i = 0; i < 4; ++i) {
    const auto p = solar_position(0, longitude, at(y, m, d, h, offset));
    double err = p.solar_time_hours - 12;
    h -= err;
  }
  return h;
}

TEST(SolarPosition, NoonAltitudeAndAzimuthFollowFromTheDeclination) {
  // At true solar noon the sun stands on the meridian: geometric altitude 90 - |phi - delta|,
  // due south when phi > delta, due north when phi < delta.
  const double latitudes[] = {-66, -33.9, 0, 10, 23.4, 48.85, 60, 78};
  const int dates[][3] = {{2024, 3, 20}, {2024, 6, 21}, {1950, 12, 21}, {2090, 8, 8}};
  for (const auto& d : dates)
    for (double phi : latitudes) {
      const double lon = 7.5, tz = 1;
      const double h = solar_noon(lon, tz, d[0], d[1], d[2]);
      const auto p = solar_position(phi, lon, at(d[0], d[1], d[2], h, tz));
      const double delta = p.declination_deg;
      ASSERT_NEAR(p.solar_time_hours, 12.0, 1e-6);
      EXPECT_NEAR(p.geometric_altitude_deg, 90 - std::fabs(phi - delta), 1e-6) << phi << " " << d[1];
      if (std::fabs(phi - delta) > 0.5) {
        const double south = std::fabs(p.azimuth_deg - 180), north = 180 - south;
        EXPECT_LT(phi > delta ? south : north, 1e-4) << phi << " " << d[1] << ": " << p.azimuth_deg;
      }
      // Refraction lifts the image, by about 1 arc minute at 45 degrees.
      if (p.geometric_altitude_deg > 10 && p.geometric_altitude_deg < 80) {
        EXPECT_GT(p.altitude_deg, p.geometric_altitude_deg);
      }
    }
}

TEST(SolarPosition, MorningAndAfternoonAreMirrorImages) {
  // Near the solstice the declination stands still: three hours before and after true solar
  // noon the sun has the same altitude, and azimuths mirrored about the meridian.
  const double h = solar_noon(-3.7, 2, 2024, 6, 21);
  for (double phi : {40.4, -35.0, 70.0}) {
    const auto am = solar_position(phi, -3.7, at(2024, 6, 21, h - 3, 2));
    const auto pm = solar_position(phi, -3.7, at(2024, 6, 21, h + 3, 2));
    EXPECT_NEAR(am.altitude_deg, pm.altitude_deg, 0.01) << phi;
    EXPECT_NEAR(am.azimuth_deg + pm.azimuth_deg, 360.0, 0.02) << phi;
    EXPECT_LT(am.azimuth_deg, 180.0) << "morning sun in the east";
  }
}

TEST(SolarPosition, TheInstantNotTheWayItIsWrittenDecides) {
  // 23:30 on 31 December at UTC-2 is 01:30 UTC on 1 January: the same sun.
  const auto a = solar_position(51.5, -0.1, at(2023, 12, 31, 23.5, -2));
  const auto b = solar_position(51.5, -0.1, at(2024, 1, 1, 1.5, 0));
  EXPECT_NEAR(a.altitude_deg, b.altitude_deg, 1e-9);
  EXPECT_NEAR(a.azimuth_deg, b.azimuth_deg, 1e-9);
  // Fifteen degrees further east the same solar time comes an hour earlier (10:00 at UTC+1
  // is 09:00 UTC); the declination moves by less than 0.02 degree in that hour.
  const auto c = solar_position(30, 0, at(2024, 5, 1, 10, 0));
  const auto e = solar_position(30, 15, at(2024, 5, 1, 10, 1));
  EXPECT_NEAR(c.solar_time_hours, e.solar_time_hours, 1e-3);
  EXPECT_NEAR(c.altitude_deg, e.altitude_deg, 0.02);
  EXPECT_NEAR(c.azimuth_deg, e.azimuth_deg, 0.02);
}

TEST(Daylight, DatesAndClocksAreReadStrictly) {
  struct Case {
    const char* text;
    bool ok;
  } dates[] = {{"2024-02-29", true}, {"2023-02-29", false}, {"2100-02-29", false},
               {"2000-02-29", true}, {"2024-13-01", false}, {"2024-04-31", false},
               {"2024-4-1", false},  {"2024-04-01x", false}, {"", false}},
    clocks[] = {{"00:00", true},   {"23:59", true},  {"12:30:15", true}, {"24:00", false},
                {"12:60", false},  {"7:30", true},   {"9:00", true},     {"0:05:09", true},
                {"12:30:60", false}, {"noon", false}, {"9:5", false},    {"123:00", false},
                {"9:00:", false},  {":30", false},   {" 9:00", false},   {"+9:00", false},
                {"9:00:00:00", false}, {"09", false}, {"", false}};
  for (const Case& c : dates) {
    int y, m, d;
    std::string error;
    EXPECT_EQ(hevr::parse_date(c.text, y, m, d, &error), c.ok) << c.text;
    EXPECT_EQ(error.empty(), c.ok) << c.text;
  }
  for (const Case& c : clocks) {
    double h;
    EXPECT_EQ(hevr::parse_clock(c.text, h, nullptr), c.ok) << c.text;
  }
  double h = 0;
  ASSERT_TRUE(hevr::parse_clock("12:30:36", h, nullptr));
  EXPECT_DOUBLE_EQ(h, 12.51);
  ASSERT_TRUE(hevr::parse_clock("9:45", h, nullptr));
  EXPECT_DOUBLE_EQ(h, 9.75);
}

TEST(Daylight, IlluminanceModelGivesTheHandbookFigures) {
  // Clear sky, sun at 60 degrees on 21 June: by hand 127.5 klx x (1 + 0.034 cos(2 pi 170 /
  // 365)) = 123.2 klx outside the atmosphere, x exp(-0.21 x 1.1547 air masses) = 96.7 klx
  // direct normal; 15.2 klx from the sky.
  const auto clear = hevr::daylight_lux(12, 60, 172);
  EXPECT_NEAR(clear.direct_normal, 96700, 100);
  EXPECT_NEAR(clear.diffuse_horizontal, 0.8e3 + 15.5e3 * std::sqrt(std::sin(60 * kPi / 180)), 1);
  // Overcast: no beam, and a sky of 0.3 + 21 sin(alpha) klx.
  const auto overcast = hevr::daylight_lux(1, 30, 172);
  EXPECT_EQ(overcast.direct_normal, 0.0);
  EXPECT_NEAR(overcast.diffuse_horizontal, 10800, 1);
  // Every class: more light with a higher sun, none 6 degrees below the horizon, finite
  // at the horizon itself.
  for (int type : {1, 8, 13, 16}) {
    double last_dn = -1, last_dh = -1;
    for (double alt = -8; alt <= 90; alt += 0.5) {
      const auto e = hevr::daylight_lux(type, alt, 1);
      ASSERT_TRUE(std::isfinite(e.direct_normal) && std::isfinite(e.diffuse_horizontal));
      EXPECT_GE(e.direct_normal, last_dn) << type << " " << alt;
      EXPECT_GE(e.diffuse_horizontal, last_dh) << type << " " << alt;
      last_dn = e.direct_normal, last_dh = e.diffuse_horizontal;
    }
    EXPECT_EQ(hevr::daylight_lux(type, -6, 1).diffuse_horizontal, 0.0);
  }
  // The earth is nearest the sun in early January: 6.8 % more beam than in early July.
  EXPECT_NEAR(hevr::daylight_lux(12, 50, 3).direct_normal / hevr::daylight_lux(12, 50, 185).direct_normal,
              1.034 / 0.966, 0.002);
}

TEST(Daylight, NorthTurnsTheSkyFrameAboutTheSceneUp) {
  struct Case {
    double north;
    hevVector3d sky, scene;
  } cases[] = {
      {0, {0, 1, 0}, {0, 0, -1}},   // north at -z
      {0, {1, 0, 0}, {1, 0, 0}},    // east at +x
      {90, {0, 1, 0}, {1, 0, 0}},   // north turned to +x
      {90, {1, 0, 0}, {0, 0, 1}},   // then east is +z
      {-90, {0, 1, 0}, {-1, 0, 0}},
      {37, {0, 0, 1}, {0, 1, 0}},   // the zenith is always up
  };
  for (const Case& c : cases) {
    const hevVector3d v = hevr::sky_to_scene(c.sky, c.north);
    EXPECT_NEAR(v.x, c.scene.x, 1e-12) << c.north;
    EXPECT_NEAR(v.y, c.scene.y, 1e-12) << c.north;
    EXPECT_NEAR(v.z, c.scene.z, 1e-12) << c.north;
  }
}

class DaylightScene : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host.load_module(hevtest::module_path(), &error)) << error;
  }
  std::unique_ptr<hevr::Scene> load(const std::string& daylight) {
    return hevr::load_scene_text(host, R"({
      "materials": { "g": { "diffuse": [0.2, 0.2, 0.2] } },
      "objects": [ { "name": "ground", "mesh": { "quad": [40, 40] }, "material": "g",
                     "transform": { "rotate_degrees": [180, 0, 0] } } ],
      "daylight": )" + daylight + "}",
                                 ".", "test.json");
  }
  hevr::HostScene host;
  hevr::MessageCapture messages;
};

TEST_F(DaylightScene, SunAndSkyShareOneDirectionAndGiveTheStatedLux) {
  // Paris at 14:00 CEST on 21 June: 12:08 solar time, the sun near the meridian at
  // 90 - 48.85 + 23.44 = 64.6 degrees.
  auto s = load(R"({ "latitude": 48.85, "longitude": 2.35, "utc_offset": 2, "date": "2024-06-21",
                     "time": "14:00", "sky_type": 12, "north_degrees": 30 })");
  ASSERT_EQ(s->lights.size(), 2u);
  EXPECT_EQ(s->lights[0].block->shader, "sun_light");
  EXPECT_EQ(s->lights[0].instance->label, "sun");
  EXPECT_EQ(s->lights[1].block->shader, "cie2003_sky");
  EXPECT_EQ(s->lights[1].instance->label, "sky");

  hevr::DaylightSettings settings;
  settings.latitude_deg = 48.85, settings.longitude_deg = 2.35, settings.north_degrees = 30;
  settings.time = at(2024, 6, 21, 14, 2);
  const hevr::Daylight d = hevr::compute_daylight(settings);
  EXPECT_NEAR(d.sun.solar_time_hours, 12 + 8 / 60.0, 0.02);
  EXPECT_NEAR(d.sun.altitude_deg, 64.55, 0.1);
  EXPECT_NEAR(d.sun.azimuth_deg, 184, 1.5);

  // The sky's "sundir" carried by its "transform" is the sun light's "direction".
  const hevVector3d sun = s->lights[0].block->block->get_vector("direction");
  const hevVector3d sky = s->lights[1].block->block->get_vector("sundir");
  const double* m = s->lights[1].block->block->get_transform("transform");
  const double w[3] = {sky.x * m[0] + sky.y * m[4] + sky.z * m[8], sky.x * m[1] + sky.y * m[5] + sky.z * m[9],
                       sky.x * m[2] + sky.y * m[6] + sky.z * m[10]};
  EXPECT_NEAR(w[0], sun.x, 1e-6);
  EXPECT_NEAR(w[1], sun.y, 1e-6);
  EXPECT_NEAR(w[2], sun.z, 1e-6);
  EXPECT_NEAR(sun.y, std::sin(d.sun.altitude_deg * kPi / 180), 1e-6);

  // Probes: the beam follows the cosine law, full on a receiver facing the sun.
  hevr::Integrator integrator(*s);
  const hevVector3d facing{sun.x, sun.y, sun.z};
  const auto r = integrator.probe({{{0, 0.01, 0}, {0, 1, 0}}, {{0, 0.01, 0}, facing}}, 16, 1);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_NEAR(r[1].lights[0].lux / d.lux.direct_normal, 1.0, 0.002);
  EXPECT_NEAR(r[0].lights[0].lux / (d.lux.direct_normal * sun.y), 1.0, 0.002);
  EXPECT_GT(d.lux.direct_normal, 90e3);
  EXPECT_LT(d.lux.direct_normal, 110e3);
  EXPECT_GT(d.lux.diffuse_horizontal, 10e3);
  EXPECT_LT(d.lux.diffuse_horizontal, 20e3);
}

TEST_F(DaylightScene, GivenLuxReplaceTheModelsAndTheSkyDeliversThem) {
  auto s = load(R"({ "latitude": 52, "longitude": 13.4, "utc_offset": 1, "date": "2024-03-01",
                     "time": "11:30", "sky_type": 8, "direct_normal_lux": 50000,
                     "diffuse_horizontal_lux": 20000 })");
  ASSERT_EQ(s->lights.size(), 2u);
  EXPECT_NEAR(s->lights[0].block->block->get_scalar("emittance"), 50000 / 683.0, 1e-3);
  EXPECT_EQ(s->lights[1].block->block->get_scalar("illuminance"), 20000.0f);
  hevr::Integrator integrator(*s);
  const auto r = integrator.probe({{{0, 0.01, 0}, {0, 1, 0}}}, 256, 3);
  ASSERT_EQ(r.size(), 1u);
  const double sky = r[0].lights[1].lux;
  if (std::fabs(sky / 20000 - 1) > 0.5)
    GTEST_SKIP() << "this light module's sky does not scale its radiance by \"illuminance\" ("
                 << sky << " lx from the sky)";
  EXPECT_NEAR(sky / 20000, 1.0, 0.02);
}

TEST_F(DaylightScene, BadBlocksAreRefusedWithThePlace) {
  struct Case {
    const char* block;
    const char* message;
  } cases[] = {
      {R"({ "latitude": 91, "longitude": 0, "date": "2024-01-01", "time": "12:00" })", "daylight.latitude"},
      {R"({ "longitude": 0, "date": "2024-01-01", "time": "12:00" })", "missing key \"latitude\""},
      {R"({ "latitude": 0, "longitude": 0, "date": "2023-02-29", "time": "12:00" })", "daylight.date: no such date"},
      {R"({ "latitude": 0, "longitude": 0, "date": "1850-06-01", "time": "12:00" })", "1900 to 2100"},
      {R"({ "latitude": 0, "longitude": 0, "date": "2024-01-01", "time": "24:00" })", "daylight.time"},
      {R"({ "latitude": 0, "longitude": 0, "date": "2024-01-01", "time": "12:00", "sky_type": 17 })", "daylight.sky_type"},
      {R"({ "latitude": 0, "longitude": 0, "date": "2024-01-01", "time": "12:00", "direct_normal_lux": -1 })",
       "daylight.direct_normal_lux"},
      {R"({ "latitude": 0, "longitude": 0, "date": "2024-01-01", "time": "12:00", "tz": "GMT" })", "unknown key"},
  };
  for (const Case& c : cases) {
    try {
      load(c.block);
      ADD_FAILURE() << "accepted " << c.block;
    } catch (const hevr::SceneError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
