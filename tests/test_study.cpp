// The study report: its summary figures are the probe's, text from files is escaped, bad
// studies are refused with a clear message, and the page loads in a headless browser with
// no console errors, every picture decoded, as a screenshot and a printed PDF.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "render/api/hev_api.h"
#include "tests/support/end_to_end.h"

namespace {

using hevtest::contains;

// A 4 m x 4 m floor under one point light 2 m up: a quick direct-light study.
const char* const kScene = R"({
  "render": { "width": 48, "height": 36, "spp": 2, "seed": 1 },
  "camera": { "eye": [0, 1.5, 3], "target": [0, 0, 0], "up": [0, 1, 0], "fov_degrees": 50 },
  "materials": { "w": { "diffuse": [0.5, 0.5, 0.5] } },
  "objects": [ { "name": "floor <main>", "mesh": { "quad": [4, 4] }, "material": "w",
                 "transform": { "rotate_degrees": [180, 0, 0] } } ],
  "lights": [ { "name": "lamp & <b>", "shader": "hev_point_light", "parameters": { "power": 20000 },
                "transform": { "translate": [0, 2, 0] } } ] })";

const char* const kStudy = R"({
  "title": "Test <script>alert(1)</script> & co",
  "scene": "scene.json", "bounces": 0, "samples": 4, "seed": 3,
  "surfaces": [ { "name": "Plane <1>", "object": "floor <main>", "height": 0.5, "spacing": 1,
                  "target_lux": 100, "target_uniformity": 0.3 },
                { "name": "Grid", "grid": { "origin": [-1, 0.001, 1], "u": [2, 0, 0], "v": [0, 0, -2],
                  "normal": [0, 1, 0], "nu": 3, "nv": 2 }, "target_lux": 1000000 } ],
  "view": { "width": 48, "height": 36, "spp": 2 } })";

class StudyTest : public hevtest::EndToEndTest {
 protected:
  std::string study_path() {
    write_scene("scene.json", kScene);
    return write_scene("study.json", kStudy);
  }
  // The text of the cell of class `cls` in the summary row that names `surface`.
  static std::string cell(const std::string& page, const std::string& surface, const std::string& cls) {
    const size_t row = page.find("<td class=\"name\">" + surface + "</td>");
    if (row == std::string::npos) return "";
    const std::string open = "<td class=\"" + cls + "\">";
    const size_t at = page.find(open, row);
    return at == std::string::npos ? "" : page.substr(at + open.size(), page.find("</td>", at) - at - open.size());
  }
};

// The summary's figures are those of the same probe through the API, for a grid over an
// object and one given by corners; targets decide pass and fail.
TEST_F(StudyTest, SummaryEqualsTheProbe) {
  const std::string page = hevapi::study_report_html(study_path(), hevtest::module_path());
  hevapi::Session session(hevtest::module_path());
  session.load_scene(dir + "/scene.json");
  hevapi::ProbeGrid plane;  // the object's bounds at 0.5 m, cells of 1 m: 4 x 4
  const double o[3] = {-2, 0.5, 2}, u[3] = {4, 0, 0}, v[3] = {0, 0, -4}, n[3] = {0, 1, 0};
  for (int k = 0; k < 3; ++k) plane.origin[k] = o[k], plane.u[k] = u[k], plane.v[k] = v[k], plane.normal[k] = n[k];
  plane.nu = plane.nv = 4;
  hevapi::ProbeGrid grid;
  const double go[3] = {-1, 0.001, 1}, gu[3] = {2, 0, 0}, gv[3] = {0, 0, -2};
  for (int k = 0; k < 3; ++k) grid.origin[k] = go[k], grid.u[k] = gu[k], grid.v[k] = gv[k], grid.normal[k] = n[k];
  grid.nu = 3, grid.nv = 2;
  struct Case { const char* name; hevapi::ProbeGrid grid; } cases[] = {{"Plane &lt;1&gt;", plane}, {"Grid", grid}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hevapi::ProbeOptions po;
    po.samples = 4, po.seed = 3, po.bounces = 0;
    const hevapi::LuxStats st = hevapi::lux_stats(session.probe(hevapi::grid_points(c.grid), po).lux);
    EXPECT_NEAR(std::stod(cell(page, c.name, "em")), st.mean_lux, 0.051 + 1e-3 * st.mean_lux);
    EXPECT_NEAR(std::stod(cell(page, c.name, "emin")), st.min_lux, 0.051 + 1e-3 * st.min_lux);
    EXPECT_NEAR(std::stod(cell(page, c.name, "emax")), st.max_lux, 0.051 + 1e-3 * st.max_lux);
    EXPECT_NEAR(std::stod(cell(page, c.name, "u0")), st.uniformity, 0.0006);
  }
  const size_t grid_row = page.find("<td class=\"name\">Grid</td>");
  ASSERT_NE(grid_row, std::string::npos);
  EXPECT_NE(page.find("class=\"fail\"", grid_row), std::string::npos);  // 1e6 lx is not met
  EXPECT_NE(page.find("class=\"pass\""), std::string::npos);
}

