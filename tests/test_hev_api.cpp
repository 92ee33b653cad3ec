// The embedding API in-process (the sanitizer passes see it here): failures as hevapi::Error
// with the host's message, and the figures of a render, a probe and an IES file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <fstream>
#include <functional>
#include <string>

#include "host/hev_ies_export.h"
#include "photometric/ies_data.h"
#include "render/api/hev_api.h"
#include "tests/support/end_to_end.h"
#include "tests/support/module_fixture.h"

namespace {

// The host's view of the IES light's export block is the light's own layout.
static_assert(offsetof(hevIES_export, total_size) == hevIES_EXPORT_COUNTS_OFFSET, "export counts");
static_assert(offsetof(hevIES_export, vertical_count) ==
                  hevIES_EXPORT_COUNTS_OFFSET + offsetof(hevIES_export_counts, vertical_count),
              "export counts");
static_assert(hevIES_EXPORT_DATA_OFFSET == hevIES_EXPORT_DATA_BYTES_OFFSET, "export data area");

const char* kFloorAndBulb = R"({
  "render": { "width": 12, "height": 8, "spp": 2, "max_bounces": 1 },
  "camera": { "eye": [0, 2, 4], "target": [0, 0, 0] },
  "materials": { "white": { "diffuse": [0.8, 0.8, 0.8] } },
  "objects": [ { "mesh": { "quad": [6, 6] }, "material": "white",
                 "transform": { "rotate_degrees": [180, 0, 0] } } ],
  "lights": [ { "shader": "hev_point_light", "parameters": { "power": 1000, "lumen": true },
                "transform": { "translate": [0, 2, 0] } } ] })";

TEST(EmbeddingApi, FailuresThrowTheHostsMessage) {
  EXPECT_THROW(
      {
        try {
          hevapi::Session bad("/nonexistent/hevlights.so");
        } catch (const hevapi::Error& e) {
          EXPECT_NE(std::string(e.what()).find("/nonexistent/hevlights.so"), std::string::npos);
          throw;
        }
      },
      hevapi::Error);

  hevapi::Session s(hevtest::module_path());
  const std::string readme = hevtest::source_dir() + "/README.md";
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string fragment;
  };
  const Case cases[] = {
      {"render without a scene", [&] { s.render(); }, "no scene"},
      {"probe without a scene", [&] { s.probe({{{0, 0, 0}, {0, 1, 0}}}); }, "no scene"},
      {"wrong type in the scene", [&] { s.load_scene_json(R"({"lights": [{"shader": 7}]})"); },
       "lights[0].shader"},
      {"missing scene file", [&] { s.load_scene("/nonexistent/scene.json"); }, "/nonexistent/scene.json"},
      {"a device as the scene file", [&] { s.load_scene("/dev/zero"); }, "not a regular file"},
      {"not an IES file", [&] { s.read_ies(readme); }, "no TILT= line"},
      {"angles without partners", [&] { s.read_ies(readme, {0, 1}, {0}); }, "as many"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.call();
      ADD_FAILURE() << "no error";
    } catch (const hevapi::Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
    }
  }
  EXPECT_FALSE(s.has_scene());  // a failed load leaves no scene behind

  s.load_scene_json(kFloorAndBulb);
  for (const hevapi::ProbePoint& bad : {hevapi::ProbePoint{{NAN, 0, 0}, {0, 1, 0}},
                                        hevapi::ProbePoint{{0, 0, 0}, {0, 0, 0}}})
    EXPECT_THROW(s.probe({bad}), hevapi::Error);
}

