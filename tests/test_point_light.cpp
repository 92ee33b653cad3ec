// Point light through the shipped module: unit and lumen rules, the old-scene colour rule,
// the inverse-square law, the bias rule, the sampler's light vertex, photon statistics.
#include <cmath>
#include <cstring>
#include <vector>

#include "core/random_pair.h"
#include "photometric/point_light.h"
#include "tests/support/module_fixture.h"
#include "tests/support/stats.h"

namespace {

constexpr double kPi = 3.141592653589793;

class PointLightTest : public hevtest::ModuleTest {
 protected:
  std::unique_ptr<hevr::ShaderBlock> light() { return make_block("hev_point_light"); }
  hev_pointlight& fields(hevr::ShaderBlock& b) { return *b.as<hev_pointlight>(); }

  // Appends the light's sampler for a ray carrying `inst` and returns it.
  const hevBSDF_sampler* sampler(hevr::ShaderBlock& b, hevInstance* inst, hevBSDF_list& list) {
    hevRay ray = make_ray();
    ray.instance = inst;
    EXPECT_EQ(b.shader()->add_samplers(list, ray), 1u);
    return list.entries[list.count - 1];
  }

  float power_query(hevr::ShaderBlock& b) {
    hevRay ray = make_ray();
    float p = -1.0f;
    EXPECT_EQ(b.shader()->query(ray, 4104, &p), 1);
    return p;
  }
};

TEST_F(PointLightTest, InstallerDeclaresTableSizeAndDefaults) {
  const hevInstaller* inst = scene.find_installer("hev_point_light");
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(inst->size(), 56u);
  EXPECT_EQ(inst->flags(), 0x400u);
  const hevParameter_declaration* t = inst->parameters();
  EXPECT_EQ(t, inst->parameters()) << "the table is built once";
  const std::vector<hevtest::ParameterRow> rows = {
      {3, "power", "-spin,0,1000,1--limits,0,100000000-:Light source power", 8},
      {1, "color", "-kelvin-:Light source color", 12},
      {7, "lumen", "Power is expressed as luminous flux", 24},
      {3, "radius", "-spin,0,0.1,0.001--unit/meter-:Visibility checking radius", 28},
      {6, "v9", "-hide-:", 32},
  };
  auto b = light();
  hevtest::expect_parameter_table(t, *b, rows);

  EXPECT_EQ(b->get_scalar("power"), 1000.0f);
  const hevColor c = b->get_color("color");
  EXPECT_EQ(c.r, 1.0f);
  EXPECT_EQ(c.g, 1.0f);
  EXPECT_EQ(c.b, 1.0f);
  EXPECT_EQ(b->get_integer("lumen"), 1);
  EXPECT_EQ(b->get_scalar("radius"), 0.0f);
  EXPECT_EQ(b->get_integer("v9"), 0);
}

TEST_F(PointLightTest, BuildSetsV9ForVersionsOneToNine) {
  struct Case {
    uint32_t version;
    int32_t v9;
  } cases[] = {{0, 0}, {1, 1}, {5, 1}, {9, 1}, {10, 0}, {4000000000u, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.version);
    scene.settings().version = k.version;
    auto b = light();
    b->build();
    EXPECT_EQ(b->get_integer("v9"), k.v9);
  }
}

// Watts per channel after init, the unit scale's square applied; radius in scene units.
TEST_F(PointLightTest, InitAppliesLumenUnitScaleAndV9Rules) {
  struct Case {
    const char* what;
    float power;
    hevColor color;
    bool lumen;
    float unit_scale;
    bool scale_units;
    float radius;
    int v9;
    bool ignore_v9;
    hevColor scaled_power;
    float scaled_radius;
  } cases[] = {
      {"683 lm white is 1 W per channel", 683, {1, 1, 1}, true, 0, false, 0, 0, false,
       {1, 1, 1}, 0},
      {"watts, unit scale 2", 1000, {1, 0.5f, 0}, false, 2, false, 0, 0, false,
       {4000, 2000, 0}, 0},
      {"negative unit scale: no scaling", 1000, {1, 1, 1}, false, -3, true, 0.5f, 0, false,
       {1000, 1000, 1000}, 0.5f},
      {"radius scaled with scale_units", 1, {1, 1, 1}, false, 100, true, 0.05f, 0, false,
       {10000, 10000, 10000}, 5},
      {"radius kept without scale_units", 1, {1, 1, 1}, false, 100, false, 0.05f, 0, false,
       {10000, 10000, 10000}, 0.05f},
      {"v9 applies the colour twice", 1000, {0.5f, 0.5f, 0.5f}, false, 0, false, 0, 1, false,
       {250, 250, 250}, 0},
      {"ignore_v9 keeps the colour once", 1000, {0.5f, 0.5f, 0.5f}, false, 0, false, 0, 1, true,
       {500, 500, 500}, 0},
      {"black in lumens stays finite", 1000, {0, 0, 0}, true, 0, false, 0, 0, false,
       {0, 0, 0}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    scene.settings().unit_scale = k.unit_scale;
    scene.settings().ignore_v9 = k.ignore_v9 ? 1 : 0;
    scene.render_options().scale_units = k.scale_units ? 1 : 0;
    auto b = light();
    b->set_scalar("power", k.power);
    b->set_color("color", k.color);
    b->set_boolean("lumen", k.lumen);
    b->set_scalar("radius", k.radius);
    b->set_integer("v9", k.v9);
    for (int repeat = 0; repeat < 2; ++repeat) {  // init may run again: same answer
      init_block(*b, &instance);
      const hev_pointlight& f = fields(*b);
      EXPECT_FLOAT_EQ(f.scaled_power.r, k.scaled_power.r);
      EXPECT_FLOAT_EQ(f.scaled_power.g, k.scaled_power.g);
      EXPECT_FLOAT_EQ(f.scaled_power.b, k.scaled_power.b);
      EXPECT_FLOAT_EQ(f.scaled_radius, k.scaled_radius);
      EXPECT_TRUE(std::isfinite(f.scaled_power.r));
      EXPECT_FLOAT_EQ(power_query(*b),
                      (k.scaled_power.r + k.scaled_power.g + k.scaled_power.b) / 3.0f);
    }
  }
}

TEST_F(PointLightTest, LumenWhiteIsExactlyOneWattAndShadeUsesRawParameters) {
  auto b = light();
  b->set_scalar("power", 683);
  init_block(*b, &instance);
  const hev_pointlight& f = fields(*b);
  EXPECT_EQ(f.scaled_power.r, 1.0f);
  EXPECT_EQ(f.scaled_power.g, 1.0f);
  EXPECT_EQ(f.scaled_power.b, 1.0f);
  EXPECT_EQ(power_query(*b), 1.0f);

  scene.settings().unit_scale = 2;
  auto w = light();
  w->set_scalar("power", 1000);
  w->set_color("color", {1, 0.5f, 0});
  w->set_boolean("lumen", false);
  init_block(*w, &instance);
  hevRay ray = make_ray();
  hevColor out{-1, -1, -1};
  w->shader()->shade(out, ray);
  EXPECT_EQ(out.r, 1000.0f);
  EXPECT_EQ(out.g, 500.0f);
  EXPECT_EQ(out.b, 0.0f);
}

// A negative power is taken as 0 (the parameter's lower limit) with one warning from init:
// the light neither subtracts light nor reports a negative power.
TEST_F(PointLightTest, NegativePowerIsTakenAsZero) {
  for (bool lumen : {false, true}) {
    SCOPED_TRACE(lumen ? "lumens" : "watts");
    messages.clear();
    auto b = light();
    b->set_scalar("power", -5);
    b->set_boolean("lumen", lumen);
    init_block(*b, &instance);
    EXPECT_EQ(messages.count(hevr::Level::warning, "hev_point_light: power -5 is negative, using 0\n"),
              1u);
    EXPECT_EQ(fields(*b).scaled_power.r, 0.0f);
    EXPECT_EQ(power_query(*b), 0.0f);
    hevRay ray = make_ray();
    hevColor out{-1, -1, -1};
    b->shader()->shade(out, ray);
    EXPECT_EQ(out.r, 0.0f);
    ray.position = hevVector3d{0, -2, 0};
    hevRay lr = make_ray();
    lr.instance = &instance;
    hevColor result{0, 0, 0};
    b->shader()->illuminate(result, ray, lr);
    EXPECT_EQ(result.r, 0.0f);
    EXPECT_EQ(messages.count(hevr::Level::warning), 1u) << "only init warns";
  }
}

TEST_F(PointLightTest, QueriesAnswerOnlyTheirCodes) {
  auto b = light();
  init_block(*b, &instance);
  hevRay ray = make_ray();
  const float sentinel = 12345.0f;
  struct Case {
    uint32_t code;
    hevBool answer;
    bool writes;
  } cases[] = {{4099, 0, false}, {4100, 1, false}, {4101, 1, false}, {4102, 0, false},
               {4103, 0, false}, {4104, 1, true},  {2, 0, false},    {6, 0, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.code);
    float r = sentinel;
    EXPECT_EQ(b->shader()->query(ray, k.code, &r), k.answer);
    if (!k.writes) {
      EXPECT_EQ(r, sentinel);
    }
  }
}

// Illuminance falls off with the inverse square of the distance: the colour offered and
// added is power / (4 pi d^2) to single precision, wherever the shading point lies.
TEST_F(PointLightTest, IlluminateFollowsInverseSquareLaw) {
  scene.settings().unit_scale = 0;
  auto b = light();
  b->set_scalar("power", 100);
  b->set_color("color", {1, 0.25f, 0.5f});
  b->set_boolean("lumen", false);
  instance.set_translation(1, 2, 3);
  init_block(*b, &instance);
  const hevColor p = fields(*b).scaled_power;

  const hevVector3d points[] = {{1, 2, 5},   {3, 2, 3},      {1, -8, 3},      {101, 2, 3},
                                {1.5, 2.5, 3.5}, {-40, 70, -11}, {1, 2, 3.001}};
  hevColor total{0, 0, 0};
  double expected_total = 0;
  for (const hevVector3d& x : points) {
    hevRay ray = make_ray();
    ray.position = x;
    ray.normal = hevVector3d{0, 0, 1};
    hevRay lray = make_ray();
    lray.instance = &instance;
    tracer.clear();
    const uint64_t draws = rng.draws();
    hevColor result{0, 0, 0};
    b->shader()->illuminate(result, ray, lray);
    EXPECT_EQ(rng.draws(), draws) << "radius 0 draws no random numbers";
    ASSERT_EQ(tracer.shadows.size(), 1u);
    const double dx = x.x - 1, dy = x.y - 2, dz = x.z - 3;
    const double d2 = dx * dx + dy * dy + dz * dz;
    const double g = 1.0 / (4.0 * kPi * d2);
    EXPECT_NEAR(result.r, p.r * g, 2e-7 * p.r * g);
    EXPECT_NEAR(result.g, p.g * g, 2e-7 * p.g * g);
    EXPECT_NEAR(result.b, p.b * g, 2e-7 * p.b * g);
    // The shadow ray runs from the light to the shading point.
    const auto& s = tracer.shadows[0];
    EXPECT_EQ(s.origin.x, 1.0);
    EXPECT_EQ(s.origin.y, 2.0);
    EXPECT_EQ(s.origin.z, 3.0);
    EXPECT_NEAR(s.distance, std::sqrt(d2), 1e-12 * std::sqrt(d2));
    EXPECT_NEAR(s.origin.x + s.direction.x * s.distance, x.x, 1e-9);
    EXPECT_NEAR(s.origin.y + s.direction.y * s.distance, x.y, 1e-9);
    EXPECT_NEAR(s.origin.z + s.direction.z * s.distance, x.z, 1e-9);
    b->shader()->illuminate(total, ray, lray);
    expected_total += g;
  }
  // illuminate accumulates, it never clears.
  EXPECT_NEAR(total.r, p.r * expected_total, 1e-6 * p.r * expected_total);

  // A distance of 2 gives power / (16 pi).
  hevRay ray = make_ray();
  ray.position = hevVector3d{1, 2, 1};
  hevRay lray = make_ray();
  lray.instance = &instance;
  hevColor r2{0, 0, 0};
  b->shader()->illuminate(r2, ray, lray);
  EXPECT_FLOAT_EQ(r2.r, static_cast<float>(p.r / (16 * kPi)));
}

TEST_F(PointLightTest, BlockedShadowRayAddsNothingAndAttenuationIsKept) {
  auto b = light();
  b->set_scalar("power", 683);
  init_block(*b, &instance);
  hevRay ray = make_ray();
  ray.position = hevVector3d{0, 0, 1};
  hevRay lray = make_ray();
  lray.instance = &instance;
  tracer.shadow_answer = [](hevRay&, float*, const hevRay&) { return false; };
  hevColor result{0.5f, 0.5f, 0.5f};
  b->shader()->illuminate(result, ray, lray);
  EXPECT_EQ(result.r, 0.5f);
  tracer.shadow_answer = [](hevRay&, float* c, const hevRay&) {
    c[0] *= 0.5f, c[1] *= 0.0f, c[2] *= 2.0f;
    return true;
  };
  hevColor att{0, 0, 0};
  b->shader()->illuminate(att, ray, lray);
  const float g = static_cast<float>(1.0 / (4 * kPi));
  EXPECT_FLOAT_EQ(att.r, 0.5f * g);
  EXPECT_EQ(att.g, 0.0f);
  EXPECT_FLOAT_EQ(att.b, 2.0f * g);
}

// The shadow ray's end leaves the surface by the bias along the normal, on the light's side.
TEST_F(PointLightTest, BiasMovesTheShadowRayEndToTheLightSide) {
  auto b = light();
  instance.set_translation(0, 5, 0);
  init_block(*b, &instance);
  struct Case {
    hevVector3d normal;
    double end_y;  // where the shadow ray ends (shading point at y = 0)
  } cases[] = {{{0, 1, 0}, 0.01},     // light in front: lifted toward it
               {{0, -1, 0}, 0.01}};   // light behind: pushed below, still toward it
  for (const Case& k : cases) {
    hevRay ray = make_ray();
    ray.position = hevVector3d{0, 0, 0};
    ray.normal = k.normal;
    ray.bias = 0.01f;
    hevRay lray = make_ray();
    lray.instance = &instance;
    tracer.clear();
    hevColor result{0, 0, 0};
    b->shader()->illuminate(result, ray, lray);
    ASSERT_EQ(tracer.shadows.size(), 1u);
    const auto& s = tracer.shadows[0];
    EXPECT_NEAR(s.origin.y + s.direction.y * s.distance, static_cast<double>(0.01f), 1e-12);
    EXPECT_NEAR(s.origin.x + s.direction.x * s.distance, 0.0, 1e-12);
  }
}

TEST_F(PointLightTest, ShadingPointOnTheLightGetsNothingAndNoNaN) {
  auto b = light();
  instance.set_translation(1, 1, 1);
  init_block(*b, &instance);
  hevRay ray = make_ray();
  ray.position = hevVector3d{1, 1, 1};
  hevRay lray = make_ray();
  lray.instance = &instance;
  tracer.clear();
  hevColor result{0, 0, 0};
  b->shader()->illuminate(result, ray, lray);
  EXPECT_EQ(result.r, 0.0f);
  EXPECT_TRUE(tracer.shadows.empty());
}

TEST_F(PointLightTest, SphereLightPointsLieOnTheVisibilitySphere) {
  scene.settings().unit_scale = 10;
  scene.render_options().scale_units = 1;
  auto b = light();
  b->set_scalar("radius", 0.05f);  // 0.5 scene units
  instance.set_translation(2, 0, 0);
  init_block(*b, &instance);
  ASSERT_FLOAT_EQ(fields(*b).scaled_radius, 0.5f);
  for (int i = 0; i < 200; ++i) {
    hevRay ray = make_ray();
    ray.position = hevVector3d{0, 7, 0};
    hevRay lray = make_ray();
    lray.instance = &instance;
    tracer.clear();
    const uint64_t draws = rng.draws();
    hevColor result{0, 0, 0};
    b->shader()->illuminate(result, ray, lray);
    EXPECT_EQ(rng.draws(), draws + 2);
    const auto& o = tracer.shadows.at(0).origin;
    EXPECT_NEAR(std::sqrt((o.x - 2) * (o.x - 2) + o.y * o.y + o.z * o.z), 0.5, 1e-6);
    const double d2 = o.x * o.x + (o.y - 7) * (o.y - 7) + o.z * o.z;
    const float p = fields(*b).scaled_power.r;
    EXPECT_NEAR(result.r, p / (4 * kPi * d2), 1e-6 * p / (4 * kPi * d2));
  }
}

TEST_F(PointLightTest, SampleWritesTheLightVertex) {
  struct Case {
    float radius;
    uint64_t flags;
  } cases[] = {{0.0f, 0x1000000ull}, {0.25f, 0x401000000ull}};
  instance.set_translation(-1, 3, 2);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.radius);
    auto b = light();
    b->set_scalar("radius", k.radius);
    init_block(*b, &instance);
    hevBSDF_list list = make_list();
    const hevBSDF_sampler* s = sampler(*b, &instance, list);
    EXPECT_EQ(s->flags, 0x80u);
    EXPECT_EQ(list.total_weight, fields(*b).scaled_power.r);
    hevRay ray = make_ray();
    ray.ctx->dimension = 0;
    hevRay out = make_ray();
    out.direction = hevVector3d{0.25, 0.5, 0.75};
    out.geometric_normal = out.normal = hevVector3d{1, 1, 1};
    out.sample_flags = 0xffff;
    hevColor w{0, 0, 0};
    EXPECT_EQ(s->sample(w, ray, out), 1);
    EXPECT_EQ(ray.ctx->dimension, 2u) << "the pair is drawn whatever the radius";
    EXPECT_EQ(out.sample_flags, k.flags);
    EXPECT_EQ(out.cosine, 1.0f);
    EXPECT_EQ(out.direction_pdf, 0.07957748f);
    EXPECT_EQ(out.aux_pdf, 0.0f);
    EXPECT_EQ(out.area_pdf, 0.0f);
    EXPECT_EQ(out.position_pdf, 1.0f);
    EXPECT_EQ(out.min_distance, static_cast<double>(1e-5f));
    EXPECT_EQ(out.direction.x, 0.25) << "direction left as it was";
    EXPECT_EQ(out.normal.x, 0.0);
    EXPECT_EQ(out.geometric_normal.y, 0.0);
    EXPECT_EQ(w.r, s->albedo.r);
    const double dx = out.origin.x + 1, dy = out.origin.y - 3, dz = out.origin.z - 2;
    EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), k.radius, 1e-6);

    hevColor v{0, 0, 0};
    hevRay at = make_ray();
    EXPECT_EQ(s->eval(v, at, out), 1);
    EXPECT_EQ(v.r, 0.07957748f);
    EXPECT_EQ(out.direction_pdf, 0.07957748f);

    hevEmitter_stats st{};
    EXPECT_EQ(s->emitter_stats(ray, st), 1);
    EXPECT_FLOAT_EQ(st.box_min[0], -1 - k.radius);
    EXPECT_FLOAT_EQ(st.box_max[1], 3 + k.radius);
    EXPECT_FLOAT_EQ(st.box_max[2], 2 + k.radius);
    EXPECT_EQ(st.power, s->weight);
    EXPECT_FLOAT_EQ(st.normal_angle, static_cast<float>(kPi));
    EXPECT_FLOAT_EQ(st.emission_angle, static_cast<float>(kPi / 2));
    EXPECT_EQ(st.axis[1], 1.0f);
  }
}

