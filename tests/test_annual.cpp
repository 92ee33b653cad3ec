// The annual daylight run: sky patches, daylight coefficients against direct probes of the
// same skies, the sun's beam alone for the sunlight exposure, the metrics' closed forms,
// .npy files, farm pieces and their merge, and the hev annual command.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "render/api/hev_api.h"
#include "render/integrate/annual_run.h"
#include "render/integrate/integrator.h"
#include "render/scene/scene_loader.h"
#include "render/integrate/sky_patches.h"
#include "render/output/npy_write.h"
#include "render/testing/synthetic_weather.h"
#include "tests/support/end_to_end.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The office of the examples (a room with a south window) under the daylight block given.
std::string office(const std::string& daylight) {
  std::string text = hevtest::read_file(hevtest::source_dir() + "/examples/scenes/daylight_office.json");
  const size_t at = text.find("\"daylight\"");
  return text.substr(0, at) + "\"daylight\": " + daylight + "\n}\n";
}

// A daylight block of the hour of year.epw holding month-day hour:30, Perez sky, grey ground.
std::string weather_hour(int month, int day, int hour, double ground_albedo) {
  char text[256];
  std::snprintf(text, sizeof text,
                R"({ "weather": "year.epw", "date": "2023-%02d-%02d", "time": "%02d:30", "sky_model": "perez",
                     "ground_albedo": [%g, %g, %g] })",
                month, day, hour, ground_albedo, ground_albedo, ground_albedo);
  return text;
}

// The office with a pane of glass of normal transmittance 0.7 in its window.
std::string glazed(const std::string& text) {
  std::string out = text;
  out.replace(out.find("\"materials\": {"), 14, "\"materials\": { \"pane\": { \"glass\": { \"transmittance\": 0.7 } },");
  out.replace(out.find("\"objects\": ["), 12,
              "\"objects\": [ { \"name\": \"pane\", \"mesh\": { \"quad\": [3, 1.5] }, \"material\": \"pane\", "
              "\"transform\": { \"rotate_degrees\": [90, 0, 0], \"translate\": [0, 1.65, 0] } },");
  return out;
}

// A 4 x 3 grid at desk height in the office, facing up, plus a point facing the window.
std::vector<hevapi::ProbePoint> office_points() {
  hevapi::ProbeGrid g;
  const double origin[3] = {-1.5, 0.8, -0.5}, u[3] = {3, 0, 0}, v[3] = {0, 0, -5}, n[3] = {0, 1, 0};
  std::memcpy(g.origin, origin, sizeof origin);
  std::memcpy(g.u, u, sizeof u);
  std::memcpy(g.v, v, sizeof v);
  std::memcpy(g.normal, n, sizeof n);
  g.nu = 4;
  g.nv = 3;
  std::vector<hevapi::ProbePoint> p = hevapi::grid_points(g);
  p.push_back(hevapi::ProbePoint{{0.5, 1.2, -3.0}, {0, 0, 1}});
  return p;
}

class Annual : public hevtest::EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    std::ofstream(dir + "/year.epw", std::ios::binary) << hevtesting::synthetic_epw();
  }
  hevapi::Session session{hevtest::module_path()};
};

