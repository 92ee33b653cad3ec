// Luminaires the right way round: through the scene loader and the probe, a type C file's
// C90 lies counter-clockwise from C0 seen from above in our right-handed y-up world, and a
// type B floodlight under the same transform as a downlight aims its beam down, its
// off-axis directions following the type B definition (the planes share the horizontal
// polar axis, H turns the plane about it, V runs within the plane). Expected values are
// read by hand from the fixtures' tables, which are linear in both angles, so that any
// direction between the listed angles has an exact value.
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render/api/hev_api.h"
#include "render/scene/luminaire_frame.h"
#include "render/scene/scene_loader.h"
#include "render/services/math.h"
#include "tests/support/ies_fixtures.h"
#include "tests/support/module_fixture.h"

namespace {

constexpr double kDeg = hev_constant::pi / 180.0;
constexpr double kDistance = 2.0;  // metres from the light to each probe point

using hevtest::ies::fixture;

std::string scene_with(const std::string& file, const std::string& transform) {
  return R"({ "lights": [ { "shader": "hev_ies_light", "parameters": { "file": ")" + file +
         R"(" }, "transform": )" + transform + " } ] }";
}

// Candela toward a unit world direction, by the illuminance of a probe facing the light.
double candela_toward(hevapi::Session& s, const hevVector3d& d) {
  const hevapi::ProbePoint p{{d.x * kDistance, d.y * kDistance, d.z * kDistance},
                             {-d.x, -d.y, -d.z}};
  return s.probe({p}, 1).lux[0] * kDistance * kDistance;
}

hevVector3d rotated_about_y(const hevVector3d& d, double degrees) {
  // The scene's rotate_degrees about y turns z toward x.
  const double c = std::cos(degrees * kDeg), s = std::sin(degrees * kDeg);
  return hevVector3d{d.x * c + d.z * s, d.y, -d.x * s + d.z * c};
}

// Type C: the direction of plane C (degrees, counter-clockwise from C0 = +x seen from
// above, so C90 = -z) at gamma g from the nadir.
hevVector3d type_c_direction(double gamma, double c) {
  const double g = gamma * kDeg, p = c * kDeg;
  return hevVector3d{std::sin(g) * std::cos(p), -std::cos(g), -std::sin(g) * std::sin(p)};
}

// Type B aimed down: the beam -y, the polar axis along z; the plane H turned about the
// polar axis from the beam toward +x, V within the plane toward -z.
hevVector3d type_b_direction(double h, double v) {
  const double H = h * kDeg, V = v * kDeg;
  return hevVector3d{std::cos(V) * std::sin(H), -std::cos(V) * std::cos(H), -std::sin(V)};
}

TEST(LuminaireOrientation, TypeCPlanesRunCounterClockwiseSeenFromAbove) {
  hevapi::Session s;
  // wrap.ies: cd = 100 + gamma + C over gamma 0-180 and C 0-350 (full circle, no symmetry).
  struct Case {
    double gamma, c;
    double cd;  // read from the table by hand
  } cases[] = {
      {45, 90, 235}, {45, 270, 415}, {60, 30, 190}, {30, 300, 430}, {80, 170, 350}, {20, 5, 125},
  };
  for (double turn : {0.0, 90.0, -30.0}) {
    SCOPED_TRACE("turned " + std::to_string(turn) + " degrees about y");
    s.load_scene_json(scene_with(fixture("wrap.ies"),
                                 R"({ "rotate_degrees": [0, )" + std::to_string(turn) + ", 0] }"));
    for (const auto& c : cases) {
      SCOPED_TRACE("gamma " + std::to_string(c.gamma) + " C " + std::to_string(c.c));
      const hevVector3d d = rotated_about_y(type_c_direction(c.gamma, c.c), turn);
      EXPECT_NEAR(candela_toward(s, d), c.cd, 1e-4 * c.cd + 0.05);
    }
  }
}