TEST_F(PointLightTest, TwoPairsUseConsecutiveOffsetsAndAdvanceTheDimension) {
  hevRay ray = make_ray();
  ray.ctx->pixel_x = 3;
  ray.ctx->pixel_y = 9;
  ray.ctx->sample_index = 17;
  ray.ctx->dimension = 0;
  const float* t = hev_get_random_tables(*ray.scene);
  const hevl::RandomPair a = hevl::next_random_pair(ray);
  const hevl::RandomPair b = hevl::next_random_pair(ray);
  EXPECT_EQ(ray.ctx->dimension, 4u);
  const uint32_t ka = hevl::detail::random_table_index(*ray.ctx, 0, 0);
  const uint32_t kb = hevl::detail::random_table_index(*ray.ctx, 2, 1);
  EXPECT_EQ(a.u1, t[2 * ka]);
  EXPECT_EQ(a.u2, t[2 * ka + 1]);
  EXPECT_EQ(b.u1, t[2 * kb]);
  EXPECT_EQ(b.u2, t[2 * kb + 1]);
}

TEST_F(PointLightTest, FullListRefusesTheSamplerButReturnsOne) {
  auto b = light();
  init_block(*b, &instance);
  hevBSDF_list list = make_list();
  hevRay ray = make_ray();
  ray.instance = &instance;
  for (int i = 0; i < 255; ++i) ASSERT_EQ(b->shader()->add_samplers(list, ray), 1u);
  EXPECT_EQ(list.count, 255u);
  const float weight = list.total_weight;
  messages.clear();
  EXPECT_EQ(b->shader()->add_samplers(list, ray), 1u);
  EXPECT_EQ(list.count, 255u);
  EXPECT_EQ(list.total_weight, weight);
  EXPECT_EQ(messages.count(hevr::Level::critical, "Cannot add bsdf\n"), 1u);
}