TEST(SkyPatches, CountsSolidAnglesAndLookUpAgree) {
  const struct {
    int subdivision;
    size_t sky;
  } cases[] = {{1, 145}, {2, 577}, {3, 1297}, {4, 2305}};
  for (const auto& c : cases) {
    const hevr::SkyPatches p(c.subdivision);
    EXPECT_EQ(p.sky_count(), c.sky) << c.subdivision;
    double sum = 0;
    for (size_t k = 0; k < p.sky_count(); ++k) {
      sum += p.solid_angle(k);
      double a0, a1, z0, z1;
      p.bounds(k, a0, a1, z0, z1);
      // The middle of every patch (and points near its corners) lies in that patch.
      for (double fa : {0.5, 0.02, 0.98})
        for (double fz : {0.5, 0.02, 0.98}) {
          const double alt = a0 + fa * (a1 - a0), az = z0 + fz * (z1 - z0);
          const hevVector3d d{std::cos(alt) * std::sin(az), std::cos(alt) * std::cos(az), std::sin(alt)};
          ASSERT_EQ(p.patch_of(d), k) << c.subdivision << " alt " << alt << " az " << az;
        }
    }
    EXPECT_NEAR(sum, 2 * kPi, 1e-9) << c.subdivision;
    EXPECT_EQ(p.patch_of(hevVector3d{0, 0.6, -0.8}), p.ground());
  }
  // The first patch is centred on north; the zenith cap is the last sky patch.
  const hevr::SkyPatches t(1);
  EXPECT_EQ(t.patch_of(hevVector3d{0, 1, 0.01}), 0u);
  EXPECT_EQ(t.patch_of(hevVector3d{0, 0, 1}), 144u);
  EXPECT_EQ(t.name(), "tregenza");
  EXPECT_EQ(hevr::SkyPatches(2).name(), "MF:2");
}

TEST(SkyPatches, NamesAreParsedStrictly) {
  int m = 0;
  std::string error;
  EXPECT_TRUE(hevr::parse_patches("tregenza", m, &error));
  EXPECT_EQ(m, 1);
  EXPECT_TRUE(hevr::parse_patches("MF:4", m, &error));
  EXPECT_EQ(m, 4);
  for (const char* bad : {"MF:0", "MF:13", "MF:", "MF:2x", "reinhart", "", "MF:-1"}) {
    EXPECT_FALSE(hevr::parse_patches(bad, m, &error)) << bad;
    EXPECT_NE(error.find("MF:m"), std::string::npos) << error;
  }
}


hevr::ProbeList probe_list(const std::vector<hevapi::ProbePoint>& points) {
  hevr::ProbeList out;
  for (const auto& p : points)
    out.push_back({hevVector3d{p.position[0], p.position[1], p.position[2]},
                   hevVector3d{p.normal[0], p.normal[1], p.normal[2]}});
  return out;
}

// Under a sky of uniform luminance (CIE type 5) the patch coefficients summed over the sky
// times the luminance are the illuminance a direct probe of that sky measures, window,
// walls and all; and an open point facing up sees the whole sky: pi.
TEST_F(Annual, PatchSumUnderAUniformSkyEqualsTheProbe) {
  hevr::HostScene host;
  std::string error;
  ASSERT_TRUE(host.load_module(hevtest::module_path(), &error)) << error;
  const double diffuse = 12000;
  const std::string open = office(R"({ "latitude": 51.5, "longitude": 0, "utc_offset": 0, "date": "2023-03-21",
                  "time": "12:00", "sky_type": 5, "direct_normal_lux": 0, "diffuse_horizontal_lux": 12000,
                  "ground_albedo": [0, 0, 0] })");
  for (const std::string& text : {open, glazed(open)}) {
    SCOPED_TRACE(text == open ? "open window" : "glazed window");
    auto scene = hevr::load_scene_text(host, text, dir, "uniform.json");
    // Two points at desk height near the window and one deep in the room (up to 1 % noise
    // each with the paths below), one facing the window, and one above the room (open sky).
    const std::vector<hevapi::ProbePoint> all = office_points();
    hevr::ProbeList points = probe_list({all[1], all[2], all[5], all.back()});
    points.push_back({hevVector3d{0, 20, 40}, hevVector3d{0, 1, 0}});
    hevr::Integrator integrator(*scene);
    const hevr::ProbeResults probe = integrator.probe(points, 1 << 16, 7);
    hevr::CoefficientJob job;
    job.rays = 1 << 20;
    job.bounces = 0;
    const hevr::DaylightCoefficients c = hevr::compute_daylight_coefficients(*scene, points, job);
    for (size_t p = 0; p < points.size(); ++p) {
      double sum = 0;
      for (size_t k = 0; k < job.patches.sky_count(); ++k) sum += c.total(p, k);
      EXPECT_NEAR(sum * diffuse / kPi, probe.lux[p], 0.02 * probe.lux[p] + 1.0) << "point " << p;
    }
    double whole = 0;
    for (size_t k = 0; k < c.patches; ++k) whole += c.total(points.size() - 1, k);
    EXPECT_NEAR(whole, kPi, 1e-6);
  }
}

