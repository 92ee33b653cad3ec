// IES light through the shipped module: table and defaults, the old-scene multiplier,
// loading, keeping and reloading the record, the messages of a dark light, shapes, axes
// and unit scale, candela read back by every route (illuminate, shade, eval, query 2),
// photon statistics against the candela distribution, real files against their reference
// flux, and the `hev ies` program.
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "photometric/ies_data.h"
#include "photometric/ies_light.h"
#include "photometric/ies_tables.h"
#include "tests/support/ies_fixtures.h"
#include "tests/support/module_fixture.h"
#include "tests/support/stats.h"

namespace {

using hevr::Level;

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;

using hevtest::ies::direction_of;
using hevtest::ies::fixture;

// A parsed IES file for the real-data checks: angle lists and candela x multiplier.
struct File_table {
  int type = 0;
  std::vector<double> v, h, cd;  // cd[k * V + j]
  double at(size_t k, size_t j) const { return cd[k * v.size() + j]; }
};

// A plain reading of the numeric part (independent of the module's reader).
bool parse_ies(const std::string& path, File_table& t) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("TILT=", 0) == 0) break;
  std::vector<double> n;
  std::string tok;
  while (in >> tok) n.push_back(std::strtod(tok.c_str(), nullptr));
  if (n.size() < 13) return false;
  const double mult = n[2];
  const size_t V = size_t(n[3]), H = size_t(n[4]);
  t.type = int(n[5]);
  size_t k = 13;
  if (n.size() < k + V + H + V * H) return false;
  t.v.assign(n.begin() + k, n.begin() + k + V);
  k += V;
  t.h.assign(n.begin() + k, n.begin() + k + H);
  k += H;
  for (size_t i = 0; i < V * H; ++i) t.cd.push_back(n[k + i] * mult);
  return true;
}

class IESLightTest : public hevtest::ModuleTest {
 protected:
  std::unique_ptr<hevr::ShaderBlock> light(const std::string& file = "") {
    auto b = make_block("hev_ies_light");
    if (!file.empty()) b->set_file("file", file);
    return b;
  }
  hev_ieslight& fields(hevr::ShaderBlock& b) { return *b.as<hev_ieslight>(); }

  const hevBSDF_sampler* sampler(hevr::ShaderBlock& b, hevBSDF_list& list,
                                 hevInstance* inst = nullptr) {
    hevRay ray = make_ray();
    ray.instance = inst ? inst : &instance;
    EXPECT_EQ(b.shader()->add_samplers(list, ray), 1u);
    return list.count ? list.entries[list.count - 1] : nullptr;
  }

  float query_float(hevr::ShaderBlock& b, uint32_t code, const hevVector3d& dir = {0, 0, 0}) {
    hevRay ray = make_ray();
    ray.instance = &instance;
    return hevtest::ies::query_float(b, ray, code, dir);
  }

  // Candela the light delivers to a point straight along `dir` from it at distance d, by
  // illuminate: the offered colour over (scale / (4 pi d^2)).
  float candela_by_illuminate(hevr::ShaderBlock& b, const hevVector3d& dir, double d = 2.0) {
    hevRay ray = make_ray();
    ray.position = hevVector3d{dir.x * d, dir.y * d, dir.z * d};
    ray.normal = hevVector3d{-dir.x, -dir.y, -dir.z};
    hevRay lr = make_ray();
    lr.instance = &instance;
    hevColor result{0, 0, 0};
    b.shader()->illuminate(result, ray, lr);
    const float g = float(1.0 / (4.0 * kPi * d * d));
    return result.r / (g * fields(b).scale);
  }

  size_t count_text(const std::string& fragment) {
    size_t n = 0;
    for (const auto& m : messages.messages())
      if (m.text.find(fragment) != std::string::npos) ++n;
    return n;
  }
};