TEST(EmbeddingApi, RenderProbeAndIesFigures) {
  hevapi::Session s(hevtest::module_path());
  EXPECT_EQ(s.shaders().size(), 9u);
  s.load_scene_json(kFloorAndBulb);
  hevapi::RenderOptions o;
  o.width = o.height = 16;
  const hevapi::Image image = s.render(o);
  ASSERT_EQ(image.rgb.size(), 16u * 16u * 3u);
  double sum = 0;
  for (float v : image.rgb) sum += v;
  EXPECT_GT(sum, 0.0);
  EXPECT_EQ(s.render().width, 12u);  // the size asked for held for one render

  // 1000 lm from a point, I = 1000 / (4 pi) cd: E = I cos / d^2 on the floor.
  const double intensity = 1000.0 / (4.0 * M_PI);
  const auto lux = s.probe({{{0, 0, 0}, {0, 1, 0}}, {{2, 0, 0}, {0, 1, 0}}}, 8);
  EXPECT_NEAR(lux.lux[0], intensity / 4.0, 1e-3 * intensity / 4.0);
  const double d2 = 8.0, cosine = 2.0 / std::sqrt(d2);
  EXPECT_NEAR(lux.lux[1], intensity * cosine / d2, 1e-3 * intensity * cosine / d2);

  const std::vector<hevapi::LightPower> power = s.report(500);
  ASSERT_EQ(power.size(), 1u);
  EXPECT_NEAR(power[0].lumens, 1000.0, 0.5);

  // The file's first candela values come back at their angles (downlight: 2400 cd at the
  // nadir, 1012.5 at 30 degrees).
  const hevapi::IesFigures f =
      s.read_ies(hevtest::source_dir() + "/examples/ies/downlight.ies", {0, 30}, {0, 0});
  EXPECT_EQ(f.vertical_count, 19u);
  EXPECT_EQ(f.horizontal_count, 1u);
  EXPECT_FLOAT_EQ(f.peak_cd, 2400.0f);
  EXPECT_NEAR(f.candela[0], 2400.0, 2.4);
  EXPECT_NEAR(f.candela[1], 1012.5, 1.0);
}

// A folder with an IES file the light refuses (no TILT= line): the light goes dark with an
// error at its init.
class DarkLight : public hevtest::EndToEndTest {
 protected:
  void SetUp() override {
    hevtest::EndToEndTest::SetUp();
    std::ofstream(dir + "/bad.ies") << "IESNA:LM-63-2002\n[TEST] no tilt line follows\n";
    std::string text = kFloorAndBulb;
    const std::string lights = "\"lights\": [";
    text.replace(text.find(lights), lights.size(),
                 lights + R"({ "shader": "hev_ies_light", "name": "dark", "parameters": { "file": "bad.ies" } },)");
    scene = text;
  }
  std::string scene;
};

TEST_F(DarkLight, RaisesAReportedErrorUnlessTheCallerKeepsGoing) {
  hevapi::Session s(hevtest::module_path());
  s.load_scene_json(scene, dir);
  const std::vector<hevapi::ProbePoint> below = {{{0, 0, 0}, {0, 1, 0}}};
  auto expect_reported = [](const std::function<void()>& call, const char* what) {
    SCOPED_TRACE(what);
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const hevapi::Error& e) {
      EXPECT_EQ(e.kind(), hevapi::ErrorKind::reported);
      EXPECT_NE(std::string(e.what()).find("bad.ies"), std::string::npos) << e.what();
    }
  };
  expect_reported([&] { s.render(); }, "render");
  expect_reported([&] { s.probe(below); }, "probe");
  expect_reported([&] { s.report(10); }, "report");
  EXPECT_EQ(s.report(10, 1, true).size(), 2u);

  hevapi::RenderOptions keep;
  keep.keep_going = true;
  const hevapi::Image image = s.render(keep);
  EXPECT_GT(image.errors, 0u);
  EXPECT_EQ(image.rgb.size(), 12u * 8u * 3u);
  hevapi::ProbeOptions probe_keep;
  probe_keep.keep_going = true;
  const hevapi::ProbeResult r = s.probe(below, probe_keep);
  EXPECT_GT(r.errors, 0u);
  ASSERT_EQ(r.lights.size(), 2u);
  EXPECT_EQ(r.lights[0].name, "dark");
  EXPECT_EQ(r.lux_of(0, 0), 0.0);  // the dark light gives nothing
  EXPECT_GT(r.lux_of(0, 1), 0.0);  // the bulb still lights the floor

  // A scene without the fault renders in the same session without an error.
  s.load_scene_json(kFloorAndBulb);
  EXPECT_EQ(s.render().errors, 0u);
}

