// The unified glare rating at an eye: a small luminaire straight ahead gives L x omega = its
// candela toward the eye / d^2 and position index 1; doubling its intensity moves the
// rating by 8 log10 2 (L^2 / Lb doubles); luminaires behind the eye or behind a wall are no
// sources; the background is the indirect vertical illuminance / pi; an eye inside an
// object and a vertical line of sight are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "render/integrate/glare.h"
#include "tests/support/scene_fixture.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

class Glare : public hevtest::SceneTest {};

// A closed 6 m x 3 m x 6 m room of reflectance 0.5, a 0.1 m x 0.1 m IES opening facing +z at
// the eye's height 2.5 m into the room, a second luminaire behind the eye, a third behind a
// screen. `extra` adds objects.
std::string room(double multiplier, const std::string& extra = "", bool others = true) {
  const std::string m = std::to_string(multiplier);
  std::string s = R"({ "materials": { "wall": { "diffuse": [0.5, 0.5, 0.5] } },
    "objects": [
      { "name": "floor", "mesh": { "quad": [6, 6] }, "material": "wall", "transform": { "rotate_degrees": [180, 0, 0] } },
      { "name": "ceiling", "mesh": { "quad": [6, 6] }, "material": "wall", "transform": { "translate": [0, 3, 0] } },
      { "name": "north", "mesh": { "quad": [6, 3] }, "material": "wall", "transform": { "rotate_degrees": [-90, 0, 0], "translate": [0, 1.5, -3] } },
      { "name": "south", "mesh": { "quad": [6, 3] }, "material": "wall", "transform": { "rotate_degrees": [90, 0, 0], "translate": [0, 1.5, 3] } },
      { "name": "east", "mesh": { "quad": [3, 6] }, "material": "wall", "transform": { "rotate_degrees": [0, 0, -90], "translate": [3, 1.5, 0] } },
      { "name": "west", "mesh": { "quad": [3, 6] }, "material": "wall", "transform": { "rotate_degrees": [0, 0, 90], "translate": [-3, 1.5, 0] } },
      { "name": "screen", "mesh": { "box": [0.6, 0.6, 0.05] }, "material": "wall", "transform": { "translate": [1.33, 1.2, -1.5] } } )";
  s += extra;
  s += R"( ],
    "lights": [
      { "name": "ahead", "shader": "hev_ies_light", "transform": { "translate": [0, 1.2, -2.5] },
        "parameters": { "file": "../ies/downlight.ies", "shape": 1, "width": 0.1, "length": 0.1, "light axis": 2, "multiplier": )" + m + R"( } })";
  if (!others) return s + " ] }";
  s += R"(,
      { "name": "behind", "shader": "hev_ies_light", "transform": { "translate": [0, 1.2, 2.5] },
        "parameters": { "file": "../ies/downlight.ies", "shape": 1, "width": 0.1, "length": 0.1, "light axis": 5 } },
      { "name": "hidden", "shader": "hev_ies_light", "transform": { "translate": [2, 1.2, -2.5] },
        "parameters": { "file": "../ies/downlight.ies", "shape": 1, "width": 0.1, "length": 0.1, "light axis": 2 } } ] })";
  return s;
}

hevr::GlareOptions straight_ahead() {
  hevr::GlareOptions o;
  o.eye = hevVector3d{0, 1.2, 0.5};
  o.view = hevVector3d{0, 0, -1};
  o.samples = 2048;
  o.bounces = 8;
  return o;
}

TEST_F(Glare, ASmallLuminaireStraightAheadGivesItsCandelaOverTheSquaredDistance) {
  auto scene = load(room(1));
  const hevr::GlareRating g = hevr::glare_rating(*scene, straight_ahead());
  ASSERT_EQ(g.sources.size(), 1u) << "the luminaire behind the eye and the one behind the screen are no sources";
  const hevr::GlareSource& s = g.sources[0];
  EXPECT_EQ(s.name, "ahead");
  // downlight.ies: 2400 cd along its axis, which points at the eye 3 m away.
  const double d = 3.0, cd = 2400.0;
  EXPECT_NEAR(s.distance, d, 1e-9);
  EXPECT_NEAR(s.luminance * s.solid_angle, cd / (d * d), 0.01 * cd / (d * d));
  EXPECT_NEAR(s.luminance, cd / 0.01, 0.001 * cd / 0.01);  // I / A, seen head-on
  EXPECT_NEAR(s.position_index, 1.0, 1e-6);  // the light's place is kept in single precision
  // The background: the interreflected vertical light only, so it lies below the total and
  // the luminaires' direct part (2400 / 9 lx from "ahead") is taken out.
  EXPECT_NEAR(g.direct_lux, cd / (d * d), 0.02 * cd / (d * d));
  EXPECT_GT(g.background, 0);
  EXPECT_NEAR(g.background, (g.vertical_lux - g.direct_lux) / kPi, 1e-9 * g.vertical_lux);
  ASSERT_TRUE(g.rated);
  EXPECT_NEAR(g.ugr, 8 * std::log10(0.25 / g.background * s.luminance * s.luminance * s.solid_angle / (s.position_index * s.position_index)), 1e-9);
}

