// Weather files: the real first day of a TMY3 file (its header and rows read, the file
// refused as shorter than a year), synthetic whole years (common and leap), the hour
// convention and the sun at the middle of the hour, every refusal naming its line, the
// luminous efficacy model against its published table, and a daylight block driven by a
// weather file with the CIE or the Perez sky, probed to the hour's lux.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "render/integrate/integrator.h"
#include "render/scene/daylight.h"
#include "render/scene/daylight_weather.h"
#include "render/scene/epw_reader.h"
#include "render/scene/luminous_efficacy.h"
#include "render/scene/scene_loader.h"
#include "render/services/messages.h"
#include "tests/support/module_fixture.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

std::string golden_path() { return hevtest::shared_data_dir() + "/weather/golden_co_tmy3_first_day.epw"; }

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The eight header lines of the real file.
std::string golden_header() {
  std::istringstream in(read_text(golden_path()));
  std::string line, out;
  for (int k = 0; k < 8 && std::getline(in, line); ++k) out += line + "\n";
  return out;
}

// One hourly row with the fields the reader takes (the others as a TMY3 file has them).
std::string row(int year, int month, int day, int hour, double dni_w, double dhi_w, double dni_lux,
                double dhi_lux, double dew_point = -4.0) {
  char text[512];
  std::snprintf(text, sizeof text,
                "%d,%d,%d,%d,0,?9?9?9?9E0?9?9?9?9?9?9?9?9?9?9?9?9?9?9?9*9*9?9*9*9,0.0,%.1f,92,81300,242,1415,"
                "272,178,%g,%g,17449,%g,%g,1860,240,2.6,9,8,16.1,3300,9,999999999,89,0.0310,0,88,0.330,"
                "999.0,99.0\n",
                year, month, day, hour, dew_point, dni_w, dhi_w, dni_lux, dhi_lux);
  return text;
}

// A synthetic year: day d (1-based over the year) and hour h carry direct normal
// 1000 h + d lux and diffuse horizontal 10 d + h lux; irradiances h and d W/m^2.
std::string synthetic_year(bool leap, int drop_last = 0) {
  const int days[12] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::string text = golden_header();
  int doy = 0, rows = 0;
  const int total = (leap ? 8784 : 8760) - drop_last;
  for (int m = 1; m <= 12; ++m)
    for (int d = 1; d <= days[m - 1]; ++d) {
      ++doy;
      for (int h = 1; h <= 24 && rows < total; ++h, ++rows)
        text += row(leap ? 2024 : 2023, m, d, h, h, doy, 1000.0 * h + doy, 10.0 * doy + h);
    }
  return text;
}

// The text with line `line` (1-based) replaced by `replacement` (which ends in a newline).
std::string with_line(const std::string& text, int line, const std::string& replacement) {
  std::string out, l;
  std::istringstream in(text);
  for (int k = 1; std::getline(in, l); ++k) out += (k == line ? replacement : l + "\n");
  return out;
}

TEST(WeatherFile, RealFirstDayIsReadAndRefusedAsShorterThanAYear) {
  hevr::WeatherFile w;
  std::string error;
  EXPECT_FALSE(hevr::read_epw(golden_path(), w, &error));
  EXPECT_NE(error.find("24 hourly rows, but a year has 8760 (8784 in a leap year)"), std::string::npos) << error;
  EXPECT_NE(error.find("the last hour found is 1999-01-01 hour 24 (line 32)"), std::string::npos) << error;
  // The header and the rows were read.
  EXPECT_EQ(w.location.place, "Denver Centennial  Golden   Nr, CO, USA");
  EXPECT_DOUBLE_EQ(w.location.latitude_deg, 39.74);
  EXPECT_DOUBLE_EQ(w.location.longitude_deg, -105.18);
  EXPECT_DOUBLE_EQ(w.location.utc_offset_hours, -7.0);
  EXPECT_DOUBLE_EQ(w.location.elevation_m, 1829.0);
  ASSERT_EQ(w.hours.size(), 24u);
  const hevr::WeatherHour* nine = hevr::find_weather_hour(w, 1, 1, 9);
  ASSERT_NE(nine, nullptr);
  EXPECT_EQ(nine->line, 17);
  EXPECT_EQ(nine->direct_normal_lux, 32960);
  EXPECT_EQ(nine->diffuse_horizontal_lux, 11774);
  EXPECT_EQ(nine->direct_normal_wm2, 480);
  EXPECT_EQ(nine->diffuse_horizontal_wm2, 95);
  EXPECT_FALSE(nine->derived_illuminance);
  // Hour 9 is 08:00 to 09:00 local standard time (UTC-7): its sun is the sun of 08:30.
  EXPECT_DOUBLE_EQ(nine->middle.hours, 8.5);
  const hevr::SolarPosition p = hevr::solar_position(39.74, -105.18, nine->middle);
  EXPECT_EQ(nine->sun.altitude_deg, p.altitude_deg);
  EXPECT_GT(p.altitude_deg, 3.0);  // an hour after sunrise in early January
  EXPECT_LT(p.altitude_deg, 12.0);
  EXPECT_NEAR(nine->sun_sky.z, std::sin(p.altitude_deg * kPi / 180), 1e-12);
  // The night is dark and its sun below the horizon.
  EXPECT_EQ(w.hours[0].direct_normal_lux, 0);
  EXPECT_LT(w.hours[0].sun.altitude_deg, -30);
}