TEST(EmbeddingApi, CountsOutsideTheirRangeAreRefusedWithAMessage) {
  hevapi::Session s(hevtest::module_path());
  s.load_scene_json(kFloorAndBulb);
  struct Case {
    const char* what;
    hevapi::RenderOptions options;
    const char* fragment;
  } cases[] = {{"65537 threads", {}, "threads"}, {"2^20 + 1 samples", {}, "samples per pixel"},
               {"a window outside the image", {}, "window"}};
  cases[0].options.threads = 65537;
  cases[1].options.spp = (1u << 20) + 1;
  cases[2].options.x0 = 4, cases[2].options.x1 = 13, cases[2].options.y1 = 8;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      s.render(c.options);
      ADD_FAILURE() << "no error";
    } catch (const hevapi::Error& e) {
      EXPECT_EQ(e.kind(), hevapi::ErrorKind::bad_input);
      EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
    }
  }
  hevapi::RenderOptions most;
  most.threads = hevapi::kMaxThreads;  // more than the cores: as many as there are run
  EXPECT_EQ(s.render(most).width, 12u);
}

TEST(EmbeddingApi, AProgressCallbackStopsTheRenderAndTheSessionStaysUsable) {
  hevapi::Session s(hevtest::module_path());
  s.load_scene_json(kFloorAndBulb);
  hevapi::RenderOptions o;
  o.width = 256, o.height = 256, o.spp = 64, o.threads = 2;
  uint64_t calls = 0, last_total = 0;
  o.progress = [&](uint64_t done, uint64_t total) {
    ++calls;
    last_total = total;
    EXPECT_LE(done, total);
    return false;  // stop at the first tile
  };
  try {
    s.render(o);
    ADD_FAILURE() << "the render did not stop";
  } catch (const hevapi::Error& e) {
    EXPECT_EQ(e.kind(), hevapi::ErrorKind::cancelled);
  }
  // Every later tile is skipped: at most one call per thread that had a tile in hand.
  EXPECT_GE(calls, 1u);
  EXPECT_LE(calls, 2u);
  EXPECT_EQ(last_total, 256u * 256u * 64u);

  // A window and a sample range: the figures name what was rendered.
  hevapi::RenderOptions piece;
  piece.x0 = 2, piece.y0 = 1, piece.x1 = 6, piece.y1 = 5, piece.first_sample = 3, piece.spp = 2;
  uint64_t done_at_end = 0;
  piece.progress = [&](uint64_t done, uint64_t total) {
    done_at_end = done;
    EXPECT_EQ(total, 4u * 4u * 2u);
    return true;
  };
  const hevapi::Image image = s.render(piece);
  EXPECT_EQ(done_at_end, 4u * 4u * 2u);
  EXPECT_EQ(image.camera_rays, 4u * 4u * 2u);
  EXPECT_EQ(image.x0, 2u);
  EXPECT_EQ(image.y1, 5u);
  EXPECT_EQ(image.first_sample, 3u);
  EXPECT_EQ(image.samples, 2u);
  EXPECT_EQ(image.rgb[0], 0.0f);  // outside the window
}

TEST(EmbeddingApi, ReadIesRefusesTheAnglesTheProgramRefuses) {
  hevapi::Session s(hevtest::module_path());
  const std::string file = hevtest::source_dir() + "/examples/ies/downlight.ies";
  const double bad[][2] = {{NAN, 0}, {0, NAN}, {-1, 0}, {180.5, 0}, {0, -0.5}, {0, 361}, {INFINITY, 0}};
  for (const auto& a : bad) {
    SCOPED_TRACE(std::to_string(a[0]) + ", " + std::to_string(a[1]));
    EXPECT_FALSE(hevapi::ies_direction_valid(a[0], a[1]));
    try {
      s.read_ies(file, {a[0]}, {a[1]});
      ADD_FAILURE() << "no error";
    } catch (const hevapi::Error& e) {
      EXPECT_EQ(e.kind(), hevapi::ErrorKind::bad_input);
      EXPECT_NE(std::string(e.what()).find("THETA lies in 0-180"), std::string::npos) << e.what();
    }
  }
  const hevapi::IesFigures f = s.read_ies(file, {0, 180}, {0, 360});
  EXPECT_NEAR(f.candela[0], 2400.0, 2.4);
  EXPECT_EQ(f.photometric_type, 1);

  // The open light answers any direction, as the light itself does, and the figures are
  // the same as read_ies gives.
  const auto light = s.open_ies(file);
  EXPECT_EQ(light->figures().flux_lm, f.flux_lm);
  EXPECT_EQ(light->candela(0, 0), f.candela[0]);
  EXPECT_TRUE(std::isnan(light->candela(NAN, 0)));
}