TEST_F(Glare, AVisibilitySphereIsASourceOfItsCandelaOverItsDisc) {
  // An isotropic 1000 lm point light of radius 5 cm, 2 m ahead and 1 m up: I = 1000 / 4 pi cd,
  // L = I / (pi r^2), omega the cap 2 pi (1 - cos alpha) with sin alpha = r / d.
  auto scene = load(R"({ "materials": { "grey": { "diffuse": [0.5, 0.5, 0.5] } },
      "objects": [ { "mesh": { "quad": [20, 20] }, "material": "grey", "transform": { "rotate_degrees": [180, 0, 0] } } ],
      "lights": [ { "name": "bulb", "shader": "hev_point_light", "parameters": { "power": 1000, "lumen": true, "radius": 0.05 },
                    "transform": { "translate": [0, 2.2, -2] } } ] })");
  const hevr::GlareRating g = hevr::glare_rating(*scene, straight_ahead());
  ASSERT_EQ(g.sources.size(), 1u);
  const hevr::GlareSource& s = g.sources[0];
  const double I = 1000 / (4 * kPi), r = 0.05, d = std::sqrt(1.0 + 2.5 * 2.5);
  EXPECT_NEAR(s.candela, I, 0.005 * I);  // the mean of the light's sphere samples
  EXPECT_NEAR(s.luminance, I / (kPi * r * r), 0.005 * I / (kPi * r * r));
  EXPECT_NEAR(s.solid_angle, 2 * kPi * (1 - std::sqrt(1 - r * r / (d * d))), 1e-9);
  EXPECT_NEAR(s.distance, d, 1e-6);
  EXPECT_NEAR(s.angle_degrees, std::atan2(1.0, 2.5) * 180 / kPi, 1e-4);
  EXPECT_NEAR(s.position_index, hevr::guth_position_index(s.angle_degrees, 0), 1e-6);
  EXPECT_TRUE(g.rated);
}

TEST_F(Glare, DoublingTheIntensityMovesTheRatingByEightLogTwo) {
  // The luminaire alone: its light is the whole background too, so L^2 / Lb doubles.
  auto one = load(room(1, "", false)), two = load(room(2, "", false));
  const hevr::GlareRating a = hevr::glare_rating(*one, straight_ahead());
  const hevr::GlareRating b = hevr::glare_rating(*two, straight_ahead());
  ASSERT_TRUE(a.rated && b.rated);
  ASSERT_EQ(b.sources.size(), 1u);
  EXPECT_NEAR(b.sources[0].luminance, 2 * a.sources[0].luminance, 1e-6 * a.sources[0].luminance);
  EXPECT_NEAR(b.background, 2 * a.background, 1e-5 * a.background);
  EXPECT_NEAR(b.ugr - a.ugr, 8 * std::log10(2.0), 1e-4);
}

TEST_F(Glare, TheRatingScalesExactlyWhenEveryLightDoubles) {
  // All three luminaires doubled through the scene's maintenance factor: 1 against 0.5.
  std::string half = room(1);
  half.replace(half.find("{ \"materials\""), 1, R"({ "settings": { "maintenance_factor": 0.5 },)");
  auto full = load(room(1)), halved = load(half);
  const hevr::GlareRating a = hevr::glare_rating(*full, straight_ahead());
  const hevr::GlareRating b = hevr::glare_rating(*halved, straight_ahead());
  ASSERT_TRUE(a.rated && b.rated);
  EXPECT_NEAR(a.background, 2 * b.background, 1e-5 * a.background);
  EXPECT_NEAR(a.ugr - b.ugr, 8 * std::log10(2.0), 1e-4);
}

TEST_F(Glare, PositionIndexGrowsAwayFromTheLineOfSight) {
  EXPECT_DOUBLE_EQ(hevr::guth_position_index(0, 0), 1.0);
  EXPECT_DOUBLE_EQ(hevr::guth_position_index(0, 70), 1.0);
  double last = 1;
  for (double sigma = 5; sigma < 90; sigma += 5) {
    const double p = hevr::guth_position_index(sigma, 0);
    EXPECT_GT(p, last) << sigma;
    last = p;
    // Off to the side glares more (smaller p) than straight above the line of sight, where
    // the brow shields the eye.
    EXPECT_GT(p, hevr::guth_position_index(sigma, 60)) << sigma;
    EXPECT_GT(hevr::guth_position_index(sigma, 60), hevr::guth_position_index(sigma, 90)) << sigma;
    // Below the line of sight: the mirror image above.
    EXPECT_DOUBLE_EQ(hevr::guth_position_index(sigma, 150), hevr::guth_position_index(sigma, 30));
  }
}

TEST_F(Glare, AnEyeInsideAnObjectAndAVerticalViewAreRefused) {
  auto boxed = load(room(1, R"(, { "name": "pillar", "mesh": { "box": [0.5, 2, 0.5] }, "material": "wall", "transform": { "translate": [0, 1, 0.5] } })"));
  try {
    hevr::glare_rating(*boxed, straight_ahead());
    ADD_FAILURE() << "an eye inside the pillar was accepted";
  } catch (const hevr::GlareError& e) {
    EXPECT_NE(std::string(e.what()).find("inside the object \"pillar\""), std::string::npos) << e.what();
  }
  auto scene = load(room(1));
  hevr::GlareOptions up = straight_ahead();
  up.view = hevVector3d{0, 2, 0};
  EXPECT_THROW(hevr::glare_rating(*scene, up), hevr::GlareError);
  up.view = hevVector3d{0, 0, 0};
  EXPECT_THROW(hevr::glare_rating(*scene, up), hevr::GlareError);
}

}  // namespace