// The sun's beam passes the pane attenuated by its transmittance at the sun's angle.
TEST_F(Annual, SunPassesGlassAttenuated) {
  hevr::HostScene host;
  std::string error;
  ASSERT_TRUE(host.load_module(hevtest::module_path(), &error)) << error;
  const std::string block = R"({ "latitude": 51.5, "longitude": 0, "date": "2023-06-21", "time": "12:00" })";
  auto open = hevr::load_scene_text(host, office(block), dir, "open.json");
  auto pane = hevr::load_scene_text(host, glazed(office(block)), dir, "glazed.json");
  const hevr::ProbeList points = probe_list({office_points()[1]});
  const double k = 1 / std::sqrt(2.0);
  const hevVector3d sun{0, k, k};  // through the window onto the point
  const float beam = hevr::sun_factors(*open, points, {sun})[0];
  const float through = hevr::sun_factors(*pane, points, {sun})[0];
  ASSERT_GT(beam, 0.5f);
  double R, T;
  hevr::ThinGlass(0.7, -1).at(sun.z, R, T);
  EXPECT_NEAR(through / beam, T, 1e-6);
  EXPECT_LT(T, 0.7);  // slanted: less than at normal incidence
}

// At a dozen hours spread over the year the coefficient result is what a direct probe of
// that hour's sun and Perez sky measures (no reflections on either side).
TEST_F(Annual, HoursOfTheYearEqualDirectProbesOfTheirSkies) {
  const std::vector<hevapi::ProbePoint> all = office_points();
  // Points in the room (near the window, deeper, facing the window) and in the open (facing up
  // and facing south: the sky's shape, not only its level).
  const std::vector<hevapi::ProbePoint> points = {all[2], all[5], all.back(), {{0, 20, 40}, {0, 1, 0}},
                                                  {{0, 20, 40}, {0, 0, 1}}};
  auto daylight = [](int month, int day, int hour) { return weather_hour(month, day, hour, 0); };
  session.load_scene_json(office(daylight(6, 21, 12)), dir);
  hevapi::AnnualOptions options;
  options.rays = 1 << 20;
  options.bounces = 0;
  options.patches = "MF:4";  // fine enough for a window seen from deep in the room
  const hevapi::AnnualResult year = session.annual(points, options);
  ASSERT_EQ(year.hours, 8760u);
  const int before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  for (int month = 1; month <= 12; ++month) {
    // Clear, partly cloudy and overcast days; hours at which no point lies in the penumbra of a
    // window edge (the probe's sun is a disc, the coefficients' a direction).
    const int day = 9 + month, hour = 9 + (month * 3) % 7;
    session.load_scene_json(office(daylight(month, day, hour)), dir);
    const hevapi::ProbeResult probe = session.probe(points, 1 << 16, uint64_t(month));
    const size_t row = size_t(before[month - 1] + day - 1) * 24 + size_t(hour);  // EPW hour hour + 1
    for (size_t p = 0; p < points.size(); ++p) {
      const double annual = year.lux[row * points.size() + p];
      EXPECT_NEAR(annual, probe.lux[p], 0.02 * probe.lux[p] + 1.0)
          << "2023-" << month << "-" << day << " " << hour << ":30, point " << p;
    }
  }
}

