// IES reader and goniometric tables, driven directly: the token readers, the reader's
// messages and refusals, what valid files read as, the symmetry folds of the lookup
// tables, the candela lookup, the importance map, the orientation and the export block.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "photometric/ies_data.h"
#include "photometric/ies_reader.h"
#include "photometric/ies_tables.h"
#include "render/services/host_scene.h"
#include "render/services/memory.h"
#include "render/services/messages.h"
#include "tests/support/module_fixture.h"

namespace {

using hevr::Level;

constexpr double kDeg = 3.141592653589793 / 180.0;

std::string fixture(const std::string& name) {
  return hevtest::source_dir() + "/tests/data/ies/" + name;
}

// A photometric file from its numeric part (header and TILT line in front).
std::string ies_text(const std::string& numbers, const std::string& tilt = "TILT=NONE\n",
                     const std::string& header = "IESNA:LM-63-2002\n[TEST] reader test\n") {
  return header + tilt + numbers;
}

// A minimal numeric part: V x H table with the given angle lists and values.
std::string numeric(const std::string& counts_type, const std::string& rest) {
  return "1 -1 1 " + counts_type + " 2 0 0 0\n1 1 10\n" + rest;
}

float candela_at(const hevIES_data& d, double theta_deg, double phi_deg) {
  return hevl::ies_candela(d, float(theta_deg * kDeg), float(phi_deg * kDeg));
}

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/hev_ies_reader_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    scene.base_dir = dir_;
  }
  void TearDown() override {
    for (const auto& f : files_) std::remove((dir_ + "/" + f).c_str());
    rmdir(dir_.c_str());
    hevr::fail_next_allocations(0);
    hevr::fail_allocations_from(0);
    for (auto* d : records_) hevl::release(d);
  }

  // Writes text as `name` in the test folder and returns the name (relative to base_dir).
  std::string write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
    files_.push_back(name);
    return name;
  }

  // A fresh record owned by the test.
  hevIES_data& record() {
    records_.push_back(new hevIES_data{});
    return *records_.back();
  }

  // Reads a file and builds everything the light builds (axis 4).
  hevIES_data& load(const std::string& path) {
    hevIES_data& d = record();
    EXPECT_TRUE(hevl::read_ies_file(d, scene.scene(), path.c_str())) << path;
    EXPECT_TRUE(hevl::build_angle_tables(d));
    EXPECT_TRUE(hevl::build_importance_map(d));
    hevl::set_light_axis(d, 4);
    return d;
  }

  hevr::HostScene scene;
  hevr::MessageCapture messages;
  std::string dir_;
  std::vector<std::string> files_;
  std::vector<hevIES_data*> records_;
};

// ---- Token readers --------------------------------------------------------------------

FILE* stream_of(const std::string& text) {
  return fmemopen(const_cast<char*>(text.data()), text.size(), "r");
}

