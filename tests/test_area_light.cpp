// Area light through the shipped module: its table and defaults, the configuration rules of
// init (spreads, units, efficacy, old scenes), queries, the description record, which
// sampler each kind of ray gets, the sample count and footprint edge cases of illuminate,
// shade's visibility, continuation and cone rules, the samplers' edge cases and the mesh
// handed to the host's writer.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

#include "area/area_light.h"
#include "area/area_light_samplers.h"
#include "core/random_pair.h"
#include "emissive/transmission_sampler.h"
#include "render/scene/scene_loader.h"
#include "render/services/bake_recorder.h"
#include "render/services/shader_node.h"
#include "tests/support/module_fixture.h"

namespace {

// 1/pi cut to float precision. The sampler tests expect a Lambert density of cos/pi, so this is
// the value for a direction straight along the light's normal.
constexpr float kInvPi = 0.3183099f;

// Fixture shared by the tests below. A test makes a block, sets its parameters, calls init, and
// then drives the shader through the block. Settings on the scene are changed before init, because
// init folds the unit scale into radiance_scale.
class AreaLightTest : public hevtest::ModuleTest {
 protected:
  std::unique_ptr<hevr::ShaderBlock> light() { return make_block("hev_arealight"); }
  // Returns a reference into the block itself. Writes through it, such as v9 or samples, are
  // therefore what init reads, and its address can be compared with the shader pointer stored in a
  // sampler.
  static hev_arealight& fields(hevr::ShaderBlock& b) { return *b.as<hev_arealight>(); }
  // Has to run after the parameters are set: radiance_scale, the sines and the tangents that later
  // calls rely on are derived here and do not follow a later setter.
  void init(hevr::ShaderBlock& b) { init_block(b, &instance); }

  // A diffuse shading ray at p with normal n (first bounce unless told otherwise).
  hevRay shading_ray(float px, float py, float pz, float nx = 0, float ny = 1, float nz = 0,
                     uint16_t bounce = 1) {
    hevRay r = make_ray();
    r.position = hevVector3d{px, py, pz};
    // Both normals are set alike, so a test does not depend on which of the two the light reads.
    r.normal = r.geometric_normal = hevVector3d{nx, ny, nz};
    r.ray_type = hev_ray_kind::diffuse;
    // With the default bounce of 1 illuminate takes a single sample, hence two random numbers.
    // Tests that want the full sample count pass 0.
    r.bounce_count = bounce;
    return r;
  }
  // The light-side ray for illuminate. It must name the instance, and illuminate also writes
  // sample flag bits back into it, which one test reads afterwards.
  hevRay light_ray() {
    hevRay r = make_ray();
    r.instance = &instance;
    return r;
  }
  // Starts from black because illuminate adds to the result it is given. The value returned is
  // thus the contribution of one call.
  hevColor illuminate(hevr::ShaderBlock& b, hevRay& ray) {
    hevColor result{0, 0, 0};
    hevRay lr = light_ray();
    b.shader()->illuminate(result, ray, lr);
    return result;
  }
  float query_float(hevr::ShaderBlock& b, uint32_t code) {
    hevRay ray = make_ray();
    // A value no query here gives, so a query that answers 1 without writing shows up as a wrong
    // number in the caller's comparison.
    float v = -12345.0f;
    EXPECT_EQ(b.shader()->query(ray, code, &v), 1) << "code " << code;
    return v;
  }
  // The radiance the light's rules give for its block (W / (sr scene unit^2)).
  static float radiance(const hev_arealight& l, float s) {
    // A unit scale of 0 or less counts as 1, so scenes that leave it unset are not scaled.
    const float f = s > 0 ? s : 1.0f;
    double le = l.radiance_scale / 3.141592653589793;
    // In mode 2 the scale is already per area. Otherwise it is a total and is spread over the area
    // in scene units: 2 x 3 with s = 2 gives 6 * 4 = 24. The product keeps its sign, so callers
    // must use positive sizes.
    if (l.lumen != 2) le /= l.width * l.height * f * f;
    // Narrowing the cone raises the radiance so that the power stays the same. With defaults
    // 1.4641 / pi is about 0.466; spreads of 30 x 30 divide by 0.5 * 0.5 and give about 1.864.
    return static_cast<float>(le / (l.sin_horizontal * l.sin_vertical));
  }
};

// True for the exact dynamic type; a base or derived class does not match. The pointer must not be
// null, since typeid would throw. Comparing the names as text also matches one class whose
// type_info exists twice, as can happen across separately built binaries.
template <class T>
bool is_a(const hevBSDF_sampler* s) {
  return std::strcmp(typeid(*s).name(), typeid(T).name()) == 0;
}

// ---- Table, defaults, build -------------------------------------------------------------

TEST_F(AreaLightTest, InstallerDeclaresTableSizeFlagsAndDefaults) {
  const hevInstaller* inst = scene.find_installer("hev_arealight");
  // Must stop the test here, because the pointer is dereferenced on the next lines.
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(inst->size(), 104u);
  EXPECT_EQ(inst->flags(), 0x420805u);
  const hevParameter_declaration* t = inst->parameters();
  EXPECT_EQ(t, inst->parameters()) << "the table is built once";
  const char* spread = "-spin,0,5,90--limits,0,90-:angle";
  // Each row holds the type code, name, annotation and byte offset. The codes match those the mesh
  // writer decodes: 1 is three floats, 3 a float, 6 an integer. The offsets follow from this:
  // color at 12 takes 12 bytes, so alpha sits at 24.
  const std::vector<hevtest::ParameterRow> rows = {
      {3, "power", "-spin,0,1000,1--limits,0,10000000000-:Light source power", 8},
      {1, "color", "-tex--color--varying--kelvin-:Light source color", 12},
      {3, "alpha", "-hide-:alpha", 24},
      {6, "lumen", "Power is: 0 = Watt, 1 = Lumen, 2 = Lumen / m^2", 28},
      {3, "efficacy", "-spin,0,1000,1--limits,0,100000000-:Lumens / Watt", 32},
      {3, "horizontal_spread", spread, 36},
      {3, "vertical_spread", spread, 40},
      {3, "height", "-spin,0,10,0.1--limits,0,100000000--unit/meter-:Light height", 44},
      {3, "width", "-spin,0,10,0.1--limits,0,100000000--unit/meter-:Light width", 48},
      {6, "flags", "-noshow-", 52},
      {3, "aspect_ratio", "-noshow-", 56},
  };
  auto b = light();
  hevtest::expect_parameter_table(t, *b, rows);

  // Read before init has run, so these are the defaults as the block is made, not values init has
  // clamped or derived.
  const hev_arealight& l = fields(*b);
  EXPECT_EQ(l.power, 1000.0f);
  EXPECT_EQ(l.color.r, 1.0f);
  EXPECT_EQ(l.color.g, 1.0f);
  EXPECT_EQ(l.color.b, 1.0f);
  EXPECT_EQ(l.alpha, 1.0f);
  EXPECT_EQ(l.lumen, 1);
  // Zero stands for "not given". The unit test below shows it acting as a factor of 1: 683 lumens
  // of white become 1 watt.
  EXPECT_EQ(l.efficacy, 0.0f);
  EXPECT_EQ(l.horizontal_spread, 90.0f);
  EXPECT_EQ(l.vertical_spread, 90.0f);
  EXPECT_EQ(l.height, 1.0f);
  EXPECT_EQ(l.width, 1.0f);
  EXPECT_EQ(l.flags, 2);
  EXPECT_EQ(l.aspect_ratio, 1.0f);
  // The sample count, v9 and the texture pointer have no row in the table, so the tests reach them
  // through the struct instead of a setter.
  EXPECT_EQ(l.samples, 9);
  EXPECT_EQ(l.v9, 0);
  EXPECT_EQ(l.color_texture, nullptr);
}

TEST_F(AreaLightTest, BuildMarksScenesOfVersionsOneToNine) {
  // The rows sit on both sides of each end of the range: 0 and 10 must leave the mark clear, 1 and
  // 9 must set it.
  const struct {
    uint32_t version;
    int v9;
  } rows[] = {{0, 0}, {1, 1}, {5, 1}, {9, 1}, {10, 0}, {400, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.version);
    // Has to be in place before build, which is where the mark is set from the scene's version.
    scene.settings().version = row.version;
    auto b = light();
    b->build();
    EXPECT_EQ(fields(*b).v9, row.v9);
  }
}

// ---- init ---------------------------------------------------------------------------------

TEST_F(AreaLightTest, InitClampsSpreadsAndDerivesSinesAndTangents) {
  // At 90 degrees the two axes differ: the horizontal tangent becomes FLT_MAX while the vertical
  // one becomes infinity.
  const float inf = INFINITY;
  const float rad = 0.017453292f;
  // Spreads below 0.01, and NaN, are raised to 0.01. From 89.9995 on the sine is taken as 1 and
  // the tangent as unbounded, whereas 89.999 still uses the real functions. A spread of 120 is
  // written back unchanged although its sine and tangent are those of 90.
  const struct {
    float h, v;              // spreads set
    float h_out, v_out;      // spreads written back
    float sin_h, sin_v, tan_h, tan_v;
  } rows[] = {
      {0.0f, -3.0f, 0.01f, 0.01f, std::sin(0.01f * rad), std::sin(0.01f * rad),
       std::tan(0.01f * rad), std::tan(0.01f * rad)},
      {90.0f, 90.0f, 90.0f, 90.0f, 1.0f, 1.0f, FLT_MAX, inf},
      {30.0f, 60.0f, 30.0f, 60.0f, 0.5f, std::sin(60.0f * rad), std::tan(30.0f * rad),
       std::tan(60.0f * rad)},
      {89.9995f, 89.999f, 89.9995f, 89.999f, 1.0f, std::sin(89.999f * rad), FLT_MAX,
       std::tan(89.999f * rad)},
      {NAN, 120.0f, 0.01f, 120.0f, std::sin(0.01f * rad), 1.0f, std::tan(0.01f * rad), inf},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.h << " x " << row.v);
    auto b = light();
    b->set_scalar("horizontal_spread", row.h);
    b->set_scalar("vertical_spread", row.v);
    init(*b);
    const hev_arealight& l = fields(*b);
    EXPECT_FLOAT_EQ(b->get_scalar("horizontal_spread"), row.h_out);
    EXPECT_FLOAT_EQ(b->get_scalar("vertical_spread"), row.v_out);
    EXPECT_FLOAT_EQ(l.sin_horizontal, row.sin_h);
    EXPECT_FLOAT_EQ(l.sin_vertical, row.sin_v);
    EXPECT_FLOAT_EQ(l.tan_horizontal, row.tan_h);
    // FLT_MAX and infinity are neighbouring floats, and EXPECT_FLOAT_EQ accepts a few steps of
    // difference, so it would take one for the other. Whether the value is infinite is therefore
    // compared separately.
    EXPECT_EQ(std::isinf(l.tan_vertical), std::isinf(row.tan_v));
    if (!std::isinf(row.tan_v)) {
      EXPECT_FLOAT_EQ(l.tan_vertical, row.tan_v);
    }
    // init is idempotent.
    init(*b);
    // The second init reads the spreads the first one wrote back, so a clamped value such as 0.01
    // must map to itself.
    EXPECT_FLOAT_EQ(b->get_scalar("horizontal_spread"), row.h_out);
    EXPECT_FLOAT_EQ(l.sin_horizontal, row.sin_h);
  }
}