// With reflections on both sides: the coefficient result at overcast hours (the sky alone)
// equals the renderer's total-light probe of that hour (three bounces each) within 2 % and
// the probe's noise.
TEST_F(Annual, HoursWithReflectionsEqualTotalLightProbes) {
  const std::vector<hevapi::ProbePoint> all = office_points();
  const std::vector<hevapi::ProbePoint> points = {all[2], all[5], all[10], all.back()};
  auto daylight = [](int month, int day, int hour) { return weather_hour(month, day, hour, 0.2); };
  session.load_scene_json(office(daylight(6, 21, 12)), dir);
  hevapi::AnnualOptions options;
  options.rays = 1 << 18;
  options.bounces = 3;
  options.patches = "MF:4";
  const hevapi::AnnualResult year = session.annual(points, options);
  const struct {
    int month, day, hour, day_of_year;
  } hours[] = {{2, 11, 10, 42}, {4, 15, 15, 105}, {7, 14, 9, 195}, {10, 21, 13, 294}};
  for (const auto& h : hours) {
    session.load_scene_json(office(daylight(h.month, h.day, h.hour)), dir);
    hevapi::ProbeOptions probe_options;
    probe_options.samples = 1 << 16;
    probe_options.bounces = 3;
    const hevapi::ProbeResult probe = session.probe(points, probe_options);
    const size_t row = size_t(h.day_of_year - 1) * 24 + size_t(h.hour);
    for (size_t p = 0; p < points.size(); ++p) {
      const double annual = year.lux[row * points.size() + p];
      EXPECT_NEAR(annual, probe.lux[p], 0.02 * probe.lux[p] + 3 * probe.lux_error[p] + 1.0)
          << "2023-" << h.month << "-" << h.day << " " << h.hour << ":30, point " << p;
    }
  }
}

constexpr const char* kYearDaylight =
    R"({ "weather": "year.epw", "date": "2023-06-21", "time": "12:30", "sky_model": "perez",
         "ground_albedo": [0.2, 0.2, 0.2] })";

// The sunlight exposure counts the sun's beam alone: reflections change the illuminance but
// not the direct sun, which on an open horizontal point is E_dn sin(altitude), and a point
// the beam never reaches has none, however bright its reflected light.
TEST_F(Annual, DirectSunHoldsNoReflectedLight) {
  session.load_scene_json(office(kYearDaylight), dir);
  const std::vector<hevapi::ProbePoint> points = {
      office_points()[2], {{0, 20, 40}, {0, 1, 0}}, {{0.5, 1.2, -1.0}, {0, 0, -1}}};  // the last faces north
  hevapi::AnnualOptions options;
  options.rays = 4096;
  options.bounces = 0;
  const hevapi::AnnualResult direct = session.annual(points, options);
  options.bounces = 3;
  const hevapi::AnnualResult reflected = session.annual(points, options);
  EXPECT_EQ(direct.sun_lux, reflected.sun_lux);
  hevr::WeatherFile w;
  std::string error;
  ASSERT_TRUE(hevr::read_epw(dir + "/year.epw", w, &error)) << error;
  double more = 0, north_lux = 0;
  for (size_t h = 0; h < w.hours.size(); ++h) {
    const double open = w.hours[h].sun_sky.z > 0 ? w.hours[h].direct_normal_lux * w.hours[h].sun_sky.z : 0.0;
    ASSERT_NEAR(reflected.sun_lux[h * 3 + 1], open, 1e-3 * open + 1e-3) << "hour " << h;
    EXPECT_EQ(reflected.sun_lux[h * 3 + 2], 0.0f) << "hour " << h;
    more += reflected.lux[h * 3] - direct.lux[h * 3];
    north_lux += reflected.lux[h * 3 + 2];
  }
  EXPECT_GT(more, 0.0);       // the walls, floor and ceiling send light on
  EXPECT_GT(north_lux, 0.0);  // the point facing away from the window gets reflected light
  EXPECT_EQ(reflected.ase_hours[2], 0u);
  EXPECT_EQ(direct.ase, reflected.ase);
}