TEST(WeatherFile, WholeYearsCommonAndLeap) {
  for (bool leap : {false, true}) {
    SCOPED_TRACE(leap ? "leap year" : "common year");
    hevr::WeatherFile w;
    std::string error;
    ASSERT_TRUE(hevr::parse_epw(synthetic_year(leap), "year.epw", w, &error)) << error;
    ASSERT_EQ(w.hours.size(), leap ? 8784u : 8760u);
    // 1 March is day 60 (61 in a leap year); its hour 13 is 12:00 to 13:00.
    const int doy = leap ? 61 : 60;
    const hevr::WeatherHour* h = hevr::find_weather_hour(w, 3, 1, 13);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->direct_normal_lux, 13000 + doy);
    EXPECT_EQ(h->diffuse_horizontal_lux, 10 * doy + 13);
    EXPECT_EQ(h->line, 8 + 24 * (doy - 1) + 13);
    EXPECT_EQ(h->sun.day_of_year, doy);
    EXPECT_DOUBLE_EQ(h->middle.hours, 12.5);
    // The daylight block's clock time picks the hour that holds it.
    hevr::DaylightSettings d;
    ASSERT_TRUE(hevr::daylight_from_weather(w, 3, 1, 12.0, d, &error)) << error;
    EXPECT_EQ(d.direct_normal_lux, 13000 + doy);
    ASSERT_TRUE(hevr::daylight_from_weather(w, 3, 1, 12.99, d, &error));
    EXPECT_EQ(d.direct_normal_lux, 13000 + doy);
    EXPECT_DOUBLE_EQ(d.time.hours, 12.5);
    EXPECT_DOUBLE_EQ(d.time.utc_offset_hours, -7.0);
    EXPECT_EQ(d.diffuse_horizontal_wm2, doy);
    // 29 February only in the leap year.
    EXPECT_EQ(hevr::find_weather_hour(w, 2, 29, 1) != nullptr, leap);
    // The last row is 31 December hour 24, whose sun is that of 23:30.
    EXPECT_EQ(w.hours.back().month, 12);
    EXPECT_EQ(w.hours.back().day, 31);
    EXPECT_EQ(w.hours.back().hour, 24);
    EXPECT_LT(w.hours.back().sun.altitude_deg, -50);
  }
  hevr::WeatherFile common;
  std::string error;
  ASSERT_TRUE(hevr::parse_epw(synthetic_year(false), "year.epw", common, &error));
  hevr::DaylightSettings d;
  EXPECT_FALSE(hevr::daylight_from_weather(common, 2, 29, 12.0, d, &error));
  EXPECT_EQ(error, "the weather file has no row for 02-29 hour 13");
  EXPECT_EQ(hevr::weather_hour_of(0.0), 1);
  EXPECT_EQ(hevr::weather_hour_of(23.75), 24);
}