TEST_F(AreaLightTest, InitPowerUnitsEfficacyAndUnitScale) {
  // The luma of (1, 1, 0), 0.886. Lumens are divided by the luma of the colour, so 683 lm of
  // yellow come to 1 / 0.886 = 1.129 instead of 1.
  const float luma_yellow = 0.299f + 0.587f;
  const struct {
    const char* what;
    int lumen;
    float power;
    hevColor color;
    float efficacy;
    // The unit scale enters squared: 100 W at s = 2 become 400. Zero behaves like 1.
    float s;
    // Marks a block from an old scene. For yellow in lumens it raises radiance_scale by sqrt(2),
    // which equals the length of the colour (1, 1, 0), and code 4105 follows while 4104 stays at
    // 1.129. In watts it changes nothing.
    int v9;
    float width, height;
    float radiance_scale;  // after init
    // For the lm/m^2 row with efficacy 10 and s 2: 683 lm count as 1, the efficacy applied twice
    // makes 100, the area of 6 square metres makes 600, and s squared makes 2400.
    float q4104, q4105;    // power queries
  } rows[] = {
      {"watts, s 2", 0, 100, {1, 1, 1}, 0, 2, 0, 1, 1, 400, 400, 400},
      {"watts ignore v9", 0, 100, {1, 1, 0}, 0, 0, 1, 1, 1, 100, 100, 100},
      {"683 lm white", 1, 683, {1, 1, 1}, 0, 0, 0, 1, 1, 1.0f, 1.0f, 1.0f},
      {"683 lm white, efficacy 10", 1, 683, {1, 1, 1}, 10, 0, 0, 1, 1, 10, 10, 10},
      {"683 lm white, s 2", 1, 683, {1, 1, 1}, 0, 2, 0, 1, 1, 4, 4, 4},
      {"v9 yellow", 1, 683, {1, 1, 0}, 0, 0, 1, 1, 1, std::sqrt(2.0f) / luma_yellow,
       1 / luma_yellow, std::sqrt(2.0f) / luma_yellow},
      // Lumens per square metre: the unit scale cancels, the efficacy enters twice; the
      // power query is the total over the metric area (2 m x 3 m). The power query is in
      // scene units (x s^2), as the photons carry it.
      {"lm/m^2, efficacy 10, s 2", 2, 683, {1, 1, 1}, 10, 2, 0, 2, 3, 100, 2400, 2400},
      {"lm/m^2, s 0", 2, 683, {1, 1, 1}, 0, 0, 0, 2, 3, 1, 6, 6},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    scene.settings().unit_scale = row.s;
    auto b = light();
    b->set_integer("lumen", row.lumen);
    b->set_scalar("power", row.power);
    b->set_color("color", row.color);
    b->set_scalar("efficacy", row.efficacy);
    b->set_scalar("width", row.width);
    b->set_scalar("height", row.height);
    // Set by hand in place of build, so that the effect of the mark is tested apart from the
    // version rule that sets it.
    fields(*b).v9 = row.v9;
    init(*b);
    // The tolerance is relative because the expected values run from 1 to 2400.
    EXPECT_NEAR(fields(*b).radiance_scale, row.radiance_scale, 1e-5f * row.radiance_scale);
    EXPECT_NEAR(query_float(*b, 4104), row.q4104, 1e-5f * row.q4104);
    EXPECT_NEAR(query_float(*b, 4105), row.q4105, 1e-5f * row.q4105);
  }
}

TEST_F(AreaLightTest, InitEdgeValues) {
  // A black colour in lumens divides by 1e-10, not by zero; a sample count of 0 becomes 1.
  auto b = light();
  // The luma of black is 0, so this is the case where the lumen conversion needs its lower bound
  // on the divisor.
  b->set_color("color", hevColor{0, 0, 0});
  fields(*b).samples = 0;
  init(*b);
  EXPECT_TRUE(std::isfinite(fields(*b).radiance_scale));
  EXPECT_NEAR(fields(*b).radiance_scale, 1000 * 0.0014641288f / 1e-10f, 1e-5f * 1.4641288e10f);
  EXPECT_EQ(fields(*b).samples, 1);

  // A texture on "color": the power is taken for white and the texture is remembered.
  auto t = light();
  // Blue makes the rule visible. Its luma of 0.114 would lift the result to about 12.8, while the
  // expected 1.464 is what white gives, so the constant colour plays no part once a texture is
  // connected.
  t->set_color("color", hevColor{0, 0, 1});
  t->connect("color", hevr::make_constant_subshader(0.5f, 0.5f, 0.5f));
  init(*t);
  EXPECT_NE(fields(*t).color_texture, nullptr);
  EXPECT_NEAR(fields(*t).radiance_scale, 1000 * 0.0014641288f, 1e-4f);
}

// A negative power is taken as 0 with one warning from init, in every unit: the light adds no
// negative light, and neither its power query nor its photons carry a negative power.
TEST_F(AreaLightTest, NegativePowerIsTakenAsZero) {
  for (int unit : {0, 1, 2}) {
    SCOPED_TRACE("unit mode " + std::to_string(unit));
    // Cleared for each unit so that the count below covers this light alone.
    messages.clear();
    auto b = light();
    b->set_scalar("power", -50);
    b->set_integer("lumen", unit);
    init(*b);
    // Matches the whole text with its newline, so rewording the message in init breaks this test
    // as well.
    EXPECT_EQ(messages.count(hevr::Level::warning, "hev_arealight: power -50 is negative, using 0\n"),
              1u);
    EXPECT_EQ(fields(*b).radiance_scale, 0.0f);
    EXPECT_EQ(query_float(*b, 4104), 0.0f);
    EXPECT_EQ(query_float(*b, 4105), 0.0f);
    // Two units below the light, on the side it shines toward, so a zero result comes from the
    // power and not from the geometry.
    hevRay below = shading_ray(0, -2, 0);
    const hevColor e = illuminate(*b, below);
    EXPECT_EQ(e.r, 0.0f);
    // Counted again after the queries and illuminate, which must not repeat the warning.
    EXPECT_EQ(messages.count(hevr::Level::warning), 1u) << "only init warns";
  }
}

// ---- query ----------------------------------------------------------------------------------

TEST_F(AreaLightTest, QueryCodes) {
  // Several codes appear with two flag values to show that the answer hangs on the flags: 4099
  // says yes for 3 and no for 4, 4103 yes for 2 and no for 1, 4106 yes for 6 and no for 7. Code 6
  // answers either way and reports its result in the value.
  const struct {
    uint32_t code;
    int flags;
    hevBool answer;
    float value;  // NAN: nothing written
  } rows[] = {
      {6, 1, 1, 1.0f},     {6, 2, 1, 0.0f},      {4099, 4, 0, NAN},  {4099, 3, 1, NAN},
      {4100, 2, 1, NAN},   {4101, 2, 0, NAN},    {4102, 2, 0, NAN},  {4103, 1, 0, NAN},
      {4103, 2, 1, NAN},   {4106, 7, 0, NAN},    {4106, 6, 1, NAN},  {2, 2, 0, NAN},
      {10, 2, 0, NAN},     {4119, 2, 0, NAN},    {4097, 2, 0, NAN},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << "code " << row.code << " flags " << row.flags);
    auto b = light();
    b->set_integer("flags", row.flags);
    init(*b);
    hevRay ray = make_ray();
    // Differs from the values 0 and 1 that code 6 writes, so an untouched output can be told from
    // a written one.
    float v = -7.0f;
    EXPECT_EQ(b->shader()->query(ray, row.code, &v), row.answer);
    // NaN marks the rows without a value. It has to be tested with isnan because NaN does not
    // compare equal to itself.
    if (std::isnan(row.value))
      EXPECT_EQ(v, -7.0f) << "nothing written";
    else
      EXPECT_EQ(v, row.value);
  }
  // Code 15: the emitting area in scene units.
  const struct {
    // The area is 2 x 3 times s squared: 6 * 4 = 24 for s = 2 and 6 * 0.25 = 1.5 for s = 0.5. A
    // scale of 0 counts as 1.
    float s, area;
  } areas[] = {{0, 6}, {2, 24}, {0.5f, 1.5f}};
  for (const auto& a : areas) {
    scene.settings().unit_scale = a.s;
    auto b = light();
    b->set_scalar("width", 2);
    b->set_scalar("height", 3);
    init(*b);
    EXPECT_FLOAT_EQ(query_float(*b, 15), a.area) << "s " << a.s;
  }
}