// One bounce off a large grey ground under a uniform sky: a point just above it facing down
// gets E = albedo x pi x L, the ground's luminance times pi (the light of the sky itself
// comes to it only through the ground).
TEST_F(Annual, ReflectedLightOfTheGroundFollowsItsAlbedo) {
  hevr::HostScene host;
  std::string error;
  ASSERT_TRUE(host.load_module(hevtest::module_path(), &error)) << error;
  auto scene = hevr::load_scene_text(host, office(kYearDaylight), dir, "ground.json");
  const hevr::ProbeList points = {{hevVector3d{25, 0.2, 25}, hevVector3d{0, -1, 0}}};
  hevr::CoefficientJob job;
  job.rays = 1 << 16;
  job.bounces = 1;
  const hevr::DaylightCoefficients c = hevr::compute_daylight_coefficients(*scene, points, job);
  double direct = 0, indirect = 0;
  for (size_t k = 0; k < c.patches; ++k) {
    direct += c.direct[k];
    indirect += c.indirect[k];
  }
  EXPECT_LT(direct, 0.01 * kPi);  // the ground hides the sky below the point
  EXPECT_NEAR(indirect, 0.2 * kPi, 0.02 * 0.2 * kPi);
  job.bounces = 0;
  const hevr::DaylightCoefficients none = hevr::compute_daylight_coefficients(*scene, points, job);
  for (float v : none.indirect) EXPECT_EQ(v, 0.0f);
}

// The metrics' thresholds, case by case: "at least" for daylight autonomy, the useful band
// closed at both ends, "more than" the hours for the sunlight exposure.
TEST(AnnualMetrics, ThresholdsFollowTheirDefinitions) {
  const struct {
    float lux, sun_lux;
    int sun_hours;  // occupied hours with sun_lux (the others 0)
    float da, low, useful, high;
    uint32_t ase_hours;
  } cases[] = {
      {300.0f, 0, 0, 1, 0, 1, 0, 0},          {299.9f, 0, 0, 0, 0, 1, 0, 0},
      {99.9f, 0, 0, 0, 1, 0, 0, 0},           {100.0f, 0, 0, 0, 0, 1, 0, 0},
      {2000.0f, 0, 0, 1, 0, 1, 0, 0},         {2000.5f, 0, 0, 1, 0, 0, 1, 0},
      {5000.0f, 1000.0f, 251, 1, 0, 0, 1, 251}, {5000.0f, 1000.0f, 250, 1, 0, 0, 1, 250},
      {5000.0f, 999.9f, 400, 1, 0, 0, 1, 0},
  };
  const size_t n = sizeof cases / sizeof cases[0];
  // 365 days of 24 hours; occupied 8-18: EPW hours 9 to 18, ten a day.
  std::vector<int> epw;
  for (int d = 0; d < 365; ++d)
    for (int h = 1; h <= 24; ++h) epw.push_back(h);
  hevr::AnnualHours hours;
  hours.points = n;
  hours.hours = epw.size();
  hours.lux.assign(n * epw.size(), 0.0f);
  hours.sun_lux.assign(n * epw.size(), 0.0f);
  std::vector<int> sunny(n, 0);
  for (size_t h = 0; h < epw.size(); ++h) {
    const bool occupied = epw[h] >= 9 && epw[h] <= 18;
    for (size_t p = 0; p < n; ++p) {
      hours.lux[h * n + p] = occupied ? cases[p].lux : 1e6f;  // unoccupied hours never count
      if (!occupied) {
        hours.sun_lux[h * n + p] = 1e6f;
      } else if (sunny[p] < cases[p].sun_hours) {
        hours.sun_lux[h * n + p] = cases[p].sun_lux;
        ++sunny[p];
      }
    }
  }
  hevr::AnnualMetricsSettings settings;
  const hevr::AnnualMetrics m = hevr::annual_metrics(hours, epw, settings);
  EXPECT_EQ(m.occupied_hours, 3650u);
  size_t sda = 0, ase = 0;
  for (size_t p = 0; p < n; ++p) {
    EXPECT_FLOAT_EQ(m.da[p], cases[p].da) << "case " << p;
    EXPECT_FLOAT_EQ(m.udi_low[p], cases[p].low) << "case " << p;
    EXPECT_FLOAT_EQ(m.udi_useful[p], cases[p].useful) << "case " << p;
    EXPECT_FLOAT_EQ(m.udi_high[p], cases[p].high) << "case " << p;
    EXPECT_EQ(m.ase_hours[p], cases[p].ase_hours) << "case " << p;
    sda += cases[p].da >= 0.5f;
    ase += cases[p].ase_hours > 250;
  }
  EXPECT_DOUBLE_EQ(m.sda, double(sda) / n);
  EXPECT_DOUBLE_EQ(m.ase, double(ase) / n);
  // Other occupied hours: 10-16 is EPW hours 11 to 16.
  settings.occupied_from = 10;
  settings.occupied_to = 16;
  EXPECT_EQ(hevr::annual_metrics(hours, epw, settings).occupied_hours, 365u * 6);
}