// Photons leave in directions uniform over the sphere (chi-square over equal-area cells,
// z in [-1, 1] by phi), from points uniform over the visibility sphere, each carrying the
// light's power per channel, so that their mean equals the power query.
TEST_F(PointLightTest, PhotonsAreUniformAndCarryThePowerQuery) {
  auto b = light();
  b->set_scalar("power", 1500);
  b->set_scalar("radius", 0.1f);
  instance.set_translation(0.5, -0.5, 2);
  init_block(*b, &instance);
  hevBSDF_list list = make_list();
  const hevBSDF_sampler* s = sampler(*b, &instance, list);
  const float query = power_query(*b);

  constexpr int kZ = 16, kPhi = 16, kN = 1000000, kPoints = 40000;
  std::vector<double> dir_cells(kZ * kPhi, 0.0), point_cells(kZ * kPhi, 0.0);
  auto cell = [&](double x, double y, double z) {
    const int iz = std::min(kZ - 1, static_cast<int>((z + 1) * 0.5 * kZ));
    double phi = std::atan2(y, x);
    if (phi < 0) phi += 2 * kPi;
    const int ip = std::min(kPhi - 1, static_cast<int>(phi / (2 * kPi) * kPhi));
    return iz * kPhi + ip;
  };
  double sum = 0;
  hevRay out = make_ray();
  for (int i = 0; i < kN; ++i) {
    // Light points come from the host's random tables (128 x 4096 pairs): keep their
    // number well below the table size so that repeated entries do not inflate the
    // statistic; directions come from the context's random source.
    const bool count_point = i < kPoints;
    out.ctx->pixel_x = static_cast<uint32_t>(i);
    out.ctx->pixel_y = static_cast<uint32_t>(i / 3);
    out.ctx->sample_index = static_cast<uint32_t>(i * 7);
    out.ctx->dimension = 0;
    hevColor power{0, 0, 0};
    ASSERT_EQ(s->sample_emitter(power, out), 1);
    sum += (power.r + power.g + power.b) / 3.0;
    const double len = std::sqrt(out.direction.x * out.direction.x +
                                 out.direction.y * out.direction.y +
                                 out.direction.z * out.direction.z);
    ASSERT_NEAR(len, 1.0, 1e-5);
    dir_cells[cell(out.direction.x, out.direction.y, out.direction.z)] += 1;
    if (count_point)
      point_cells[cell((out.origin.x - 0.5) / 0.1, (out.origin.y + 0.5) / 0.1,
                       (out.origin.z - 2) / 0.1)] += 1;
  }
  EXPECT_NEAR(sum / kN, query, 0.005 * query);
  EXPECT_EQ(out.sample_flags, 0x401000000ull);
  EXPECT_EQ(out.direction_pdf, 0.07957748f);

  const std::vector<double> expected(kZ * kPhi, 1.0);  // rescaled to the counts
  const double alpha = hevtest::corrected_alpha(0.01, 2);
  const hevtest::ChiSquareResult d = hevtest::chi_square(dir_cells, expected);
  EXPECT_GT(d.p_value, alpha) << d.table;
  const hevtest::ChiSquareResult p = hevtest::chi_square(point_cells, expected);
  EXPECT_GT(p.p_value, alpha) << p.table;
}

}  // namespace