TEST_F(AreaLightTest, NegativeSizesTurnTheLightOverButKeepItsPower) {
  // A negated width makes the light shine toward +y; its area, radiance and photon power
  // stay positive.
  auto b = light();
  b->set_scalar("width", -2);
  b->set_scalar("height", 3);
  // In this mode the power query multiplies by the area, so a signed area of -6 would show at once
  // as a negative power.
  b->set_integer("lumen", 2);
  init(*b);
  EXPECT_FLOAT_EQ(query_float(*b, 15), 6.0f);
  EXPECT_GT(query_float(*b, 4104), 0.0f);
  EXPECT_GT(query_float(*b, 4105), 0.0f);
  // The point lies above the light and faces down at it. An upright light leaves this side dark.
  hevRay ray = shading_ray(0.1f, 1.0f, 0.2f, 0, -1, 0);
  EXPECT_GT(illuminate(*b, ray).r, 0.0f);
}

TEST_F(AreaLightTest, QueryRegistersTexturedColour) {
  auto b = light();
  b->connect("color", hevr::make_constant_subshader(1, 0, 0));
  init(*b);
  hevr::BakeRecorder recorder;
  hevRay ray = make_ray();
  // Code 17 takes a bake record instead of a float, and each textured parameter is registered in
  // it.
  EXPECT_EQ(b->shader()->query(ray, 17, &recorder.bake_info()), 1);
  const auto textured = recorder.textured();
  ASSERT_EQ(textured.size(), 1u);
  // The offset identifies the parameter: 12 is where the table places color in the struct.
  EXPECT_EQ(textured[0].offset, 12u);
  EXPECT_EQ(textured[0].flag, 0x200000u);
}

// ---- light_description ------------------------------------------------------------------------

TEST_F(AreaLightTest, DescriptionRecordIsSharedAndOverwritten) {
  auto a = light();
  a->set_integer("lumen", 2);
  a->set_scalar("horizontal_spread", 30);
  a->set_scalar("width", 2);
  a->set_scalar("height", 3);
  a->set_integer("flags", 7);
  a->set_color("color", hevColor{0.1f, 0.2f, 0.3f});
  init(*a);
  hevLight_description out;
  // Filled with ones so that the zeros checked below must have been written by the call and cannot
  // be left over.
  std::memset(&out, 0xff, sizeof(out));
  ASSERT_EQ(a->shader()->light_description(out), 1);
  EXPECT_EQ(out.reserved, 0u);
  EXPECT_EQ(out.field0, 0u);
  EXPECT_EQ(out.size, 56u);
  ASSERT_NE(out.data, nullptr);
  const auto* rec = static_cast<const hevl::AreaLightDescription*>(out.data);
  const hev_arealight& l = fields(*a);
  EXPECT_EQ(rec->color_texture, nullptr);
  EXPECT_EQ(rec->color.g, 0.2f);
  // The description carries radiance_scale as init left it, without the division by pi and by the
  // sines that the radiance helper applies. The sines travel beside it in the record.
  EXPECT_EQ(rec->radiance, l.radiance_scale);
  // Set because the lumen mode is 2; the reader needs it to know that the scale is already per
  // area.
  EXPECT_EQ(rec->per_area, 1u);
  EXPECT_EQ(rec->tangents[0], l.tan_horizontal);
  // The vertical spread kept its default of 90, so its tangent is infinite and a reader of the
  // record must cope with that.
  EXPECT_TRUE(std::isinf(rec->tangents[1]));
  EXPECT_EQ(rec->sines[0], l.sin_horizontal);
  EXPECT_EQ(rec->sines[1], 1.0f);
  EXPECT_EQ(rec->size[0], 3.0f) << "height first";
  EXPECT_EQ(rec->size[1], 2.0f);
  EXPECT_EQ(rec->flags, 7u);

  auto b = light();
  init(*b);
  hevLight_description out2{};
  ASSERT_EQ(b->shader()->light_description(out2), 1);
  // The data pointer leads to storage shared by the lights, so a caller has to use or copy the
  // record before it asks another light for its description.
  EXPECT_EQ(out2.data, out.data) << "one record for all area lights";
  EXPECT_EQ(rec->per_area, 0u) << "the second call overwrote it";
  EXPECT_EQ(rec->size[0], 1.0f);
}

// ---- add_samplers -----------------------------------------------------------------------------

enum class Kind { transmission, render, emitter };

TEST_F(AreaLightTest, AddSamplersPicksTheSamplerByRayKindAndFlags) {
  const struct {
    const char* what;
    // As the rows show, bit 1 makes the light visible to camera rays, bit 2 to reflection rays and
    // bit 4 to shadow rays. A ray kind whose bit is missing gets the transmission sampler, except
    // that reflection rays which have already bounced still see the light.
    int flags;
    uint32_t ray_type;
    uint16_t bounce;
    // The parent's spawn type matters for a hidden mirror ray: 0x4 or no parent at all lets it
    // pass, while a parent spawned as 0x40 makes it see the light.
    int parent_spawn;  // -1: no parent
    // The bit 0x8000 asks for the emitter sampler and takes precedence over visibility: it is
    // honoured with flags 0 and for a shadow ray too.
    uint64_t sample_flags;
    Kind kind;
  } rows[] = {
      {"default, camera", 2, 0x1, 0, -1, 0, Kind::transmission},
      {"default, camera 0x301", 2, 0x301, 0, -1, 0, Kind::transmission},
      {"default, reflection", 2, 0x2, 0, 0x4, 0, Kind::render},
      {"default, shadow", 2, 0x1000, 0, 0x8, 0, Kind::transmission},
      {"default, diffuse bounce", 2, 0x20, 1, 0x8, 0, Kind::render},
      {"camera visible", 1, 0x1, 0, -1, 0, Kind::render},
      {"shadow visible", 6, 0x1000, 0, 0x8, 0, Kind::render},
      {"no reflections, mirror", 1, 0x2, 0, 0x4, 0, Kind::transmission},
      {"no reflections, mirror, no parent", 1, 0x2, 0, -1, 0, Kind::transmission},
      {"no reflections, after bounce", 1, 0x2, 1, 0x4, 0, Kind::render},
      {"no reflections, parent 0x40", 1, 0x2, 0, 0x40, 0, Kind::render},
      {"no reflections, 0x300 bits", 1, 0x200, 0, 0x4, 0, Kind::transmission},
      {"emitter request, hidden", 0, 0x1, 0, -1, 0x8000, Kind::emitter},
      {"emitter request, shadow", 2, 0x1000, 0, -1, 0x8000, Kind::emitter},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto b = light();
    b->set_integer("flags", row.flags);
    init(*b);
    hevRay parent = make_ray();
    parent.spawn_type = row.parent_spawn < 0 ? 0 : row.parent_spawn;
    hevRay ray = make_ray();
    ray.ray_type = row.ray_type;
    ray.bounce_count = row.bounce;
    // A missing parent is passed as null and not as a parent with spawn type 0, since the light
    // must cope with rays that have none.
    ray.parent = row.parent_spawn < 0 ? nullptr : &parent;
    ray.sample_flags = row.sample_flags;
    ray.instance = &instance;
    ray.position = hevVector3d{0.1, 0, 0.2};
    ray.direction = hevVector3d{0, 1, 0};
    ray.geometric_normal = hevVector3d{0, -1, 0};
    // An exact binary fraction, so the copy in the sampler can be compared without a tolerance.
    // The pass-through sampler has to hand on the value unchanged.
    ray.carried_value = 0.625f;
    hevBSDF_list list = make_list();
    EXPECT_EQ(b->shader()->add_samplers(list, ray), 1u);
    ASSERT_EQ(list.count, 1u);
    EXPECT_EQ(list.total_weight, 1.0f);
    // The expected type is asserted before the cast in each branch below, because static_cast
    // itself checks nothing.
    const hevBSDF_sampler* s = list.entries[0];
    EXPECT_EQ(s->weight, 1.0f);
    switch (row.kind) {
      case Kind::transmission: {
        ASSERT_TRUE(is_a<hevPure_transmission_sampler>(s)) << typeid(*s).name();
        const auto* t = static_cast<const hevPure_transmission_sampler*>(s);
        EXPECT_EQ(t->flags, 0x100022u);
        EXPECT_EQ(t->albedo.r, 1.0f);
        EXPECT_EQ(t->position.z, 0.2);
        EXPECT_EQ(t->direction.y, 1.0);
        EXPECT_EQ(t->carried_value, 0.625f);
        EXPECT_EQ(t->result, 1u);
        break;
      }
      case Kind::render: {
        ASSERT_TRUE(is_a<hevAreaLight_render>(s)) << typeid(*s).name();
        const auto* r = static_cast<const hevAreaLight_render*>(s);
        EXPECT_EQ(r->flags, 0x80080u);
        EXPECT_EQ(r->normal[1], -1.0);
        EXPECT_EQ(r->albedo.g, 1.0f);
        EXPECT_EQ(r->shader, &fields(*b));
        EXPECT_EQ(r->instance, &instance);
        break;
      }
      case Kind::emitter: {
        ASSERT_TRUE(is_a<hevAreaLight_sampler<hev_arealight>>(s)) << typeid(*s).name();
        const auto* e = static_cast<const hevAreaLight_sampler<hev_arealight>*>(s);
        EXPECT_EQ(e->flags, 0x80080u);
        EXPECT_EQ(e->normal[1], -1.0);
        EXPECT_EQ(e->albedo.b, 1.0f);
        // Nine is the default sample count, carried from the block into the sampler.
        EXPECT_EQ(e->sample_count, 9u);
        EXPECT_EQ(e->shader, &fields(*b));
        EXPECT_EQ(e->instance, &instance);
        break;
      }
    }
    // Comes after the last use of this row's samplers; pointers from the list must not be kept
    // past it.
    context->reset_arena();
  }
}