// The example's weather file is the synthetic year the tests write (and a year the reader takes).
TEST(SyntheticWeather, ExampleFileIsTheGeneratorsYear) {
  const std::string path = hevtest::source_dir() + "/examples/weather/synthetic_london.epw";
  EXPECT_EQ(hevtest::read_file(path), hevtesting::synthetic_epw());
  hevr::WeatherFile w;
  std::string error;
  ASSERT_TRUE(hevr::read_epw(path, w, &error)) << error;
  EXPECT_EQ(w.hours.size(), 8760u);
  EXPECT_DOUBLE_EQ(w.location.latitude_deg, 51.5);
}

TEST(NpyFile, HeaderAndValuesAreNumPys) {
  const std::vector<float> values = {1.5f, -2.0f, 0.0f, 3.25e6f, 7.0f, 1e-20f};
  const std::string bytes = hevr::npy_bytes(values, 2, 3);
  ASSERT_GE(bytes.size(), 10u);
  EXPECT_EQ(bytes.substr(0, 6), "\x93NUMPY");
  EXPECT_EQ(bytes[6], 1);
  EXPECT_EQ(bytes[7], 0);
  const size_t header = uint8_t(bytes[8]) | size_t(uint8_t(bytes[9])) << 8;
  EXPECT_EQ((10 + header) % 64, 0u);
  const std::string text = bytes.substr(10, header);
  EXPECT_EQ(text.find("{'descr': '<f4', 'fortran_order': False, 'shape': (2, 3), }"), 0u) << text;
  EXPECT_EQ(text.back(), '\n');
  ASSERT_EQ(bytes.size(), 10 + header + 4 * values.size());
  for (size_t k = 0; k < values.size(); ++k) {
    uint32_t bits = 0;
    for (int b = 0; b < 4; ++b) bits |= uint32_t(uint8_t(bytes[10 + header + 4 * k + b])) << (8 * b);
    float v;
    std::memcpy(&v, &bits, 4);
    EXPECT_EQ(v, values[k]);
  }
  std::string error;
  EXPECT_FALSE(hevr::write_npy("/tmp/never.npy", values, 4, 4, &error));
  EXPECT_NE(error.find("do not make 4 x 4"), std::string::npos) << error;
}