TEST_F(IESLightTest, InstallerDeclaresTableSizeAndDefaults) {
  const hevInstaller* inst = scene.find_installer("hev_ies_light");
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(inst->size(), 104u);
  EXPECT_EQ(inst->flags(), 0x400u);
  const hevParameter_declaration* t = inst->parameters();
  EXPECT_EQ(t, inst->parameters());
  const std::vector<hevtest::ParameterRow> rows = {
      {10, "file", "ies file", 8},
      {3, "multiplier", "-spin,0,10,0.1--limits,0,1000000-:light intensity multiplier", 16},
      {1, "color", "-kelvin-:light color", 20},
      {3, "radius", "-spin,0,0.1,0.001--unit/meter-:Visibility checking radius", 32},
      {6, "light axis", "-spin,0,5,1--limits,0,5-:Light axis", 36},
      {3, "width", "-unit/meter-:width of light source", 40},
      {3, "length", "-unit/meter-:length of light source", 44},
      {6, "shape", ":0 for sphere (radius), 1 for rectangle, 2 for ies file shape", 48},
  };
  auto b = light();
  hevtest::expect_parameter_table(t, *b, rows);

  EXPECT_EQ(b->get_file("file"), nullptr);
  EXPECT_EQ(b->get_scalar("multiplier"), 1.0f);
  EXPECT_EQ(b->get_color("color").g, 1.0f);
  EXPECT_EQ(b->get_integer("light axis"), 4);
  EXPECT_EQ(b->get_scalar("width"), 0.0f);
  EXPECT_EQ(b->get_integer("shape"), 0);
  const hev_ieslight& f = fields(*b);
  EXPECT_EQ(f.data, nullptr);
  EXPECT_EQ(f.loaded_file, nullptr);
  EXPECT_EQ(f.effective_radius, 0.0f);
  EXPECT_EQ(f.axis_vector.y, -1.0f);
}