TEST(LuminaireOrientation, TypeBBeamPointsWhereADownlightsNadirDoes) {
  hevapi::Session s;
  // type_b_m90.ies: cd = 300 + V + 2 H over H and V from -90 to 90.
  s.load_scene_json(scene_with(fixture("type_b_m90.ies"), R"({ "translate": [0, 0, 0] })"));
  struct Case {
    double h, v;
  } cases[] = {
      {0, 0}, {30, 0}, {-45, 0}, {0, 30}, {0, -60},
      // the corners of the grid, where a projected-angle reading differs most
      {60, 40}, {-70, -30}, {80, 80}, {-85, 75}, {20, -80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("H " + std::to_string(c.h) + " V " + std::to_string(c.v));
    const double cd = 300 + c.v + 2 * c.h;
    EXPECT_NEAR(candela_toward(s, type_b_direction(c.h, c.v)), cd, 1e-4 * cd + 0.05);
  }
  // The beam lies down, and nothing lights the horizon beyond the file's last angles.
  EXPECT_NEAR(candela_toward(s, {0, -1, 0}), 300, 0.05);
}

TEST(LuminaireOrientation, TheReportedDirectionsAreThoseTheLightUses) {
  struct Case {
    int type, axis;
    hevVector3d c0, c90, nadir;
  } cases[] = {
      {1, 4, {1, 0, 0}, {0, 0, -1}, {0, -1, 0}},
      {2, 4, {1, 0, 0}, {0, 0, -1}, {0, -1, 0}},
      {1, 2, {1, 0, 0}, {0, -1, 0}, {0, 0, 1}},  // the file's nadir along +z
      {1, 0, {0, 1, 0}, {0, 0, -1}, {1, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + " axis " + std::to_string(c.axis));
    double m[16];
    hevr::luminaire_frame(c.type, c.axis, m);
    const hevr::LuminaireOrientation o = hevr::luminaire_orientation(m, c.type, c.axis);
    const hevVector3d got[3] = {o.c0, o.c90, o.nadir}, want[3] = {c.c0, c.c90, c.nadir};
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(got[k].x, want[k].x, 1e-12) << k;
      EXPECT_NEAR(got[k].y, want[k].y, 1e-12) << k;
      EXPECT_NEAR(got[k].z, want[k].z, 1e-12) << k;
    }
    // C90 counter-clockwise from C0 about the direction opposite the nadir.
    const hevVector3d a = o.c0, b = o.c90;
    const hevVector3d up{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    EXPECT_NEAR(up.x, -o.nadir.x, 1e-12);
    EXPECT_NEAR(up.y, -o.nadir.y, 1e-12);
    EXPECT_NEAR(up.z, -o.nadir.z, 1e-12);
  }

  // The light itself: toward the reported C90 at the horizon wrap.ies gives 100 + 90 + 90.
  hevapi::Session s;
  s.load_scene_json(scene_with(fixture("wrap.ies"), R"({ "rotate_degrees": [0, 40, 0] })"));
  double turn[16], m[16];
  const double r[3] = {0, 40, 0};
  hevr::compose_transform(nullptr, r, nullptr, turn);
  hevr::luminaire_frame(1, 4, m);
  hevr::multiply16(m, turn, m);
  const hevr::LuminaireOrientation o = hevr::luminaire_orientation(m, 1, 4);
  EXPECT_NEAR(candela_toward(s, o.c90), 280, 0.05);
  EXPECT_NEAR(candela_toward(s, o.c0), 190, 0.05);
  EXPECT_NEAR(candela_toward(s, o.nadir), 100, 0.05);
}

// A laterally symmetric type B file (H 0 .. 90) is the file that lists H -90 .. 90 with the
// mirrored values: the same beam, the same off-axis values, the same flux; nothing behind.
TEST(LuminaireOrientation, LaterallySymmetricTypeBIsTheFullFileMirrored) {
  // type_b_0.ies: 300 + V + 2 H over H 0 .. 90; its full twin 300 + V + 2 |H|.
  const std::string twin = ::testing::TempDir() + "hev_type_b_twin.ies";
  {
    std::ofstream o(twin);
    o << "IESNA:LM-63-2002\nTILT=NONE\n1 -1 1.0 5 5 2 2 0.0 0.0 0\n1 1 10\n"
         "-90 -45 0 45 90\n-90 -45 0 45 90\n";
    for (int h = -90; h <= 90; h += 45) {
      for (int v = -90; v <= 90; v += 45) o << 300 + v + 2 * std::abs(h) << " ";
      o << "\n";
    }
  }
  hevapi::Session half, full;
  half.load_scene_json(scene_with(fixture("type_b_0.ies"), R"({ "translate": [0, 0, 0] })"));
  full.load_scene_json(scene_with(twin, R"({ "translate": [0, 0, 0] })"));
  const double half_lm = half.report(1)[0].lumens, full_lm = full.report(1)[0].lumens;
  EXPECT_NEAR(half_lm, full_lm, 0.002 * full_lm) << "flux";
  for (double h : {-80.0, -35.0, 0.0, 20.0, 65.0})
    for (double v : {-70.0, -10.0, 0.0, 50.0}) {
      SCOPED_TRACE("H " + std::to_string(h) + " V " + std::to_string(v));
      const double cd = 300 + v + 2 * std::fabs(h);
      EXPECT_NEAR(candela_toward(half, type_b_direction(h, v)), cd, 1e-4 * cd + 0.05);
    }
  // Behind the luminaire (|H| beyond 90: upward here) neither file lights.
  EXPECT_EQ(candela_toward(half, type_b_direction(150, 20)), 0.0);
  EXPECT_EQ(candela_toward(full, type_b_direction(150, 20)), 0.0);
}

// The light tree's bounds of a narrow floodlight (vertical angles -45 to 45): the cone of
// emission must hold its beam, which type B puts across the light axis.
class FloodlightBounds : public hevtest::ModuleTest {};

TEST_F(FloodlightBounds, TheEmissionConeHoldsATypeBBeam) {
  const std::string path = ::testing::TempDir() + "hev_narrow_flood.ies";
  std::ofstream(path) << "IESNA:LM-63-2002\nTILT=NONE\n1 -1 1 3 3 2 2 0 0 0\n1 1 10\n"
                         "-45 0 45\n-90 0 90\n100 200 100\n200 400 200\n100 200 100\n";
  auto b = make_block("hev_ies_light");
  b->set_file("file", path);
  init_block(*b, &instance);
  hevBSDF_list list = make_list();
  hevRay ray = make_ray();
  ray.instance = &instance;
  ASSERT_EQ(b->shader()->add_samplers(list, ray), 1u);
  hevEmitter_stats stats{};
  ASSERT_TRUE(list.entries[0]->emitter_stats(ray, stats));
  // The beam (H 0, V 0) in the light's object frame for the default axis: +z.
  float beam_cd = -1;
  ray.direction = hevVector3d{0, 0, 1};
  ASSERT_EQ(b->shader()->query(ray, hev_query_code::intensity_toward, &beam_cd), 1);
  EXPECT_NEAR(beam_cd, 400.0f, 0.5f);
  const double axis_dot_beam = stats.axis[2];
  EXPECT_GE(double(stats.normal_angle) + double(stats.emission_angle), std::acos(axis_dot_beam))
      << "the bounds leave out the beam";
}

TEST(LuminaireOrientation, TheFileGivesItsPhotometricTypeAndDirections) {
  int type = -1;
  const hevr::LuminaireOrientation b =
      hevr::luminaire_file_orientation(fixture("type_b_m90.ies"), &type);
  EXPECT_EQ(type, 2);
  EXPECT_NEAR(b.nadir.y, -1.0, 1e-12) << "the beam down";
  EXPECT_NEAR(b.c90.z, -1.0, 1e-12) << "V 90 toward -z";
  const hevr::LuminaireOrientation c = hevr::luminaire_file_orientation(fixture("wrap.ies"));
  EXPECT_NEAR(c.c0.x, 1.0, 1e-12);
  EXPECT_NEAR(c.c90.z, -1.0, 1e-12);

  EXPECT_EQ(hevr::luminaire_photometric_type(fixture("wrap.ies")), 1);
  EXPECT_EQ(hevr::luminaire_photometric_type(fixture("type_b_m90.ies")), 2);
  EXPECT_EQ(hevr::luminaire_photometric_type(fixture("type_b_0.ies")), 2);
  EXPECT_EQ(hevr::luminaire_photometric_type("luminaire.ldt"), 1);
  // Commas between the numbers, and a tilt block before them.
  const std::string commas = ::testing::TempDir() + "hev_commas_type.ies";
  std::ofstream(commas) << "IESNA:LM-63-2002\nTILT=INCLUDE\n1\n2\n0,90\n1,1\n"
                           "1,-1,1,5,5,-2,2,0,0,0\n";
  EXPECT_EQ(hevr::luminaire_photometric_type(commas), 2);
  EXPECT_EQ(hevr::luminaire_photometric_type("/nonexistent/none.ies"), 0);
}

}  // namespace