// What the file says of itself comes back beside the light's figures, past a tilt table too.
class IesFiles : public hevtest::EndToEndTest {};

TEST_F(IesFiles, HeaderFiguresComeBackPastATiltTable) {
  const std::string tail =
      "1 1000 1 3 1 1 2 0 0 0\n1 1 120\n0 45 90\n0\n100 80 10\n";
  const struct {
    const char* what;
    std::string text;
  } files[] = {
      {"no tilt", "IESNA:LM-63-2002\n[TEST] plain\n[MANUFAC] Example\n[MORE] works\nTILT=NONE\n" + tail},
      {"tilt table", "IESNA:LM-63-2002\n[TEST] plain\n[MANUFAC] Example\n[MORE] works\nTILT=INCLUDE\n1\n4\n"
                     "0 30 60 90\n1 0.95 0.9 0.8\n" + tail},
  };
  hevapi::Session s(hevtest::module_path());
  for (const auto& file : files) {
    SCOPED_TRACE(file.what);
    const std::string path = dir + "/lamp.ies";
    std::ofstream(path) << file.text;
    const hevapi::IesFigures f = s.read_ies(path, {0}, {0});
    EXPECT_EQ(f.photometric_type, 1);
    EXPECT_EQ(f.rated_lumens, 1000.0);
    ASSERT_EQ(f.keywords.size(), 2u);
    EXPECT_EQ(f.keywords[1].first, "MANUFAC");
    EXPECT_EQ(f.keywords[1].second, "Example works");
    EXPECT_EQ(f.vertical_count, 3u);
    EXPECT_NEAR(f.candela[0], 100.0, 0.1);
  }
}

TEST(EmbeddingApi, ProbeResultsNameEachLightOnceAndGridsComeFromTheLibrary) {
  hevapi::Session s(hevtest::module_path());
  std::string text = kFloorAndBulb;
  const std::string lights = "\"lights\": [";
  text.replace(text.find(lights), lights.size(),
               lights + R"({ "shader": "hev_point_light", "name": "second", "parameters": { "power": 500, "lumen": true },
                             "transform": { "translate": [1, 2, 0] } },)");
  s.load_scene_json(text);
  hevapi::ProbeGrid g;
  g.origin[0] = -1, g.origin[2] = 1;
  g.u[0] = 2, g.v[2] = -2;  // normal: u x v = +y
  g.nu = 3, g.nv = 2;
  const std::vector<hevapi::ProbePoint> points = hevapi::grid_points(g);
  ASSERT_EQ(points.size(), 6u);
  EXPECT_DOUBLE_EQ(points[4].position[0], -1 + 2 * 1.5 / 3);  // second row, middle cell
  EXPECT_DOUBLE_EQ(points[4].position[2], 1 - 2 * 1.5 / 2);
  EXPECT_DOUBLE_EQ(points[4].normal[1], 4.0);
  const hevapi::ProbeResult r = s.probe(points, 4);
  ASSERT_EQ(r.lights.size(), 2u);
  EXPECT_EQ(r.lights[0].name, "second");
  EXPECT_EQ(r.lights[0].where, "lights[0]");
  EXPECT_EQ(r.lights[1].name, "lights[1]");  // no name: its place in the scene file
  EXPECT_EQ(s.scene_info().lights[1].shader, "hev_point_light");
  ASSERT_EQ(r.light_lux.size(), 12u);
  for (size_t k = 0; k < points.size(); ++k) EXPECT_EQ(r.lux[k], r.lux_of(k, 0) + r.lux_of(k, 1));
}

}  // namespace