// Every refusal names the file and the line (or the last hour found) and what is wrong.
TEST(WeatherFile, RefusalsNameTheLine) {
  const std::string year = synthetic_year(false);
  auto replace_line = [&](int line, const std::string& text) { return with_line(year, line, text); };
  // Line 17 is 1 January hour 9.
  struct Case {
    const char* what;
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"a row short", synthetic_year(false, 1),
       "w.epw: 8759 hourly rows, but a year has 8760 (8784 in a leap year); the last hour found is "
       "2023-12-31 hour 23 (line 8767)"},
      {"a row too many", year + row(2023, 12, 31, 24, 0, 0, 0, 0), "w.epw line 8769: 2023-12-31 hour 24 does not follow"},
      {"an hour skipped", replace_line(17, row(2023, 1, 1, 10, 1, 1, 1, 1)),
       "w.epw line 17: 2023-01-01 hour 10 does not follow 2023-01-01 hour 8 (line 16)"},
      {"both direct values missing", replace_line(17, row(2023, 1, 1, 9, 9999, 95, 999999, 11774)),
       "w.epw line 17: 2023-01-01 hour 9: the direct normal illuminance (field 18) is missing (999999) "
       "and so is the direct normal irradiance it could come from (field 15, 9999)"},
      {"both diffuse values missing", replace_line(17, row(2023, 1, 1, 9, 480, 9999, 32960, 999999)),
       "w.epw line 17: 2023-01-01 hour 9: the diffuse horizontal illuminance (field 19) is missing"},
      {"a negative value", replace_line(17, row(2023, 1, 1, 9, 480, 95, -3, 11774)),
       "w.epw line 17: 2023-01-01 hour 9: the direct normal illuminance (field 18) is negative: -3"},
      {"not a number", replace_line(17, "2023,1,1,9,0,x,0,0,0,0,0,0,0,0,0,abc,0,0,0\n"),
       "w.epw line 17: field 16 is not a number: \"abc\""},
      {"a short row", replace_line(17, "2023,1,1,9,0\n"), "w.epw line 17: an hourly row has at least 19 fields, found 5"},
      {"hour 25", replace_line(17, row(2023, 1, 1, 25, 1, 1, 1, 1)), "w.epw line 17: no such hour"},
      {"hour 8.5", replace_line(17, "2023,1,1,8.5,0,x,0,0,0,0,0,0,0,0,1,1,0,1,1\n"),
       "w.epw line 17: no such hour"},
      {"a year beyond any int", replace_line(17, "1e300,1,1,9,0,x,0,0,0,0,0,0,0,0,1,1,0,1,1\n"),
       "w.epw line 17: the year (field 1) is not a year from 1 to 9999: 1e300"},
      {"no LOCATION line", replace_line(1, "LOCATIO,Golden\n"), "w.epw line 1: expected the LOCATION line"},
      {"latitude out of range", replace_line(1, "LOCATION,X,,,,,95,0,0,0\n"), "w.epw line 1: the latitude 95 lies outside -90 to 90"},
      {"time zone not a number", replace_line(1, "LOCATION,X,,,,,45,0,MST,0\n"),
       "w.epw line 1: the time zone (field 9) is not a number: \"MST\""},
      {"header without DATA PERIODS", replace_line(8, "COMMENTS 3,x\n"), "w.epw line 8: expected the DATA PERIODS line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hevr::WeatherFile w;
    std::string error;
    EXPECT_FALSE(hevr::parse_epw(c.text, "w.epw", w, &error));
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
  }
  hevr::WeatherFile w;
  std::string error;
  EXPECT_FALSE(hevr::read_epw("/nonexistent/city.epw", w, &error));
  EXPECT_EQ(error.rfind("/nonexistent/city.epw: ", 0), 0u) << error;
}

