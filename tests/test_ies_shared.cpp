// IES lights that read the same bytes with the same light axis hold one photometric record:
// many lights cost one record, the key is the file's content (not its name), a light that
// turns its axis leaves the others' orientation alone, failures are not kept, and the last
// light to go frees the record.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "photometric/ies_data.h"
#include "photometric/ies_light.h"
#include "photometric/ies_tables.h"
#include "tests/support/module_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string fixture(const std::string& name) {
  return hevtest::source_dir() + "/tests/data/ies/" + name;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class SharedIESRecords : public hevtest::ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    char pattern[] = "/tmp/hev-ies-shared-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    ModuleTest::TearDown();
  }

  std::unique_ptr<hevr::ShaderBlock> light(const std::string& file, int axis = 4) {
    auto b = make_block("hev_ies_light");
    b->set_file("file", file);
    b->set_integer("light axis", axis);
    init_block(*b, &instance);
    return b;
  }
  static const hevIES_data* record(hevr::ShaderBlock& b) { return b.as<hev_ieslight>()->data; }

  // Candela of the light toward a world direction (query 2).
  float candela(hevr::ShaderBlock& b, const hevVector3d& dir) {
    hevRay ray = make_ray();
    ray.instance = &instance;
    ray.direction = dir;
    float v = -1.0f;
    EXPECT_EQ(b.shader()->query(ray, 2, &v), 1);
    return v;
  }

  std::string write(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  std::string dir_;
};

TEST_F(SharedIESRecords, ManyLightsOfOneFileCostOneRecordUntilTheLastGoes) {
  const hevr::MemoryStats before = hevr::memory_stats();
  std::vector<std::unique_ptr<hevr::ShaderBlock>> lights;
  lights.push_back(light(fixture("real_3.ies")));
  ASSERT_NE(record(*lights[0]), nullptr);
  const int64_t one = hevr::memory_stats().live_bytes - before.live_bytes;
  EXPECT_GT(one, 60000) << "a record holds at least its importance map";

  constexpr int kLights = 200;
  for (int k = 1; k < kLights; ++k) lights.push_back(light(fixture("real_3.ies")));
  for (const auto& b : lights) EXPECT_EQ(record(*b), record(*lights[0]));
  const int64_t all = hevr::memory_stats().live_bytes - before.live_bytes;
  EXPECT_LT(all, one + kLights * 1024) << "each further light costs far less than a record";

  // Dropping all but one keeps the record; the last one frees it.
  lights.resize(1);
  EXPECT_NE(record(*lights[0]), nullptr);
  EXPECT_EQ(candela(*lights[0], hevVector3d{0, -1, 0}) > 0.0f, true);
  lights.clear();
  EXPECT_EQ(hevr::memory_stats().live_blocks, before.live_blocks);
  EXPECT_EQ(hevr::memory_stats().live_bytes, before.live_bytes);
}

