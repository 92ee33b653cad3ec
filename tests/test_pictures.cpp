// The pictures: round tick values and plain labels, isolines traced where the values cross
// their level, levels the values miss reported, one fixed colour scale across a series, the
// plan's axes and north from the grid and the scene, and the programs writing PNG, SVG and
// PDF by the name, refusing other names and bad ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "render/output/contour_lines.h"
#include "render/output/false_colour.h"
#include "render/output/plot_canvas.h"
#include "render/output/plot_titles.h"
#include "render/scene/scene_loader.h"
#include "render/services/messages.h"
#include "tests/support/end_to_end.h"
#include "tests/support/module_fixture.h"

namespace {

using hevtest::Outcome;

TEST(PlotLabels, TicksAreRoundAndLabelsHaveNoExponent) {
  struct Case {
    double lo, hi;
    bool log_scale;
    std::vector<double> ticks;
  };
  const Case cases[] = {
      {0, 8830, false, {0, 2000, 4000, 6000, 8000}},
      {0, 1, false, {0, 0.2, 0.4, 0.6, 0.8, 1.0}},
      {-6, 0, false, {-6, -5, -4, -3, -2, -1, 0}},
      {0, -6, false, {-6, -5, -4, -3, -2, -1, 0}},  // an axis that runs the other way
      {63, 8830, true, {100, 200, 500, 1000, 2000, 5000}},
      {0.01, 1e5, true, {0.01, 0.1, 1, 10, 100, 1000, 1e4, 1e5}},
  };
  for (const Case& c : cases) {
    const std::vector<double> t = hevr::round_ticks(c.lo, c.hi, 6, c.log_scale);
    ASSERT_EQ(t.size(), c.ticks.size()) << c.lo << ".." << c.hi;
    for (size_t k = 0; k < t.size(); ++k) EXPECT_NEAR(t[k], c.ticks[k], 1e-9 * std::fabs(c.ticks[k]) + 1e-12);
  }
  struct Label {
    double v, step;
    const char* text;
  };
  const Label labels[] = {{0.002, 0, "0.002"},   {12.5, 0.5, "12.5"},     {1500, 500, "1500"},
                          {25000, 5000, "25\u2009000"}, {1.5e6, 0, "1\u2009500\u2009000"}, {-4, 1, "-4"},
                          {0.2, 0.2, "0.2"},     {63.21, 0, "63.2"},      {-0.0, 1, "0"}};
  for (const Label& l : labels) EXPECT_EQ(hevr::plain_number(l.v, l.step), l.text) << l.v;
  for (double v = 1e-4; v < 1e9; v *= 7.3) EXPECT_EQ(hevr::plain_number(v).find('e'), std::string::npos) << v;
}

TEST(ContourLines, ACircleOfTheLevelIsOneClosedLineOnIt) {
  // Distance from the centre of a 41 x 41 lattice: the level 12 line is the circle of radius 12.
  const uint32_t n = 41;
  std::vector<double> v(n * n);
  for (uint32_t j = 0; j < n; ++j)
    for (uint32_t i = 0; i < n; ++i) v[j * n + i] = std::hypot(i - 20.0, j - 20.0);
  const auto lines = hevr::contour_lines(v, n, n, 12.0);
  ASSERT_EQ(lines.size(), 1u);
  const hevr::ContourLine& l = lines[0];
  ASSERT_GT(l.size(), 60u);
  EXPECT_NEAR(l.front().i, l.back().i, 1e-12);
  EXPECT_NEAR(l.front().j, l.back().j, 1e-12);
  for (const auto& p : l) EXPECT_NEAR(std::hypot(p.i - 20, p.j - 20), 12.0, 0.06);
  // Two bumps give two lines; a level above everything, or a hole in the values, none there.
  for (uint32_t j = 0; j < n; ++j)
    for (uint32_t i = 0; i < n; ++i)
      v[j * n + i] = std::exp(-std::pow(std::hypot(i - 10.0, j - 20.0) / 4, 2)) +
                     std::exp(-std::pow(std::hypot(i - 30.0, j - 20.0) / 4, 2));
  EXPECT_EQ(hevr::contour_lines(v, n, n, 0.5).size(), 2u);
  EXPECT_TRUE(hevr::contour_lines(v, n, n, 3.0).empty());
  for (uint32_t j = 0; j < n; ++j)
    for (uint32_t i = 26; i < n; ++i) v[j * n + i] = NAN;
  EXPECT_EQ(hevr::contour_lines(v, n, n, 0.5).size(), 1u);
}

TEST(FalseColourPictures, LevelsTheValuesMissAreReportedAndARangeHoldsAcrossASeries) {
  std::vector<double> ramp, brighter;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 10; ++i) ramp.push_back(100.0 + 10 * i), brighter.push_back(300.0 + 30 * i);
  hevr::FalseColourOptions o;
  o.contours = {50, 150, 1000};
  hevr::FalseColourPicture pic = hevr::false_colour_map(ramp, 10, 4, o);
  ASSERT_EQ(pic.warnings.size(), 2u);
  EXPECT_NE(pic.warnings[0].find("contour level 50 lx lies outside the values (100 to 190 lx)"), std::string::npos)
      << pic.warnings[0];
  EXPECT_NE(pic.warnings[1].find("1000 lx"), std::string::npos) << pic.warnings[1];