// Perez et al. 1990, Table 4, a few coefficients as printed, through the efficacies at a
// sun in the zenith (cos Z = 1, exp(5.73 Z - 5) = exp(-5)) and W = 2 cm.
TEST(LuminousEfficacy, PublishedCoefficientsAndDerivedIlluminance) {
  struct Case {
    double clearness, brightness;
    int bin;
    double diffuse[4], direct[4];
  };
  const Case cases[] = {
      {1.0, 0.2, 0, {97.24, -0.46, 12.00, -8.91}, {57.20, -4.55, -2.98, 117.12}},
      {1.7, 0.25, 3, {102.39, 5.59, -13.95, -13.90}, {110.34, -5.84, -1.99, -4.56}},
      {8.0, 0.1, 7, {152.23, 0.35, -45.27, -7.98}, {101.18, 1.58, -1.10, -8.29}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bin + 1);
    hevr::SkyCondition sky;
    sky.clearness = c.clearness, sky.brightness = c.brightness, sky.bin = c.bin;
    const hevr::DaylightEfficacy e = hevr::daylight_efficacy(sky, 0.0, 2.0);
    EXPECT_NEAR(e.diffuse, c.diffuse[0] + 2 * c.diffuse[1] + c.diffuse[2] + c.diffuse[3] * std::log(c.brightness), 1e-9);
    EXPECT_NEAR(e.direct, c.direct[0] + 2 * c.direct[1] + c.direct[2] * std::exp(-5.0) + c.direct[3] * c.brightness,
                1e-9);
  }
  EXPECT_NEAR(hevr::precipitable_water_cm(10.0), std::exp(0.625), 1e-12);
  const hevr::SkyCondition s = hevr::sky_condition(100, 700, 0, 1);
  EXPECT_NEAR(s.clearness, 8.0, 1e-12);
  EXPECT_EQ(s.bin, 7);

  // A row without illuminances gets them from its irradiances and the model: the real
  // file's hour 9 (480 and 95 W/m^2, dew point -1 C) comes out near the measured lux.
  const std::string text = with_line(synthetic_year(false), 17, row(2023, 1, 1, 9, 480, 95, 999999, 999999, -1.0));
  hevr::WeatherFile w;
  std::string error;
  ASSERT_TRUE(hevr::parse_epw(text, "y.epw", w, &error)) << error;
  const hevr::WeatherHour* h = hevr::find_weather_hour(w, 1, 1, 9);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(h->derived_illuminance);
  const double zenith = (90 - h->sun.altitude_deg) * kPi / 180;
  const hevr::SkyCondition sky = hevr::sky_condition(95, 480, zenith, 1);
  const hevr::DaylightEfficacy e = hevr::daylight_efficacy(sky, zenith, hevr::precipitable_water_cm(-1.0));
  EXPECT_DOUBLE_EQ(h->direct_normal_lux, 480 * e.direct);
  EXPECT_DOUBLE_EQ(h->diffuse_horizontal_lux, 95 * e.diffuse);
  // A missing dew point (99.9) takes 2 cm of precipitable water.
  const std::string no_dew =
      with_line(synthetic_year(false), 17, row(2023, 1, 1, 9, 480, 95, 999999, 999999, 99.9));
  hevr::WeatherFile dry;
  ASSERT_TRUE(hevr::parse_epw(no_dew, "y.epw", dry, &error)) << error;
  EXPECT_DOUBLE_EQ(hevr::find_weather_hour(dry, 1, 1, 9)->diffuse_horizontal_lux,
                   95 * hevr::daylight_efficacy(sky, zenith, 2.0).diffuse);
  // The measured values of that hour were 32960 and 11774 lux (the model: 31277 and 11875).
  EXPECT_NEAR(h->direct_normal_lux, 32960, 0.1 * 32960);
  EXPECT_NEAR(h->diffuse_horizontal_lux, 11774, 0.1 * 11774);
}

class WeatherScene : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host.load_module(hevtest::module_path(), &error)) << error;
    // A folder of this process: ctest runs the cases side by side, each writing its year.
    char folder[] = "/tmp/hev_weather_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    dir = folder;
    std::ofstream(dir + "/year.epw") << synthetic_year(false);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::unique_ptr<hevr::Scene> load(const std::string& daylight) {
    return hevr::load_scene_text(host, R"({
      "materials": { "g": { "diffuse": [0.2, 0.2, 0.2] } },
      "objects": [ { "name": "ground", "mesh": { "quad": [40, 40] }, "material": "g",
                     "transform": { "rotate_degrees": [180, 0, 0] } } ],
      "daylight": )" + daylight + "}",
                                 dir, "test.json");
  }
  hevr::HostScene host;
  hevr::MessageCapture messages;
  std::string dir;
};

