// The annual daylight run: sky patches, daylight coefficients against direct probes of the
// same skies, the sun's beam alone for the sunlight exposure, the metrics' closed forms,
// .npy files, farm pieces and their merge, and the hev annual command.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "render/api/hev_api.h"
#include "render/integrate/annual_run.h"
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

}  // namespace