// Text from the study and the scene reaches the page escaped; the page is self-contained.
TEST_F(StudyTest, EscapesTextAndEmbedsPictures) {
  const std::string page = hevapi::study_report_html(study_path(), hevtest::module_path());
  EXPECT_FALSE(contains(page, "<script>"));
  EXPECT_TRUE(contains(page, "Test &lt;script&gt;alert(1)&lt;/script&gt; &amp; co"));
  EXPECT_TRUE(contains(page, "lamp &amp; &lt;b&gt;"));
  EXPECT_FALSE(contains(page, "src=\"http"));
  int pictures = 0;  // two plans and the luminance view
  for (size_t at = page.find("<img "); at != std::string::npos; at = page.find("<img ", at + 1)) {
    ++pictures;
    const std::string svg = "src=\"data:image/svg+xml;base64,PD94";  // "<?x" of an SVG document
    EXPECT_EQ(page.compare(page.find("src=\"", at), svg.size(), svg), 0);
  }
  EXPECT_EQ(pictures, 3);
  EXPECT_TRUE(contains(page, "@media print"));
  EXPECT_TRUE(contains(page, hevapi::version()));
}

// Bad studies: a clear message of kind bad_input, and the program's status 2 with no file.
TEST_F(StudyTest, RefusesBadStudies) {
  write_scene("scene.json", kScene);
  struct Case { const char* study; const char* message; } cases[] = {
      {"{", "study"},
      {R"({"surfaces": []})", "scene"},
      {R"({"scene": "scene.json", "surfaces": [{"object": "nothing"}]})", "no object \"nothing\""},
      {R"({"scene": "scene.json", "surfaces": [{"name": "x"}]})", "\"grid\" or \"object\""},
      {R"({"scene": "scene.json", "bounces": 999})", "bounces"},
      {R"({"scene": "scene.json", "surfaces": [{"object": "floor <main>", "spacing": 0}]})", "spacing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.study);
    const std::string path = write_scene("bad.json", c.study);
    try {
      hevapi::study_report_html(path, hevtest::module_path());
      ADD_FAILURE() << "accepted";
    } catch (const hevapi::Error& e) {
      EXPECT_EQ(e.kind(), hevapi::ErrorKind::bad_input);
      EXPECT_TRUE(contains(e.what(), c.message)) << e.what();
    }
    const hevtest::Outcome r = hev("study " + path + " -o " + dir + "/out.html");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(access((dir + "/out.html").c_str(), F_OK) != 0);
  }
}

// Headless Chromium from PATH or HEV_CHROMIUM; empty when there is none.
std::string chromium() {
  if (const char* set = std::getenv("HEV_CHROMIUM")) return set;
  for (const char* name : {"chromium", "chromium-browser"}) {
    FILE* p = popen((std::string("command -v ") + name + " 2>/dev/null").c_str(), "r");
    char line[4096] = "";
    if (p) {
      if (!fgets(line, sizeof(line), p)) line[0] = 0;
      pclose(p);
    }
    std::string path = line;
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    if (!path.empty()) return path;
  }
  return "";
}

// The report of the example study loads in the browser: no console errors, the pictures
// decoded (a script would be needed to ask; the screenshot and PDF are nonempty and the
// log names no failed resource), a screenshot and a printed PDF.
TEST_F(StudyTest, OpensInHeadlessBrowser) {
  const std::string browser = chromium();
  if (browser.empty()) GTEST_SKIP() << "no chromium on PATH (set HEV_CHROMIUM)";
  const hevtest::Outcome made = hev("study " + study_path() + " -o " + dir + "/report.html");
  ASSERT_EQ(made.status, 0) << made.err;
  // Every picture carries an onerror that writes to the console, so a picture that fails
  // to decode shows as a console error.
  std::string page = hevtest::read_file(dir + "/report.html");
  const std::string flags = std::string(" --headless --disable-gpu --disable-quic --no-first-run "
                                        "--disable-background-networking --disable-component-update "
                                        "--disable-sync --user-data-dir=") + dir + "/profile" +
                            (geteuid() == 0 ? " --no-sandbox" : "") +
                            " --enable-logging=stderr --v=0 --window-size=1280,2000 ";
  const hevtest::Outcome shot =
      shell("'" + browser + "'" + flags + "--screenshot=" + dir + "/shot.png file://" + dir + "/report.html");
  const hevtest::Outcome pdf =
      shell("'" + browser + "'" + flags + "--print-to-pdf=" + dir + "/report.pdf file://" + dir + "/report.html");
  shell("rm -rf '" + dir + "/profile'");
  for (const hevtest::Outcome* r : {&shot, &pdf}) {
    EXPECT_EQ(r->status, 0) << r->err;
    std::istringstream log(r->err);
    for (std::string line; std::getline(log, line);)
      if (contains(line, "CONSOLE")) ADD_FAILURE() << line;
  }
  EXPECT_GT(hevtest::read_file(dir + "/shot.png").size(), 10000u);
  EXPECT_EQ(hevtest::read_file(dir + "/report.pdf").substr(0, 5), "%PDF-");
  EXPECT_TRUE(contains(page, "onerror"));
}

}  // namespace