TEST(IESTokens, IntegersSkipSignsAndSwallowFractions) {
  struct Case {
    const char* text;
    std::vector<long> values;  // successive reads
  } cases[] = {
      {"37 25", {37, 25}},
      {"37.0 25", {37, 25}},        // the fraction belongs to the count
      {"37.25,4", {37, 4}},
      {"-2 1", {2, 1}},             // no sign: -2 reads as 2
      {"  \r\n\t12x9", {12, 9}},
      {"", {0}},                    // end of file before a digit
      {"abc", {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = c.text;
    FILE* f = text.empty() ? fmemopen(nullptr, 1, "w+") : stream_of(text);
    ASSERT_NE(f, nullptr);
    for (long v : c.values) EXPECT_EQ(hevl::read_ies_integer(f), v);
    std::fclose(f);
  }
}

TEST(IESTokens, RealsTakeBothExponentLettersAndAnySeparator) {
  struct Case {
    const char* text;
    std::vector<float> values;
  } cases[] = {
      {"1.5e3 7", {1500.0f, 7.0f}},   // lowercase exponent: one number
      {"2.5E2 7", {250.0f, 7.0f}},
      {"-90 .5 +3", {-90.0f, 0.5f, 3.0f}},
      {"1,2\r\n3\t4", {1.0f, 2.0f, 3.0f, 4.0f}},
      {"1.0043784", {1.0043784f}},
      {"x y", {0.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = c.text;
    FILE* f = stream_of(text);
    ASSERT_NE(f, nullptr);
    for (float v : c.values) EXPECT_FLOAT_EQ(hevl::read_ies_real(f), v);
    std::fclose(f);
  }
}

TEST(IESTokens, TokensOf255CharactersWarn) {
  hevr::MessageCapture capture;
  const std::string digits(300, '7');
  FILE* f = stream_of(digits);
  hevl::read_ies_integer(f);
  std::fclose(f);
  EXPECT_EQ(capture.count(Level::warning, "Too many elements in integer??\n"), 1u);
  const std::string real = "1." + std::string(300, '0');
  f = stream_of(real);
  EXPECT_FLOAT_EQ(hevl::read_ies_real(f), 1.0f);
  std::fclose(f);
  EXPECT_EQ(capture.count(Level::warning, "Too many elements in integer??\n"), 2u);
}

// ---- Reader: messages and refusals ------------------------------------------------------

TEST_F(ReaderTest, FailuresGiveTheirMessageAndFalse) {
  struct Case {
    const char* label;
    std::string text;  // null-like: "" with missing = true means no file at all
    bool missing;
    Level level;
    const char* message;  // with %s for the file name
  } cases[] = {
      {"missing", "", true, Level::warning, "Cannot find ies light source file \"%s\"\n"},
      {"empty", "", false, Level::warning, "Failed reading ies light source file \"%s\"\n"},
      {"no tilt", "IESNA:LM-63-2002\n[TEST] x\n1 2 3\n", false, Level::critical,
       "Invalid IES file \"%s\"\n"},
      {"zero vertical", ies_text(numeric("0 1 1", "0\n100\n")), false, Level::critical,
       "Invalid IES file \"%s\"\n"},
      {"zero horizontal", ies_text(numeric("1 0 1", "0\n100\n")), false, Level::critical,
       "Invalid IES file \"%s\"\n"},
      {"too many vertical", ies_text(numeric("65536 1 1", "0\n100\n")), false, Level::critical,
       "Invalid IES file \"%s\"\n"},
      {"table larger than the file", ies_text(numeric("60000 60000 1", "0 1 2\n")), false,
       Level::critical, "Invalid IES file \"%s\"\n"},
      {"vertical not ascending", ies_text(numeric("3 1 1", "0 90 45\n0\n1 2 3\n")), false,
       Level::critical, "Invalid IES file \"%s\"\n"},
      {"vertical descends after a repeat", ies_text(numeric("4 1 1", "0 45 45 30\n0\n1 2 3 4\n")),
       false, Level::critical, "Invalid IES file \"%s\"\n"},
      {"horizontal not ascending", ies_text(numeric("2 3 1", "0 90\n0 90 45\n1 2 3 4 5 6\n")),
       false, Level::critical, "Invalid IES file \"%s\"\n"},
      {"candela overflows", ies_text(numeric("2 1 1", "0 90\n0\n1E39 5\n")), false,
       Level::critical, "Invalid IES file \"%s\"\n"},
      {"multiplier overflows the values",
       ies_text("1 -1 1E30 2 1 1 2 0 0 0\n1 1 10\n0 90\n0\n1E10 5\n"), false, Level::critical,
       "Invalid IES file \"%s\"\n"},
      // Cut inside the vertical angles: the zeros that stand for the missing angles make
      // the list descend.
      {"truncated angles", ies_text(numeric("3 1 1", "0 45\n")), false, Level::critical,
       "Invalid IES file \"%s\"\n"},
      {"table larger than the padding allowance", ies_text(numeric("1100 1000 1", "0 1\n")),
       false, Level::critical, "Invalid IES file \"%s\"\n"},
      {"truncated header", ies_text("1 -1 1 2 1\n"), false, Level::critical,
       "Invalid IES file \"%s\"\n"},
      {"truncated tilt", ies_text("1\n5\n0 10", "TILT=INCLUDE\n"), false, Level::critical,
       "Invalid IES file \"%s\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    messages.clear();
    const std::string name = std::string(c.label) + ".ies";
    if (!c.missing) write(name, c.text);
    hevIES_data& d = record();
    EXPECT_FALSE(hevl::read_ies_file(d, scene.scene(), name.c_str()));
    char expected[256];
    std::snprintf(expected, sizeof expected, c.message, name.c_str());
    EXPECT_EQ(messages.count(c.level, expected), 1u) << "messages:\n"
                                                    << [&] {
                                                         std::string all;
                                                         for (auto& m : messages.messages())
                                                           all += m.text;
                                                         return all;
                                                       }();
  }
}

TEST_F(ReaderTest, AHugeDeclaredTableIsRefusedBeforeAllocating) {
  // 10000 x 10000 values fit the 32-bit export sizes but not this file. If the reader
  // tried to allocate the table, the allocation would fail and report "Out of memory"; it
  // must be refused as invalid before that.
  hevr::fail_allocations_from(1 << 20);
  const std::string name = write("huge.ies", ies_text(numeric("10000 10000 1", "0 1\n0 1\n1 2\n")));
  hevIES_data& d = record();
  EXPECT_FALSE(hevl::read_ies_file(d, scene.scene(), name.c_str()));
  EXPECT_TRUE(messages.contains("Invalid IES file \"huge.ies\""));
  EXPECT_FALSE(messages.contains("Out of memory"));
}

TEST_F(ReaderTest, OutOfMemoryForTheDataBlockIsReported) {
  const std::string name = write("oom.ies", ies_text(numeric("2 1 1", "0 90\n0\n100 50\n")));
  hevr::fail_next_allocations(1);
  hevIES_data& d = record();
  EXPECT_FALSE(hevl::read_ies_file(d, scene.scene(), name.c_str()));
  EXPECT_EQ(messages.count(Level::critical, "Out of memory creating IES light \"oom.ies\"\n"), 1u);
}

// ---- Reader: what valid files read as -----------------------------------------------------

TEST_F(ReaderTest, ValidVariantsReadTheSameTable) {
  // Every variant describes V = 3, H = 2, angles (0 45 90) and (0 90), candela 1..6, type C.
  const std::string plain = numeric("3 2 1", "0 45 90\n0 90\n1 2 3 4 5 6\n");
  struct Case {
    const char* label;
    std::string text;
    const char* warning;  // expected warning fragment, or null
  } cases[] = {
      {"plain", ies_text(plain), nullptr},
      {"tilt line first", "TILT=NONE\n" + plain, nullptr},
      {"commas and lines", ies_text("1,-1,1,3,2,1,2,0,0,0\n1,1,10\n0,\n45,\n90\n0\n90\n1,2,3,4,\n5,6"),
       nullptr},
      {"crlf", ies_text("1 -1 1 3 2 1 2 0 0 0\r\n1 1 10\r\n0 45 90\r\n0 90\r\n1 2 3 4 5 6\r\n",
                        "TILT=NONE\r\n", "IESNA:LM-63-2002\r\n[TEST] x\r\n"),
       nullptr},
      {"counts with fractions", ies_text(numeric("3.0 2.0 1.0", "0 45 90\n0 90\n1 2 3 4 5 6\n")),
       nullptr},
      {"lowercase exponents", ies_text(numeric("3 2 1", "0 4.5e1 9e1\n0 9.0e+1\n1e0 2 3 4 5 6e0\n")),
       nullptr},
      {"tilt included",
       ies_text("1\n4\n0 30 60 90\n1 0.95 0.9 0.8\n" + plain, "TILT=INCLUDE\n"), nullptr},
      {"tilt file", ies_text(plain, "TILT=lamp.tlt\n"), "tilt data is ignored"},
      {"long header line",
       ies_text(plain, "TILT=NONE\n", "IESNA:LM-63-2002\n[MORE] " + std::string(600, 'x') + "\n"),
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    messages.clear();
    const std::string name = write("variant.ies", c.text);
    hevIES_data& d = record();
    ASSERT_TRUE(hevl::read_ies_file(d, scene.scene(), name.c_str()));
    EXPECT_EQ(messages.count(Level::note, "Opened ies light source file \"variant.ies\"\n"), 1u);
    EXPECT_EQ(messages.count(Level::critical), 0u);
    if (c.warning) {
      EXPECT_TRUE(messages.contains(c.warning));
      EXPECT_TRUE(messages.contains("variant.ies"));
    } else {
      EXPECT_EQ(messages.count(Level::warning), 0u);
    }
    ASSERT_EQ(d.vertical_count, 3u);
    ASSERT_EQ(d.horizontal_count, 2u);
    EXPECT_EQ(d.photometric_type, 1);
    const float v[] = {0, 45, 90}, h[] = {0, 90};
    for (int k = 0; k < 3; ++k) EXPECT_EQ(d.vertical_angles[k], v[k]);
    for (int k = 0; k < 2; ++k) EXPECT_EQ(d.horizontal_angles[k], h[k]);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(d.candela[k], float(k + 1));
    EXPECT_EQ(d.horizontal_range, 90.0f);
    EXPECT_EQ(d.vertical_angles, d.candela + 6) << "angles follow the candela in one block";
    EXPECT_EQ(d.horizontal_angles, d.vertical_angles + 3);
  }
}

// A file cut short keeps what it has: the missing values read as 0, with one warning that
// names how many values were found and how many the counts call for.
TEST_F(ReaderTest, AFileThatEndsEarlyReadsItsMissingValuesAsZero) {
  struct Case {
    const char* label;
    std::string numbers;
    std::vector<float> candela;  // expected table, file order
    const char* warning;
  } cases[] = {
      {"inside the candela table", numeric("2 2 1", "0 90\n0 90\n100 50 40\n"),
       {100, 50, 40, 0}, "ends early: 7 of 8 angle and candela values found"},
      {"right after the luminaire data", numeric("2 1 1", ""), {0, 0},
       "ends early: 0 of 5 angle and candela values found"},
      {"complete", numeric("2 2 1", "0 90\n0 90\n100 50 40 30\n"), {100, 50, 40, 30}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    messages.clear();
    const std::string name = write("cut.ies", ies_text(c.numbers));
    hevIES_data& d = record();
    ASSERT_TRUE(hevl::read_ies_file(d, scene.scene(), name.c_str()));
    EXPECT_EQ(messages.count(Level::critical), 0u);
    ASSERT_EQ(size_t(d.vertical_count) * d.horizontal_count, c.candela.size());
    for (size_t k = 0; k < c.candela.size(); ++k) EXPECT_EQ(d.candela[k], c.candela[k]) << k;
    if (c.warning) {
      EXPECT_EQ(messages.count(Level::warning), 1u);
      EXPECT_TRUE(messages.contains(std::string("IES file \"cut.ies\" ") + c.warning));
    } else {
      EXPECT_EQ(messages.count(Level::warning), 0u);
    }
  }
  // Up to about a million values a table may be declared whatever the file's size.
  messages.clear();
  const std::string name = write("sparse.ies", ies_text(numeric("1000 1000 1", "")));
  hevIES_data& d = record();
  ASSERT_TRUE(hevl::read_ies_file(d, scene.scene(), name.c_str()));
  EXPECT_TRUE(messages.contains("ends early: 0 of 1002000 angle and candela values found"));
}

// A repeated angle is a step in the distribution: the values on either side are kept and
// the lookup reads each side from its own pair of angles.
TEST_F(ReaderTest, RepeatedAnglesAreAStep) {
  // Vertical 0 45 45 90 with 100 100 | 200 200 on both planes; horizontal 0 90 90 180 with
  // the second pair of planes twice as bright (bilateral type C).
  const std::string numbers = numeric(
      "4 4 1", "0 45 45 90\n0 90 90 180\n100 100 200 200 100 100 200 200\n"
               "200 200 400 400 200 200 400 400\n");
  const std::string name = write("step.ies", ies_text(numbers));
  messages.clear();
  const hevIES_data& d = load(name);
  EXPECT_EQ(messages.count(Level::critical), 0u);
  EXPECT_EQ(messages.count(Level::warning), 0u);
  struct Probe {
    double theta, phi, expected;
  } probes[] = {{10, 10, 100}, {44, 10, 100}, {46, 10, 200}, {80, 10, 200},
                {10, 100, 200}, {46, 170, 400}, {46, 260, 400}, {10, 350, 100}};
  for (const auto& p : probes)
    EXPECT_NEAR(candela_at(d, p.theta, p.phi), p.expected, 1e-3)
        << "theta " << p.theta << " phi " << p.phi;
}

TEST_F(ReaderTest, UnitsMultiplierAndTypes) {
  struct Case {
    const char* label;
    std::string numbers;
    float width, length, first_candela;
    int type;
    float h0;
    const char* critical;  // expected critical fragment or null
  } cases[] = {
      {"feet", "1 -1 1 2 1 1 1 1 2 0\n1 1 10\n0 90\n0\n100 50\n", 0.3048f, 0.6096f, 100, 1, 0,
       nullptr},
      {"metres", "1 -1 1 2 1 1 2 1 -0.5 0\n1 1 10\n0 90\n0\n100 50\n", 1.0f, -0.5f, 100, 1, 0,
       nullptr},
      {"multiplier 2", "1 -1 2 2 1 1 2 0 0 0\n1 1 10\n0 90\n0\n100 50\n", 0, 0, 200, 1, 0, nullptr},
      {"type -2 reads 2", "1 -1 1 2 2 -2 2 0 0 0\n1 1 10\n-90 90\n-90 90\n1 2 3 4\n", 0, 0, 1, 2,
       -90, nullptr},
      {"type B near -90", "1 -1 1 2 2 2 2 0 0 0\n1 1 10\n-90 90\n-89.999995 90\n1 2 3 4\n", 0, 0, 1,
       2, -90, nullptr},
      {"type B near 0", "1 -1 1 2 2 2 2 0 0 0\n1 1 10\n-90 90\n0.000001 90\n1 2 3 4\n", 0, 0, 1, 2, 0,
       nullptr},
      {"type B at 45", "1 -1 1 2 2 2 2 0 0 0\n1 1 10\n-90 90\n45 90\n1 2 3 4\n", 0, 0, 1, 2, 45,
       "type 2 has first horizontal angle at 45 (not allowed)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    messages.clear();
    const std::string name = write("units.ies", ies_text(c.numbers));
    hevIES_data& d = record();
    ASSERT_TRUE(hevl::read_ies_file(d, scene.scene(), name.c_str()));
    EXPECT_FLOAT_EQ(d.width, c.width);
    EXPECT_FLOAT_EQ(d.length, c.length);
    EXPECT_FLOAT_EQ(d.candela[0], c.first_candela);
    EXPECT_EQ(d.photometric_type, c.type);
    EXPECT_EQ(d.horizontal_angles[0], c.h0);
    EXPECT_EQ(d.vertical_angles[0], c.type == 1 ? 0.0f : -90.0f) << "angles are not scaled";
    if (c.critical) {
      EXPECT_TRUE(messages.contains(c.critical));
    } else {
      EXPECT_EQ(messages.count(Level::critical), 0u);
    }
  }
}

// ---- Tables and lookup --------------------------------------------------------------------

TEST_F(ReaderTest, SymmetryFoldsReadTheMeasuredData) {
  // Fixtures whose candela values are linear in the file's angles (bilinear interpolation
  // is then exact), so each lookup shows which data angle it read. Every entry is computed
  // at its whole degree plus 0.01, which the expected values carry.
  struct Case {
    const char* file;
    double theta, phi, expected;
  } cases[] = {
      // quadrant, 100 + theta + 2 phi, vertical angles up to 90
      {"quadrant.ies", 30, 30, 100 + 30.01 + 2 * 30.01},
      {"quadrant.ies", 30, 150, 100 + 30.01 + 2 * 29.99},  // mirrored
      {"quadrant.ies", 30, 210, 100 + 30.01 + 2 * 30.01},  // shifted by 180
      {"quadrant.ies", 30, 330, 100 + 30.01 + 2 * 29.99},  // mirrored
      {"quadrant.ies", 91, 30, 0},                         // beyond the last vertical angle
      {"quadrant.ies", 150, 30, 0},
      // bilateral, 100 + theta + 2 phi
      {"bilateral.ies", 30, 90, 100 + 30.01 + 2 * 90.01},
      {"bilateral.ies", 30, 330, 100 + 30.01 + 2 * 29.99},
      {"bilateral.ies", 120, 200, 100 + 120.01 + 2 * 159.99},
      // full circle 0..350: between 350 and 360 the lookup runs from the 350 plane to the 0
      // plane; 100 + theta + phi
      {"wrap.ies", 45, 345, 100 + 45.01 + 345.01},
      {"wrap.ies", 45, 355, 100 + 45.01 + 350 * (1 - 0.501)},
      // single plane: phi is ignored
      {"rotational.ies", 60, 0, 600 + 400 * 0.5},
      {"rotational.ies", 60, 123, 600 + 400 * 0.5},
      {"rotational.ies", 60, 300, 600 + 400 * 0.5},
      // type B, horizontal -90..90, 300 + v + 2 h with v = theta - 90, h = phi - 90
      {"type_b_m90.ies", 90, 90, 300 + 0.01 + 2 * 0.01},
      {"type_b_m90.ies", 30, 45, 300 - 59.99 + 2 * -44.99},
      {"type_b_m90.ies", 30, 200, 0},  // h - 90 beyond the last horizontal angle
      // type B, horizontal 0..90: lateral symmetry, h = |phi - 90| (mirrored below 90),
      // the beam along +z as for -90..90 files; behind the luminaire dark
      {"type_b_0.ies", 90, 90, 300 + 0.01 + 2 * 0.01},
      {"type_b_0.ies", 90, 30, 300 + 0.01 + 2 * 59.99},
      {"type_b_0.ies", 90, 150, 300 + 0.01 + 2 * 60.01},
      {"type_b_0.ies", 90, 210, 0},
      {"type_b_0.ies", 90, 330, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " theta " + std::to_string(c.theta) + " phi " +
                 std::to_string(c.phi));
    const hevIES_data& d = load(fixture(c.file));
    if (c.file == std::string("rotational.ies")) {
      // Piecewise linear between 60 and 70 degrees.
      const double v60 = 600 + 400 * std::cos(60 * kDeg), v70 = 600 + 400 * std::cos(70 * kDeg);
      EXPECT_NEAR(candela_at(d, c.theta, c.phi), v60 + (v70 - v60) * 0.001, 0.01);
    } else {
      EXPECT_NEAR(candela_at(d, c.theta, c.phi), c.expected, 0.01);
    }
  }
}

TEST_F(ReaderTest, CandelaIsNeverNegativeWhereABracketExtrapolates) {
  // 300 200 100 0 at 0, 2.5, 5, 7.5 degrees: the entry of degree 7 brackets [5, 7.5], so
  // from 7.5 to 8 the lookup extrapolates that segment below zero.
  const hevIES_data& d = load(fixture("steep.ies"));
  EXPECT_NEAR(candela_at(d, 0, 0), 300 - 40 * 0.01, 0.01);
  EXPECT_NEAR(candela_at(d, 2.5, 0), 200, 0.5);
  EXPECT_NEAR(candela_at(d, 6.25, 0), 100 * (1 - (1.01 + 0.25) / 2.5), 0.01);
  EXPECT_EQ(candela_at(d, 7.9, 0), 0.0f);
  for (double t = 0; t <= 180; t += 0.05) EXPECT_GE(candela_at(d, t, 0), 0.0f) << t;
}

TEST_F(ReaderTest, UnknownTypeReportsOncePerTableRun) {
  const std::string name =
      write("type7.ies", ies_text("1 -1 1 2 1 7 2 0 0 0\n1 1 10\n0 90\n0\n100 50\n"));
  hevIES_data& d = record();
  ASSERT_TRUE(hevl::read_ies_file(d, scene.scene(), name.c_str()));
  ASSERT_TRUE(hevl::build_angle_tables(d));
  EXPECT_EQ(messages.count(Level::error, "Unknown gonio type (7)\n"), 361u);
  for (uint32_t k = 0; k < hevIES_VERTICAL_ENTRIES; ++k) EXPECT_TRUE(d.vertical_table[k].valid);
}

TEST_F(ReaderTest, ImportanceMapAverageIsTheFluxOverFourPi) {
  // Both fixtures integrate to 2400 pi lm: an average intensity of 600 cd.
  for (const char* file : {"rotational.ies", "full.ies"}) {
    SCOPED_TRACE(file);
    const hevIES_data& d = load(fixture(file));
    EXPECT_EQ(d.phi_steps, 180u);
    EXPECT_EQ(d.theta_steps, 90u);
    EXPECT_NEAR(d.average_intensity, 600.0f, 600.0f * 0.005f);
    EXPECT_FLOAT_EQ(d.inverse_average, 1.0f / d.average_intensity);
    float peak = 0;
    for (uint32_t k = 0; k < hevIES_MAP_VALUES; ++k) {
      EXPECT_GE(d.importance_map[k], 0.0f) << "map value " << k;
      peak = std::max(peak, d.importance_map[k]);
    }
    EXPECT_EQ(d.peak_intensity, peak);
    // Nodes at j pi / 89: the first and last columns sit on the poles, where sin is 0;
    // the zenith's 200 cd put nothing negative there.
    EXPECT_NEAR(d.importance_map[0], 0.0f, 1e-3f);
    EXPECT_NEAR(d.importance_map[89], 0.0f, 1e-3f);
    EXPECT_NEAR(d.importance_map[45 * 90 + 1], hevl::ies_candela(d, float(kDeg * 180 / 89), float(45 * 2 * kDeg * 180 / 179)) *
                                                   std::sin(kDeg * 180 / 89), 0.05f);
    ASSERT_NE(d.importance_sampler, nullptr);
  }
}

TEST_F(ReaderTest, MapAllocationFailureIsReportedNotWritten) {
  hevIES_data& d = record();
  ASSERT_TRUE(hevl::read_ies_file(d, scene.scene(), fixture("full.ies").c_str()));
  ASSERT_TRUE(hevl::build_angle_tables(d));
  hevr::fail_allocations_from(hevIES_MAP_VALUES * sizeof(float));
  EXPECT_FALSE(hevl::build_importance_map(d));
  EXPECT_EQ(d.importance_map, nullptr);
  EXPECT_EQ(d.importance_sampler, nullptr);
  hevr::fail_allocations_from(0);
  hevIES_data& e = record();
  ASSERT_TRUE(hevl::read_ies_file(e, scene.scene(), fixture("full.ies").c_str()));
  hevr::fail_next_allocations(1);
  EXPECT_FALSE(hevl::build_angle_tables(e));
  EXPECT_EQ(e.vertical_table, nullptr);
  EXPECT_EQ(e.horizontal_table, nullptr);
}

TEST_F(ReaderTest, EveryAxisTurnsOntoTheNadir) {
  struct Case {
    uint32_t axis;
    hevVector3f along;
    float rows[3][3];
  } cases[] = {
      {0, {1, 0, 0}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}},
      {1, {0, 1, 0}, {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}},
      {2, {0, 0, 1}, {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}},
      {3, {-1, 0, 0}, {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}},
      {4, {0, -1, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
      {5, {0, 0, -1}, {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}},
      {9, {0, -1, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},  // any other value: identity
  };
  hevIES_data d{};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.axis);
    hevl::set_light_axis(d, c.axis);
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k) {
        const float expect = (r < 3 && k < 3) ? c.rows[r][k] : 0.0f;
        EXPECT_NEAR(d.to_light[4 * r + k], expect, 1e-7);
        EXPECT_EQ(d.from_light[4 * k + r], d.to_light[4 * r + k]) << "transpose";
      }
    const hevVector3f p = hevl::rotate_row_vector(d.to_light, c.along);
    EXPECT_NEAR(p.x, 0, 1e-7);
    EXPECT_NEAR(p.y, -1, 1e-7);
    EXPECT_NEAR(p.z, 0, 1e-7);
    const hevVector3f back = hevl::rotate_row_vector(d.from_light, p);
    EXPECT_NEAR(back.x, c.along.x, 1e-7);
    EXPECT_NEAR(back.y, c.along.y, 1e-7);
    EXPECT_NEAR(back.z, c.along.z, 1e-7);
  }
}

TEST_F(ReaderTest, ExportCopiesTheRecord) {
  hevIES_data& d = load(fixture("full.ies"));
  hevl::set_light_axis(d, 2);
  hevIES_export* e = hevl::export_ies_data(&d);
  ASSERT_NE(e, nullptr);
  const uint32_t V = d.vertical_count, H = d.horizontal_count;
  EXPECT_EQ(e->total_size, 138040u + 4u * (V + H + V * H));
  EXPECT_EQ(e->candela_index, V + H);
  EXPECT_EQ(e->horizontal_index, V);
  EXPECT_EQ(e->vertical_index, 0u);
  EXPECT_EQ(e->horizontal_count, H);
  EXPECT_EQ(e->vertical_count, V);
  EXPECT_EQ(e->inverse_average, d.inverse_average);
  EXPECT_EQ(e->average_intensity, d.average_intensity);
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(e->to_light[r][k], d.to_light[4 * r + k]);
      EXPECT_EQ(e->from_light[r][k], d.from_light[4 * r + k]);
    }
  EXPECT_EQ(std::memcmp(e->vertical_table, d.vertical_table, 181 * 16), 0);
  EXPECT_EQ(std::memcmp(e->horizontal_table, d.horizontal_table, 361 * 16), 0);
  EXPECT_EQ(std::memcmp(e->importance_map, d.importance_map, 64800), 0);
  ASSERT_EQ(d.importance_sampler->table_bytes(), 64440u);
  EXPECT_EQ(std::memcmp(e->sampler_table, d.importance_sampler->table(), 64440), 0);
  const float* area = reinterpret_cast<const float*>(reinterpret_cast<const char*>(e) + 138040);
  EXPECT_EQ(std::memcmp(area, d.vertical_angles, 4 * V), 0);
  EXPECT_EQ(std::memcmp(area + V, d.horizontal_angles, 4 * H), 0);
  EXPECT_EQ(std::memcmp(area + V + H, d.candela, 4 * V * H), 0);
  hev_free(e);

  EXPECT_EQ(hevl::export_ies_data(nullptr), nullptr);
  hevr::fail_allocations_from(138040);
  EXPECT_EQ(hevl::export_ies_data(&d), nullptr);
  EXPECT_TRUE(messages.contains("Out of memory exporting ies light data"));
}

TEST_F(ReaderTest, ReleaseFreesEverything) {
  const int64_t before = hevr::memory_stats().live_blocks;
  {
    hevIES_data* d = new hevIES_data{};
    ASSERT_TRUE(hevl::read_ies_file(*d, scene.scene(), fixture("full.ies").c_str()));
    ASSERT_TRUE(hevl::build_angle_tables(*d));
    ASSERT_TRUE(hevl::build_importance_map(*d));
    hevl::release(d);
  }
  {
    hevIES_data* d = new hevIES_data{};  // a failed read keeps its candela block
    write("cut.ies", ies_text(numeric("2 2 1", "0 90\n90 0\n1 2 3 4\n")));
    EXPECT_FALSE(hevl::read_ies_file(*d, scene.scene(), "cut.ies"));
    hevl::release(d);
  }
  EXPECT_EQ(hevr::memory_stats().live_blocks, before);
}

}  // namespace