TEST_F(AreaLightTest, TextureCoverageLetsRaysPass) {
  // flags 0xB: the texture's fourth output 0.25 is the coverage; about three quarters of
  // the rays that would see the light pass through. Without 0x8 none do.
  const struct {
    // 0xB is 1, 2 and 8: visible to camera and reflection rays, with the coverage taken from the
    // texture. The second row drops just the 8.
    int flags;
    double pass_fraction;
  } rows[] = {{0xB, 0.75}, {0x3, 0.0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.flags);
    auto b = light();
    b->set_integer("flags", row.flags);
    b->connect("color", hevr::make_constant_subshader(0.2f, 0.4f, 0.6f, 0.25f));
    init(*b);
    // With 4000 rays the expected share of 0.75 has a standard deviation of about 0.007, so the
    // tolerance of 0.03 is more than four deviations wide.
    const int n = 4000;
    int passed = 0;
    for (int i = 0; i < n; ++i) {
      hevRay ray = make_ray();
      ray.ray_type = 0x2;
      ray.instance = &instance;
      hevBSDF_list list = make_list();
      const uint64_t draws = rng.draws();
      b->shader()->add_samplers(list, ray);
      // Holds for the row without coverage as well, so switching the 0x8 bit does not shift the
      // random numbers used later on the path.
      EXPECT_EQ(rng.draws(), draws + 1) << "one number per call";
      if (is_a<hevPure_transmission_sampler>(list.entries[0])) {
        ++passed;
      } else {
        const hevColor& a = list.entries[0]->albedo;
        EXPECT_FLOAT_EQ(a.g, 0.4f) << "the render sampler carries the texture colour";
      }
      context->reset_arena();
    }
    EXPECT_NEAR(passed / double(n), row.pass_fraction, 0.03);
  }
}

TEST_F(AreaLightTest, AddSamplersToAFullListReportsAndStillCounts) {
  auto b = light();
  init(*b);
  hevBSDF_list list = make_list();
  // A list holding 255 entries is full. The sampler is then dropped with a message, the count and
  // the total weight stay as they were, and the return value is still 1.
  list.count = 255;
  hevRay ray = make_ray();
  ray.ray_type = 0x2;
  EXPECT_EQ(b->shader()->add_samplers(list, ray), 1u);
  EXPECT_EQ(list.count, 255u);
  EXPECT_EQ(list.total_weight, 0.0f);
  EXPECT_EQ(messages.count(hevr::Level::critical, "Cannot add bsdf\n"), 1u);
}

// ---- illuminate ---------------------------------------------------------------------------------

TEST_F(AreaLightTest, SampleCountFollowsImportanceBoostAndBounce) {
  const struct {
    int samples;
    float importance;
    // Turns off the raise that weak rays get: at importance 0.0625 nine samples become 8 with the
    // boost and 2 without it.
    uint8_t no_boost;
    uint16_t bounce;
    // Without the boost the counts equal samples * sqrt(importance) cut to a whole number: 9 * 0.5
    // = 4.5 gives 4, 9 * 0.25 = 2.25 gives 2, and 9 * 0.1 = 0.9 is raised to 1. Large importance
    // never exceeds the configured count, and negative or NaN importance gives 1.
    size_t n;
  } rows[] = {
      {9, 1.0f, 0, 0, 9},    {9, 1.0f, 0, 1, 1},     {9, 0.0f, 0, 0, 1},   {9, 0.25f, 1, 0, 4},
      {9, 0.0625f, 0, 0, 8}, {9, 0.0625f, 1, 0, 2},  {9, 0.01f, 1, 0, 1},  {0, 1.0f, 0, 0, 1},
      {4, 100.0f, 1, 0, 4},  {9, -1.0f, 0, 0, 1},    {9, NAN, 0, 0, 1},    {9, 1e30f, 0, 0, 9},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << "samples " << row.samples << " importance "
                                      << row.importance << " no_boost " << int(row.no_boost)
                                      << " bounce " << row.bounce);
    scene.settings().no_sample_boost = row.no_boost;
    auto b = light();
    // Written before init, which turns a count of 0 into 1.
    fields(*b).samples = row.samples;
    init(*b);
    tracer.clear();
    hevRay ray = shading_ray(0.1f, -1.0f, 0.0f, 0, 1, 0, row.bounce);
    ray.importance = row.importance;
    const uint64_t draws = rng.draws();
    const hevColor c = illuminate(*b, ray);
    EXPECT_EQ(tracer.shadows.size(), row.n) << "90-degree spreads: every sample is traced";
    // A sample uses two random numbers, one per direction on the rectangle.
    EXPECT_EQ(rng.draws() - draws, 2 * row.n);
    // Each sample carries 1/n: the total does not depend on n beyond noise.
    EXPECT_GT(c.r, 0.0f);
  }
}

TEST_F(AreaLightTest, IlluminateGeometryEdgeCases) {
  const struct {
    const char* what;
    float h_spread, v_spread;
    float width;
    float py;       // shading point (0.1, py, 0.05)
    bool lit;
  } rows[] = {
      {"below, default", 90, 90, 1, -1.0f, true},
      {"level with the light, 45 degrees", 45, 45, 1, 0.0f, false},
      {"level with the light, 90 degrees", 90, 90, 1, 0.0f, false},
      {"level with the light, mixed", 90, 30, 1, 0.0f, false},
      {"above a downward light", 90, 90, 1, 1.0f, false},
      {"above, width negated: shines upward", 90, 90, -1, 1.0f, true},
      {"below, width negated", 90, 90, -1, -1.0f, false},
      {"below, narrow 1-degree cone", 1, 1, 1, -0.1f, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto b = light();
    b->set_scalar("horizontal_spread", row.h_spread);
    b->set_scalar("vertical_spread", row.v_spread);
    b->set_scalar("width", row.width);
    init(*b);
    tracer.clear();
    // The normal is turned to face the light's plane from either side, so an unlit row is dark
    // because of the light's own direction or cone and not because the surface looks away.
    hevRay ray = shading_ray(0.1f, row.py, 0.05f, 0, row.py < 0 ? 1.0f : -1.0f, 0);
    // Starting at 0.5 separates adding nothing from clearing: an unlit row must leave exactly 0.5.
    hevColor result{0.5f, 0.5f, 0.5f};
    hevRay lr = light_ray();
    b->shader()->illuminate(result, ray, lr);
    // A point level with the light has height 0, and a 90 degree vertical spread has an infinite
    // tangent. Their plain product would be NaN, so these rows need care in the footprint.
    EXPECT_TRUE(std::isfinite(result.r) && std::isfinite(result.g) && std::isfinite(result.b));
    if (row.lit) {
      EXPECT_GT(result.r, 0.5f);
      ASSERT_FALSE(tracer.shadows.empty());
      for (const auto& sh : tracer.shadows) {
        // Shadow rays start on the light and run to the shading point, so their y direction has
        // the sign of the point's height.
        EXPECT_EQ(sh.direction.y > 0, row.py > 0) << "toward the shading point";
        EXPECT_NEAR(sh.origin.y, 0.0, 1e-6);
      }
    } else {
      EXPECT_EQ(result.r, 0.5f) << "nothing added, nothing cleared";
      EXPECT_TRUE(tracer.shadows.empty());
    }
  }
}

TEST_F(AreaLightTest, IlluminateNarrowConeOffToTheSideAddsNothing) {
  // A 5-degree cone from a point 0.1 below and 2 to the side never reaches the rectangle.
  auto b = light();
  b->set_scalar("horizontal_spread", 5);
  b->set_scalar("vertical_spread", 5);
  init(*b);
  tracer.clear();
  // At a height of 0.1 a 5 degree cone reaches 0.1 * tan 5 = 0.009 sideways. The footprint spans x
  // from 1.991 to 2.009, while the rectangle ends at 0.5.
  hevRay ray = shading_ray(2.0f, -0.1f, 0.0f);
  hevColor c = illuminate(*b, ray);
  EXPECT_EQ(c.r, 0.0f);
  EXPECT_TRUE(tracer.shadows.empty());
}

TEST_F(AreaLightTest, ShadowRaysCarryTheLightPointDensitiesAndFlags) {
  const struct {
    int flags;
    // Lights without flag bit 2, those hidden from reflections, add the bit 0x100000000 and report
    // a position density of 0. No reflection ray can find such a light, so light sampling has no
    // second technique to share its weight with.
    uint64_t bits;
    float position_pdf;
  } rows[] = {{2, 0x800, 1.0f}, {0, 0x100000800ull, 0.0f}, {5, 0x100000800ull, 0.0f}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.flags);
    auto b = light();
    b->set_integer("flags", row.flags);
    b->set_scalar("horizontal_spread", 60);
    init(*b);
    tracer.clear();
    // Bounce 0 makes illuminate take the full sample count, so the checks below run over several
    // points on the light.
    hevRay ray = shading_ray(0.2f, -0.5f, -0.1f, 0, 1, 0, 0);
    hevRay lr = light_ray();
    hevColor result{0, 0, 0};
    b->shader()->illuminate(result, ray, lr);
    // Masked with both bits, so the row with 0x800 alone also proves that the other bit is absent.
    EXPECT_EQ(lr.sample_flags & 0x100000800ull, row.bits);
    ASSERT_FALSE(tracer.shadows.empty());
    // Footprint of (0.2, -0.5, -0.1) for a 60 x 90 degree cone: x clipped to
    // [-0.5 tan 60, 0.5 tan 60] = [-0.866, 0.866] around 0.2, i.e. not at all.
    const double S = 1.0 * 1.0;
    for (const auto& sh : tracer.shadows) {
      EXPECT_EQ(sh.sample_flags & 0x100000800ull, row.bits);
      EXPECT_EQ(sh.position_pdf, row.position_pdf);
      EXPECT_LE(std::fabs(sh.origin.x), 0.5 + 1e-6);
      EXPECT_LE(std::fabs(sh.origin.z), 0.5 + 1e-6);
      // The vector from the sampled light point to the shading point, which is the way the shadow
      // ray travels.
      const double dx = 0.2 - sh.origin.x, dy = -0.5 - sh.origin.y, dz = -0.1 - sh.origin.z;
      const double L = std::sqrt(dx * dx + dy * dy + dz * dz);
      EXPECT_NEAR(sh.direction.x, dx / L, 1e-5);
      EXPECT_NEAR(sh.direction.y, dy / L, 1e-5);
      EXPECT_NEAR(sh.direction.z, dz / L, 1e-5);
      // The distance is counted from the start offset, so the two together make the full length L.
      // Leaving out the offset would let the ray run past the shading point.
      EXPECT_NEAR(sh.distance + sh.min_distance, L, 1e-5);
      EXPECT_GE(sh.min_distance, 1e-5f);
      // The squared distance over the footprint area S. The cosine at the light is not divided in
      // here; it is handed over separately in the field checked next.
      EXPECT_NEAR(sh.area_pdf, L * L / S, 1e-4 * L * L);
      EXPECT_NEAR(sh.cosine, std::fabs(dy / L), 1e-5);
    }
  }
}