  // A fixed range: both maps take their colours from 0..600 lx, so the same value has the
  // same colour in both (here the brighter map's left edge, 300 lx, against a value of
  // the ramp's scale without the range, which would differ).
  o.contours.clear();
  o.scale_min = 0, o.scale_max = 600;
  const hevr::FalseColourPicture a = hevr::false_colour_map(ramp, 10, 4, o), b = hevr::false_colour_map(brighter, 10, 4, o);
  EXPECT_EQ(a.scale_min, 0);
  EXPECT_EQ(a.scale_max, 600);
  EXPECT_EQ(b.scale_max, 600);
  auto pixel = [](const hevr::FalseColourPicture& p, int x) {
    const uint8_t* q = &p.rgb[(size_t(p.map_y + p.map_h / 2) * p.width + p.map_x + x) * 3];  // inside the frame
    return std::vector<int>{q[0], q[1], q[2]};
  };
  uint8_t want[3];
  hevr::scale_colour(300.0 / 600, want);
  EXPECT_EQ(pixel(b, 5), (std::vector<int>{want[0], want[1], want[2]}));
  hevr::scale_colour(100.0 / 600, want);
  EXPECT_EQ(pixel(a, 5), (std::vector<int>{want[0], want[1], want[2]}));
}

TEST(FalseColourPictures, OneCallGivesAPngSvgOrPdfDocument) {
  std::vector<double> v(12 * 8);
  for (size_t k = 0; k < v.size(); ++k) v[k] = double(k);
  hevr::FalseColourOptions o;
  o.contours = {20, 50};
  o.title = "Test";
  hevr::set_plan(o, {-2, 0.8, 0}, {4, 0, 0}, {0, 0, -6});
  hevr::set_plan_north(o, {4, 0, 0}, {0, 0, -6}, 0);
  struct Case {
    hevr::PlotFormat format;
    const char* magic;
  };
  for (const Case c : {Case{hevr::PlotFormat::png, "\x89PNG"}, Case{hevr::PlotFormat::svg, "<?xml"},
                       Case{hevr::PlotFormat::pdf, "%PDF"}}) {
    const hevr::FalseColourPicture pic = hevr::false_colour_map(v, 12, 8, o, c.format);
    ASSERT_FALSE(pic.document.empty()) << pic.error;
    EXPECT_EQ(pic.document.compare(0, std::string(c.magic).size(), c.magic), 0) << c.magic;
    EXPECT_EQ(pic.rgb.empty(), c.format != hevr::PlotFormat::png);
  }
  hevr::PlotFormat f;
  EXPECT_TRUE(hevr::plot_format_of("a/b.SVG", f));
  EXPECT_EQ(f, hevr::PlotFormat::svg);
  EXPECT_FALSE(hevr::plot_format_of("b.gif", f));
  EXPECT_FALSE(hevr::plot_format_of("png", f));
}

