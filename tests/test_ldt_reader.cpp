// EULUMDAT luminaire files through the IES light: an .ldt written from an IES file's table,
// for every symmetry indicator, gives the IES file's flux, candela at off-grid angles and
// beam angles (in process and through `hev ies`); lamp flux and conversion factor scale the
// cd/klm values; the luminous area becomes the opening; malformed files name their line
// and leave the light dark.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "photometric/ies_light.h"
#include "photometric/ies_reader.h"
#include "photometric/ies_tables.h"
#include "photometric/ldt_reader.h"
#include "tests/support/end_to_end.h"
#include "tests/support/ies_fixtures.h"
#include "tests/support/module_fixture.h"

namespace {

using hevtest::ies::direction_of;
using hevtest::ies::fixture;

// How the test writes an .ldt from an IES table.
struct LdtLayout {
  int symmetry;          // 0 .. 4
  int planes;            // Mc: C planes round the circle
  double shift_deg;      // the IES planes are written shifted by this (symmetry 3: 90)
  double lamp_flux_lm;   // first lamp set's flux
  double conversion;     // conversion factor for the intensities
  int lamp_sets;         // further sets carry a different flux that must not count
  double area_length_mm, area_width_mm;
};

// The text of an EULUMDAT file holding the IES record's table: intensities in cd/klm of
// the first lamp set's flux, divided by the conversion factor, one field a line.
std::string ldt_text(const hevIES_data& d, const LdtLayout& l) {
  std::ostringstream o;
  o.precision(9);
  const uint32_t V = d.vertical_count;
  o << "hevlights test luminaire\r\n1\r\n" << l.symmetry << "\r\n" << l.planes << "\r\n"
    << 360.0 / l.planes << "\r\n" << V << "\r\n0\r\n";
  o << "report\r\nluminaire\r\nnumber\r\nfile.ldt\r\ndate\r\n";
  o << "600\r\n300\r\n80\r\n" << l.area_length_mm << "\r\n" << l.area_width_mm << "\r\n";
  o << "0\r\n0\r\n0\r\n0\r\n100\r\n90\r\n" << l.conversion << "\r\n0\r\n";
  o << l.lamp_sets << "\r\n";
  for (int k = 0; k < l.lamp_sets; ++k) o << (k == 0 ? "-1" : "2") << "\r\n";
  for (int k = 0; k < l.lamp_sets; ++k) o << "LED\r\n";
  for (int k = 0; k < l.lamp_sets; ++k) o << (k == 0 ? l.lamp_flux_lm : 77777.0) << "\r\n";
  for (int k = 0; k < l.lamp_sets; ++k) o << "3000\r\n";
  for (int k = 0; k < l.lamp_sets; ++k) o << "80\r\n";
  for (int k = 0; k < l.lamp_sets; ++k) o << "25.5\r\n";
  for (int k = 0; k < 10; ++k) o << "0.5\r\n";
  for (int k = 0; k < l.planes; ++k) o << 360.0 * k / l.planes << "\r\n";
  for (uint32_t j = 0; j < V; ++j) o << d.vertical_angles[j] << "\r\n";
  const double per_cd = 1000.0 / l.lamp_flux_lm / l.conversion;
  // The IES planes in file order; a closing plane at 360 is not written (C0 stands for it).
  uint32_t planes = d.horizontal_count;
  if (planes > 1 && d.horizontal_angles[planes - 1] - d.horizontal_angles[0] >= 360.0f) --planes;
  if (l.symmetry == 1) planes = 1;
  for (uint32_t k = 0; k < planes; ++k)
    for (uint32_t j = 0; j < V; ++j) o << d.candela[k * V + j] * per_cd << "\r\n";
  return o.str();
}

std::string write_file(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

class LdtLightTest : public hevtest::ModuleTest {
 protected:
  std::unique_ptr<hevr::ShaderBlock> light(const std::string& file) {
    auto b = make_block("hev_ies_light");
    b->set_file("file", file);
    init_block(*b, &instance);
    return b;
  }
  hev_ieslight& fields(hevr::ShaderBlock& b) { return *b.as<hev_ieslight>(); }
  float query(hevr::ShaderBlock& b, uint32_t code, const hevVector3d& dir = {0, 0, 0}) {
    hevRay ray = make_ray();
    ray.instance = &instance;
    return hevtest::ies::query_float(b, ray, code, dir);
  }
  // The IES fixture's raw record, as the IES reader gives it.
  hevIES_data* ies_record(const std::string& file) {
    auto* d = new hevIES_data{};
    EXPECT_TRUE(hevl::read_ies_file(*d, scene.scene(), fixture(file).c_str()));
    return d;
  }
  // Full beam angle (50 % of the plane's peak) in the plane phi / phi + 180, scanned in
  // steps of 0.05 degree through the intensity query.
  double beam_angle(hevr::ShaderBlock& b, double phi_deg) {
    std::vector<double> s, cd;
    for (double x = -180.0; x <= 180.0; x += 0.05) {
      const double theta = std::fabs(x), phi = x < 0 ? phi_deg + 180.0 : phi_deg;
      s.push_back(x);
      cd.push_back(query(b, hev_query_code::intensity_toward, direction_of(theta, phi)));
    }
    double peak = 0;
    for (double c : cd) peak = std::max(peak, c);
    size_t lo = 0, hi = cd.size() - 1;
    while (lo < hi && cd[lo] < 0.5 * peak) ++lo;
    while (hi > lo && cd[hi] < 0.5 * peak) --hi;
    return s[hi] - s[lo];
  }
};

struct SymmetryCase {
  const char* ies;
  LdtLayout layout;
};

const SymmetryCase kSymmetryCases[] = {
    {"wrap.ies", {0, 36, 0, 2000, 1, 1, 300, 500}},
    {"full.ies", {0, 12, 0, 1500, 1, 1, 300, 500}},
    {"rotational.ies", {1, 24, 0, 1000, 1, 1, 250, 0}},
    {"bilateral.ies", {2, 8, 0, 3000, 0.5, 1, 0, 0}},
    {"bilateral.ies", {3, 8, 90, 3000, 1, 1, 0, 0}},
    {"quadrant.ies", {4, 12, 0, 800, 2, 3, 0, 0}},
};

// Off-grid directions (degrees): no listed angle of any fixture.
const double kThetas[] = {3.3, 17.9, 41.7, 63.2, 88.4, 121.9, 166.6};
const double kPhis[] = {0.0, 13.7, 71.2, 118.4, 197.5, 256.3, 311.9, 353.8};

TEST_F(LdtLightTest, EverySymmetryGivesTheIESFilesFluxCandelaAndBeam) {
  for (const auto& c : kSymmetryCases) {
    SCOPED_TRACE(std::string(c.ies) + ", symmetry " + std::to_string(c.layout.symmetry));
    hevIES_data* table = ies_record(c.ies);
    const std::string path =
        write_file("hev_sym" + std::to_string(c.layout.symmetry) + ".ldt",
                   ldt_text(*table, c.layout));
    hevl::release(table);

    auto ies = light(fixture(c.ies));
    auto ldt = light(path);
    ASSERT_NE(fields(*ldt).data, nullptr) << "the .ldt reads";
    const hevIES_data& rec = *fields(*ldt).data;
    EXPECT_EQ(rec.photometric_type, 1);
    EXPECT_EQ(rec.vertical_count, fields(*ies).data->vertical_count);

    const float flux_ies = query(*ies, hev_query_code::power);
    const float flux_ldt = query(*ldt, hev_query_code::power);
    EXPECT_NEAR(flux_ldt, flux_ies, 0.005 * flux_ies) << "power";
    for (double theta : kThetas)
      for (double phi : kPhis) {
        const float want = query(*ies, hev_query_code::intensity_toward,
                                 direction_of(theta, phi - c.layout.shift_deg));
        const float got =
            query(*ldt, hev_query_code::intensity_toward, direction_of(theta, phi));
        EXPECT_NEAR(got, want, 0.005 * want + 1e-3) << "theta " << theta << " phi " << phi;
      }
    for (double phi : {0.0, 37.0, 90.0}) {
      const double want = beam_angle(*ies, phi - c.layout.shift_deg);
      EXPECT_NEAR(beam_angle(*ldt, phi), want, 0.005 * want) << "beam, plane " << phi;
    }
    // The luminous area (mm) as the opening (m): a round one as two negative diameters.
    const double w = c.layout.area_width_mm, l = c.layout.area_length_mm;
    EXPECT_NEAR(rec.width, w > 0 ? w / 1000 : -l / 1000, 1e-6);
    EXPECT_NEAR(rec.length, w > 0 ? l / 1000 : -l / 1000, 1e-6);
  }
}

// Through the program: the same flux, beam angles and candela as the IES file, status 0;
// a malformed .ldt fails with status 1 as a bad IES file does, naming the line.
class LdtProgramTest : public hevtest::EndToEndTest {
 protected:
  hevIES_data* ies_record(const std::string& file) {
    auto* d = new hevIES_data{};
    EXPECT_TRUE(hevl::read_ies_file(*d, host.scene(), fixture(file).c_str()));
    return d;
  }
  hevr::HostScene host;
  hevr::MessageCapture messages;  // the reader's notes stay out of the test's output
};

TEST_F(LdtProgramTest, TheProgramReportsAnLdtLikeItsIESFile) {
  for (const auto& c : kSymmetryCases) {
    if (c.layout.shift_deg != 0) continue;  // the program's planes are those of the file
    SCOPED_TRACE(std::string(c.ies) + ", symmetry " + std::to_string(c.layout.symmetry));
    hevIES_data* table = ies_record(c.ies);
    const std::string path = write_scene("luminaire.ldt", ldt_text(*table, c.layout));
    hevl::release(table);
    const hevtest::Outcome a = hev("ies " + fixture(c.ies) + " --json --at 41.7,71.2");
    const hevtest::Outcome b = hev("ies " + path + " --json --at 41.7,71.2");
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    const auto ja = nlohmann::json::parse(a.out), jb = nlohmann::json::parse(b.out);
    const double flux = ja["flux_lm"].get<double>();
    EXPECT_NEAR(jb["flux_lm"].get<double>(), flux, 0.005 * flux);
    for (const char* plane : {"c0_c180", "c90_c270"}) {
      const double beam = ja["beam_angle_deg"][plane].get<double>();
      EXPECT_NEAR(jb["beam_angle_deg"][plane].get<double>(), beam, 0.005 * beam) << plane;
    }
    const double cd = ja["candela"][0]["cd"].get<double>();
    EXPECT_NEAR(jb["candela"][0]["cd"].get<double>(), cd, 0.005 * cd);
  }
  const hevtest::Outcome bad = hev("ies " + write_scene("bad.ldt", "name\n1\n5\n") + " --json");
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(bad.out.empty()) << bad.out;
  EXPECT_NE(bad.err.find("line 3: the symmetry indicator"), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("Cannot read ies file"), std::string::npos) << bad.err;
}

// A good symmetry-4 file (quadrant fixture) as lines, to break one line at a time.
std::vector<std::string> good_lines(const hevIES_data& d) {
  std::istringstream in(ldt_text(d, {4, 12, 0, 800, 1, 2, 0, 0}));
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

TEST_F(LdtLightTest, MalformedFilesNameTheLineAndLeaveTheLightDark) {
  hevIES_data* table = ies_record("quadrant.ies");
  const std::vector<std::string> good = good_lines(*table);
  hevl::release(table);
  // Lines of the good file (1-based): 26 lamp sets (2), 27-28 lamps, 29-30 types, 31-32
  // flux, 33-38 colour, rendering, watts, 39-48 direct ratios, 49-60 C angles, 61-64 gamma
  // angles, 65-80 intensities.
  ASSERT_EQ(good.size(), 80u);
  ASSERT_EQ(good[48], "0\r");
  struct Case {
    const char* label;
    int line;              // 1-based line replaced (0: none)
    const char* text;      // its new text; nullptr removes it and every line after it
    const char* expected;  // fragment of the message that begins "line N: "
    int reported_line;
  } cases[] = {
      {"empty file", 1, nullptr, "the file ends before the identification line", 1},
      {"symmetry 5", 3, "5", "the symmetry indicator must be a whole number from 0 to 4", 3},
      {"planes not a multiple of 4", 4, "10", "must be a multiple of 4", 4},
      {"no gamma angles", 6, "0", "the number of gamma angles must be a whole number", 6},
      {"text for a number", 24, "one", "expected the conversion factor", 24},
      {"conversion 0", 24, "0", "the conversion factor must be greater than 0", 24},
      {"no flux", 31, "0", "the first lamp set's luminous flux must be greater than 0", 31},
      {"descending C angles", 51, "10", "the C angles are not in ascending order", 51},
      {"no C90 where symmetry 4 ends", 52, "95", "stores planes up to C90", 52},
      {"gamma beyond 180", 64, "190", "lies outside 0 to 180 degrees", 64},
      {"two numbers on a line", 70, "5 6", "expected one number", 70},
      {"cut inside the intensities", 75, nullptr, "the file ends before the luminous intensity",
       75},
      {"values after the block", 0, "17", "the intensity block ends before this line", 81},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string text;
    for (size_t k = 0; k < good.size(); ++k) {
      if (int(k) + 1 == c.line) {
        if (c.text == nullptr) break;
        text += std::string(c.text) + "\r\n";
      } else {
        text += good[k] + "\n";
      }
    }
    if (c.line == 0) text += std::string(c.text) + "\n";
    const std::string path = write_file("hev_bad.ldt", text);
    messages.clear();
    auto b = light(path);
    EXPECT_EQ(fields(*b).data, nullptr) << "the light is dark";
    const std::string want = "EULUMDAT file \"" + path + "\" line " +
                             std::to_string(c.reported_line) + ": ";
    bool found = false;
    for (const auto& m : messages.messages())
      found = found || (m.text.find(want) == 0 && m.text.find(c.expected) != std::string::npos);
    EXPECT_TRUE(found) << want << "..." << c.expected;
    bool dark = false;
    for (const auto& m : messages.messages())
      dark = dark || m.text == "Cannot read ies file \"" + path + "\"\n";
    EXPECT_TRUE(dark);
    EXPECT_EQ(query(*b, hev_query_code::power), 0.0f);
  }
}

// Forms real files use: decimal commas, counts written with a fraction, small negative
// intensities, blank lines and a DOS end-of-file mark after the intensities.
TEST_F(LdtLightTest, DecimalCommasAndTrailingBlankLinesRead) {
  hevIES_data* table = ies_record("quadrant.ies");
  std::vector<std::string> lines = good_lines(*table);
  hevl::release(table);
  lines[3] = "12.0\r";     // Mc
  lines[68] = "-0.25\r";  // the C30 plane's intensities at gamma 0 and 30
  lines[69] = "-0.5\r";
  for (int k = 49; k < 60; ++k) {  // C angles 30 .. 330 with decimal commas
    std::string& l = lines[size_t(k)];
    if (l.find('.') == std::string::npos) l.insert(l.size() - 1, ",0");
    else l[l.find('.')] = ',';
  }
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  text += "\r\n  \r\n\x1a";
  // Noise below zero in a dark direction reads as 0, with one warning naming the line.
  const std::string path = write_file("hev_commas.ldt", text);
  messages.clear();
  auto b = light(path);
  ASSERT_NE(fields(*b).data, nullptr);
  size_t warned = 0, first = 0;
  for (const auto& m : messages.messages()) {
    warned += m.text.find("negative luminous intensity") != std::string::npos;
    first += m.text == "EULUMDAT file \"" + path +
                           "\" line 69: a negative luminous intensity (-0.25) reads as 0\n";
  }
  EXPECT_EQ(warned, 1u);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(fields(*b).data->candela[4], 0.0f);
  EXPECT_EQ(fields(*b).data->candela[5], 0.0f);
  EXPECT_FLOAT_EQ(fields(*b).data->horizontal_angles[1], 30.0f);
  auto ies = light(fixture("quadrant.ies"));
  for (double phi : kPhis) {  // at 75 degrees, away from the zeroed values
    const float want = query(*ies, hev_query_code::intensity_toward, direction_of(75.0, phi));
    EXPECT_NEAR(query(*b, hev_query_code::intensity_toward, direction_of(75.0, phi)), want,
                0.005 * want)
        << phi;
  }
}

TEST(LdtNames, TheExtensionPicksTheReader) {
  EXPECT_TRUE(hevl::is_eulumdat_name("a/b/luminaire.ldt"));
  EXPECT_TRUE(hevl::is_eulumdat_name("LUMINAIRE.LDT"));
  EXPECT_FALSE(hevl::is_eulumdat_name("luminaire.ies"));
  EXPECT_FALSE(hevl::is_eulumdat_name("ldt"));
  EXPECT_FALSE(hevl::is_eulumdat_name(nullptr));
}

}  // namespace