TEST_F(AreaLightTest, IlluminateAccumulatesAndHonoursBlockedRays) {
  auto b = light();
  init(*b);
  hevRay ray = shading_ray(0, -1, 0, 0, 1, 0, 1);
  // Fixes the sampled light point. The same numbers are set again before the second call, so both
  // calls add exactly the same amount and the sum must be twice the first.
  rng.set_values({0.5f, 0.5f, 0.5f, 0.5f});
  hevColor once = illuminate(*b, ray);
  ASSERT_GT(once.r, 0.0f);
  rng.set_values({0.5f, 0.5f, 0.5f, 0.5f});
  hevColor result = once;
  hevRay lr = light_ray();
  b->shader()->illuminate(result, ray, lr);
  EXPECT_FLOAT_EQ(result.r, 2 * once.r);
  // A blocked shadow ray adds nothing.
  tracer.shadow_answer = [](hevRay&, float*, const hevRay&) { return false; };
  // The shadow ray is still traced here, but the answer false means its contribution is dropped.
  hevColor blocked = illuminate(*b, ray);
  EXPECT_EQ(blocked.r, 0.0f);
}

TEST_F(AreaLightTest, IlluminateEvaluatesTheTextureAtTheLightPoint) {
  auto b = light();
  b->connect("color", hevr::make_constant_subshader(0.0f, 1.0f, 0.0f, 0.0f));
  // 0xA is 2 and 8, so coverage from the texture is on while the texture's fourth output is 0. If
  // illuminate applied it, the green below would vanish.
  b->set_integer("flags", 0xA);
  init(*b);
  hevRay ray = shading_ray(0, -1, 0);
  hevColor c = illuminate(*b, ray);
  EXPECT_EQ(c.r, 0.0f);
  EXPECT_GT(c.g, 0.0f) << "the coverage output is not used by illuminate";
  EXPECT_EQ(c.b, 0.0f);
}

// ---- shade -------------------------------------------------------------------------------------