// The hour's values set the sun and the sky: 21 June (day 172) 11:10 is hour 12, 11:00 to
// 12:00, with 12172 lux direct normal and 1732 lux diffuse horizontal; the sun is that of
// 11:30 at Golden.
TEST_F(WeatherScene, TheHoursValuesSetTheSunAndEitherSky) {
  for (const char* model : {"cie", "perez"}) {
    SCOPED_TRACE(model);
    auto s = load(std::string(R"({ "weather": "year.epw", "date": "2023-06-21", "time": "11:10",
                                   "sky_model": ")") + model + "\" }");
    ASSERT_EQ(s->lights.size(), 2u);
    // The weather file is one of the files the scene reads (farm pieces compare them).
    bool listed = false;
    for (const auto& f : s->files) listed = listed || f.name == "year.epw";
    EXPECT_TRUE(listed);
    const hevr::ShaderBlock& sun = *s->lights[0].block->block;
    const hevr::ShaderBlock& sky = *s->lights[1].block->block;
    EXPECT_EQ(s->lights[1].block->shader, std::string(model) == "perez" ? "perez_sky" : "cie2003_sky");
    EXPECT_NEAR(sun.get_scalar("emittance"), 12172 / 683.0, 1e-3);
    hevr::CivilTime t;
    t.year = 2023, t.month = 6, t.day = 21, t.hours = 11.5, t.utc_offset_hours = -7;
    const hevr::SolarPosition p = hevr::solar_position(39.74, -105.18, t);
    EXPECT_NEAR(sun.get_vector("direction").y, std::sin(p.altitude_deg * kPi / 180), 1e-6);
    if (std::string(model) == "perez") {
      EXPECT_EQ(sky.get_scalar("diffuse_horizontal"), 1732.0f);
      EXPECT_EQ(sky.get_scalar("direct_normal"), 12172.0f);
      EXPECT_EQ(sky.get_scalar("diffuse_horizontal_irradiance"), 172.0f);
      EXPECT_EQ(sky.get_scalar("direct_normal_irradiance"), 12.0f);
    } else {
      EXPECT_EQ(sky.get_scalar("illuminance"), 1732.0f);
    }
    // The sky delivers the hour's diffuse lux to an upward-facing point.
    hevr::Integrator integrator(*s);
    const auto r = integrator.probe({{{0, 0.01, 0}, {0, 1, 0}}}, 1024, 3);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_NEAR(r[0].lights[1].lux / 1732, 1.0, 0.03);
  }
}

TEST_F(WeatherScene, BadBlocksAreRefusedWithThePlace) {
  std::ofstream(dir + "/day.epw") << read_text(golden_path());
  struct Case {
    const char* block;
    const char* message;
  } cases[] = {
      {R"({ "weather": "day.epw", "date": "2023-01-01", "time": "08:30" })",
       "daylight.weather: " /* the file's name, then: */},
      {R"({ "weather": "day.epw", "date": "2023-01-01", "time": "08:30" })", "24 hourly rows"},
      {R"({ "weather": "missing.epw", "date": "2023-01-01", "time": "08:30" })", "daylight.weather: file not found"},
      {R"({ "weather": "year.epw", "latitude": 40, "date": "2023-01-01", "time": "08:30" })",
       "daylight.latitude: comes from the weather file"},
      {R"({ "weather": "year.epw", "time": "08:30" })", "missing key \"date\""},
      {R"({ "weather": "year.epw", "date": "2024-02-29", "time": "08:30" })",
       "daylight.weather: the weather file has no row for 02-29 hour 9"},
      {R"({ "latitude": 0, "longitude": 0, "date": "2024-01-01", "time": "12:00", "sky_model": "hosek" })",
       "daylight.sky_model: expected \"cie\" or \"perez\", found \"hosek\""},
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

// The Perez sky for one moment without a weather file: the daylight model's lux, the
// shape from typical efficacies, and the sky still delivers the diffuse lux.
TEST_F(WeatherScene, PerezSkyForOneMomentWithoutAWeatherFile) {
  auto s = load(R"({ "latitude": 52, "longitude": 13.4, "utc_offset": 1, "date": "2024-03-01",
                     "time": "11:30", "sky_model": "perez", "direct_normal_lux": 50000,
                     "diffuse_horizontal_lux": 20000 })");
  ASSERT_EQ(s->lights.size(), 2u);
  EXPECT_EQ(s->lights[1].block->shader, "perez_sky");
  hevr::Integrator integrator(*s);
  const auto r = integrator.probe({{{0, 0.01, 0}, {0, 1, 0}}}, 1024, 3);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_NEAR(r[0].lights[1].lux / 20000, 1.0, 0.03);
}

}  // namespace