TEST_F(IESLightTest, BuildConvertsTheMultiplierOfScenesOneToFive) {
  struct Case {
    uint32_t version;
    hevColor color;
    float multiplier;
  } cases[] = {
      {0, {1, 1, 1}, 1.0f},
      {1, {1, 1, 1}, float(683.0 / (4 * kPi))},
      {3, {1, 1, 1}, float(683.0 / (4 * kPi))},
      {5, {1, 0.5f, 0.25f}, float(683.0 * (0.299 + 0.587 * 0.5 + 0.114 * 0.25) / (4 * kPi))},
      {6, {1, 1, 1}, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    scene.settings().version = c.version;
    auto b = light();
    b->set_color("color", c.color);
    b->build();
    EXPECT_NEAR(b->get_scalar("multiplier"), c.multiplier, 1e-4 * c.multiplier);
  }
  scene.settings().version = 3;
  auto b = light();
  b->build();
  EXPECT_NEAR(b->get_scalar("multiplier"), 54.35, 0.01);
}

TEST_F(IESLightTest, WithoutARecordTheLightIsDark) {
  struct Case {
    const char* label;
    std::string file;  // "" = unset
    std::vector<std::string> expected;  // message fragments
  } cases[] = {
      {"no file", "", {"No file given for ies light\n"}},
      {"missing file", "/nonexistent/none.ies",
       {"Cannot find ies light source file \"/nonexistent/none.ies\"\n",
        "Cannot read ies file \"/nonexistent/none.ies\"\n"}},
      {"invalid file", fixture("../../test_ies_reader.cpp"),
       {"Invalid IES file", "Cannot read ies file"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    messages.clear();
    auto b = light(c.file);
    init_block(*b, &instance);
    for (const auto& m : c.expected) EXPECT_EQ(count_text(m), 1u) << m;
    const hev_ieslight& f = fields(*b);
    EXPECT_EQ(f.data, nullptr);
    hevRay ray = make_ray();
    ray.instance = &instance;
    ray.direction = hevVector3d{0, 1, 0};
    hevColor out{-1, -1, -1};
    b->shader()->shade(out, ray);
    EXPECT_EQ(out.r, 0.0f);
    hevBSDF_list list = make_list();
    EXPECT_EQ(b->shader()->add_samplers(list, ray), 0u);
    EXPECT_EQ(list.count, 0u);
    hevRay lr = make_ray();
    lr.instance = &instance;
    hevColor result{0, 0, 0};
    ray.position = hevVector3d{0, -2, 0};
    b->shader()->illuminate(result, ray, lr);
    EXPECT_EQ(result.r, 0.0f);
    EXPECT_TRUE(tracer.shadows.empty());
    EXPECT_EQ(query_float(*b, 2, {0, -1, 0}), 0.0f);
    hevIES_export* e = reinterpret_cast<hevIES_export*>(1);
    EXPECT_EQ(b->shader()->query(ray, 10, &e), 1);
    EXPECT_EQ(e, nullptr);
    // The power query tries init again and answers 0.
    messages.clear();
    EXPECT_EQ(query_float(*b, 4104), 0.0f);
    EXPECT_EQ(count_text(c.expected.front()), 1u) << "the power query retried the file";
  }
}

// Files that read but describe no light: the light keeps the record (its data can still be
// shown) and stays dark, with one warning that names the file and the cause. A file cut
// short inside its candela table is not dark: it lights with what it has.
TEST_F(IESLightTest, FilesThatDescribeNoLightWarnAndStayDark) {
  struct Case {
    const char* label;
    const char* numbers;  // after the TILT line
    std::vector<std::string> warnings;
    bool dark;
  } cases[] = {
      {"single vertical angle", "1 -1 1 1 1 1 2 0 0 0\n1 1 10\n0\n0\n100\n",
       {"emits no light: it lists a single vertical angle, which spans no direction"}, true},
      {"only negative vertical angles", "1 -1 1 2 1 1 2 0 0 0\n1 1 10\n-90 -10\n0\n100 100\n",
       {"emits no light: its vertical angles lie outside 0 to 180 degrees"}, true},
      {"candela multiplier -1", "1 -1 -1 2 1 1 2 0 0 0\n1 1 10\n0 90\n0\n100 100\n",
       {"has a negative candela multiplier (-1)", "emits no light: none of its candela values"},
       true},
      {"every value 0", "1 -1 1 2 1 1 2 0 0 0\n1 1 10\n0 90\n0\n0 0\n",
       {"emits no light: none of its candela values is above 0"}, true},
      {"cut inside the candela table", "1 -1 1 3 1 1 2 0 0 0\n1 1 10\n0 45 90\n0\n100 80\n",
       {"ends early: 6 of 7 angle and candela values found"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = ::testing::TempDir() + "hev_dark_light.ies";
    std::ofstream(path, std::ios::binary) << "IESNA:LM-63-2002\nTILT=NONE\n" << c.numbers;
    messages.clear();
    auto b = light(path);
    init_block(*b, &instance);
    ASSERT_NE(fields(*b).data, nullptr) << "the record is kept";
    EXPECT_EQ(messages.count(Level::warning), c.warnings.size());
    for (const auto& w : c.warnings)
      EXPECT_EQ(count_text("IES file \"" + path + "\" " + w), 1u) << w;
    EXPECT_EQ(count_text("Cannot read ies file"), 0u);
    const float power = query_float(*b, 4104);
    hevBSDF_list list = make_list();
    const hevBSDF_sampler* s = sampler(*b, list);
    ASSERT_NE(s, nullptr);
    hevRay photon = make_ray();
    hevColor p{0, 0, 0};
    if (c.dark) {
      EXPECT_EQ(power, 0.0f);
      EXPECT_EQ(s->sample_emitter(p, photon), 0) << "a dark light emits no photon";
    } else {
      EXPECT_GT(power, 0.0f);
      EXPECT_EQ(s->sample_emitter(p, photon), 1);
      // Below the light (vertical 0) the file's first value; at 90 degrees the missing
      // value, 0.
      EXPECT_NEAR(query_float(*b, 2, direction_of(0, 0)), 100.0f, 0.1f);
      EXPECT_NEAR(query_float(*b, 2, direction_of(89.9, 0)), 0.0f, 0.5f);
    }
    context->reset_arena();
    std::remove(path.c_str());
  }
}

// A negative multiplier is taken as 0 (the parameter's lower limit) with a warning: the
// light neither subtracts light nor reports a negative power.
TEST_F(IESLightTest, NegativeMultiplierIsTakenAsZero) {
  auto b = light(fixture("full.ies"));
  b->set_scalar("multiplier", -2.0f);
  init_block(*b, &instance);
  EXPECT_EQ(messages.count(Level::warning, "hev_ies_light: multiplier -2 is negative, using 0\n"),
            1u);
  EXPECT_EQ(fields(*b).scale, 0.0f);
  EXPECT_EQ(query_float(*b, 4104), 0.0f);
  hevRay ray = make_ray();
  ray.instance = &instance;
  ray.direction = hevVector3d{0, 1, 0};
  hevColor out{-1, -1, -1};
  b->shader()->shade(out, ray);
  EXPECT_EQ(out.r, 0.0f);
}

TEST_F(IESLightTest, OutOfMemoryLeavesADarkLightAndNoLeak) {
  const int64_t before = hevr::memory_stats().live_blocks;
  {
    auto b = light(fixture("full.ies"));
    hevr::fail_allocations_from(hevIES_MAP_VALUES * sizeof(float));  // the importance map
    init_block(*b, &instance);
    hevr::fail_allocations_from(0);
    EXPECT_EQ(fields(*b).data, nullptr);
    EXPECT_EQ(count_text("Out of memory creating IES light"), 1u);
    EXPECT_EQ(count_text("Cannot read ies file"), 1u);
    init_block(*b, &instance);  // the next init reads the file again
    EXPECT_NE(fields(*b).data, nullptr);
    hevRay ray = make_ray();
    hevr::fail_allocations_from(138040);  // the export block
    hevIES_export* e = reinterpret_cast<hevIES_export*>(1);
    EXPECT_EQ(b->shader()->query(ray, 10, &e), 1);
    EXPECT_EQ(e, nullptr);
    hevr::fail_allocations_from(0);
  }
  EXPECT_EQ(hevr::memory_stats().live_blocks, before) << "the destructor releases the record";
}

TEST_F(IESLightTest, KeepsTheRecordForTheSameStringAndReloadsOnAChange) {
  auto b = light(fixture("full.ies"));
  init_block(*b, &instance);
  const hevIES_data* first = fields(*b).data;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(fields(*b).loaded_file, b->get_file("file"));
  EXPECT_EQ(count_text("Opened ies light source file"), 1u);

  // Only the axis changes: the record stays, its orientation follows.
  b->set_integer("light axis", 0);
  init_block(*b, &instance);
  EXPECT_EQ(fields(*b).data, first);
  EXPECT_EQ(count_text("Opened ies light source file"), 1u);
  EXPECT_EQ(fields(*b).data->to_light[1], -1.0f) << "axis 0 row 0 is (0, -1, 0)";
  EXPECT_EQ(fields(*b).axis_vector.x, 1.0f);

  // A new file string, even with the same text, is read again.
  b->set_file("file", fixture("full.ies"));
  init_block(*b, &instance);
  EXPECT_EQ(count_text("Opened ies light source file"), 2u);
  ASSERT_NE(fields(*b).data, nullptr);

  b->set_file("file", fixture("rotational.ies"));
  init_block(*b, &instance);
  ASSERT_NE(fields(*b).data, nullptr);
  EXPECT_EQ(fields(*b).data->horizontal_count, 1u);

  b->clear_file("file");
  init_block(*b, &instance);
  EXPECT_EQ(fields(*b).data, nullptr);
  EXPECT_EQ(count_text("No file given for ies light\n"), 1u);
}

TEST_F(IESLightTest, ShapesAndUnitScale) {
  struct Case {
    const char* label;
    int shape;
    float unit_scale;
    bool scale_units;
    float radius, width, length;    // effective values expected
    float power_factor;
  } cases[] = {
      {"sphere", 0, 0, false, 0.1f, 0, 0, 1},
      {"rectangle", 1, 0, false, 0, 0.2f, 0.3f, 1},
      {"file opening", 2, 0, false, 0, 0.5f, 0.3f, 1},  // width -0.5 in the file
      {"centimetres, lengths in metres", 1, 100, true, 0, 20, 30, 10000},
      {"centimetres, lengths in scene units", 1, 100, false, 0, 0.2f, 0.3f, 10000},
      {"sphere in centimetres", 0, 100, true, 10, 0, 0, 10000},
  };
  float base_scale = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    scene.settings().unit_scale = c.unit_scale;
    scene.render_options().scale_units = c.scale_units;
    auto b = light(fixture("full.ies"));
    b->set_integer("shape", c.shape);
    b->set_scalar("radius", 0.1f);
    b->set_scalar("width", 0.2f);
    b->set_scalar("length", 0.3f);
    init_block(*b, &instance);
    const hev_ieslight& f = fields(*b);
    EXPECT_FLOAT_EQ(f.effective_radius, c.radius);
    EXPECT_FLOAT_EQ(f.effective_width, c.width);
    EXPECT_FLOAT_EQ(f.effective_length, c.length);
    if (base_scale == 0) base_scale = f.scale;
    EXPECT_FLOAT_EQ(f.scale, base_scale * c.power_factor);
  }
  // An unknown shape changes none of the three.
  scene.settings().unit_scale = 0;
  auto b = light(fixture("full.ies"));
  b->set_integer("shape", 1);
  b->set_scalar("width", 0.2f);
  init_block(*b, &instance);
  b->set_integer("shape", 7);
  b->set_scalar("width", 0.9f);
  init_block(*b, &instance);
  EXPECT_FLOAT_EQ(fields(*b).effective_width, 0.2f);
}

TEST_F(IESLightTest, CandelaComesBackByEveryRoute) {
  // The light axis turns the file's nadir; a point along the axis reads the value at
  // vertical angle 0 (600 + 400 = 1000 cd, read at 0.01 degrees).
  const hevVector3d along[6] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
  for (int axis = 0; axis < 6; ++axis) {
    SCOPED_TRACE(axis);
    auto b = light(fixture("rotational.ies"));
    b->set_integer("light axis", axis);
    init_block(*b, &instance);
    EXPECT_NEAR(candela_by_illuminate(*b, along[axis]), 1000.0f, 0.05f);
    EXPECT_NEAR(query_float(*b, 2, along[axis]), 1000.0f, 0.05f);
  }

  auto b = light(fixture("full.ies"));
  b->set_scalar("multiplier", 2.0f);
  init_block(*b, &instance);
  const hev_ieslight& f = fields(*b);
  const float scale = f.scale;
  EXPECT_FLOAT_EQ(scale, float(4 * kPi / 683.0 * 2.0));
  for (double theta : {5.0, 30.0, 75.0, 120.0, 170.0})
    for (double phi : {0.0, 45.0, 200.0, 330.0}) {
      SCOPED_TRACE(std::to_string(theta) + " " + std::to_string(phi));
      const hevVector3d d = direction_of(theta, phi);
      const float cd = hevl::ies_candela(*f.data, float(theta * kDeg), float(phi * kDeg));
      EXPECT_NEAR(query_float(*b, 2, d), cd, 1e-3f * cd + 1e-3f);
      EXPECT_NEAR(candela_by_illuminate(*b, d), cd, 1e-3f * cd + 1e-3f);
      // A camera ray travelling back toward the light sees the same value.
      hevRay ray = make_ray();
      ray.instance = &instance;
      ray.direction = hevVector3d{-d.x, -d.y, -d.z};
      hevColor out{0, 0, 0};
      b->shader()->shade(out, ray);
      EXPECT_NEAR(out.r / scale, cd, 1e-3f * cd + 1e-3f);
      hevBSDF_list list = make_list();
      const hevBSDF_sampler* s = sampler(*b, list);
      hevColor value{0, 0, 0};
      hevRay at = make_ray();
      EXPECT_TRUE(s->eval(value, at, ray));
      EXPECT_NEAR(value.r * 4 * kPi, out.r, 1e-4 * out.r) << "shade and eval agree";
      EXPECT_NEAR(ray.direction_pdf, cd * f.data->inverse_average, 1e-4 * cd * f.data->inverse_average);
      EXPECT_EQ(ray.aux_pdf, 0.0f);
      context->reset_arena();
    }
  // Multiplier 2 doubles the power query.
  auto one = light(fixture("full.ies"));
  init_block(*one, &instance);
  EXPECT_FLOAT_EQ(query_float(*b, 4104), 2.0f * query_float(*one, 4104));
}

TEST_F(IESLightTest, QueriesAnswerTheirCodesOnly) {
  auto b = light(fixture("full.ies"));
  init_block(*b, &instance);
  hevRay ray = make_ray();
  const char* name = nullptr;
  EXPECT_EQ(b->shader()->query(ray, 4097, nullptr), 1);
  EXPECT_EQ(b->shader()->query(ray, 4098, &name), 1);
  EXPECT_EQ(name, b->get_file("file"));
  float sentinel = 77.0f;
  for (uint32_t code : {4099u, 4102u, 4103u, 6u, 15u}) {
    EXPECT_EQ(b->shader()->query(ray, code, &sentinel), 0) << code;
    EXPECT_EQ(sentinel, 77.0f);
  }
  EXPECT_EQ(b->shader()->query(ray, 4100, nullptr), 1);
  EXPECT_EQ(b->shader()->query(ray, 4101, nullptr), 1);
  hevLight_description desc{};
  EXPECT_EQ(b->shader()->light_description(desc), 1);
  EXPECT_EQ(desc.reserved, 0u);
  EXPECT_EQ(desc.data, static_cast<const char*>(b->block()) + 8);
  EXPECT_EQ(desc.size, 56u);
}

TEST_F(IESLightTest, SamplerPointsLieOnTheSphereOrRectangle) {
  struct Case {
    int shape;
    uint64_t flags;
  } cases[] = {{0, 0x408000000ull}, {1, 0x8000000ull}};
  instance.set_translation(1, 2, 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    auto b = light(fixture("full.ies"));
    b->set_integer("shape", c.shape);
    b->set_scalar("radius", 0.25f);
    b->set_scalar("width", 0.4f);
    b->set_scalar("length", 0.2f);
    init_block(*b, &instance);
    hevBSDF_list list = make_list();
    const hevBSDF_sampler* s = sampler(*b, list);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->flags, 0x4080u);
    EXPECT_FLOAT_EQ(s->weight, fields(*b).scale);
    for (int i = 0; i < 200; ++i) {
      hevRay ray = make_ray();
      hevRay out = make_ray();
      hevColor w{0, 0, 0};
      ASSERT_TRUE(s->sample(w, ray, out));
      EXPECT_EQ(out.sample_flags, c.flags);
      EXPECT_EQ(w.r, 1.0f);
      const double x = out.origin.x - 1, y = out.origin.y - 2, z = out.origin.z - 3;
      if (c.shape == 0) {
        EXPECT_NEAR(std::sqrt(x * x + y * y + z * z), 0.25, 1e-5);
      } else {  // axis -y: the rectangle lies in the x-z plane
        EXPECT_NEAR(y, 0.0, 1e-6);
        EXPECT_LE(std::fabs(x), 0.2 + 1e-6);
        EXPECT_LE(std::fabs(z), 0.1 + 1e-6);
      }
    }
    hevEmitter_stats stats{};
    hevRay ray = make_ray();
    ASSERT_TRUE(s->emitter_stats(ray, stats));
    EXPECT_FLOAT_EQ(stats.power, s->weight * fields(*b).data->peak_intensity);
    EXPECT_FLOAT_EQ(stats.normal_angle, 3.1415927f) << "vertical angles reach 180";
    EXPECT_FLOAT_EQ(stats.emission_angle, 1.5707964f);
    EXPECT_FLOAT_EQ(stats.axis[1], -1.0f);
    const float hx = c.shape == 0 ? 0.25f : 0.2f, hz = c.shape == 0 ? 0.25f : 0.1f;
    EXPECT_NEAR(stats.box_max[0] - stats.box_min[0], 2 * hx, 1e-6);
    EXPECT_NEAR(stats.box_max[2] - stats.box_min[2], 2 * hz, 1e-6);
    context->reset_arena();
  }
}

// Photons follow the candela distribution: directions binned over the sphere against the
// candela eval reports, integrated over each cell; every photon carries the power query,
// and its density ratio is the one eval reports for its direction.
TEST_F(IESLightTest, PhotonsFollowTheCandelaDistribution) {
  for (const char* file : {"full.ies", "bilateral.ies"}) {
    SCOPED_TRACE(file);
    auto b = light(fixture(file));
    b->set_integer("light axis", 2);  // the nadir along +z: the object frame is not the file's
    init_block(*b, &instance);
    hevBSDF_list list = make_list();
    const hevBSDF_sampler* s = sampler(*b, list);
    ASSERT_NE(s, nullptr);
    const float power = query_float(*b, 4104);

    // Cells in the file's frame: 10 bands equal in cos(theta) x 12 sectors in phi.
    const int nb = 10, ns = 12, n = 200000;
    const hevIES_data& d = *fields(*b).data;
    std::vector<double> observed(nb * ns, 0.0), expected(nb * ns, 0.0);
    double mean_power = 0.0;
    // The photon's density ratio against eval's for the same direction, and the mean of
    // its inverse: for densities that are true and positive everywhere, E[1 / ratio] = 1.
    double inverse_ratio = 0.0, worst_ratio_error = 0.0, ratio_error = 0.0;
    hevRay probe_at = make_ray();
    for (int i = 0; i < n; ++i) {
      hevRay out = make_ray();
      hevColor p{0, 0, 0};
      ASSERT_TRUE(s->sample_emitter(p, out));
      mean_power += p.r;
      hevRay back = make_ray();
      back.direction = hevVector3d{-out.direction.x, -out.direction.y, -out.direction.z};
      hevColor ev{0, 0, 0};
      s->eval(ev, probe_at, back);
      ASSERT_GT(out.direction_pdf, 0.0f);
      inverse_ratio += 1.0 / out.direction_pdf;
      const double e = std::fabs(out.direction_pdf / back.direction_pdf - 1.0);
      ratio_error += e;
      worst_ratio_error = std::max(worst_ratio_error, e);
      const hevVector3f w{float(out.direction.x), float(out.direction.y), float(out.direction.z)};
      const hevVector3f q = hevl::rotate_row_vector(d.to_light, w);
      const double ct = std::max(-1.0, std::min(1.0, double(-q.y)));
      double ph = std::atan2(q.z, q.x);
      if (ph < 0) ph += 2 * kPi;
      const int band = std::min(nb - 1, int((1 - ct) / 2 * nb));
      const int sector = std::min(ns - 1, int(ph / (2 * kPi) * ns));
      observed[band * ns + sector] += 1;
    }
    EXPECT_NEAR(mean_power / n, power, 0.005 * power);
    EXPECT_NEAR(inverse_ratio / n, 1.0, 0.005);
    EXPECT_LT(ratio_error / n, 0.002) << "mean relative difference to eval's density";
    EXPECT_LT(worst_ratio_error, 0.03) << "largest relative difference to eval's density";
    // Expected counts: the candela eval reports, integrated over each cell (midpoint rule
    // in cos(theta) and phi; dOmega = d(cos) dphi).
    const int sub = 24;
    hevRay at = make_ray();
    for (int c = 0; c < nb * ns; ++c) {
      const int band = c / ns, sector = c % ns;
      double sum = 0;
      for (int a = 0; a < sub; ++a)
        for (int e = 0; e < sub; ++e) {
          const double ct = 1 - 2.0 * (band + (a + 0.5) / sub) / nb;
          const double phi = 2 * kPi * (sector + (e + 0.5) / sub) / ns;
          const double st = std::sqrt(std::max(0.0, 1 - ct * ct));
          const hevVector3f pd{float(st * std::cos(phi)), float(-ct), float(st * std::sin(phi))};
          const hevVector3f od = hevl::rotate_row_vector(d.from_light, pd);
          hevRay ray = make_ray();
          ray.direction = hevVector3d{-od.x, -od.y, -od.z};  // toward the light
          hevColor v{0, 0, 0};
          s->eval(v, at, ray);
          sum += v.r;
        }
      expected[c] = sum;
    }
    const hevtest::ChiSquareResult r = hevtest::chi_square(observed, expected);
    EXPECT_GT(r.p_value, hevtest::corrected_alpha(0.01, 2)) << r.table;
    context->reset_arena();
  }
}

// ---- Real files -------------------------------------------------------------------------

std::map<std::string, double> reference_flux(const std::string& dir) {
  std::map<std::string, double> out;
  std::ifstream in(dir + "/ies/reference.csv");
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string x;
    while (std::getline(ss, x, ',')) f.push_back(x);
    if (f.size() >= 4) out[f[0]] = std::strtod(f.back().c_str(), nullptr);
  }
  return out;
}

TEST_F(IESLightTest, RealFilesGiveTheirReferenceFlux) {
  const std::string dir = hevtest::shared_data_dir();
  ASSERT_FALSE(dir.empty()) << "no test data folder";
  const auto refs = reference_flux(dir);
  ASSERT_EQ(refs.size(), 3u) << "reference.csv";
  for (const auto& [file, lumens] : refs) {
    SCOPED_TRACE(file);
    auto b = light(dir + "/ies/" + file);
    init_block(*b, &instance);
    ASSERT_NE(fields(*b).data, nullptr);
    const double flux = double(query_float(*b, 4104)) * 683.0;
    EXPECT_NEAR(flux, lumens, 0.0025 * lumens);
  }
}

TEST_F(IESLightTest, RealFilesReadBackAtMeasuredAngles) {
  const std::string dir = hevtest::shared_data_dir();
  ASSERT_FALSE(dir.empty()) << "no test data folder";
  int files = 0;
  for (const char* name : {"real_3.ies", "real_4.ies", "real_7.ies", "real_flood_typeB.ies"}) {
    const std::string path = dir + "/ies/" + name;
    File_table t;
    if (!parse_ies(path, t)) continue;
    ++files;
    SCOPED_TRACE(name);
    auto b = light(path);
    init_block(*b, &instance);
    ASSERT_NE(fields(*b).data, nullptr);
    const size_t V = t.v.size(), H = t.h.size();
    for (size_t k = 0; k < H; ++k) {
      // Type B: vertical and horizontal angles are measured from the horizontal; the
      // light's frame shifts both by 90 degrees. Its last plane (90) lies exactly on the
      // end of the table's range and is left out.
      if (t.type == 2 && k + 1 == H) continue;
      for (size_t j = 0; j < V; ++j) {
        // Type B's vertical -90 and 90 are the poles of the light's frame, where the
        // horizontal angle has no meaning.
        if (t.type == 2 && std::fabs(t.v[j]) == 90) continue;
        const double theta = t.type == 2 ? t.v[j] + 90 : t.v[j];
        const double phi = t.type == 2 ? t.h[k] + 90 : t.h[k];
        const double want = t.at(k, j);
        // The tables read each angle 0.01 degrees on: allow the neighbouring slopes.
        double slope = 0;
        if (j + 1 < V) slope = std::max(slope, std::fabs(t.at(k, j + 1) - want) / (t.v[j + 1] - t.v[j]));
        if (j > 0) slope = std::max(slope, std::fabs(want - t.at(k, j - 1)) / (t.v[j] - t.v[j - 1]));
        if (k + 1 < H) slope = std::max(slope, std::fabs(t.at(k + 1, j) - want) / (t.h[k + 1] - t.h[k]));
        if (k > 0) slope = std::max(slope, std::fabs(want - t.at(k - 1, j)) / (t.h[k] - t.h[k - 1]));
        const double tol = 0.02 * slope + 1e-4 * want + 1e-3;
        EXPECT_NEAR(query_float(*b, 2, direction_of(theta, phi)), want, tol)
            << "theta " << theta << " phi " << phi;
      }
    }
  }
  EXPECT_EQ(files, 4) << "real files parsed";
}

// ---- The hev ies program ----------------------------------------------------------------

struct Program_run {
  int status;
  std::string out, err;
};

Program_run run_hev(const std::string& args) {
  char tmpl[] = "/tmp/hev_ies_err_XXXXXX";
  const int fd = mkstemp(tmpl);
  close(fd);
  const std::string cmd = std::string(HEV_PROGRAM) + " ies " + args + " 2>" + tmpl;
  Program_run r;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  std::ifstream e(tmpl);
  std::stringstream ss;
  ss << e.rdbuf();
  r.err = ss.str();
  std::remove(tmpl);
  return r;
}

TEST(IESProgram, ReportsTheFileThroughTheLight) {
  struct Case {
    const char* file;
    int type;
    const char* symmetry;
    uint32_t v, h;
    double width, length;
  } cases[] = {
      {"rotational.ies", 1, "rotational", 19, 1, 0, 0},
      {"quadrant.ies", 1, "quadrant", 4, 4, 0, 0},
      {"bilateral.ies", 1, "bilateral", 5, 5, 0, 0},
      {"full.ies", 1, "full", 13, 13, 0.5, 0.3},
      {"type_b_m90.ies", 2, "full", 5, 5, 0, 0},
      {"type_b_0.ies", 2, "quadrant", 5, 4, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Program_run r = run_hev(fixture(c.file) + " --json --at 0,0 --at 30,150");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["vertical_count"], c.v);
    EXPECT_EQ(j["horizontal_count"], c.h);
    EXPECT_EQ(j["photometric_type"], c.type);
    EXPECT_EQ(j["symmetry"], c.symmetry);
    EXPECT_NEAR(j["width"].get<double>(), c.width, 1e-6);
    EXPECT_NEAR(j["length"].get<double>(), c.length, 1e-6);
    ASSERT_EQ(j["candela"].size(), 2u);
    EXPECT_EQ(j["candela"][1]["theta"], 30.0);
    EXPECT_EQ(j["candela"][1]["phi"], 150.0);
    EXPECT_GT(j["peak_candela"].get<double>(), 0.0);
  }
  // The flux of the two 2400 pi lm fixtures, and the candela of the quadrant file at
  // 30, 150 (mirrored onto 29.99).
  const Program_run full = run_hev(fixture("full.ies") + " --json");
  EXPECT_NEAR(nlohmann::json::parse(full.out)["flux_lm"].get<double>(), 2400 * kPi, 0.005 * 2400 * kPi);
  const Program_run quad = run_hev(fixture("quadrant.ies") + " --json --at 30,150");
  EXPECT_NEAR(nlohmann::json::parse(quad.out)["candela"][0]["cd"].get<double>(),
              100 + 30.01 + 2 * 29.99, 0.01);
}

TEST(IESProgram, PlotAndTextOutput) {
  char tmpl[] = "/tmp/hev_ies_plot_XXXXXX";
  const int fd = mkstemp(tmpl);
  close(fd);
  const std::string svg = std::string(tmpl) + ".svg";
  const Program_run r = run_hev(fixture("full.ies") + " --at 0,0 --plot " + svg);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("symmetry           full"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("flux"), std::string::npos);
  std::ifstream in(svg);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  EXPECT_NE(text.find("<svg"), std::string::npos);
  EXPECT_NE(text.find(" cd</text>"), std::string::npos) << "circles labelled in candela";
  EXPECT_NE(text.find("plane 0-180"), std::string::npos);
  EXPECT_NE(text.find("plane 90-270"), std::string::npos);
  std::remove(svg.c_str());
  std::remove(tmpl);
}

TEST(IESProgram, UnreadableFileFailsWithTheModulesMessages) {
  const Program_run r = run_hev("/nonexistent/none.ies --json");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.empty()) << r.out;
  EXPECT_NE(r.err.find("Cannot find ies light source file \"/nonexistent/none.ies\""), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Cannot read ies file \"/nonexistent/none.ies\""), std::string::npos);
  const Program_run bad = run_hev(fixture("../../test_ies_reader.cpp"));
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("Invalid IES file"), std::string::npos) << bad.err;
}