TEST_F(AreaLightTest, ShadeContinuesHiddenRaysBehindTheLight) {
  const struct {
    const char* what;
    int flags;
    uint32_t ray_type;
    uint16_t bounce;
    float alpha;
    // The ray passes when the draw is greater than alpha. For alpha 0 a draw of 1e-6 passes but a
    // draw of exactly 0 does not; for alpha 0.5, 0.6 passes and 0.4 stops at the light.
    float u;  // the coverage draw
    bool trace_hits;
    bool continued;
  } rows[] = {
      {"camera ray, default flags", 2, 0x1, 0, 1, 0.5f, true, true},
      {"camera ray, default flags, nothing behind", 2, 0x1, 0, 1, 0.5f, false, true},
      {"camera ray visible", 1, 0x1, 0, 1, 0.5f, true, false},
      {"mirror ray hidden", 1, 0x2, 0, 1, 0.5f, true, true},
      {"mirror ray after a bounce", 1, 0x2, 1, 1, 0.5f, true, false},
      {"alpha 0, draw just above 0", 3, 0x2, 0, 0, 1e-6f, true, true},
      {"alpha 0, draw 0", 3, 0x2, 0, 0, 0.0f, true, false},
      {"alpha 0.5, draw 0.6", 3, 0x2, 0, 0.5f, 0.6f, true, true},
      {"alpha 0.5, draw 0.4", 3, 0x2, 0, 0.5f, 0.4f, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto b = light();
    b->set_integer("flags", row.flags);
    b->set_scalar("alpha", row.alpha);
    init(*b);
    tracer.clear();
    // Stands in for whatever lies behind the light: a colour and an alpha that the light's own
    // shading would not give, so the origin of the result can be told.
    tracer.trace_answer = [&](hevRay& r, float* colour) {
      colour[0] = 0.25f, colour[1] = 0.5f, colour[2] = 0.75f;
      r.alpha = 0.375f;
      return row.trace_hits;
    };
    rng.set_values({row.u});
    hevRay ray = make_ray();
    ray.ray_type = row.ray_type;
    ray.bounce_count = row.bounce;
    ray.instance = &instance;
    // The ray starts two units below and hits the light's centre, so the continuation must start
    // at y = 0 and go on upward.
    ray.origin = hevVector3d{0, -2, 0};
    ray.direction = hevVector3d{0, 1, 0};
    ray.distance = 2.0;
    ray.position = hevVector3d{0, 0, 0};
    ray.normal = ray.geometric_normal = hevVector3d{0, -1, 0};
    ray.carried_value = 0.125f;
    ray.alpha = 1.0f;
    // Shade sets its result and does not add to it; a leftover 9 would mean the output was not
    // written.
    hevColor out{9, 9, 9};
    b->shader()->shade(out, ray);
    EXPECT_EQ(context->ray_stack_depth(), 0u) << "the continuation ray is given back";
    if (row.continued) {
      ASSERT_EQ(tracer.traced.size(), 1u);
      const hevRay& r = tracer.traced[0];
      EXPECT_EQ(r.spawn_type, 0x100u);
      EXPECT_EQ(r.direction.y, 1.0);
      EXPECT_EQ(r.origin.y, 0.0);
      EXPECT_EQ(r.carried_value, 0.125f);
      // The float constant widened to double, which is not the same number as the double literal
      // 1e20.
      EXPECT_EQ(r.distance, double(1e20f));
      EXPECT_NE(r.sample_flags & 0x4000000000ull, 0u);
      // Passing through the light does not count as a bounce, so the visibility rules that depend
      // on the count still hold behind it.
      EXPECT_EQ(r.bounce_count, row.bounce);
      // The start offset grows with the distance travelled: 1e-6 * 2 + 1e-5 = 1.2e-5. It keeps the
      // continued ray from hitting the same rectangle again.
      EXPECT_DOUBLE_EQ(r.min_distance, 1e-6 * 2.0 + double(1e-5f));
      EXPECT_EQ(r.parent, &ray);
      if (row.trace_hits) {
        EXPECT_EQ(out.r, 0.25f);
        EXPECT_EQ(out.b, 0.75f);
        // The alpha found behind the light replaces the ray's own. When nothing is hit, the result
        // is black and the alpha stays as it was.
        EXPECT_EQ(ray.alpha, 0.375f);
      } else {
        EXPECT_EQ(out.r, 0.0f);
        EXPECT_EQ(out.g, 0.0f);
        EXPECT_EQ(ray.alpha, 1.0f);
      }
    } else {
      EXPECT_TRUE(tracer.traced.empty());
      EXPECT_GT(out.r, 0.0f);
      // This bit is set on the ray when the light's own emission was returned and not what lies
      // behind it.
      EXPECT_NE(ray.sample_flags & 0x800, 0u);
    }
  }
}

TEST_F(AreaLightTest, ShadeAppliesTheSpreadConeExceptToCameraRays) {
  // flags 3, spreads 30 x 30. A ray arriving 45 degrees off the normal (in the height
  // direction, then in the width direction) is outside the cone: black for a reflection
  // ray, the light's radiance for a camera ray. A ray 20 degrees off is inside.
  const float r45 = std::sqrt(0.5f);
  // Sine and cosine of 20 degrees, which lies inside the 30 degree spread. Together they form a
  // unit direction.
  const float s20 = std::sin(20 * 0.017453292f), c20 = std::cos(20 * 0.017453292f);
  const struct {
    const char* what;
    uint32_t ray_type;
    hevVector3d dir;
    bool lit;
  } rows[] = {
      {"reflection, 45 in height", 0x2, {0, r45, r45}, false},
      {"reflection, 45 in width", 0x2, {r45, r45, 0}, false},
      {"camera, 45 in height", 0x1, {0, r45, r45}, true},
      {"reflection, 20 in height", 0x2, {0, c20, s20}, true},
      {"reflection, 20 in width", 0x2, {-s20, c20, 0}, true},
      {"reflection, grazing", 0x2, {1, 0, 0}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto b = light();
    // Bits 1 and 2 make the light visible to both camera and reflection rays, so a black result
    // can come from the cone alone.
    b->set_integer("flags", 3);
    b->set_scalar("horizontal_spread", 30);
    b->set_scalar("vertical_spread", 30);
    init(*b);
    hevRay ray = make_ray();
    ray.ray_type = row.ray_type;
    ray.instance = &instance;
    ray.direction = row.dir;
    // Placed one direction length before the origin, so that the hit point is (0, 0, 0) at
    // distance 1.
    ray.origin = hevVector3d{-row.dir.x, -row.dir.y, -row.dir.z};
    ray.distance = 1.0;
    ray.position = hevVector3d{0, 0, 0};
    ray.normal = ray.geometric_normal = hevVector3d{0, -1, 0};
    hevColor out{9, 9, 9};
    b->shader()->shade(out, ray);
    if (row.lit) {
      EXPECT_NEAR(out.r, radiance(fields(*b), 0), 1e-5f * out.r) << "the light's radiance Le";
    } else {
      EXPECT_EQ(out.r, 0.0f);
      EXPECT_EQ(out.g, 0.0f);
    }
  }
}

TEST_F(AreaLightTest, ShadeDarkBackAndReflectionDensity) {
  auto b = light();
  b->set_integer("flags", 1);
  init(*b);
  hevRay ray = make_ray();
  ray.ray_type = 0x20;
  ray.bounce_count = 1;
  ray.instance = &instance;
  ray.direction = hevVector3d{0, 1, 0};
  ray.origin = hevVector3d{0, -1, 0};
  ray.distance = 1;
  ray.normal = ray.geometric_normal = hevVector3d{0, -1, 0};
  hevColor out{};
  b->shader()->shade(out, ray);
  EXPECT_GT(out.r, 0.0f);
  // Without flag bit 2 the light reports no density for being hit by a reflection ray, in line
  // with the 0 its shadow rays carry.
  EXPECT_EQ(ray.position_pdf, 0.0f) << "not visible in reflections";
  // The bit 0x2 marks a hit on the back side. The colour still holds the first call's positive
  // value, so the 0 below must be written by shade.
  ray.sample_flags = 0x2;
  b->shader()->shade(out, ray);
  EXPECT_EQ(out.r, 0.0f) << "the back side is dark";
}

TEST_F(AreaLightTest, ShadeFadesEmissionSeenAlongWeakPaths) {
  // A cosine-sampled ray whose previous link is long and grazing is a weak path: with
  // fade_weak_paths its emission is faded, a strong path keeps it.
  auto b = light();
  init(*b);
  // Builds a path of three rays, root, parent and the ray that hits the light. Calls differ just
  // in the parent's length and the fade setting, so a different return value comes from those two.
  auto seen = [&](double parent_distance, uint8_t fade) {
    scene.settings().fade_weak_paths = fade;
    hevRay root = make_ray();
    root.geometric_normal = hevVector3d{0, 1, 0};
    hevRay parent = make_ray();
    // The links are plain pointers to locals, which is enough because they are used no longer than
    // the shade call in this lambda.
    parent.parent = &root;
    parent.spawn_type = hev_ray_kind::spawn_cosine;
    parent.direction = hevVector3d{0, -1, 0};
    parent.direction_pdf = 0.3f;
    parent.distance = parent_distance;
    parent.geometric_normal = hevVector3d{0, 1, 0};
    hevRay ray = make_ray();
    ray.parent = &parent;
    ray.spawn_type = hev_ray_kind::spawn_cosine;
    ray.ray_type = hev_ray_kind::diffuse;
    ray.bounce_count = 2;
    ray.instance = &instance;
    ray.origin = hevVector3d{0, -1, 0};
    ray.direction = hevVector3d{0, 1, 0};
    ray.distance = 1;
    ray.direction_pdf = 0.3f;
    ray.position = hevVector3d{0, 0, 0};
    ray.normal = ray.geometric_normal = hevVector3d{0, -1, 0};
    hevColor out{};
    b->shader()->shade(out, ray);
    return out.r;
  };
  const float strong = seen(0.5, 0);
  ASSERT_GT(strong, 0.0f);
  EXPECT_FLOAT_EQ(seen(0.5, 1), strong) << "a strong path is not faded";
  EXPECT_FLOAT_EQ(seen(30.0, 0), strong) << "fading is off";
  EXPECT_LT(seen(30.0, 1), 0.5f * strong) << "a weak path is faded";
  // Puts the setting back, since the lambda leaves the value of its last call in the scene.
  scene.settings().fade_weak_paths = 0;
}

// ---- samplers --------------------------------------------------------------------------------------

class AreaSamplerTest : public AreaLightTest {
 protected:
  // Gets the emitter sampler the way the host does, by a ray with the request bit 0x8000. The cast
  // is unchecked and relies on that bit selecting this type, and the returned pointer refers to
  // the entry just added to the list.
  const hevAreaLight_sampler<hev_arealight>* emitter(hevr::ShaderBlock& b, hevBSDF_list& list) {
    hevRay ray = make_ray();
    ray.sample_flags = 0x8000;
    ray.instance = &instance;
    ray.geometric_normal = hevVector3d{0, 1, 0};
    b.shader()->add_samplers(list, ray);
    return static_cast<const hevAreaLight_sampler<hev_arealight>*>(list.entries[list.count - 1]);
  }
};

TEST_F(AreaSamplerTest, UniformModeTrianglesAndCoordinates) {
  auto b = light();
  b->set_scalar("width", 2);
  init(*b);
  hevBSDF_list list = make_list();
  const auto* s = emitter(*b, list);
  // Walk the random-table dimension until both triangles have been drawn; each time the
  // pair the table gives decides the triangle and the barycentric point.
  bool seen[2] = {false, false};
  // Steps by two because a sample uses up two dimensions of the table, which gives up to 32 tries.
  for (uint32_t d = 0; d < 64 && !(seen[0] && seen[1]); d += 2) {
    hevRay ray = make_ray();
    // The bit 0x200000 selects uniform sampling over the whole rectangle instead of the footprint
    // seen from a shading point.
    ray.sample_flags = 0x200000;
    ray.ctx->dimension = d;
    // The copy still points to the same context, so drawing the pair through it advances the
    // shared dimension. That is why the dimension is set back before the sampler runs.
    hevRay probe = ray;
    const hevl::RandomPair pair = hevl::next_random_pair(probe);
    ray.ctx->dimension = d;
    hevRay out = make_ray();
    hevColor w{};
    ASSERT_EQ(s->sample(w, ray, out), 1);
    EXPECT_EQ(ray.ctx->dimension, d + 2);
    // The first number picks the triangle and is then stretched for reuse. For u1 = 0.625, k is 1
    // and r = sqrt(2 * 0.625 - 1) = 0.5.
    const int k = pair.u1 >= 0.5f ? 1 : 0;
    seen[k] = true;
    const float r = std::sqrt(2 * pair.u1 - k);
    // Taking the square root spreads the points evenly over the triangle; without it they would
    // crowd toward one corner. With r = 0.5 and u2 = 0.5, u is 0.5 and v is 0.25.
    const float u = 1 - r, v = r * pair.u2;
    // Corners of the 2 x 1 rectangle; triangle 0 = (C0, C1, C2), 1 = (C2, C3, C0).
    const float C[4][3] = {{-1, 0, -0.5f}, {-1, 0, 0.5f}, {1, 0, 0.5f}, {1, 0, -0.5f}};
    static const int kTriangles[2][3] = {{0, 1, 2}, {2, 3, 0}};
    const int* V = kTriangles[k];
    for (int j = 0; j < 3; ++j) {
      const float q = C[V[0]][j] + u * (C[V[1]][j] - C[V[0]][j]) + v * (C[V[2]][j] - C[V[0]][j]);
      EXPECT_NEAR((&out.origin.x)[j], q, 1e-6);
    }
    EXPECT_EQ(out.hit_triangle, uint32_t(k));
    // One over the whole area of 2, not over the area of the triangle that was picked.
    EXPECT_FLOAT_EQ(out.area_pdf, 1.0f / 2.0f);
    EXPECT_EQ(out.direction_pdf, 0.0f);
    EXPECT_EQ(out.sample_flags, 0x412000000ull);
    EXPECT_NEAR(out.geometric_normal.y, -1.0, 1e-6);
    EXPECT_EQ(out.min_distance, double(1e-5f));
    // weight = pi Le / area_pdf = pi Le A: the power radiated per unit projected solid angle.
    EXPECT_NEAR(w.r, 3.1415927f * radiance(fields(*b), 0) * 2.0f, 1e-4f * w.r);
  }
  EXPECT_TRUE(seen[0] && seen[1]);
}

TEST_F(AreaSamplerTest, EvalSignsAndDensities) {
  auto b = light();
  b->set_scalar("width", 2);
  b->set_scalar("height", 0.5f);
  init(*b);
  hevBSDF_list list = make_list();
  const auto* s = emitter(*b, list);
  const struct {
    hevVector3d dir;
    // The value is -direction.y / pi with its sign kept: 0.318 straight down, 0.225 at 45 degrees,
    // and negative toward the dark side. It is written even where the answer is 0, so callers must
    // look at the answer.
    float value;
    hevBool answer;
  } rows[] = {
      {{0, -1, 0}, kInvPi, 1},
      {{0, 1, 0}, -kInvPi, 0},
      {{std::sqrt(0.5), -std::sqrt(0.5), 0}, kInvPi * std::sqrt(0.5f), 1},
      {{1, 0, 0}, 0.0f, 0},
  };
  for (const auto& row : rows) {
    hevRay at = make_ray();
    at.geometric_normal = hevVector3d{0, 1, 0};
    hevRay out = make_ray();
    out.direction = row.dir;
    hevColor v{};
    EXPECT_EQ(s->eval(v, at, out), row.answer);
    EXPECT_NEAR(v.r, row.value, 1e-6);
    EXPECT_NEAR(v.b, row.value, 1e-6);
    EXPECT_NEAR(out.direction_pdf, row.value, 1e-6);
    EXPECT_FLOAT_EQ(out.aux_pdf, 1.0f);
    // One over the area: 2 * 0.5 = 1.
    EXPECT_FLOAT_EQ(out.area_pdf, 1.0f);
  }
}

TEST_F(AreaSamplerTest, FootprintModeFlagsAndRejection) {
  const struct {
    int flags;
    // The two values differ by 0x100000000, the bit also found on shadow rays of lights that
    // reflections cannot see.
    uint64_t sample_flags;
  } rows[] = {{2, 0x412000000ull}, {1, 0x512000000ull}};
  for (const auto& row : rows) {
    auto b = light();
    b->set_integer("flags", row.flags);
    init(*b);
    hevBSDF_list list = make_list();
    const auto* s = emitter(*b, list);
    hevRay ray = make_ray();
    // One unit below the centre with 90 degree spreads the footprint is the whole unit rectangle,
    // so the density is 1 and the pair (0.5, 0.5) lands in the middle.
    ray.position = hevVector3d{0, -1, 0};
    rng.set_values({0.5f, 0.5f});
    hevRay out = make_ray();
    hevColor w{};
    ASSERT_EQ(s->sample(w, ray, out), 1);
    EXPECT_EQ(out.sample_flags, row.sample_flags);
    EXPECT_FLOAT_EQ(out.area_pdf, 1.0f);
    EXPECT_NEAR(out.origin.x, 0.0, 1e-6);
    EXPECT_NEAR(out.origin.z, 0.0, 1e-6);
  }
  // A point level with the light has an empty footprint: nothing is sampled.
  auto b = light();
  b->set_scalar("horizontal_spread", 45);
  init(*b);
  hevBSDF_list list = make_list();
  const auto* s = emitter(*b, list);
  hevRay ray = make_ray();
  // At height 0 a 45 degree cone has no width, so there is nothing to sample whatever the sideways
  // distance.
  ray.position = hevVector3d{2, 0, 0};
  hevRay out = make_ray();
  out.origin = hevVector3d{7, 7, 7};
  hevColor w{};
  EXPECT_EQ(s->sample(w, ray, out), 0);
  EXPECT_EQ(out.origin.x, 7.0) << "out keeps what it had";
}

TEST_F(AreaSamplerTest, EmitterStatsBoundsPowerAndAngles) {
  const struct {
    float h, v;
    // The larger of the two spreads in radians, but at least 0.1 degree: 30 x 60 reports 60, and
    // 0.05 x 0.05 is raised to 0.1.
    float angle;
  } rows[] = {{90, 90, 90 * 0.017453294f}, {0.05f, 0.05f, 0.1f * 0.017453294f},
              {30, 60, 60 * 0.017453294f}};
  for (const auto& row : rows) {
    auto b = light();
    b->set_scalar("horizontal_spread", row.h);
    b->set_scalar("vertical_spread", row.v);
    b->set_scalar("width", 2);
    b->set_integer("lumen", 0);
    b->set_scalar("power", 100);
    // Rotated 90 degrees about z and moved: the light's -y axis points to +x.
    const double m[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 3, 4, 5, 1};
    // The vectors are rows and the translation comes last: object x goes to world y, object y to
    // world -x, and the centre to (3, 4, 5).
    instance.set_object_to_world(m);
    init(*b);
    hevBSDF_list list = make_list();
    const auto* s = emitter(*b, list);
    hevRay ray = make_ray();
    hevEmitter_stats st{};
    ASSERT_EQ(s->emitter_stats(ray, st), 1);
    EXPECT_FLOAT_EQ(st.emission_angle, row.angle);
    EXPECT_EQ(st.normal_angle, 0.0f);
    const hev_arealight& l = fields(*b);
    // The power is divided by the product of the sines, bounded below by 0.01. For 30 x 60 this
    // gives 100 / 0.433, about 231; for 0.05 x 0.05 the bound applies and gives 10000.
    EXPECT_FLOAT_EQ(st.power, 100.0f / std::fmax(l.sin_horizontal * l.sin_vertical, 0.01f));
    EXPECT_NEAR(st.axis[0], 1.0f, 1e-3f);
    EXPECT_NEAR(st.axis[1], 0.0f, 1e-3f);
    // Width 2 along object x becomes world y; height along z.
    EXPECT_NEAR(st.box_min[0], 3.0f, 1e-5f);
    // Minimum and maximum agree in x: the box of a flat light facing x has no thickness, and none
    // is added.
    EXPECT_NEAR(st.box_max[0], 3.0f, 1e-5f);
    EXPECT_NEAR(st.box_min[1], 3.0f, 1e-5f);
    EXPECT_NEAR(st.box_max[1], 5.0f, 1e-5f);
    EXPECT_NEAR(st.box_min[2], 4.5f, 1e-5f);
    EXPECT_NEAR(st.box_max[2], 5.5f, 1e-5f);
  }
}

TEST_F(AreaSamplerTest, EmitterStatsReportTheNormalTheLightSamples) {
  // A light turned over (negative width or height, or a turn of 180 degrees) or scaled
  // reports as its axis the side it emits toward: the normal its sampled points carry and
  // the side every photon leaves on. A negative scale along y does not mirror the
  // rectangle (it lies in the plane y = 0), so the light keeps shining toward world -y.
  const struct {
    const char* what;
    float width, height;
    double rotate[3];
    double scale[3];
    // Expected world axis. One negative size turns the light over and two cancel out. The last row
    // shows that uneven scale along the plane does not tilt it: -y turned by 30 degrees is (0.5,
    // -0.866, 0).
    double axis[3];
  } rows[] = {
      {"upright", 1, 1, {0, 0, 0}, {1, 1, 1}, {0, -1, 0}},
      {"negative width", -1, 1, {0, 0, 0}, {1, 1, 1}, {0, 1, 0}},
      {"negative height", 2, -1, {0, 0, 0}, {1, 1, 1}, {0, 1, 0}},
      {"both negative", -2, -1, {0, 0, 0}, {1, 1, 1}, {0, -1, 0}},
      {"negative y scale", 1, 1, {0, 0, 0}, {1, -1, 1}, {0, -1, 0}},
      {"half turn about x", 1, 1, {180, 0, 0}, {1, 1, 1}, {0, 1, 0}},
      {"wall light, negative width", -1, 0.5, {90, 0, 0}, {1, 1, 1}, {0, 0, 1}},
      {"30 about z, scaled", 1, 1, {0, 0, 30}, {2, 1, 3}, {0.5, -0.8660254, 0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    double m[16];
    const double at[3] = {0.5, 2, -1};
    // Builds the matrix from position, degrees and scale, so the rows can be written in the terms
    // a scene uses.
    hevr::compose_transform(at, row.rotate, row.scale, m);
    instance.set_object_to_world(m);
    auto b = light();
    b->set_scalar("width", row.width);
    b->set_scalar("height", row.height);
    init(*b);
    hevBSDF_list list = make_list();
    const auto* s = emitter(*b, list);
    hevRay ray = make_ray();
    hevEmitter_stats st{};
    ASSERT_EQ(s->emitter_stats(ray, st), 1);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(st.axis[j], row.axis[j], 1e-5) << "axis " << j;

    // The normal of a uniformly sampled point, and the side the photons leave on.
    hevRay uniform = make_ray();
    uniform.sample_flags = 0x200000;
    hevRay out = make_ray();
    hevColor w{};
    ASSERT_EQ(s->sample(w, uniform, out), 1);
    EXPECT_NEAR(out.geometric_normal.x, st.axis[0], 1e-6);
    EXPECT_NEAR(out.geometric_normal.y, st.axis[1], 1e-6);
    EXPECT_NEAR(out.geometric_normal.z, st.axis[2], 1e-6);
    // Photon directions are random, so 64 of them are drawn; a light reporting the wrong side
    // would fail at the first.
    for (int i = 0; i < 64; ++i) {
      hevRay photon = make_ray();
      hevColor power{};
      ASSERT_EQ(s->sample_emitter(power, photon), 1);
      // The cosine between the photon and the reported axis. It must be positive for the photon to
      // leave on the emitting side.
      const double c = photon.direction.x * st.axis[0] + photon.direction.y * st.axis[1] +
                       photon.direction.z * st.axis[2];
      EXPECT_GT(c, 0.0) << "photon " << i;
    }
  }
}

TEST_F(AreaSamplerTest, RenderSamplerRefusesAndAnswers) {
  auto b = light();
  b->set_integer("flags", 3);
  b->set_scalar("vertical_spread", 45);
  init(*b);
  const float le = radiance(fields(*b), 0);
  const struct {
    const char* what;
    uint32_t ray_type, spawn_type;
    uint64_t sample_flags;
    // Lets the light answer caustic rays that were not cosine-sampled. Of the two rows spawned as
    // 0x4, just the one with this setting on gets an answer.
    uint8_t caustic_emitters;
    hevVector3d dir;
    bool answers;
  } rows[] = {
      {"diffuse, straight on", 0x20, 0x8, 0, 0, {0, 1, 0}, true},
      {"shadow", 0x1000, 0x8, 0, 0, {0, 1, 0}, false},
      {"back side", 0x20, 0x8, 0x2, 0, {0, 1, 0}, false},
      {"caustic, not cosine-sampled", 0x8, 0x4, 0, 0, {0, 1, 0}, false},
      {"caustic, caustic emitters on", 0x8, 0x4, 0, 1, {0, 1, 0}, true},
      {"caustic, cosine-sampled", 0x40, 0x8, 0, 0, {0, 1, 0}, true},
      {"outside the 45-degree height cone", 0x20, 0x8, 0, 0, {0, 0.5, 0.866}, false},
      {"camera, outside the cone", 0x1, 0x0, 0, 0, {0, 0.5, 0.866}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    scene.settings().caustic_emitters = row.caustic_emitters;
    // A separate reflection ray is used to obtain the render sampler. The ray that is varied per
    // row is then passed to sample, which makes its own checks.
    hevRay hit = make_ray();
    hit.ray_type = 0x2;
    hit.instance = &instance;
    hit.geometric_normal = hevVector3d{0, -1, 0};
    hevBSDF_list list = make_list();
    rng.set_values({0.0f});
    b->shader()->add_samplers(list, hit);
    ASSERT_TRUE(is_a<hevAreaLight_render>(list.entries[0]));
    const auto* r = list.entries[0];
    hevRay ray = make_ray();
    ray.ray_type = row.ray_type;
    ray.spawn_type = row.spawn_type;
    ray.sample_flags = row.sample_flags;
    ray.direction = row.dir;
    ray.origin = hevVector3d{-0.5 * row.dir.x, -0.5 * row.dir.y, -0.5 * row.dir.z};
    ray.normal = ray.geometric_normal = hevVector3d{0, -1, 0};
    hevRay out = make_ray();
    // Negative start values show that a refusal leaves the weight untouched.
    hevColor w{-1, -1, -1};
    EXPECT_EQ(r->sample(w, ray, out), row.answers ? 1 : 0);
    if (row.answers) {
      EXPECT_NEAR(w.r, le, 1e-5f * le);
      EXPECT_EQ(out.spawn_type, 0x1000u);
      EXPECT_EQ(out.sample_flags, 0x800u);
      if (row.dir.y == 1) {
        // Footprint of (0, -0.5, 0): x all of [-0.5, 0.5], z clipped to 0.5 tan 45 = 0.5.
        EXPECT_FLOAT_EQ(out.area_pdf, 1.0f);
        // A cosine density narrowed by the cone: 1 / (pi * sin 45) is about 0.45. The horizontal
        // sine is 1 and drops out.
        EXPECT_FLOAT_EQ(out.aux_pdf, kInvPi / fields(*b).sin_vertical);
      }
    } else {
      EXPECT_EQ(w.r, -1.0f) << "nothing written";
    }
    hevColor v{};
    // Holds in all rows, answered or not: the light emits but does not scatter, so there is
    // nothing to evaluate for a pair of directions.
    EXPECT_EQ(r->eval(v, ray, out), 0);
    context->reset_arena();
  }
  scene.settings().caustic_emitters = 0;
}

TEST_F(AreaSamplerTest, RenderSamplerBakesAnEmissionLobe) {
  auto b = light();
  b->set_color("color", hevColor{0.5f, 1.0f, 0.25f});
  init(*b);
  hevRay hit = make_ray();
  hit.ray_type = 0x2;
  hit.instance = &instance;
  hit.geometric_normal = hevVector3d{0, -1, 0};
  hevBSDF_list list = make_list();
  b->shader()->add_samplers(list, hit);
  hevBSDF_baked baked{};
  baked.arena = &context->ctx().arena;
  ASSERT_EQ(list.entries[0]->bake(hit, baked), 1);
  ASSERT_EQ(baked.count, 1u);
  const auto* e = static_cast<const hevBaked_emission_lobe*>(baked.entries[0]);
  EXPECT_EQ(e->kind, 4u);
  EXPECT_EQ(e->scale, 1.0f);
  EXPECT_EQ(e->normal[1], -1.0f);
  EXPECT_EQ(e->reserved, 0u);
  const float le = radiance(fields(*b), 0);
  // The lobe holds the colour times the radiance. Here le comes from radiance_scale, in which the
  // luma of this colour is already divided out, so the colour must be multiplied in once.
  EXPECT_NEAR(e->color[0], 0.5f * le, 1e-5f * le);
  EXPECT_NEAR(e->color[1], 1.0f * le, 1e-5f * le);
  EXPECT_NEAR(e->color[2], 0.25f * le, 1e-5f * le);
}

// ---- geometry ----------------------------------------------------------------------------------

// A mesh writer that records every call.
class RecordingWriter final : public hevMesh_writer {
 public:
  // Keeps a reference to the scene, which must outlive the writer. The three factors are what the
  // light is told as the object's scale.
  RecordingWriter(hevScene& scene, float kx, float ky, float kz) : scene_(scene), k_{kx, ky, kz} {}
  struct Call {
    std::string op;
    std::string name;
    // Holds the value's type code, but also the flags given to set_flags and the mode given to
    // prepare, so that one record fits the different calls.
    uint32_t type = 0;
    std::vector<double> values;
  };
  std::vector<Call> calls;

  hevScene& scene() override { return scene_; }
  void object_scale(float* xyz) override {
    add("object_scale");
    xyz[0] = k_[0], xyz[1] = k_[1], xyz[2] = k_[2];
  }
  void begin(const char* kind) override { add("begin", kind); }
  void set_value(const char* name, uint32_t type, const void* value) override {
    add("set_value", name, type, decode(type, value));
  }
  void set_flags(uint32_t flags) override { add("set_flags", "", flags); }
  void begin_array(const char* name) override { add("begin_array", name); }
  void add_value(uint32_t type, const void* value) override {
    add("add_value", "", type, decode(type, value));
  }
  void end_array() override { add("end_array"); }
  void prepare(int32_t mode) override { add("prepare", "", uint32_t(mode)); }
  void finish() override { add("finish"); }

 private:
  void add(const char* op, const char* name = "", uint32_t type = 0,
           std::vector<double> values = {}) {
    Call c;
    c.op = op;
    c.name = name;
    c.type = type;
    c.values = std::move(values);
    calls.push_back(std::move(c));
  }
  // Copies the values out during the call, so the record does not depend on the caller's memory
  // afterwards. A code other than 1, 3 or 6 gives an empty list, which the size check on the
  // vertices would catch.
  static std::vector<double> decode(uint32_t type, const void* v) {
    if (type == 1) {
      const float* f = static_cast<const float*>(v);
      return {f[0], f[1], f[2]};
    }
    if (type == 3) return {*static_cast<const float*>(v)};
    if (type == 6) return {double(*static_cast<const int32_t*>(v))};
    return {};
  }
  hevScene& scene_;
  float k_[3];
};

TEST_F(AreaLightTest, GeometryWritesTheRectangleMesh) {
  const struct {
    const char* what;
    float s;
    float kx, ky, kz;
    // Half the size times the unit scale, divided by the object's scale so that it cancels later.
    // For scale (2, 1, 4): 1 / 2 = 0.5 and 0.5 / 4 = 0.125. A factor of 0 is treated as 1.
    float hx, hz;
  } rows[] = {
      {"unit scale 0, object scale 1", 0, 1, 1, 1, 1.0f, 0.5f},
      {"object scale (2, 1, 4)", 0, 2, 1, 4, 0.5f, 0.125f},
      {"unit scale 100", 100, 1, 1, 1, 100.0f, 50.0f},
      {"zero object scale is guarded", 0, 0, 1, 0, 1.0f, 0.5f},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    scene.settings().unit_scale = row.s;
    auto b = light();
    b->set_scalar("width", 2);
    b->set_scalar("height", 1);
    init(*b);
    // Cleared after init, so the warnings counted at the end are those of geometry.
    messages.clear();
    RecordingWriter w(scene.scene(), row.kx, row.ky, row.kz);
    EXPECT_EQ(b->shader()->geometry(w), 1);
    const auto& c = w.calls;
    // prepare(0), object_scale, begin, set_flags, vertices (4), uv (8), ntex, triangles (6),
    // finish.
    std::vector<std::string> ops;
    for (const auto& call : c) ops.push_back(call.op);
    std::vector<std::string> expect = {"prepare", "object_scale", "begin", "set_flags", "begin_array"};
    for (int i = 0; i < 4; ++i) expect.push_back("add_value");
    expect.push_back("end_array");
    expect.push_back("begin_array");
    for (int i = 0; i < 8; ++i) expect.push_back("add_value");
    expect.push_back("end_array");
    expect.push_back("set_value");
    expect.push_back("begin_array");
    for (int i = 0; i < 6; ++i) expect.push_back("add_value");
    expect.push_back("end_array");
    expect.push_back("finish");
    // The order of calls is asserted first because the checks below address calls by fixed
    // positions, for example 5 to 8 for the vertices and 22 to 27 for the indices.
    ASSERT_EQ(ops, expect);
    EXPECT_EQ(c[0].type, 0u) << "prepare(0)";
    EXPECT_EQ(c[2].name, "triangles");
    EXPECT_EQ(c[3].type, 0x10000000u);
    EXPECT_EQ(c[4].name, "vertices");
    const double vx[4][3] = {{-row.hx, 0, -row.hz}, {-row.hx, 0, row.hz}, {row.hx, 0, row.hz},
                             {row.hx, 0, -row.hz}};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(c[5 + i].type, 1u);
      ASSERT_EQ(c[5 + i].values.size(), 3u);
      for (int j = 0; j < 3; ++j) EXPECT_FLOAT_EQ(c[5 + i].values[j], vx[i][j]) << i << "," << j;
    }
    EXPECT_EQ(c[10].name, "uv_tex");
    // Four (u, v) pairs in the order of the vertices: (0, 0), (0, 1), (1, 1), (1, 0). So u runs
    // along the width and v along the height.
    const double uv[8] = {0, 0, 0, 1, 1, 1, 1, 0};
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(c[11 + i].type, 3u);
      EXPECT_EQ(c[11 + i].values[0], uv[i]);
    }
    EXPECT_EQ(c[20].name, "ntex");
    EXPECT_EQ(c[20].type, 6u);
    EXPECT_EQ(c[20].values[0], 2.0);
    EXPECT_EQ(c[21].name, "triangles");
    // Two triangles that share the diagonal from corner 0 to corner 2. The emitter sampler numbers
    // its triangles the same way, so its hit_triangle fits this mesh.
    const double idx[6] = {0, 1, 2, 2, 3, 0};
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(c[22 + i].type, 6u);
      EXPECT_EQ(c[22 + i].values[0], idx[i]);
    }
    // The y factor is left out on purpose of the test: the rectangle lies in the plane y = 0 and
    // is not divided by it. A warning is expected when x or z is zero and must be absent
    // otherwise.
    const bool zero = row.kx == 0 || row.kz == 0;
    EXPECT_EQ(messages.count(hevr::Level::warning) > 0, zero);
  }
}

}  // namespace
