// The annual daylight run: sky patches, daylight coefficients against direct probes of the
// same skies, the sun's beam alone for the sunlight exposure, the metrics' closed forms,
// .npy files, farm pieces and their merge, and the hev annual command.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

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
  auto scene = hevr::load_scene_text(
      host,
      office(R"({ "latitude": 51.5, "longitude": 0, "utc_offset": 0, "date": "2023-03-21", "time": "12:00",
                  "sky_type": 5, "direct_normal_lux": 0, "diffuse_horizontal_lux": 12000,
                  "ground_albedo": [0, 0, 0] })"),
      dir, "uniform.json");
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
  double open = 0;
  for (size_t k = 0; k < c.patches; ++k) open += c.total(points.size() - 1, k);
  EXPECT_NEAR(open, kPi, 1e-6);
}

// At a dozen hours spread over the year the coefficient result is what a direct probe of
// that hour's sun and Perez sky measures (no reflections on either side).
TEST_F(Annual, HoursOfTheYearEqualDirectProbesOfTheirSkies) {
  const std::vector<hevapi::ProbePoint> all = office_points();
  // Points in the room (near the window, deeper, facing the window) and in the open (facing up
  // and facing south: the sky's shape, not only its level).
  const std::vector<hevapi::ProbePoint> points = {all[2], all[5], all.back(), {{0, 20, 40}, {0, 1, 0}},
                                                  {{0, 20, 40}, {0, 0, 1}}};
  auto daylight = [](int month, int day, int hour) {
    char text[256];
    std::snprintf(text, sizeof text,
                  R"({ "weather": "year.epw", "date": "2023-%02d-%02d", "time": "%02d:30", "sky_model": "perez",
                       "ground_albedo": [0, 0, 0] })",
                  month, day, hour);
    return std::string(text);
  };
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

}  // namespace