TEST(FalseColourPictures, ThePlanTakesItsAxesFromTheGridAndNorthFromTheScene) {
  // The grid of `hev probe --on`: u along +x, v along -z (a plan with -z up).
  hevr::FalseColourOptions o;
  hevr::set_plan(o, {-2, 0.8, 3}, {4, 0, 0}, {0, 0, -6});
  EXPECT_TRUE(o.plan);
  EXPECT_EQ(o.x_label, "x (m)");
  EXPECT_EQ(o.y_label, "z (m)");
  EXPECT_DOUBLE_EQ(o.x_left, -2);
  EXPECT_DOUBLE_EQ(o.x_right, 2);
  EXPECT_DOUBLE_EQ(o.y_bottom, 3);
  EXPECT_DOUBLE_EQ(o.y_top, -3);
  // An oblique edge is measured along itself.
  hevr::set_plan(o, {0, 0, 0}, {3, 0, 4}, {0, 1, 0});
  EXPECT_DOUBLE_EQ(o.x_right, 5);
  EXPECT_NE(o.x_label.find("along"), std::string::npos);
  struct Case {
    double north_degrees, x, y;
  };
  for (const Case c : {Case{0, 0, 1}, Case{90, 1, 0}, Case{180, 0, -1}, Case{-90, -1, 0}}) {
    hevr::FalseColourOptions n;
    hevr::set_plan_north(n, {4, 0, 0}, {0, 0, -6}, c.north_degrees);
    ASSERT_TRUE(n.north) << c.north_degrees;
    EXPECT_NEAR(n.north_x, c.x, 1e-12) << c.north_degrees;
    EXPECT_NEAR(n.north_y, c.y, 1e-12) << c.north_degrees;
  }
  hevr::FalseColourOptions wall;  // a wall facing north has no north in its plane's... up
  hevr::set_plan_north(wall, {1, 0, 0}, {0, 1, 0}, 0);
  EXPECT_FALSE(wall.north);

  hevr::DaylightSettings d;
  d.latitude_deg = 51.5, d.longitude_deg = -0.13, d.sky_type = 12;
  d.time.year = 2024, d.time.month = 6, d.time.day = 21, d.time.hours = 13, d.time.utc_offset_hours = 1;
  EXPECT_EQ(hevr::daylight_moment(d), "21 June 2024 13:00 (UTC+1), 51.50\u00b0 N 0.13\u00b0 W, CIE sky type 12");
  d.time.utc_offset_hours = 5.5;
  EXPECT_NE(hevr::daylight_moment(d).find("(UTC+5:30)"), std::string::npos);
  EXPECT_EQ(hevr::check_scale_range({10, 5}, false), "--range takes MIN,MAX with MIN < MAX");
  EXPECT_NE(hevr::check_scale_range({0, 5}, true), "");
  EXPECT_EQ(hevr::check_scale_range({0, 5}, false), "");
}

TEST(FalseColourPictures, AScenesDaylightBlockGivesTheTitleItsMomentAndThePlanItsNorth) {
  hevr::HostScene host;
  hevr::MessageCapture messages;
  std::string error;
  ASSERT_TRUE(host.load_module(hevtest::module_path(), &error)) << error;
  auto plain = hevr::load_scene_text(host, R"({ "lights": [ { "shader": "hev_point_light" } ] })", ".", "room.json");
  hevr::FalseColourOptions o = hevr::grid_picture_options(hevr::picture_subject(*plain), {0, 0, 0}, {4, 0, 0}, {0, 0, -6}, 40, 60, "");
  EXPECT_FALSE(o.north);
  EXPECT_EQ(o.title, "room \u2014 illuminance on a grid of 40 \u00d7 60 points");
  EXPECT_EQ(o.subtitle, "Initial values (no maintenance factor)");
  // Maintained figures say so, with the lights' factors.
  auto kept = hevr::load_scene_text(host, R"({ "settings": { "maintenance_factor": 0.8 },
    "lights": [ { "shader": "hev_point_light" }, { "shader": "hev_point_light", "maintenance_factor": 0.7 } ] })",
                                    ".", "room.json");
  EXPECT_EQ(hevr::grid_picture_options(hevr::picture_subject(*kept), {0, 0, 0}, {4, 0, 0}, {0, 0, -6}, 40, 60, "").subtitle,
            "Maintained values (maintenance factors 0.70 to 0.80)");
  auto day = hevr::load_scene_text(host, R"({ "daylight": { "latitude": 51.5, "longitude": -0.13,
      "timezone": "Europe/London", "date": "2024-12-21", "time": "13:00", "north_degrees": 90 } })", ".", "office.json");
  o = hevr::grid_picture_options(hevr::picture_subject(*day), {0, 0, 0}, {4, 0, 0}, {0, 0, -6}, 4, 6, "lights: sky");
  ASSERT_TRUE(o.north);
  EXPECT_NEAR(o.north_x, 1, 1e-12);  // north at +x: to the right of the plan
  EXPECT_NEAR(o.north_y, 0, 1e-12);
  EXPECT_NE(o.title.find("office"), std::string::npos);
  EXPECT_NE(o.title.find("lights: sky"), std::string::npos);
  EXPECT_NE(o.subtitle.find("21 December 2024 13:00 (UTC)"), std::string::npos) << o.subtitle;
  const hevr::FalseColourOptions l = hevr::luminance_picture_options(hevr::picture_subject(*day));
  EXPECT_EQ(l.symbol, "L");
  EXPECT_EQ(l.quantity, "Luminance");
  EXPECT_TRUE(l.log_scale);
}