// Pieces of the points computed apart join into exactly the whole run; pieces of other runs,
// overlapping pieces and missing pieces are refused, naming what is wrong.
TEST_F(Annual, PiecesJoinIntoTheWholeRunAndOtherRunsAreRefused) {
  session.load_scene_json(office(kYearDaylight), dir);
  const std::vector<hevapi::ProbePoint> points = office_points();
  hevapi::AnnualOptions options;
  options.rays = 256;
  options.bounces = 2;
  const hevapi::AnnualResult whole = session.annual(points, options);
  std::vector<std::string> files;
  options.pieces = 3;
  for (uint32_t i = 0; i < 3; ++i) {
    options.piece = i;
    const hevapi::AnnualResult piece = session.annual(points, options);
    EXPECT_EQ(piece.first_point, uint32_t(points.size() * i / 3));
    files.push_back(dir + "/piece-" + std::to_string(i) + ".hevannual");
    hevapi::write_annual_piece(piece, files.back());
  }
  const hevapi::AnnualResult merged = hevapi::merge_annual_pieces({files[2], files[0], files[1]}, options);
  EXPECT_EQ(merged.lux, whole.lux);
  EXPECT_EQ(merged.sun_lux, whole.sun_lux);
  EXPECT_EQ(merged.da, whole.da);
  EXPECT_EQ(merged.sda, whole.sda);
  EXPECT_EQ(merged.ase, whole.ase);

  auto refused = [&](const std::vector<std::string>& paths, const std::string& why) {
    try {
      hevapi::merge_annual_pieces(paths, options);
      ADD_FAILURE() << "merged; expected: " << why;
    } catch (const hevapi::Error& e) {
      EXPECT_EQ(e.kind(), hevapi::ErrorKind::bad_input);
      EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
    }
  };
  refused({files[0], files[1]}, "no piece holds points 8 to 12");
  refused({files[0], files[1], files[1], files[2]}, "pieces overlap at point 4");
  // A piece of another seed, another patch set, another weather file.
  auto other = [&](const std::string& name, const std::function<void(hevapi::AnnualOptions&)>& change) {
    hevapi::AnnualOptions o = options;
    o.piece = 1;
    change(o);
    const std::string path = dir + "/" + name;
    hevapi::write_annual_piece(session.annual(points, o), path);
    return path;
  };
  refused({files[0], other("seed.hevannual", [](hevapi::AnnualOptions& o) { o.seed = 2; }), files[2]}, "the paths");
  refused({files[0], other("mf.hevannual", [](hevapi::AnnualOptions& o) { o.patches = "MF:2"; }), files[2]},
          "the sky patches differs");
  {
    std::string text = hevtesting::synthetic_epw();
    text.replace(text.find("Synthetic London"), 16, "Synthetic Berlin");
    std::ofstream(dir + "/other.epw", std::ios::binary) << text;
  }
  refused({files[0], other("weather.hevannual", [&](hevapi::AnnualOptions& o) { o.weather = dir + "/other.epw"; }), files[2]},
          "the weather file differs");
  session.load_scene_json(office(kYearDaylight) + " ", dir);
  refused({files[0], other("scene.hevannual", [](hevapi::AnnualOptions&) {}), files[2]}, "the scene differs");
  std::ofstream(dir + "/not.hevannual") << "hello\n";
  refused({dir + "/not.hevannual"}, "is not an annual piece");
  {
    std::string cut = hevtest::read_file(files[1]);
    std::ofstream(dir + "/cut.hevannual", std::ios::binary) << cut.substr(0, cut.size() - 4);
  }
  refused({files[0], dir + "/cut.hevannual", files[2]}, "bytes of figures");
}

TEST_F(Annual, BadOptionsAreRefused) {
  session.load_scene_json(office(kYearDaylight), dir);
  const std::vector<hevapi::ProbePoint> points = office_points();
  const struct {
    std::function<void(hevapi::AnnualOptions&)> change;
    const char* why;
  } cases[] = {
      {[](hevapi::AnnualOptions& o) { o.rays = 0; }, "rays must lie between 1"},
      {[](hevapi::AnnualOptions& o) { o.patches = "MF:99"; }, "--patches"},
      {[](hevapi::AnnualOptions& o) { o.piece = 3; o.pieces = 3; }, "piece 3 of 3 does not exist"},
      {[](hevapi::AnnualOptions& o) { o.pieces = 100; }, "100 pieces for 13 points"},
      {[](hevapi::AnnualOptions& o) { o.occupied_from = 18; o.occupied_to = 8; }, "occupied hours"},
      {[](hevapi::AnnualOptions& o) { o.da_lux = NAN; }, "thresholds must be finite"},
      {[](hevapi::AnnualOptions& o) { o.udi_low_lux = 3000; }, "lower UDI bound"},
      {[](hevapi::AnnualOptions& o) { o.weather = "/nonexistent.epw"; }, "/nonexistent.epw"},
  };
  for (const auto& c : cases) {
    hevapi::AnnualOptions o;
    o.rays = 16;
    c.change(o);
    try {
      session.annual(points, o);
      ADD_FAILURE() << "accepted; expected: " << c.why;
    } catch (const hevapi::Error& e) {
      EXPECT_EQ(e.kind(), hevapi::ErrorKind::bad_input) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    }
  }
  // A scene without a weather file and no --weather.
  session.load_scene_json(office(R"({ "latitude": 51.5, "longitude": 0, "date": "2023-06-21", "time": "12:00" })"), dir);
  try {
    session.annual(points, hevapi::AnnualOptions());
    ADD_FAILURE() << "accepted a scene without a weather file";
  } catch (const hevapi::Error& e) {
    EXPECT_NE(std::string(e.what()).find("no weather file"), std::string::npos) << e.what();
  }
}