TEST_F(SharedIESRecords, TheKeyIsTheContentAndTheAxis) {
  const std::string text = file_text(fixture("full.ies"));
  ASSERT_FALSE(text.empty());
  const std::string copy = write("copy.ies", text);
  const std::string other = write("other.ies", text);

  auto base = light(fixture("full.ies"));
  ASSERT_NE(record(*base), nullptr);
  struct Case {
    const char* what;
    std::string file;
    int axis;
    bool shared;
  };
  const Case cases[] = {
      {"the same file again", fixture("full.ies"), 4, true},
      {"a copy under another name", copy, 4, true},
      {"the same bytes, another axis", copy, 0, false},
      {"another file", fixture("rotational.ies"), 4, false},
  };
  std::vector<std::unique_ptr<hevr::ShaderBlock>> held;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    held.push_back(light(c.file, c.axis));
    ASSERT_NE(record(*held.back()), nullptr);
    EXPECT_EQ(record(*held.back()) == record(*base), c.shared);
  }

  // The same bytes under a ".ldt" name are read as EULUMDAT: never the IES record.
  auto as_other_format = light(write("same.ldt", text));
  EXPECT_NE(record(*as_other_format), record(*base));

  // A file rewritten between two lights gives the second its own record; the first keeps
  // what it read.
  auto before_change = light(other);
  EXPECT_EQ(record(*before_change), record(*base));
  const float nadir = candela(*before_change, hevVector3d{0, -1, 0});
  ASSERT_GT(nadir, 0.0f);
  std::string doubled = text;
  const size_t tilt = doubled.find("TILT=NONE");
  ASSERT_NE(tilt, std::string::npos);
  // The candela multiplier is the third number after the TILT line.
  std::istringstream numbers(doubled.substr(tilt + 9));
  std::string lamps, lumens, multiplier;
  numbers >> lamps >> lumens >> multiplier;
  const size_t at = doubled.find(multiplier, doubled.find(lumens, tilt + 9) + lumens.size());
  ASSERT_NE(at, std::string::npos);
  doubled.replace(at, multiplier.size(), std::to_string(2.0 * std::stod(multiplier)));
  write("other.ies", doubled);
  auto after_change = light(other);
  ASSERT_NE(record(*after_change), nullptr);
  EXPECT_NE(record(*after_change), record(*base));
  EXPECT_FLOAT_EQ(candela(*after_change, hevVector3d{0, -1, 0}), 2.0f * nadir);
  EXPECT_FLOAT_EQ(candela(*before_change, hevVector3d{0, -1, 0}), nadir);
}

TEST_F(SharedIESRecords, TurningOneLightLeavesTheOthersOrientation) {
  auto a = light(fixture("full.ies"));
  auto b = light(fixture("full.ies"));
  ASSERT_EQ(record(*a), record(*b));
  // A direction of the photometric frame away from the poles: theta 30, phi 60 degrees.
  const hevVector3f p{0.25f, -0.8660254f, 0.4330127f};
  const hevVector3d pd{p.x, p.y, p.z};
  const float at_p = candela(*b, pd);
  ASSERT_GT(at_p, 0.0f);

  a->set_integer("light axis", 0);  // nadir toward +x
  init_block(*a, &instance);
  ASSERT_NE(record(*a), nullptr);
  EXPECT_NE(record(*a), record(*b));
  const hevVector3f w = hevl::rotate_row_vector(record(*a)->from_light, p);
  EXPECT_GT(std::fabs(w.x - p.x) + std::fabs(w.y - p.y), 0.5f) << "turned";
  EXPECT_NEAR(candela(*a, hevVector3d{w.x, w.y, w.z}), at_p, 1e-3f * at_p);
  EXPECT_EQ(candela(*b, pd), at_p) << "the other light keeps its orientation";

  // The second light turned the same way joins the first one's record.
  b->set_integer("light axis", 0);
  init_block(*b, &instance);
  EXPECT_EQ(record(*a), record(*b));

  // A sole holder is turned in place.
  auto c = light(fixture("rotational.ies"));
  const hevIES_data* alone = record(*c);
  c->set_integer("light axis", 2);
  init_block(*c, &instance);
  EXPECT_EQ(record(*c), alone);
  EXPECT_EQ(record(*c)->to_light[9], -1.0f) << "axis 2 maps +z to the nadir";
}

TEST_F(SharedIESRecords, FailuresAreNotKept) {
  const std::string path = dir_ + "/late.ies";
  auto missing = light(path);
  EXPECT_EQ(record(*missing), nullptr);
  std::ofstream(path, std::ios::binary) << file_text(fixture("full.ies"));
  auto present = light(path);
  EXPECT_NE(record(*present), nullptr) << "the file is read again once it exists";

  // An empty file and a file with no photometric data are refused, each with its messages.
  auto empty = light(write("empty.ies", ""));
  EXPECT_EQ(record(*empty), nullptr);
  auto broken = light(write("broken.ies", "IESNA:LM-63-2002\nno tilt line\n"));
  EXPECT_EQ(record(*broken), nullptr);
  size_t cannot_read = 0;
  for (const auto& m : messages.messages())
    if (m.text.find("Cannot read ies file") != std::string::npos) ++cannot_read;
  EXPECT_EQ(cannot_read, 3u);
}

}  // namespace