class PictureCommands : public hevtest::EndToEndTest {
 protected:
  Outcome hev(const std::string& args) { return EndToEndTest::hev(args, "cd " + dir + " &&"); }
  void SetUp() override {
    EndToEndTest::SetUp();
    write_scene("lamp.json", R"({
      "render": { "width": 64, "height": 48, "spp": 2 },
      "camera": { "eye": [0, 1, 3], "target": [0, 0, 0] },
      "materials": { "white": { "diffuse": [0.8, 0.8, 0.8] } },
      "objects": [ { "name": "floor", "mesh": { "quad": [4, 4] }, "material": "white",
                     "transform": { "rotate_degrees": [180, 0, 0] } } ],
      "lights": [ { "name": "lamp", "shader": "hev_point_light", "parameters": { "power": 100, "color": { "cct": 3000 } },
                    "transform": { "translate": [0, 2, 0] } } ] })");
  }
};

TEST_F(PictureCommands, ProbeAndRenderWritePicturesByTheNameAndReportMissedLevels) {
  Outcome r = hev("probe lamp.json --grid -2,0,2,4,0,0,0,0,-4,16,16 --samples 16 -o g.csv --png g.svg "
                  "--contours 1,1000000000 --range 0,3");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("warning: contour level 1\u2009000\u2009000\u2009000 lx lies outside the values"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("contour level 1 "), std::string::npos) << r.err;
  EXPECT_NE(hevtest::read_file(dir + "/g.svg").find("<svg"), std::string::npos);
  r = hev("probe lamp.json --grid -2,0,2,4,0,0,0,0,-4,8,8 --samples 4 -o g.csv --png g.pdf");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(hevtest::read_file(dir + "/g.pdf").substr(0, 4), "%PDF");
  r = hev("render lamp.json -o view.exr -q --false-colour view_lum.pdf --contours 1");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(hevtest::read_file(dir + "/view_lum.pdf").substr(0, 4), "%PDF");

  for (const char* name : {"dome.png", "dome.svg", "dome.pdf"}) {
    r = hev(std::string("sky --latitude 45 --month 6 --day 21 --hour 10 --size 64 -o ") + name);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GT(hevtest::read_file(dir + "/" + name).size(), 100u) << name;
  }
  struct Refused {
    const char* args;
    const char* message;
  };
  const Refused refused[] = {
      {"probe lamp.json --grid -2,0,2,4,0,0,0,0,-4,4,4 --png g.gif", "a .png, .svg or .pdf file"},
      {"probe lamp.json --grid -2,0,2,4,0,0,0,0,-4,4,4 --png g.png --range 5,1", "MIN < MAX"},
      {"probe lamp.json --grid -2,0,2,4,0,0,0,0,-4,4,4 --png g.png --log --range 0,10", "above 0"},
      {"render lamp.json -o v.exr -q --false-colour v.gif", "a .png, .svg or .pdf file"},
      {"render lamp.json -o v.exr -q --false-colour v_lum.png --range 0,10", "above 0"},
      {"sky --latitude 45 -o dome.gif", ".exr, .png, .svg or .pdf"},
  };
  for (const Refused& c : refused) {
    r = hev(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
  }
}

}  // namespace