TEST(IESProgram, RealFilesMatchTheirReference) {
  const std::string dir = hevtest::shared_data_dir();
  ASSERT_FALSE(dir.empty()) << "no test data folder";
  const auto refs = reference_flux(dir);
  ASSERT_EQ(refs.size(), 3u) << "reference.csv";
  for (const auto& [file, lumens] : refs) {
    SCOPED_TRACE(file);
    File_table t;
    ASSERT_TRUE(parse_ies(dir + "/ies/" + file, t));
    // The peak of the first plane, at a measured angle.
    size_t jmax = 0;
    for (size_t j = 0; j < t.v.size(); ++j)
      if (t.at(0, j) > t.at(0, jmax)) jmax = j;
    std::ostringstream at;
    at << t.v[jmax] << "," << t.h[0];
    const Program_run r = run_hev(dir + "/ies/" + file + " --json --at " + at.str());
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_NEAR(j["flux_lm"].get<double>(), lumens, 0.0025 * lumens);
    EXPECT_NEAR(j["candela"][0]["cd"].get<double>(), t.at(0, jmax), 0.002 * t.at(0, jmax) + 0.01);
    EXPECT_EQ(j["vertical_count"], t.v.size());
    EXPECT_EQ(j["horizontal_count"], t.h.size());
  }
}

}  // namespace
