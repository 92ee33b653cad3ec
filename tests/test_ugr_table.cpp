// The tabulated UGR of a luminaire: a rotationally symmetric distribution gives the same
// table crosswise and endwise, turning an asymmetric one by 90 degrees swaps the two views,
// the rating follows L^2 / Lb (8 log10 2 for twice the candela, minus that for twice the
// lamp lumens it is normalised by), lighter rooms glare less, and `hev ies --ugr-table`
// prints the table of a file with an opening and refuses one without.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "render/api/hev_api.h"
#include "render/integrate/glare.h"
#include "render/integrate/ugr_table.h"
#include "tests/support/end_to_end.h"
#include "tests/support/scene_fixture.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A downlight of about 2000 lm: I = 1000 cos^1.5(theta) cd below the horizontal, times
// (1 + a cos^2 phi) around it (a = 0: rotationally symmetric).
hevr::UgrLuminaire downlight(double a, double turn_degrees = 0, double scale = 1) {
  hevr::UgrLuminaire l;
  l.candela = [a, turn_degrees, scale](double theta, double phi) {
    const double c = std::cos(theta * kPi / 180);
    if (c <= 0) return 0.0;
    const double cp = std::cos((phi - turn_degrees) * kPi / 180);
    return scale * 1000 * std::pow(c, 1.5) * (1 + a * cp * cp);
  };
  l.width = 0.6;
  l.length = 0.3;
  l.lamp_lumens = 2000;
  return l;
}

TEST(UgrTable, RotationalSymmetryGivesTheSameTableBothWays) {
  const auto rows = hevr::ugr_table(downlight(0));
  ASSERT_EQ(rows.size(), 19u);
  for (const auto& row : rows)
    for (size_t k = 0; k < row.crosswise.size(); ++k) {
      ASSERT_TRUE(std::isfinite(row.crosswise[k]));
      EXPECT_NEAR(row.crosswise[k], row.endwise[k], 1e-9) << row.x_h << "H x " << row.y_h << "H, column " << k;
      EXPECT_GT(row.crosswise[k], 5);
      EXPECT_LT(row.crosswise[k], 40);
    }
}

TEST(UgrTable, TurningTheLuminaireSwapsCrosswiseAndEndwise) {
  const auto plain = hevr::ugr_table(downlight(0.8));
  const auto turned = hevr::ugr_table(downlight(0.8, 90));
  ASSERT_EQ(plain.size(), turned.size());
  double largest_difference = 0;
  for (size_t r = 0; r < plain.size(); ++r)
    for (size_t k = 0; k < plain[r].crosswise.size(); ++k) {
      EXPECT_NEAR(plain[r].crosswise[k], turned[r].endwise[k], 1e-6);
      EXPECT_NEAR(plain[r].endwise[k], turned[r].crosswise[k], 1e-6);
      largest_difference = std::max(largest_difference, std::fabs(plain[r].crosswise[k] - plain[r].endwise[k]));
    }
  EXPECT_GT(largest_difference, 0.3) << "an asymmetric distribution is not the same both ways";
}

TEST(UgrTable, TheRatingFollowsLuminanceSquaredOverBackground) {
  const auto base = hevr::ugr_table(downlight(0.3));
  auto brighter = downlight(0.3, 0, 2);  // twice the candela of the same lamps
  auto more_lamp = downlight(0.3);
  more_lamp.lamp_lumens *= 2;            // the same candela from twice the lamp lumens
  const auto b = hevr::ugr_table(brighter), m = hevr::ugr_table(more_lamp);
  const double step = 8 * std::log10(2.0);
  for (size_t r = 0; r < base.size(); ++r)
    for (size_t k = 0; k < base[r].crosswise.size(); ++k) {
      EXPECT_NEAR(b[r].crosswise[k] - base[r].crosswise[k], step, 1e-6);
      EXPECT_NEAR(m[r].endwise[k] - base[r].endwise[k], -step, 1e-6);
    }
}

TEST(UgrTable, LighterRoomsGlareLess) {
  // Columns: 0.7/0.5/0.2, 0.7/0.3/0.2, 0.5/0.5/0.2, 0.5/0.3/0.2, 0.3/0.3/0.2.
  for (const auto& row : hevr::ugr_table(downlight(0.5))) {
    const auto& c = row.crosswise;
    EXPECT_LT(c[0], c[1]) << "darker walls";
    EXPECT_LT(c[2], c[3]) << "darker walls";
    EXPECT_LT(c[0], c[2]) << "darker ceiling";
    EXPECT_LT(c[3], c[4]) << "darker ceiling";
  }
}

TEST(UgrTable, NoOpeningOrNoLightGivesNoTable) {
  auto flat = downlight(0);
  flat.width = 0;
  EXPECT_TRUE(hevr::ugr_table(flat).empty());
  auto unrated = downlight(0);
  unrated.lamp_lumens = 0;
  EXPECT_TRUE(hevr::ugr_table(unrated).empty());
  auto dark = downlight(0, 0, 0);
  for (const auto& row : hevr::ugr_table(dark)) EXPECT_TRUE(std::isnan(row.crosswise[0]));
}