// The hev program end to end (the sanitizer passes leave these out: they limit memory).
class EndToEndAnnual : public Annual {};

TEST_F(EndToEndAnnual, CommandWritesTheHoursAndPrintsTheMetrics) {
  const std::string scene = write_scene("office.json", office(kYearDaylight));
  const std::string grid = "--grid -1.5,0.8,-0.5,3,0,0,0,0,-5,3,2,0,1,0";
  hevtest::Outcome r = hev("annual " + scene + " " + grid + " --rays 64 -o " + dir + "/year.npy --json");
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["points"], 6);
  EXPECT_EQ(j["hours"], 8760);
  EXPECT_EQ(j["occupied_hours"], 3650);
  EXPECT_EQ(j["patch_count"], 146);
  EXPECT_GE(j["sda"].get<double>(), 0.0);
  const std::string npy = hevtest::read_file(dir + "/year.npy");
  EXPECT_NE(npy.find("'shape': (8760, 6)"), std::string::npos);
  EXPECT_EQ(npy.size() % 64, (8760u * 6 * 4) % 64);

  r = hev("annual " + scene + " " + grid + " --rays 64 -o " + dir + "/year.npy");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(hevtest::contains(r.out, "sDA (300 lx, 50 % of occupied hours)")) << r.out;
  EXPECT_TRUE(hevtest::contains(r.out, "ASE (1000 lx direct sun, more than 250 h)")) << r.out;

  // Two pieces and their merge give the whole run's figures.
  for (const char* piece : {"1/2", "2/2"}) {
    r = hev("annual " + scene + " " + grid + " --rays 64 --piece " + piece + " -o " + dir + "/p" + piece[0] + ".hevannual");
    ASSERT_EQ(r.status, 0) << r.err;
  }
  r = hev("annual --merge " + dir + "/p1.hevannual " + dir + "/p2.hevannual -o " + dir + "/merged.npy");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(hevtest::read_file(dir + "/merged.npy"), npy);

  const struct {
    std::string args, why;
  } bad[] = {
      {"annual " + scene + " " + grid + " --patches MF:0 -o x.npy", "--patches"},
      {"annual " + scene + " " + grid + " --piece 3/2 -o x.npy", "--piece 3/2"},
      {"annual " + scene + " " + grid + " --occupied 8 -o x.npy", "--occupied 8"},
      {"annual " + scene + " -o x.npy", "--grid or --points"},
      {"annual " + scene + " " + grid, "-o RESULT.npy"},
  };
  for (const auto& b : bad) {
    r = hev(b.args);
    EXPECT_EQ(r.status, 2) << b.args;
    EXPECT_TRUE(hevtest::contains(r.err, b.why)) << b.args << "\n" << r.err;
  }
  // A year that cannot fit in memory is refused before any path is traced.
  r = hev("annual " + scene + " --grid -2,0.8,0,4,0,0,0,0,-6,2000,2000 -o " + dir + "/big.npy", "ulimit -v 3000000;");
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_TRUE(hevtest::contains(r.err, "hev annual: 8760 hours at 4000000 points need about")) << r.err;
  EXPECT_TRUE(hevtest::contains(r.err, "use fewer points or --piece")) << r.err;
}

}  // namespace
