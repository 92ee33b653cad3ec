// Emissive material through the shipped module: visibility per ray kind, alpha
// see-through with continuation rays, shadows, queries, its two samplers and baking.
#include <cmath>
#include <cstring>
#include <vector>

#include "emissive/emissive.h"
#include "emissive/transmission_sampler.h"
#include "render/services/bake_recorder.h"
#include "tests/support/module_fixture.h"

namespace {

struct Params {
  hevColor color = {1, 1, 1};
  float alpha = 1;
  float intensity = 1;
  bool twosided = true;
  bool eye = true;
  bool reflections = true;
  bool shadows = false;
  bool use_alpha = false;
};

class EmissiveTest : public hevtest::ModuleTest {
 protected:
  std::unique_ptr<hevr::ShaderBlock> emissive(const Params& p) {
    auto b = make_block("hev_emissive");
    b->set_color("color", p.color);
    b->set_scalar("alpha", p.alpha);
    b->set_scalar("intensity", p.intensity);
    b->set_boolean("twosided", p.twosided);
    b->set_boolean("visible to the eye", p.eye);
    b->set_boolean("visible in reflections", p.reflections);
    b->set_boolean("visible in shadows", p.shadows);
    b->set_boolean("use_color_map_alpha", p.use_alpha);
    init_block(*b);
    return b;
  }
  // A ray that hit the surface.
  hevRay hit(uint32_t ray_type, uint16_t bounces, bool back) {
    hevRay r = make_ray();
    r.ray_type = ray_type;
    r.bounce_count = bounces;
    r.sample_flags = back ? 0x2 : 0x0;
    r.position = hevVector3d{1, 2, 3};
    r.direction = hevVector3d{0, 0, -1};
    r.distance = 10;
    r.throughput = 0.5f;
    r.carried_value = 0.125f;
    r.carried_state = 0xabcdef;
    r.spawn_type = 0x8;
    r.geometric_normal = hevVector3d{0, 0, 1};
    r.alpha = -7;
    return r;
  }
};

TEST_F(EmissiveTest, InstallerDeclaresTableSizeAndDefaults) {
  const hevInstaller* inst = scene.find_installer("hev_emissive");
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(inst->size(), 48u);
  EXPECT_EQ(inst->flags(), 5u);
  struct Row {
    uint32_t type;
    const char* name;
    const char* hint;
    int offset;
  } rows[] = {
      {1, "color", "-tex--color--varying-:Light color", 8},
      {3, "alpha", "-varying--hide-:alpha", 20},
      {3, "intensity",
       "-varying--spin,0,100,0.1--limits,0,100000-:Intensity of the light (Radiance Emittance)",
       24},
      {7, "twosided", "-adv-:Twosided emissive", 28},
      {7, "visible to the eye", "-adv-:Visible to the eye", 32},
      {7, "visible in reflections", "-adv-:Visible in reflections", 36},
      {7, "visible in shadows", "-adv-:Visible in shadows", 40},
      {7, "use_color_map_alpha", "-adv-:use color map alpha", 44},
  };
  const hevParameter_declaration* t = inst->parameters();
  auto b = make_block("hev_emissive");
  for (size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(t[i].type, rows[i].type);
    EXPECT_STREQ(t[i].name, rows[i].name);
    EXPECT_STREQ(t[i].hint, rows[i].hint);
    EXPECT_EQ(b->offset_of(rows[i].name), rows[i].offset);
  }
  EXPECT_EQ(t[8].type, 0u);
  EXPECT_STREQ(t[8].name, "");
  EXPECT_STREQ(t[8].hint, "");
  EXPECT_EQ(b->get_scalar("alpha"), 1.0f);
  EXPECT_EQ(b->get_scalar("intensity"), 1.0f);
  EXPECT_EQ(b->get_integer("twosided"), 1);
  EXPECT_EQ(b->get_integer("visible to the eye"), 1);
  EXPECT_EQ(b->get_integer("visible in reflections"), 1);
  EXPECT_EQ(b->get_integer("visible in shadows"), 0);
  EXPECT_EQ(b->get_integer("use_color_map_alpha"), 0);
  b->build();
  EXPECT_EQ(b->get_integer("twosided"), 1) << "build leaves the block unchanged";
}

// What a ray that hits the surface receives, and whether (and how) it is sent on through.
// The tracer answers continuation rays with colour (2, 4, 8) and coverage 0.5.
TEST_F(EmissiveTest, ShadeFollowsVisibilityAlphaAndSides) {
  struct Case {
    const char* what;
    Params p;
    uint32_t ray_type;
    uint16_t bounces;
    bool back;
    bool behind_hit;       // what the continuation answers
    hevColor out;          // expected
    float alpha;           // expected coverage
    float weight;          // continuation weight, 0: none
  };
  Params defaults;
  Params coloured;
  coloured.color = {0.5f, 1, 2};
  coloured.intensity = 3;
  Params a1 = coloured;
  a1.use_alpha = true;
  Params a0 = a1;
  a0.alpha = 0;
  Params a_tiny = a1;
  a_tiny.alpha = 1e-11f;
  Params a_quarter = a1;
  a_quarter.alpha = 0.25f;
  Params one_sided = a_quarter;
  one_sided.twosided = false;
  Params one_sided_plain = coloured;
  one_sided_plain.twosided = false;
  Params no_eye = coloured;
  no_eye.eye = false;
  Params no_refl = coloured;
  no_refl.reflections = false;
  const Case cases[] = {
      {"defaults", defaults, 0x1, 0, false, true, {1, 1, 1}, 1, 0},
      {"colour x intensity", coloured, 0x20, 1, true, true, {1.5f, 3, 6}, 1, 0},
      {"alpha 1: no continuation", a1, 0x1, 0, false, true, {1.5f, 3, 6}, 1, 0},
      {"alpha 0: all behind", a0, 0x1, 0, false, true, {2, 4, 8}, 0.5f, 1},
      {"alpha 1e-11 is transparent", a_tiny, 0x1, 0, false, true,
       {2 * (1 - 1e-11f), 4 * (1 - 1e-11f), 8 * (1 - 1e-11f)}, 1e-11f + 0.5f, 1 - 1e-11f},
      {"alpha 0.25 blends", a_quarter, 0x1, 0, false, true,
       {1.5f * 0.25f + 0.75f * 2, 3 * 0.25f + 0.75f * 4, 6 * 0.25f + 0.75f * 8},
       0.25f + 0.75f * 0.5f, 0.75f},
      {"alpha 0.25, nothing behind", a_quarter, 0x1, 0, false, false,
       {1.5f * 0.25f, 3 * 0.25f, 6 * 0.25f}, 0.25f, 0.75f},
      {"one-sided back, alpha: dark, alpha kept", one_sided, 0x1, 0, true, true, {0, 0, 0},
       0.25f, 0},
      {"one-sided front, alpha", one_sided, 0x1, 0, false, true,
       {1.5f * 0.25f + 0.75f * 2, 3 * 0.25f + 0.75f * 4, 6 * 0.25f + 0.75f * 8},
       0.25f + 0.75f * 0.5f, 0.75f},
      {"one-sided back, no alpha", one_sided_plain, 0x20, 1, true, true, {0, 0, 0}, 1, 0},
      {"hidden from the camera", no_eye, 0x1, 0, false, true, {2, 4, 8}, 0.5f, 1},
      {"hidden from the camera, nothing behind", no_eye, 0x101, 0, false, false, {0, 0, 0}, 0, 1},
      {"not hidden from diffuse rays", no_eye, 0x20, 1, false, true, {1.5f, 3, 6}, 1, 0},
      {"hidden from first reflections", no_refl, 0x2, 0, false, true, {2, 4, 8}, 0.5f, 1},
      {"reflections after a bounce see it", no_refl, 0x2, 1, false, true, {1.5f, 3, 6}, 1, 0},
      {"camera rays see it", no_refl, 0x1, 0, false, true, {1.5f, 3, 6}, 1, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto b = emissive(k.p);
    const bool answer = k.behind_hit;
    tracer.trace_answer = [answer](hevRay& r, float* c) {
      c[0] = 2, c[1] = 4, c[2] = 8;
      r.alpha = 0.5f;
      return answer;
    };
    tracer.clear();
    hevRay ray = hit(k.ray_type, k.bounces, k.back);
    const uint64_t stack = ray.ctx->ray_stack;
    hevColor out{-1, -1, -1};
    b->shader()->shade(out, ray);
    EXPECT_EQ(ray.ctx->ray_stack, stack) << "continuation ray released";
    EXPECT_EQ(context->ray_stack_depth(), 0u);
    EXPECT_FLOAT_EQ(out.r, k.out.r);
    EXPECT_FLOAT_EQ(out.g, k.out.g);
    EXPECT_FLOAT_EQ(out.b, k.out.b);
    EXPECT_FLOAT_EQ(ray.alpha, k.alpha);
    if (k.weight == 0) {
      EXPECT_TRUE(tracer.traced.empty());
      continue;
    }
    ASSERT_EQ(tracer.traced.size(), 1u);
    const hevRay& c = tracer.traced[0];
    EXPECT_EQ(c.spawn_type, 0x100u);
    EXPECT_EQ(c.parent, &ray);
    EXPECT_EQ(c.origin.x, 1.0);
    EXPECT_EQ(c.origin.z, 3.0);
    EXPECT_EQ(c.direction.z, -1.0);
    EXPECT_EQ(c.min_distance, 1e-6 * 10 + static_cast<double>(1e-5f));
    EXPECT_EQ(c.distance, static_cast<double>(1e20f));
    EXPECT_EQ(c.carried_value, 0.125f);
    EXPECT_EQ(c.bounce_count, k.bounces);
    EXPECT_FLOAT_EQ(c.importance, k.weight * 0.5f);
    EXPECT_EQ(c.alpha, 1.0f);
  }
}

// Nested see-through surfaces take and give back stack records in order.
TEST_F(EmissiveTest, NestedContinuationsReleaseEveryRecord) {
  Params p;
  p.use_alpha = true;
  p.alpha = 0.5f;
  auto b = emissive(p);
  int depth = 0;
  tracer.record = false;
  tracer.trace_answer = [&](hevRay& r, float* c) {
    // Each continuation hits the same surface again, three times over.
    if (++depth > 3) {
      c[0] = c[1] = c[2] = 0;
      return false;
    }
    hevColor o{0, 0, 0};
    r.position = hevVector3d{0, 0, -double(depth)};
    b->shader()->shade(o, r);
    c[0] = o.r, c[1] = o.g, c[2] = o.b;
    return true;
  };
  hevRay ray = hit(0x1, 0, false);
  const uint64_t stack = ray.ctx->ray_stack;
  hevColor out{0, 0, 0};
  b->shader()->shade(out, ray);
  EXPECT_EQ(ray.ctx->ray_stack, stack);
  // Four layers of 0.5 coverage: 1 - 0.5^4 of the surface colour, coverage the same.
  EXPECT_FLOAT_EQ(out.r, 0.9375f);
  EXPECT_FLOAT_EQ(ray.alpha, 0.9375f);
}

TEST_F(EmissiveTest, ShadowTransmissionAndQuery4099) {
  struct Case {
    bool shadows;
    bool use_alpha;
    float alpha;
    hevColor transmitted;
    hevBool q4099;
  } cases[] = {
      {false, false, 1, {0.5f, 1, 2}, 1},        // casts no shadow
      {false, true, 0.25f, {0.5f, 1, 2}, 1},
      {true, false, 0.25f, {0, 0, 0}, 0},        // opaque
      {true, true, 0.25f, {0.375f, 0.75f, 1.5f}, 1},  // scaled by 1 - alpha
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.shadows << k.use_alpha);
    Params p;
    p.shadows = k.shadows;
    p.use_alpha = k.use_alpha;
    p.alpha = k.alpha;
    auto b = emissive(p);
    hevRay ray = hit(0x1000, 0, false);
    hevColor t{0.5f, 1, 2};
    b->shader()->shadow(t, ray);
    EXPECT_FLOAT_EQ(t.r, k.transmitted.r);
    EXPECT_FLOAT_EQ(t.g, k.transmitted.g);
    EXPECT_FLOAT_EQ(t.b, k.transmitted.b);
    float sentinel = 3;
    EXPECT_EQ(b->shader()->query(ray, 4099, &sentinel), k.q4099);
    EXPECT_EQ(sentinel, 3.0f);
  }
}

TEST_F(EmissiveTest, QueriesFollowTheVisibilityRule) {
  Params p;
  p.eye = false;
  p.alpha = 0.75f;
  p.use_alpha = true;
  auto b = emissive(p);
  hevRay camera = hit(0x1, 0, false);
  hevRay diffuse = hit(0x20, 2, false);
  float v = -1;
  EXPECT_EQ(b->shader()->query(camera, 6, &v), 1);
  EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(b->shader()->query(diffuse, 6, &v), 1);
  EXPECT_EQ(v, 0.75f);
  float sentinel = 5;
  EXPECT_EQ(b->shader()->query(camera, 4103, &sentinel), 1);
  EXPECT_EQ(b->shader()->query(camera, 4106, &sentinel), 1);
  EXPECT_EQ(b->shader()->query(camera, 4100, &sentinel), 0);
  EXPECT_EQ(b->shader()->query(camera, 4104, &sentinel), 0);
  EXPECT_EQ(b->shader()->query(camera, 2, &sentinel), 0);
  EXPECT_EQ(sentinel, 5.0f);

  auto visible = emissive(Params{});
  EXPECT_EQ(visible->shader()->query(camera, 4103, &sentinel), 0);
  EXPECT_EQ(visible->shader()->query(camera, 4106, &sentinel), 0);

  // 4119: the sub-shader connected to "color", or null.
  hevShader* sub = reinterpret_cast<hevShader*>(0x1);
  EXPECT_EQ(visible->shader()->query(camera, 4119, &sub), 1);
  EXPECT_EQ(sub, nullptr);
  visible->connect("color", hevr::make_constant_subshader(0.2f, 0.4f, 0.6f));
  EXPECT_EQ(visible->shader()->query(camera, 4119, &sub), 1);
  EXPECT_NE(sub, nullptr);
  EXPECT_EQ(sub, hev_shader_parameter_get_subshader(hev_shader_get(visible->block()), 0));

  // 17: the colour is registered with the bake info when it is textured.
  hevr::BakeRecorder recorder;
  EXPECT_EQ(visible->shader()->query(camera, 17, &recorder.bake_info()), 1);
  const auto textured = recorder.textured();
  ASSERT_EQ(textured.size(), 1u);
  EXPECT_EQ(textured[0].offset, 8u);
  EXPECT_EQ(textured[0].flag, 0x200000u);
}

// Which samplers add_samplers appends, with which weights: the transmission sampler first.
TEST_F(EmissiveTest, AddSamplersChoosesTransmissionAndEmission) {
  struct Case {
    const char* what;
    Params p;
    uint32_t ray_type;
    uint32_t returned;
    float t;  // transmission weight, < 0: no transmission sampler
    float e;  // emission factor, < 0: no emission sampler
  };
  Params base;
  base.color = {0.5f, 1, 2};
  base.intensity = 2;
  Params hidden = base;
  hidden.eye = false;
  Params quarter = base;
  quarter.use_alpha = true;
  quarter.alpha = 0.25f;
  Params zero = quarter;
  zero.alpha = 0;
  Params tiny = quarter;
  tiny.alpha = 1e-11f;
  Params over = quarter;
  over.alpha = 1.5f;
  const Case cases[] = {
      {"hidden", hidden, 0x1, 1, 1, -1},
      {"plain", base, 0x1, 1, -1, 1},
      {"alpha 0.25", quarter, 0x1, 2, 0.75f, 0.25f},
      {"alpha 0", zero, 0x1, 1, 1, -1},
      {"alpha 1e-11 still emits", tiny, 0x1, 2, 1 - 1e-11f, 1e-11f},
      {"alpha above 1", over, 0x1, 1, -1, 1.5f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto b = emissive(k.p);
    hevRay ray = hit(k.ray_type, 0, false);
    hevBSDF_list list = make_list();
    EXPECT_EQ(b->shader()->add_samplers(list, ray), k.returned);
    uint32_t i = 0;
    float total = 0;
    if (k.t >= 0) {
      ASSERT_GT(list.count, i);
      const auto* s = static_cast<const hevPure_transmission_sampler*>(list.entries[i++]);
      EXPECT_EQ(s->flags, 0x100022u);
      EXPECT_FLOAT_EQ(s->weight, k.t);
      EXPECT_FLOAT_EQ(s->albedo.g, k.t);
      EXPECT_EQ(s->position.y, 2.0);
      EXPECT_EQ(s->direction.z, -1.0);
      EXPECT_EQ(s->carried_value, 0.125f);
      EXPECT_EQ(s->result, 1u);
      total += s->weight;
    }
    if (k.e >= 0) {
      ASSERT_GT(list.count, i);
      const auto* s = static_cast<const hevEmissive_light_sampler*>(list.entries[i++]);
      EXPECT_EQ(s->flags, 0x1040u);
      EXPECT_FLOAT_EQ(s->albedo.r, 1 * k.e);
      EXPECT_FLOAT_EQ(s->albedo.g, 2 * k.e);
      EXPECT_FLOAT_EQ(s->albedo.b, 4 * k.e);
      EXPECT_FLOAT_EQ(s->weight, 4 * k.e);
      EXPECT_EQ(s->twosided, 1);
      total += s->weight;
    }
    EXPECT_EQ(list.count, i);
    EXPECT_FLOAT_EQ(list.total_weight, total);
  }
}

TEST_F(EmissiveTest, TransmissionSamplerContinuesStraightThrough) {
  Params p;
  p.use_alpha = true;
  p.alpha = 0.25f;
  auto b = emissive(p);
  hevRay ray = hit(0x1, 0, false);
  hevBSDF_list list = make_list();
  ASSERT_EQ(b->shader()->add_samplers(list, ray), 2u);
  const hevBSDF_sampler* s = list.entries[0];
  hevRay from = hit(0x20, 1, false);
  from.spawn_type = 0x28;
  from.carried_state = 77;
  hevRay out = make_ray();
  out.sample_flags = 0xff;
  hevColor w{0, 0, 0};
  EXPECT_EQ(s->sample(w, from, out), 1);
  EXPECT_EQ(out.origin.x, 1.0);
  EXPECT_EQ(out.origin.y, 2.0);
  EXPECT_EQ(out.direction.z, -1.0);
  EXPECT_EQ(out.spawn_type, 0x28u);
  EXPECT_EQ(out.carried_state, 77u);
  EXPECT_EQ(out.carried_value, 0.125f);
  EXPECT_EQ(out.direction_pdf, 0.75f);
  EXPECT_EQ(out.aux_pdf, 0.75f);
  EXPECT_EQ(out.sample_flags, 0x4200000000ull);
  EXPECT_EQ(w.r, 0.75f);
  hevColor v{9, 9, 9};
  EXPECT_EQ(s->eval(v, from, out), 0);
  EXPECT_EQ(v.r, 9.0f);
}

TEST_F(EmissiveTest, EmissionSamplerIsDarkForShadowRaysAndBackSides) {
  struct Case {
    bool twosided;
    uint32_t ray_type;
    bool back;
    bool lit;
  } cases[] = {{true, 0x20, false, true},   {true, 0x20, true, true},
               {false, 0x20, true, false},  {false, 0x20, false, true},
               {true, 0x1000, false, false}, {true, 0x1001, true, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.twosided << " " << k.ray_type << " " << k.back);
    Params p;
    p.color = {0.5f, 1, 2};
    p.twosided = k.twosided;
    auto b = emissive(p);
    hevRay ray = hit(k.ray_type, 0, k.back);
    hevBSDF_list list = make_list();
    hevRay creator = hit(0x20, 1, false);
    ASSERT_EQ(b->shader()->add_samplers(list, creator), 1u);
    const hevBSDF_sampler* s = list.entries[0];
    hevRay out = make_ray();
    out.sample_flags = 0x123;
    hevColor w{-1, -1, -1};
    EXPECT_EQ(s->sample(w, ray, out), 1);
    EXPECT_EQ(out.sample_flags, 0x800000000ull);
    EXPECT_EQ(w.b, k.lit ? 2.0f : 0.0f);
    hevColor v{9, 9, 9};
    EXPECT_EQ(s->eval(v, ray, out), 0);
    EXPECT_EQ(v.r, 9.0f);
  }
}

TEST_F(EmissiveTest, SamplersBakeTheirLobes) {
  Params p;
  p.color = {0.5f, 1, 2};
  p.use_alpha = true;
  p.alpha = 0.5f;
  auto b = emissive(p);
  hevRay ray = hit(0x20, 1, false);
  ray.geometric_normal = hevVector3d{0, 0.6, 0.8};
  hevBSDF_list list = make_list();
  ASSERT_EQ(b->shader()->add_samplers(list, ray), 2u);

  hevArena arena{nullptr, 0, 48};
  auto baked = std::make_unique<hevBSDF_baked>();
  baked->arena = &arena;
  baked->count = 0;
  EXPECT_EQ(list.entries[0]->bake(ray, *baked), 1);
  EXPECT_EQ(list.entries[1]->bake(ray, *baked), 1);
  ASSERT_EQ(baked->count, 2u);
  const auto* t = static_cast<const hevBaked_transmission_lobe*>(baked->entries[0]);
  EXPECT_EQ(t->kind, 3u);
  EXPECT_EQ(t->weight, 0.5f);
  EXPECT_FLOAT_EQ(t->normal[1], 0.6f);
  EXPECT_EQ(t->reserved, 0u);
  const auto* e = static_cast<const hevBaked_emission_lobe*>(baked->entries[1]);
  EXPECT_EQ(e->kind, 4u);
  EXPECT_EQ(e->scale, 1.0f);
  EXPECT_FLOAT_EQ(e->normal[2], 0.8f);
  EXPECT_EQ(e->reserved, 0u);
  EXPECT_EQ(e->color[0], 0.25f);
  EXPECT_EQ(e->color[2], 1.0f);
  // 24 + 40 bytes do not fit one 48-byte block: two blocks.
  EXPECT_EQ(arena.block_count, 2u);
  while (arena.head) {
    hevArena_block* next = arena.head->next;
    hev_free(arena.head);
    arena.head = next;
  }
}

TEST_F(EmissiveTest, BakeHandsColourAndIntensityToTheBuilder) {
  Params p;
  p.color = {0.25f, 0.5f, 0.75f};
  p.intensity = 2;
  auto b = emissive(p);
  b->connect("color", hevr::make_constant_subshader(1, 0, 0));
  hevr::BakeRecorder recorder;
  EXPECT_EQ(b->shader()->bake(scene.scene(), recorder.builder()), 1);
  const float* v = recorder.light_values();
  EXPECT_EQ(v[0], 683.0f * 2);
  EXPECT_EQ(v[1], 0.25f);
  EXPECT_EQ(v[2], 0.5f);
  EXPECT_EQ(v[3], 0.75f);
  const auto clones = recorder.clones();
  ASSERT_EQ(clones.size(), 2u);
  EXPECT_EQ(clones[0].parameter, 19);
  EXPECT_NE(clones[0].node, nullptr);
  EXPECT_EQ(clones[1].parameter, 18);
  EXPECT_EQ(clones[1].node, nullptr);
}

TEST_F(EmissiveTest, IlluminateAndInitDoNothing) {
  auto b = emissive(Params{});
  hevRay ray = hit(0x20, 1, false);
  hevRay lray = make_ray();
  hevColor r{0.5f, 0.5f, 0.5f};
  tracer.clear();
  b->shader()->illuminate(r, ray, lray);
  EXPECT_EQ(r.r, 0.5f);
  EXPECT_TRUE(tracer.shadows.empty());
}

}  // namespace