// The table's glare part against the glare rating of the same room built as a scene: a 4 x 4
// array of the luminaire at spacing H = 1.8 m above an eye 1.2 m high at the middle of the
// near wall, looking along the room; the scene's sum of L^2 omega / p^2 times H^2 is the
// table's (for H = 1), crosswise and endwise (the array turned a quarter about the vertical).
class UgrAgainstScene : public hevtest::SceneTest {};

TEST_F(UgrAgainstScene, TheTablesGlareSumIsTheGlareOfTheSameRoom) {
  const std::string file = hevtest::source_dir() + "/tests/data/ies/bilateral.ies";
  hevapi::Session session(hevtest::module_path());
  const std::unique_ptr<hevapi::IesLight> light = session.open_ies(file);
  hevr::UgrLuminaire l;
  l.candela = [&](double t, double p) { return light->candela(t, p); };
  l.width = 0.3;
  l.length = 0.2;
  l.lamp_lumens = 1000;
  const double H = 1.8;
  for (const bool endwise : {false, true}) {
    const std::string turn = endwise ? R"(, "rotate_degrees": [0, -90, 0])" : "";
    auto scene = load(R"({ "lights": [ { "name": "grid", "shader": "hev_ies_light",
        "parameters": { "file": ")" + file + R"(", "shape": 1, "width": 0.3, "length": 0.2 },
        "transform": { "translate": [0, 3.0, 3.6])" + turn + R"( },
        "array": { "counts": [4, 4], "spacing": [1.8, 1.8] } } ] })");
    hevr::GlareOptions o;
    o.eye = hevVector3d{0, 1.2, 0};
    o.view = hevVector3d{0, 0, 1};
    o.samples = 16;
    const hevr::GlareRating g = hevr::glare_rating(*scene, o);
    EXPECT_EQ(g.sources.size(), 16u);
    const double table = hevr::tabulated_glare_sum(l, 4, 4, endwise);
    EXPECT_GT(table, 0);
    EXPECT_NEAR(g.glare_sum * H * H, table, 0.01 * table) << (endwise ? "endwise" : "crosswise");
  }
  // The two views differ for this distribution, so the turn was tested.
  const double cross = hevr::tabulated_glare_sum(l, 4, 4, false), end = hevr::tabulated_glare_sum(l, 4, 4, true);
  EXPECT_GT(std::fabs(cross - end), 0.05 * cross);
}

class UgrCommand : public hevtest::EndToEndTest {};

TEST_F(UgrCommand, PrintsTheTableOfAFileWithAnOpeningAndRefusesOneWithout) {
  const std::string ies = hevtest::source_dir() + "/examples/ies/downlight.ies";
  const hevtest::Outcome r = hev("ies " + ies + " --ugr-table --json");
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json t = nlohmann::json::parse(r.out)["ugr_table"];
  ASSERT_EQ(t["rooms"].size(), 19u);
  ASSERT_EQ(t["reflectances"].size(), 5u);
  for (const auto& room : t["rooms"])
    for (size_t k = 0; k < 5; ++k) EXPECT_EQ(room["crosswise"][k], room["endwise"][k]);  // rotational file
  const hevtest::Outcome text = hev("ies " + ies + " --ugr-table");
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("12H    8H"), std::string::npos) << text.out;
  const hevtest::Outcome none = hev("ies " + hevtest::source_dir() + "/tests/data/ies/rotational.ies --ugr-table");
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("gives no luminous opening"), std::string::npos) << none.err;
}

TEST_F(UgrCommand, GlareRefusesAnEyeInsideAnObject) {
  const std::string scene = write_scene("boxed.json", R"({ "materials": { "m": { "diffuse": [0.5, 0.5, 0.5] } },
    "objects": [ { "name": "crate", "mesh": { "box": [2, 2, 2] }, "material": "m" } ],
    "lights": [ { "shader": "hev_point_light", "parameters": { "radius": 0.05 }, "transform": { "translate": [0, 0, -0.5] } } ] })");
  const hevtest::Outcome r = hev("glare " + scene + " --eye 0,0,0.5 --view 0,0,-1");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("the eye (0, 0, 0.5) is inside the object \"crate\""), std::string::npos) << r.err;
  const hevtest::Outcome bad = hev("glare " + scene + " --eye 0,0 --view 0,0,-1");
  EXPECT_EQ(bad.status, 2);
  const hevtest::Outcome json = hev("glare " + scene + " --eye 0,0,3 --view 0,0,-1 --json --samples 64");
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json j = nlohmann::json::parse(json.out);
  EXPECT_TRUE(j.contains("background_cd_m2"));
  EXPECT_EQ(j["sources"].size(), 0u) << "the light inside the crate is hidden";
  EXPECT_TRUE(j["ugr"].is_null());
}

}  // namespace
