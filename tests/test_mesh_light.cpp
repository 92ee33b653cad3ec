// "hev_mesh_light" through the shipped module: table and installer, shade (visibility,
// sides, multiple-importance and fade weights), query, add_samplers, the light and render
// samplers, illuminate's sample counts and random numbers, and the physics: a Lambertian
// rectangle's irradiance, sample/eval agreement, photon power and the MIS partition.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/random_pair.h"
#include "emissive/sample_pattern.h"
#include "emissive/transmission_sampler.h"
#include "tests/mesh_light_fixture.h"
#include "tests/support/stats.h"

namespace {

using hevtest::kPi;

class MeshLightTest : public hevtest::MeshLightFixture {
 protected:
  // A ray that reached the light quad from below (z < 0), travelling +z: it hits the
  // front side (front normal -z) unless back is set.
  hevRay hit_ray(bool back = false) {
    hevRay r = ray_for(&instance);
    r.position = hevVector3d{0.1, 0.2, 0};
    r.direction = hevVector3d{0, 0, back ? -1.0 : 1.0};
    r.geometric_normal = hevVector3d{0, 0, -1};
    r.normal = r.geometric_normal;
    r.distance = 2.0;
    r.sample_flags = back ? 0x2 : 0;
    r.ray_type = 0x1;  // camera ray
    return r;
  }
};

// ---- Installer --------------------------------------------------------------------------

TEST_F(MeshLightTest, InstallerDeclaresTableSizeFlagsAndDefaults) {
  const hevInstaller* inst = scene.find_installer("hev_mesh_light");
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(inst->size(), 96u);
  EXPECT_EQ(inst->flags(), 0x20805u);
  const hevParameter_declaration* t = inst->parameters();
  EXPECT_EQ(t, inst->parameters());
  const std::vector<hevtest::ParameterRow> rows = {
      {3, "power", "-spin,0,1000,1--limits,0,10000000000-:Light source power", 8},
      {1, "color", "-tex--color--varying--kelvin-:Light source color", 12},
      {6, "lumen", "Power is: 0 = Watt, 1 = Lumen, 2 = Lumen / m^2", 24},
      {3, "efficacy", "-spin,0,1000,1--limits,0,100000000-:Lumens / Watt", 28},
      {7, "apply to front of geometry", "-adv-:Use front side of geometry", 32},
      {7, "apply to back of geometry", "-adv-:Use back side of geometry", 36},
      {7, "visible to the eye", "-adv-:Visible to the eye", 40},
      {7, "visible in reflections", "-adv-:Visible in reflections", 44},
      {7, "visible in shadows", "-adv-:Visible in shadows", 48},
      {7, "visible in caustics", "-adv--hide-:Visible in caustics", 52},
      {6, "samples", "-adv--spin,1,256,1--limits,1,10000-:", 56},
      {6, "v9", "-hide-:", 60},
  };
  auto b = light();
  hevtest::expect_parameter_table(t, *b, rows);

  EXPECT_EQ(b->get_scalar("power"), 1000.0f);
  EXPECT_EQ(b->get_color("color").g, 1.0f);
  EXPECT_EQ(b->get_integer("lumen"), 1);
  EXPECT_EQ(b->get_scalar("efficacy"), 0.0f);
  EXPECT_EQ(b->get_integer("apply to front of geometry"), 1);
  EXPECT_EQ(b->get_integer("apply to back of geometry"), 1);
  EXPECT_EQ(b->get_integer("visible to the eye"), 1);
  EXPECT_EQ(b->get_integer("visible in reflections"), 1);
  EXPECT_EQ(b->get_integer("visible in shadows"), 0);
  EXPECT_EQ(b->get_integer("visible in caustics"), 0);
  EXPECT_EQ(b->get_integer("samples"), 9);
  EXPECT_EQ(b->get_integer("v9"), 0);
  EXPECT_EQ(fields(*b).objects, nullptr);
  EXPECT_EQ(fields(*b).lock, nullptr);
  EXPECT_EQ(fields(*b).color_texture, nullptr);
}

TEST_F(MeshLightTest, BuildSetsV9ForSceneVersionsOneToNine) {
  const struct {
    uint32_t version;
    int v9;
  } cases[] = {{0, 0}, {1, 1}, {9, 1}, {10, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    scene.settings().version = c.version;
    auto b = light();
    b->build();
    EXPECT_EQ(b->get_integer("v9"), c.v9);
  }
  scene.settings().version = 0;
}

TEST_F(MeshLightTest, InitRaisesSamplesToOneAndScalesPowerByUnitScale) {
  auto b = light();
  b->set_integer("samples", 0);
  scene.settings().unit_scale = 3.0f;
  init_block(*b, &instance);
  scene.settings().unit_scale = 0.0f;
  EXPECT_EQ(b->get_integer("samples"), 1);
  EXPECT_NEAR(fields(*b).scaled_power, 1.4641288 * 9, 1e-5);
  EXPECT_NEAR(fields(*b).inverse_unit_scale, 1.0 / 3, 1e-7);
}

// ---- shade ------------------------------------------------------------------------------

TEST_F(MeshLightTest, ShadeVisibilitySidesAndContinuation) {
  struct Case {
    const char* what;
    bool front = true, back = true, eye = true, reflections = true, caustics = false;
    uint32_t ray_type = 0x1;
    uint16_t bounce = 0;
    bool back_hit = false;
    uint8_t caustics_enabled = 0;
    // expectations
    double scale = 1;           // out / (color x radiance)
    bool continued = false;     // a continuation ray was traced (and out is what it saw)
    bool flag = true;           // sample_flags bit 0x800
    float position_pdf = 1.0f;  // of the ray afterwards
  };
  std::vector<Case> cases(11);
  cases[0].what = "camera ray, front hit";
  cases[1].what = "back hit, front only: black";
  cases[1].back = false, cases[1].back_hit = true, cases[1].scale = 0, cases[1].flag = false;
  cases[2].what = "back hit, both sides";
  cases[2].back_hit = true;
  cases[3].what = "front hit, back only: black";
  cases[3].front = false, cases[3].scale = 0, cases[3].flag = false;
  cases[4].what = "neither side: black";
  cases[4].front = cases[4].back = false, cases[4].scale = 0, cases[4].flag = false;
  cases[5].what = "invisible to the eye: the camera sees behind";
  cases[5].eye = false, cases[5].continued = true, cases[5].flag = false;
  cases[6].what = "invisible in reflections, diffuse ray of bounce 1: visible, pdf 0";
  cases[6].reflections = false, cases[6].ray_type = 0x20, cases[6].bounce = 1,
  cases[6].position_pdf = 0;
  cases[7].what = "invisible in reflections, first mirror ray: hidden, pdf 0";
  cases[7].reflections = false, cases[7].ray_type = 0x2, cases[7].continued = true,
  cases[7].flag = false, cases[7].position_pdf = 0;
  cases[8].what = "invisible in reflections and to the eye, camera ray: pdf 0 first";
  cases[8].reflections = false, cases[8].eye = false, cases[8].continued = true,
  cases[8].flag = false, cases[8].position_pdf = 0;
  cases[9].what = "caustic ray without caustic visibility: black";
  cases[9].ray_type = 0x8, cases[9].bounce = 1, cases[9].scale = 0, cases[9].flag = false;
  cases[10].what = "caustic ray, visible in caustics and enabled";
  cases[10].ray_type = 0x8, cases[10].bounce = 1, cases[10].caustics = true,
  cases[10].caustics_enabled = 1;

  tracer.trace_answer = [](hevRay& r, float* colour) {
    colour[0] = 0.1f, colour[1] = 0.2f, colour[2] = 0.3f;
    r.alpha = 0.25f;
    return true;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto b = light();
    b->set_color("color", hevColor{1.0f, 0.5f, 0.25f});
    b->set_boolean("apply to front of geometry", c.front);
    b->set_boolean("apply to back of geometry", c.back);
    b->set_boolean("visible to the eye", c.eye);
    b->set_boolean("visible in reflections", c.reflections);
    b->set_boolean("visible in caustics", c.caustics);
    init_block(*b, &instance);
    const float R0 = record(*b, &instance)->radiance;
    tracer.clear();
    context->ctx().caustics_enabled = c.caustics_enabled;
    hevRay r = hit_ray(c.back_hit);
    r.ray_type = c.ray_type;
    r.bounce_count = c.bounce;
    hevColor out{9, 9, 9};
    b->shader()->shade(out, r);
    context->ctx().caustics_enabled = 0;
    EXPECT_EQ(context->ray_stack_depth(), 0u);
    EXPECT_EQ(tracer.traced.size(), c.continued ? 1u : 0u);
    if (c.continued) {
      EXPECT_FLOAT_EQ(out.r, 0.1f);
      EXPECT_FLOAT_EQ(out.b, 0.3f);
      EXPECT_EQ(r.alpha, 0.25f);
      const hevRay& next = tracer.traced[0];
      EXPECT_EQ(next.spawn_type, 0x100u);
      EXPECT_EQ(next.origin.x, r.position.x);
      EXPECT_EQ(next.direction.z, r.direction.z);
      EXPECT_DOUBLE_EQ(next.min_distance, 1e-6 * 2.0 + double(1e-5f));
      EXPECT_EQ(next.distance, double(1e20f));
    } else {
      EXPECT_NEAR(out.r, c.scale * R0, 1e-6);
      EXPECT_NEAR(out.g, c.scale * 0.5 * R0, 1e-6);
      EXPECT_NEAR(out.b, c.scale * 0.25 * R0, 1e-6);
    }
    EXPECT_EQ((r.sample_flags & 0x800) != 0, c.flag);
    EXPECT_EQ(r.position_pdf, c.position_pdf);
  }
}

TEST_F(MeshLightTest, ShadeWeightsBsdfSampledRaysByTheBalanceHeuristic) {
  auto b = light();
  init_block(*b, &instance);
  const float R0 = record(*b, &instance)->radiance;
  const float area = 1.0f;
  // Parent chain for the continuation and delta cases.
  hevRay diffuse_parent = make_ray();
  diffuse_parent.spawn_type = 0x8;
  diffuse_parent.direction_pdf = 0.4f;
  diffuse_parent.distance = 0.5;
  hevRay continuation_parent = make_ray();
  continuation_parent.spawn_type = 0x100;
  continuation_parent.parent = &diffuse_parent;
  hevRay mirror_parent = make_ray();
  mirror_parent.spawn_type = 0x40;
  mirror_parent.direction_pdf = 0.7f;
  mirror_parent.distance = 1.0;
  struct Case {
    const char* what;
    uint32_t spawn;
    uint16_t bounce;
    hevRay* parent;
    float q;   // BSDF density used
    double d;  // distance used
  } cases[] = {
      {"cosine-sampled ray (0x8)", 0x8, 1, nullptr, 0.3f, 2.0},
      {"diffuse ray of the camera bounce (0x20)", 0x20, 0, nullptr, 0.3f, 2.0},
      {"continuation of a cosine-sampled ray: its density, own distance", 0x100, 1,
       &continuation_parent, 0.4f, 2.0},
      {"delta event after a 0x40 ray: the parent's density, summed distance", 0x4, 1,
       &mirror_parent, 0.7f, 3.0},
      {"camera ray: no weight", 0x0, 0, nullptr, -1, 0},
      {"diffuse ray of a later bounce: no weight", 0x20, 1, nullptr, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hevRay r = hit_ray();
    r.ray_type = 0x20;
    r.spawn_type = c.spawn;
    r.bounce_count = c.bounce;
    r.parent = c.parent;
    r.direction_pdf = 0.3f;
    r.direction = hevVector3d{0.6, 0, 0.8};  // cos 0.8 at the light
    hevColor out{0, 0, 0};
    b->shader()->shade(out, r);
    double expected = R0;
    if (c.q >= 0) {
      const double pb = c.q * 0.8 / (c.d * c.d);  // BSDF density in area measure
      expected = R0 * pb / (pb + 1.0 / area);
    }
    EXPECT_NEAR(out.g, expected, 1e-6 * R0);
  }
}

TEST_F(MeshLightTest, FadeWeakPathsQuadratically) {
  auto b = light();
  init_block(*b, &instance);
  const float R0 = record(*b, &instance)->radiance;
  scene.settings().fade_weak_paths = 1;
  const struct {
    float q;
    double fade;
  } cases[] = {{0.05f, 1.0}, {0.02f, 1.0}, {0.005f, 0.25}, {0.001f, 0.01}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.q);
    hevRay parent = make_ray();
    parent.geometric_normal = hevVector3d{0, 0, 1};
    hevRay r = hit_ray();
    r.ray_type = 0x20;
    r.spawn_type = 0x20;  // counts in the fade, no MIS weight on bounce 1
    r.bounce_count = 1;
    r.parent = &parent;
    r.direction_pdf = c.q;
    r.distance = 1.0;
    hevColor out{0, 0, 0};
    b->shader()->shade(out, r);
    const double p = c.q / (1.0 + 1e-5);  // |cos cos q| / (d^2 + 1e-5) x area 1
    const double fade = p < 0.01 ? p * p * 1e4 : 1.0;
    EXPECT_NEAR(fade, c.fade, 0.01 * c.fade);
    EXPECT_NEAR(out.r, R0 * fade, 1e-5 * R0);
  }
  scene.settings().fade_weak_paths = 0;
}

TEST_F(MeshLightTest, ColourTextureDrivesEveryColourAndShadowAlpha) {
  auto b = light();
  b->set_color("color", hevColor{1, 0, 0});  // ignored while a texture is connected
  ASSERT_TRUE(b->connect("color", hevr::make_constant_subshader(0.5f, 0.25f, 1.0f, 0.4f)));
  init_block(*b, &instance);
  EXPECT_NE(fields(*b).color_texture, nullptr);
  EXPECT_NEAR(fields(*b).scaled_power, 1.4641288, 1e-6) << "lumens of a white light";
  const hevEmissive_object_info* rec = record(*b, &instance);
  const float R0 = rec->radiance;

  hevRay hit = hit_ray();
  hevColor out{0, 0, 0};
  b->shader()->shade(out, hit);
  EXPECT_FLOAT_EQ(out.r, 0.5f * R0);
  EXPECT_FLOAT_EQ(out.b, 1.0f * R0);

  hevColor t{1, 0.5f, 0.25f};
  hevRay shadow_ray = ray_for(&instance);
  b->shader()->shadow(t, shadow_ray);
  EXPECT_FLOAT_EQ(t.r, 0.4f);
  EXPECT_FLOAT_EQ(t.b, 0.1f);

  hevRay ray = shading_ray(0.1, 0.2, -1, 0, 0, 1);
  tracer.clear();
  illuminate(*b, ray, &instance);
  ASSERT_FALSE(tracer.shadows.empty());
  for (const auto& sh : tracer.shadows) {
    EXPECT_FLOAT_EQ(sh.colour.g, 0.5f * sh.colour.r);
    EXPECT_FLOAT_EQ(sh.colour.b, 2.0f * sh.colour.r);
  }

  hevBSDF_list list = make_list();
  const hevl::Mesh_light_sampler* s = light_sampler(*b, &instance, list);
  ASSERT_NE(s, nullptr);
  hevRay photon = make_ray();
  hevColor power{0, 0, 0};
  EXPECT_EQ(s->sample_emitter(power, photon), 1);
  EXPECT_FLOAT_EQ(power.g, 0.25f * rec->emitted_power * 2);
  EXPECT_EQ(photon.instance, &instance);
}

// ---- query, add_samplers, description ---------------------------------------------------

TEST_F(MeshLightTest, QueryCodes) {
  auto b = light();
  b->set_boolean("visible to the eye", false);
  b->set_boolean("visible in shadows", true);
  init_block(*b, &instance);
  hevRay r = ray_for(&instance);
  r.ray_type = 0x1000;
  float f = -1;
  EXPECT_EQ(b->shader()->query(r, 6, &f), 1);
  EXPECT_EQ(f, 0.0f);
  const hevAlias_sampler* alias = nullptr;
  EXPECT_EQ(b->shader()->query(r, 14, &alias), 1);
  EXPECT_EQ(alias, record(*b, &instance)->alias);
  EXPECT_NE(alias, nullptr);
  EXPECT_EQ(b->shader()->query(r, 15, &f), 1);
  EXPECT_FLOAT_EQ(f, 1.0f);
  EXPECT_EQ(b->shader()->query(r, 4099, nullptr), 0);
  EXPECT_EQ(b->shader()->query(r, 4100, nullptr), 1);
  EXPECT_EQ(b->shader()->query(r, 4103, nullptr), 1);
  EXPECT_EQ(b->shader()->query(r, 4106, nullptr), 1);
  f = 123;
  EXPECT_EQ(b->shader()->query(r, 2, &f), 0);
  EXPECT_EQ(f, 123.0f);

  hevRay none = ray_for(nullptr);
  EXPECT_EQ(b->shader()->query(none, 14, &alias), 1);
  EXPECT_EQ(alias, nullptr);
  EXPECT_EQ(b->shader()->query(none, 15, &f), 1);
  EXPECT_EQ(f, 0.0f);
  EXPECT_EQ(b->shader()->query(none, 4105, &f), 1);
  EXPECT_EQ(f, 0.0f);

  auto v = light();
  init_block(*v, &instance);
  EXPECT_EQ(v->shader()->query(none, 6, &f), 1);
  EXPECT_EQ(f, 1.0f) << "any ray, also one without object";
  EXPECT_EQ(v->shader()->query(r, 4099, nullptr), 1);
  EXPECT_EQ(v->shader()->query(r, 4103, nullptr), 0);
}

TEST_F(MeshLightTest, AddSamplersOutcomes) {
  auto b = light();
  b->set_integer("samples", 7);
  init_block(*b, &instance);
  const hevEmissive_object_info* rec = record(*b, &instance);
  {
    hevBSDF_list list = make_list();
    const hevl::Mesh_light_sampler* s = light_sampler(*b, &instance, list);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->flags, 0x20080u);
    EXPECT_EQ(s->sample_count, 7u);
    EXPECT_EQ(s->weight, 1.0f);
    EXPECT_EQ(s->albedo.r, 1.0f);
    EXPECT_EQ(s->record, rec);
    EXPECT_EQ(s->light, b->as<hev_mesh_light>());
    EXPECT_EQ(s->instance, &instance);
    EXPECT_EQ(list.total_weight, 1.0f);
  }
  {
    hevBSDF_list list = make_list();
    hevRay r = ray_for(&instance);
    r.ray_type = 0x20;
    r.geometric_normal = hevVector3d{0, 0, -1};
    EXPECT_EQ(b->shader()->add_samplers(list, r), 1u);
    ASSERT_EQ(list.count, 1u);
    const auto* s = static_cast<const hevMesh_light_render*>(list.entries[0]);
    EXPECT_EQ(s->flags, 0x80u);
    EXPECT_EQ(s->record, rec);
    EXPECT_EQ(s->normal[2], -1.0);
  }
  {
    hevBSDF_list list = make_list();
    hevRay r = ray_for(&instance);
    r.ray_type = 0x1000;  // shadow ray, light invisible in shadows: see-through
    EXPECT_EQ(b->shader()->add_samplers(list, r), 1u);
    ASSERT_EQ(list.count, 1u);
    EXPECT_EQ(list.entries[0]->flags, 0x100022u);
    EXPECT_EQ(list.entries[0]->weight, 1.0f);
  }
  {
    hevBSDF_list list = make_list();
    hevRay r = ray_for(nullptr);
    r.ray_type = 0x20;
    EXPECT_EQ(b->shader()->add_samplers(list, r), 0u);
    r.sample_flags = 0x8000;
    EXPECT_EQ(b->shader()->add_samplers(list, r), 0u);
    EXPECT_EQ(list.count, 0u);
  }
  auto dark = light();
  dark->set_boolean("apply to front of geometry", false);
  dark->set_boolean("apply to back of geometry", false);
  init_block(*dark, &instance);
  hevBSDF_list list = make_list();
  EXPECT_EQ(light_sampler(*dark, &instance, list), nullptr);
  EXPECT_EQ(list.count, 0u);
}

TEST_F(MeshLightTest, LightDescriptionRecord) {
  auto b = light();
  b->set_integer("lumen", 2);
  b->set_scalar("power", 683);
  b->set_scalar("efficacy", 4);
  b->set_color("color", hevColor{1, 1, 1});
  b->set_boolean("visible in shadows", true);
  scene.settings().unit_scale = 2;
  init_block(*b, &instance);
  scene.settings().unit_scale = 0;
  hevLight_description out{};
  out.field1 = 77;
  EXPECT_EQ(b->shader()->light_description(out), 1);
  EXPECT_EQ(out.reserved, 0u);
  EXPECT_EQ(out.field0, 0u);
  EXPECT_EQ(out.size, 48u);
  EXPECT_EQ(out.field1, 77u);
  const auto* d = static_cast<const hevMesh_light_description*>(out.data);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->color[1], 1.0f);
  // scaled power 1 x 4 x 2^2 = 16; times s^2 = 1/4 and the efficacy 4: 16.
  EXPECT_NEAR(d->power, 16.0f, 1e-4);
  EXPECT_EQ(d->apply_front, 1);
  EXPECT_EQ(d->visible_in_shadows, 1);
  EXPECT_EQ(d->visible_in_reflections, 1);
  EXPECT_EQ(d->per_area, 1);
  EXPECT_EQ(d->color_texture, nullptr);
}

TEST_F(MeshLightTest, ShadowWithoutTextureLeavesTheColour) {
  auto b = light();
  init_block(*b, &instance);
  hevRay r = ray_for(&instance);
  hevColor t{0.5f, 0.25f, 1.0f};
  b->shader()->shadow(t, r);
  EXPECT_EQ(t.r, 0.5f);
  EXPECT_EQ(t.g, 0.25f);
  EXPECT_EQ(t.b, 1.0f);
}

// ---- Light sampler ----------------------------------------------------------------------

TEST_F(MeshLightTest, SideChoiceByFractionalPartOfTriangleNumber) {
  // Quad of two triangles: u * 2 with fraction 0.5 gives the front, 0.49 the back.
  struct Case {
    const char* what;
    float u;
    bool front, back;
    double nz;  // normal of the photon's light point
  } cases[] = {
      {"two-sided, fraction 0.5: front", 0.25f, true, true, -1},
      {"two-sided, fraction 0.49: back", 0.245f, true, true, 1},
      {"two-sided, fraction 0: back", 0.5f, true, true, 1},
      {"front only", 0.245f, true, false, -1},
      {"back only: negated front normal", 0.25f, false, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto b = light();
    b->set_boolean("apply to front of geometry", c.front);
    b->set_boolean("apply to back of geometry", c.back);
    init_block(*b, &instance);
    hevBSDF_list list = make_list();
    const hevl::Mesh_light_sampler* s = light_sampler(*b, &instance, list);
    ASSERT_NE(s, nullptr);
    rng.set_values({c.u, 0.3f, 0.6f, 0.5f, 0.5f});
    hevRay out = make_ray();
    hevColor power{0, 0, 0};
    EXPECT_EQ(s->sample_emitter(power, out), 1);
    EXPECT_EQ(out.geometric_normal.z, c.nz);
    EXPECT_EQ(out.normal.z, c.nz);
    EXPECT_GT(out.direction.z * c.nz, 0.0) << "emitted into the chosen side";
    EXPECT_NEAR(out.origin.z, 1e-6 * c.nz, 1e-9);
    EXPECT_EQ(out.spawn_type, 0x1000u);
    EXPECT_EQ(out.ray_type, 0x1000u);
    EXPECT_FLOAT_EQ(out.area_pdf, 1.0f);
    EXPECT_NEAR(out.direction_pdf, out.cosine / kPi, 1e-7);
    const hevEmissive_object_info* rec = record(*b, &instance);
    const float sides = float(c.front + c.back);
    EXPECT_FLOAT_EQ(power.r, rec->emitted_power * sides);
  }
}

TEST_F(MeshLightTest, EmitterStatsBoundsPowerAndCone) {
  struct Case {
    bool front, back;
    float normal_angle;
    float axis_z;
    float axis_y;
  } cases[] = {
      {true, true, float(kPi), 0, 1},
      {true, false, 0, -1, 0},
      {false, true, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.front * 2 + c.back);
    auto b = light();
    b->set_integer("lumen", 0);
    b->set_scalar("power", 10);
    b->set_boolean("apply to front of geometry", c.front);
    b->set_boolean("apply to back of geometry", c.back);
    init_block(*b, &instance);
    hevBSDF_list list = make_list();
    const hevl::Mesh_light_sampler* s = light_sampler(*b, &instance, list);
    ASSERT_NE(s, nullptr);
    hevEmitter_stats st{};
    hevRay r = make_ray();
    EXPECT_EQ(s->emitter_stats(r, st), 1);
    EXPECT_FLOAT_EQ(st.box_min[0], -0.5f);
    EXPECT_FLOAT_EQ(st.box_max[1], 0.5f);
    EXPECT_FLOAT_EQ(st.power, 10.0f * float(c.front + c.back));
    EXPECT_FLOAT_EQ(st.normal_angle, c.normal_angle);
    EXPECT_FLOAT_EQ(st.emission_angle, float(kPi / 2));
    EXPECT_FLOAT_EQ(st.axis[2], c.axis_z);
    EXPECT_FLOAT_EQ(st.axis[1], c.axis_y);
  }
}

TEST_F(MeshLightTest, EvalIsOneSidedUnlessBothSidesEmit) {
  struct Case {
    bool both;
    double x;  // geometric normal . direction
    hevBool answer;
    float value;
  } cases[] = {
      {false, -0.5, 1, float(0.5 / kPi)}, {false, 0.0, 0, 0.0f}, {false, 0.5, 0, float(-0.5 / kPi)},
      {true, -0.5, 1, float(0.5 / kPi)},  {true, 0.5, 1, float(0.5 / kPi)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    auto b = light();
    b->set_boolean("apply to back of geometry", c.both);
    init_block(*b, &instance);
    hevBSDF_list list = make_list();
    const hevl::Mesh_light_sampler* s = light_sampler(*b, &instance, list);
    ASSERT_NE(s, nullptr);
    hevRay at = make_ray(), out = make_ray();
    at.geometric_normal = hevVector3d{0, 0, 1};
    out.direction = hevVector3d{std::sqrt(1 - c.x * c.x), 0, c.x};
    hevColor v{-1, -1, -1};
    EXPECT_EQ(s->eval(v, at, out), c.answer);
    EXPECT_NEAR(v.r, c.value, 1e-7);
    EXPECT_NEAR(out.direction_pdf, c.value, 1e-7);
    EXPECT_FLOAT_EQ(out.aux_pdf, 1.0f);
    EXPECT_FLOAT_EQ(out.area_pdf, 1.0f);
  }
}

TEST_F(MeshLightTest, SampleDrawsFromHashOnCameraBounceAndTablesLater) {
  auto b = light();
  b->set_boolean("visible in reflections", false);
  init_block(*b, &instance);
  hevBSDF_list list = make_list();
  const hevl::Mesh_light_sampler* s = light_sampler(*b, &instance, list);
  ASSERT_NE(s, nullptr);
  struct Case {
    uint16_t bounce;
    uint32_t draw_mode;
    uint32_t advance;
  } cases[] = {{0, 0, 0}, {1, 0, 3}, {0, 1, 3}, {2, 1, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bounce * 10 + c.draw_mode);
    context->ctx().dimension = 5;
    context->ctx().draw_mode = c.draw_mode;
    context->ctx().sample_index = 11;
    hevRay ray = make_ray();
    ray.bounce_count = c.bounce;
    hevRay out = make_ray();
    hevColor w{0, 0, 0};
    EXPECT_EQ(s->sample(w, ray, out), 1);
    EXPECT_EQ(context->ctx().dimension, 5u + c.advance);
    EXPECT_EQ(context->ctx().sample_index, 11u);
    EXPECT_EQ(out.sample_flags, 0x2000000ull | 0x10000000 | 0x20000000 | 0x100000000ull);
    EXPECT_FLOAT_EQ(out.area_pdf, 1.0f);
    EXPECT_EQ(out.direction_pdf, 0.0f);
    EXPECT_EQ(out.cosine, 0.0f);
    EXPECT_EQ(out.min_distance, double(1e-5f));
    EXPECT_LE(std::fabs(out.origin.x), 0.5);
    EXPECT_LE(std::fabs(out.origin.y), 0.5);
    EXPECT_EQ(out.origin.z, 0.0);
    EXPECT_EQ(std::fabs(out.geometric_normal.z), 1.0);
    // pi x radiance x area: the emitted power of one side.
    EXPECT_NEAR(w.r, record(*b, &instance)->emitted_power, 1e-5);
  }
  context->ctx().draw_mode = 0;
}

// ---- Render sampler ---------------------------------------------------------------------

TEST_F(MeshLightTest, RenderSamplerRadianceSidesAndRefusals) {
  struct Case {
    const char* what;
    bool front, back;
    uint32_t ray_type, spawn;
    bool back_hit;
    uint8_t caustic_emitters;
    hevBool answer;
  } cases[] = {
      {"diffuse ray, front hit", true, true, 0x20, 0, false, 0, 1},
      {"shadow-type ray", true, true, 0x1000, 0x8, false, 1, 0},
      {"caustic ray not cosine-spawned", true, true, 0x8, 0, false, 0, 0},
      {"caustic ray, caustic emitters on", true, true, 0x8, 0, false, 1, 1},
      {"caustic ray, cosine-spawned", true, true, 0x40, 0x8, false, 0, 1},
      {"back hit, front only", true, false, 0x20, 0, true, 0, 0},
      {"front hit, back only", false, true, 0x20, 0, false, 0, 0},
      {"back hit, back only", false, true, 0x20, 0, true, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto b = light();
    b->set_color("color", hevColor{1, 0.5f, 0.25f});
    b->set_boolean("apply to front of geometry", c.front);
    b->set_boolean("apply to back of geometry", c.back);
    b->set_boolean("visible in shadows", true);
    init_block(*b, &instance);
    hevBSDF_list list = make_list();
    hevRay hit = hit_ray(c.back_hit);
    hit.ray_type = 0x20;
    hit.bounce_count = 1;
    ASSERT_EQ(b->shader()->add_samplers(list, hit), 1u);
    const hevBSDF_sampler* s = list.entries[0];
    ASSERT_EQ(s->flags, 0x80u);
    scene.settings().caustic_emitters = c.caustic_emitters;
    hevRay r = hit_ray(c.back_hit);
    r.ray_type = c.ray_type;
    r.spawn_type = c.spawn;
    r.direction = hevVector3d{0, 0.6, c.back_hit ? -0.8 : 0.8};
    hevRay out = make_ray();
    hevColor w{-1, -1, -1};
    EXPECT_EQ(s->sample(w, r, out), c.answer);
    scene.settings().caustic_emitters = 0;
    const float R0 = record(*b, &instance)->radiance;
    if (c.answer) {
      EXPECT_FLOAT_EQ(w.g, 0.5f * R0);
      EXPECT_EQ(out.sample_flags, 0x800u);
      EXPECT_EQ(out.spawn_type, 0x1000u);
      EXPECT_NEAR(out.aux_pdf, 0.8 / kPi, 1e-7);
      EXPECT_FLOAT_EQ(out.area_pdf, 1.0f);
    } else {
      EXPECT_EQ(w.r, -1.0f);
    }
    hevColor e{0, 0, 0};
    EXPECT_EQ(s->eval(e, r, out), 0);
  }
}

// ---- illuminate -------------------------------------------------------------------------

TEST_F(MeshLightTest, IlluminateSampleCounts) {
  struct Case {
    const char* what;
    int samples;
    float importance;
    uint8_t no_boost;
    uint16_t bounce;
    bool two_sided;
    uint64_t shadows;
    uint64_t draws;  // numbers taken from the context's random source
    uint8_t bits = 0;  // sampling_extensions of the scene settings
  } cases[] = {
      {"importance 1, boost: min(36, 9)", 9, 1.0f, 0, 0, false, 9, 3},
      {"importance 0.01: c = 0, one sample", 9, 0.01f, 0, 0, false, 1, 3},
      {"bounce 1: one sample", 9, 1.0f, 0, 1, false, 1, 3},
      {"no boost, importance 0.25: trunc(4.5) = 4", 9, 0.25f, 1, 0, false, 4, 0},
      {"two-sided: one side draw per sample", 9, 1.0f, 0, 0, true, 9, 12},
      {"300 samples: pattern for 256, two draws for each of 44", 300, 1.0f, 0, 0, false, 300,
       3 + 2 * 44},
      {"300 samples, no boost: only the 88 point draws", 300, 1.0f, 1, 0, false, 300, 88},
      {"infinite importance: clamped, min(c, 9)", 9, INFINITY, 0, 0, false, 9, 3},
      {"huge importance without boost", 9, 3e38f, 1, 0, false, 9, 0},
      {"NaN importance: one sample", 9, NAN, 0, 0, false, 1, 3},
      {"bounce samples: the first bounce takes min(36, 9)", 9, 1.0f, 0, 1, false, 9, 3,
       hev_sampling::bounce_samples},
      {"bounce samples: the second bounce takes one", 9, 1.0f, 0, 2, false, 1, 3,
       hev_sampling::bounce_samples},
      {"coherent walk: one offset for all strata, no extra draws", 9, 1.0f, 0, 0, false, 9, 3,
       hev_sampling::coherent_triangle_walk},
      {"coherent walk past the pattern: one draw a sample", 300, 1.0f, 0, 0, false, 300,
       3 + 44, hev_sampling::coherent_triangle_walk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto b = light();
    b->set_integer("samples", c.samples);
    b->set_boolean("apply to back of geometry", c.two_sided);
    init_block(*b, &instance);
    scene.settings().no_sample_boost = c.no_boost;
    scene.settings().sampling_extensions = c.bits;
    hevRay ray = shading_ray(0.1, 0.2, -1, 0, 0, 1);
    ray.importance = c.importance;
    ray.bounce_count = c.bounce;
    tracer.clear();
    const uint64_t draws = rng.draws();
    const hevColor e = illuminate(*b, ray, &instance);
    scene.settings().no_sample_boost = 0;
    scene.settings().sampling_extensions = 0;
    EXPECT_EQ(tracer.shadow_count, c.shadows);
    EXPECT_EQ(rng.draws() - draws, c.draws);
    EXPECT_GT(e.r, 0.0f);
  }
}

TEST_F(MeshLightTest, FirstSamplesFollowThePatternRotatedByOneOffset) {
  // One triangle with corners p0 = (0,0,0), p1 = (1,0,0), p2 = (0,1,0); its front faces -z.
  instance.set_mesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
  auto b = light();
  b->set_integer("samples", 256);
  b->set_boolean("apply to back of geometry", false);
  init_block(*b, &instance);
  const float u1 = 0.25f, u2 = 0.7f;
  rng.set_values({0.5f, u1, u2});
  hevRay ray = shading_ray(0.2, 0.2, -1, 0, 0, 1);
  tracer.clear();
  illuminate(*b, ray, &instance);
  ASSERT_EQ(tracer.shadows.size(), 256u);
  for (uint32_t i = 0; i < 256; ++i) {
    float s1 = u1 + hevl::kSamplePattern[2 * i], s2 = u2 + hevl::kSamplePattern[2 * i + 1];
    if (s1 > 1) s1 -= 1;
    if (s2 > 1) s2 -= 1;
    const float r = std::sqrt(s1);
    // q = p0 + (1 - r) e1 + s2 r e2 with e1 = x, e2 = y.
    EXPECT_NEAR(tracer.shadows[i].origin.x, 1 - r, 1e-6) << i;
    EXPECT_NEAR(tracer.shadows[i].origin.y, s2 * r, 1e-6) << i;
  }
}

TEST_F(MeshLightTest, PixelHashGivesRepeatableNumbersWithoutBoost) {
  auto b = light();
  b->set_boolean("apply to back of geometry", false);
  init_block(*b, &instance);
  scene.settings().no_sample_boost = 1;
  auto run = [&](uint32_t px, uint32_t py, uint32_t sample) {
    context->ctx().pixel_x = px;
    context->ctx().pixel_y = py;
    context->ctx().sample_index = sample;
    hevRay ray = shading_ray(0.1, 0.2, -1, 0, 0, 1);
    tracer.clear();
    illuminate(*b, ray, &instance);
    std::vector<double> xs;
    for (const auto& s : tracer.shadows) xs.push_back(s.origin.x + 3 * s.origin.y);
    return xs;
  };
  const std::vector<double> a = run(3, 4, 5);
  EXPECT_EQ(a.size(), 9u);
  EXPECT_EQ(run(3, 4, 5), a);
  EXPECT_NE(run(3, 4, 6), a);
  EXPECT_NE(run(4, 4, 5), a);
  scene.settings().no_sample_boost = 0;
}

TEST_F(MeshLightTest, IlluminateSidesBiasAndReflectionFlag) {
  struct Case {
    const char* what;
    bool front, back, reflections;
    double z;    // shading point (0.1, 0.2, z) with normal toward the quad
    float bias;
  } cases[] = {
      {"front only, point in front", true, false, true, -1, 0},
      {"front only, point behind: nothing", true, false, true, 1, 0},
      {"two-sided, point behind: as in front", true, true, true, 1, 0},
      {"back only, point behind", false, true, true, 1, 0},
      {"neither side: nothing", false, false, true, -1, 0},
      {"bias tilts the direction", true, false, true, -1, 0.1f},
      {"invisible in reflections: pdf 0, extra flag", true, false, false, -1, 0},
  };
  double reference = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto b = light();
    b->set_boolean("apply to front of geometry", c.front);
    b->set_boolean("apply to back of geometry", c.back);
    b->set_boolean("visible in reflections", c.reflections);
    init_block(*b, &instance);
    hevRay ray = shading_ray(0.1, 0.2, c.z, 0, 0, c.z < 0 ? 1 : -1);
    ray.bias = c.bias;
    rng.set_values({0.1f, 0.3f, 0.6f});
    tracer.clear();
    const hevColor e = illuminate(*b, ray, &instance);
    const bool lit = (c.front && c.z < 0) || (c.back && c.z > 0);
    if (!lit) {
      EXPECT_EQ(tracer.shadow_count, 0u);
      EXPECT_EQ(e.r, 0.0f);
      continue;
    }
    ASSERT_EQ(tracer.shadows.size(), 9u);
    if (reference == 0) reference = e.r;
    if (c.bias == 0 && c.reflections) {
      EXPECT_NEAR(e.r, reference, 2e-3 * reference);
    }
    for (const auto& s : tracer.shadows) {
      // From the light point toward the shading point, ending short by min_distance.
      const double dx = 0.1 - s.origin.x, dy = 0.2 - s.origin.y, dz = c.z - s.origin.z;
      const double len = std::sqrt(dx * dx + dy * dy + dz * dz);
      double ex = dx / len, ey = dy / len, ez = dz / len;
      if (c.bias > 0) {
        // The shading normal (0, 0, 1) opposes the direction: the end moves along +normal.
        ez += c.bias;
        const double k = 1 / std::sqrt(ex * ex + ey * ey + ez * ez);
        ex *= k, ey *= k, ez *= k;
      }
      EXPECT_NEAR(s.direction.x, ex, 1e-6);
      EXPECT_NEAR(s.direction.z, ez, 1e-6);
      EXPECT_NEAR(s.distance + s.min_distance, len, 1e-6);
      EXPECT_EQ(s.min_distance, double(1e-5f));
      EXPECT_EQ(s.position_pdf, c.reflections ? 1.0f : 0.0f);
      EXPECT_EQ(s.sample_flags & 0x100000800ull, c.reflections ? 0x800ull : 0x100000800ull);
      EXPECT_NEAR(s.area_pdf, len * len * (1.0 + 1e-10), 1e-6);
    }
  }
}

// Irradiance of a Lambertian rectangle a x b of radiance L on a point of its axis at
// distance d: four corner rectangles, each pi L F with the view factor
// F = 1/(2 pi) [X/sqrt(1+X^2) atan(Y/sqrt(1+X^2)) + Y/sqrt(1+Y^2) atan(X/sqrt(1+Y^2))].
double rectangle_irradiance(double L, double a, double b, double d) {
  const double X = 0.5 * a / d, Y = 0.5 * b / d;
  const double F = (X / std::sqrt(1 + X * X) * std::atan(Y / std::sqrt(1 + X * X)) +
                    Y / std::sqrt(1 + Y * Y) * std::atan(X / std::sqrt(1 + Y * Y))) /
                   (2 * kPi);
  return 4 * kPi * L * F;
}

TEST_F(MeshLightTest, UnitQuadIrradianceMatchesTheLambertianRectangle) {
  for (double d : {0.5, 1.0, 3.0}) {
    SCOPED_TRACE(d);
    auto b = light();
    b->set_integer("lumen", 0);
    b->set_scalar("power", 5);
    b->set_integer("samples", 100000);
    b->set_boolean("apply to back of geometry", false);
    init_block(*b, &instance);
    const double L = record(*b, &instance)->radiance;
    EXPECT_NEAR(L, 5 / kPi, 1e-6);
    double irradiance = 0;
    tracer.clear();
    tracer.record = false;
    tracer.shadow_answer = [&](hevRay& s, float* colour, const hevRay&) {
      irradiance += colour[0] * std::fabs(s.direction.z);  // receiver normal (0, 0, 1)
      return true;
    };
    hevRay ray = shading_ray(0, 0, -d, 0, 0, 1);
    const hevColor e = illuminate(*b, ray, &instance);
    tracer.shadow_answer = nullptr;
    tracer.record = true;
    EXPECT_EQ(tracer.shadow_count, 100000u);
    const double expected = rectangle_irradiance(L, 1, 1, d);
    EXPECT_NEAR(irradiance, expected, 0.005 * expected);
    EXPECT_GT(e.r, 0.0f);
  }
}

// With light_mis, illuminate's share plus the share of cosine-sampled rays that shade
// weights adds up to light sampling alone; also when the host says how often it asks the
// light (light picks on the shading ray and on the rays that hit the light): the host divides
// the light's share by the picks and asks it that often, so its expected share is the one
// illuminate gives. Without the extension bit the field is ignored.
TEST_F(MeshLightTest, MisSharesOfLightAndCosineSamplingSumToLightSampling) {
  struct Case {
    uint8_t bits;
    float picks;
  };
  for (const Case c : {Case{0, 0.0f}, Case{hev_sampling::host_light_picks, 0.2f},
                       Case{hev_sampling::host_light_picks, 4.0f}, Case{0, 0.2f}}) {
    SCOPED_TRACE(::testing::Message() << "extensions " << int(c.bits) << ", picks " << c.picks);
    scene.settings().sampling_extensions = c.bits;
    const double d = 0.5;
    auto b = light();
    b->set_integer("lumen", 0);
    b->set_scalar("power", 1);
    b->set_integer("samples", 100000);
    b->set_boolean("apply to back of geometry", false);
    init_block(*b, &instance);
    auto light_estimate = [&](bool mis) {
      scene.settings().light_mis = mis;
      double e = 0;
      tracer.record = false;
      tracer.shadow_answer = [&](hevRay& s, float* colour, const hevRay&) {
        e += colour[0] * std::fabs(s.direction.z);
        return true;
      };
      hevRay ray = shading_ray(0, 0, -d, 0, 0, 1);
      ray.light_picks = c.picks;
      illuminate(*b, ray, &instance);
      tracer.shadow_answer = nullptr;
      tracer.record = true;
      return e;
    };
    const double alone = light_estimate(false);
    const double light_share = light_estimate(true);
    EXPECT_LT(light_share, alone);

    // Cosine-weighted directions about +z from (0, 0, -d); those that hit the quad are shaded
    // as cosine-sampled rays (spawn 0x8, direction_pdf cos/pi); each contributes
    // L_w cos / pdf = pi L_w.
    hevr::ScriptedRandom dirs({}, 99);
    const int M = 400000;
    double bsdf_share = 0;
    for (int k = 0; k < M; ++k) {
      const double r = std::sqrt(dirs.next_float()), phi = 2 * kPi * dirs.next_float();
      const double x = r * std::cos(phi), y = r * std::sin(phi), z = std::sqrt(1 - r * r);
      const double t = d / z;
      const double hx = x * t, hy = y * t;
      if (std::fabs(hx) > 0.5 || std::fabs(hy) > 0.5) continue;
      hevRay hit = ray_for(&instance);
      hit.ray_type = 0x20;
      hit.spawn_type = 0x8;
      hit.bounce_count = 1;
      hit.direction = hevVector3d{x, y, z};
      hit.direction_pdf = float(z / kPi);
      hit.distance = t;
      hit.position = hevVector3d{hx, hy, 0};
      hit.geometric_normal = hit.normal = hevVector3d{0, 0, -1};
      hit.light_picks = c.picks;
      hevColor out{0, 0, 0};
      b->shader()->shade(out, hit);
      bsdf_share += kPi * out.r;
    }
    bsdf_share /= M;
    scene.settings().light_mis = 0;
    EXPECT_NEAR(light_share + bsdf_share, alone, 0.01 * alone)
        << "light " << light_share << " + cosine " << bsdf_share;
  }
  scene.settings().sampling_extensions = 0;
}

// ---- Sample / eval agreement, photon power ----------------------------------------------

TEST_F(MeshLightTest, SampledPointsFollowTheAreaDensityEvalReports) {
  // Rectangles of areas 1, 2 and 0.25 (six triangles of three sizes) in z = 0.
  std::vector<float> v;
  std::vector<uint32_t> t;
  hevtest::add_rectangle(v, t, 0, 0, 1, 1);
  hevtest::add_rectangle(v, t, 1, 0, 3, 1);
  hevtest::add_rectangle(v, t, 0, 1, 0.5f, 1.5f);
  instance.set_mesh(v, t);
  auto b = light();
  b->set_boolean("apply to back of geometry", false);
  init_block(*b, &instance);
  hevBSDF_list list = make_list();
  const hevl::Mesh_light_sampler* s = light_sampler(*b, &instance, list);
  ASSERT_NE(s, nullptr);

  // Cells of 0.25 x 0.25 over [0, 3] x [0, 1.5].
  const int nx = 12, ny = 6;
  const int N = 60000;
  std::vector<double> observed(nx * ny, 0.0), expected(nx * ny, 0.0);
  hevRay ray = make_ray();
  ray.bounce_count = 1;  // random-table draws
  int outside = 0;
  for (int i = 0; i < N; ++i) {
    context->ctx().sample_index = uint32_t(i);
    context->ctx().dimension = 0;
    hevRay out = make_ray();
    hevColor w{0, 0, 0};
    ASSERT_EQ(s->sample(w, ray, out), 1);
    const int cx = int(out.origin.x / 0.25), cy = int(out.origin.y / 0.25);
    if (cx < 0 || cx >= nx || cy < 0 || cy >= ny) {
      ++outside;
      continue;
    }
    observed[cy * nx + cx] += 1;
  }
  EXPECT_EQ(outside, 0);
  // Expected counts: the area density eval reports, over each cell's part of the mesh.
  for (int cy = 0; cy < ny; ++cy) {
    for (int cx = 0; cx < nx; ++cx) {
      const double x = (cx + 0.5) * 0.25, y = (cy + 0.5) * 0.25;
      const bool inside = (y < 1 && x < 3) || (y < 1.5 && x < 0.5);
      if (!inside) continue;
      hevRay at = make_ray(), out = make_ray();
      at.geometric_normal = hevVector3d{0, 0, -1};
      out.direction = hevVector3d{0, 0, 1};
      hevColor value{0, 0, 0};
      s->eval(value, at, out);
      expected[cy * nx + cx] = N * out.area_pdf * 0.0625;
    }
  }
  const hevtest::ChiSquareResult r = hevtest::chi_square(observed, expected);
  EXPECT_GT(r.p_value, hevtest::corrected_alpha(0.01, 2)) << r.table;
}

TEST_F(MeshLightTest, PhotonDirectionsFollowTheDensityEvalReports) {
  auto b = light();
  b->set_boolean("apply to back of geometry", false);
  init_block(*b, &instance);
  hevBSDF_list list = make_list();
  const hevl::Mesh_light_sampler* s = light_sampler(*b, &instance, list);
  ASSERT_NE(s, nullptr);
  // Cells in (cos theta, phi) about the emitting normal -z.
  const int nt = 10, np = 12;
  const int N = 60000;
  std::vector<double> observed(nt * np, 0.0), expected(nt * np, 0.0);
  rng.reseed(12345);
  rng.set_values({});
  for (int i = 0; i < N; ++i) {
    hevRay out = make_ray();
    hevColor p{0, 0, 0};
    ASSERT_EQ(s->sample_emitter(p, out), 1);
    const double c = -out.direction.z;
    ASSERT_GE(c, 0.0);
    double phi = std::atan2(out.direction.y, out.direction.x);
    if (phi < 0) phi += 2 * kPi;
    const int it = std::min(nt - 1, int(c * nt)), ip = std::min(np - 1, int(phi / (2 * kPi) * np));
    observed[it * np + ip] += 1;
  }
  // Integrate eval's direction density over each cell (midpoint rule in cos theta, phi):
  // eval takes the direction toward the light, so it is asked about -direction.
  const int sub = 8;
  for (int it = 0; it < nt; ++it) {
    for (int ip = 0; ip < np; ++ip) {
      double sum = 0;
      for (int a = 0; a < sub; ++a) {
        for (int q = 0; q < sub; ++q) {
          const double c = (it + (a + 0.5) / sub) / nt;
          const double phi = 2 * kPi * (ip + (q + 0.5) / sub) / np;
          const double sn = std::sqrt(1 - c * c);
          hevRay at = make_ray(), out = make_ray();
          at.geometric_normal = hevVector3d{0, 0, -1};
          out.direction = hevVector3d{-sn * std::cos(phi), -sn * std::sin(phi), c};
          hevColor value{0, 0, 0};
          s->eval(value, at, out);
          sum += out.direction_pdf;
        }
      }
      const double cell = (1.0 / nt) * (2 * kPi / np);  // d(cos theta) d(phi)
      expected[it * np + ip] = N * sum / (sub * sub) * cell;
    }
  }
  const hevtest::ChiSquareResult r = hevtest::chi_square(observed, expected);
  EXPECT_GT(r.p_value, hevtest::corrected_alpha(0.01, 2)) << r.table;
}

TEST_F(MeshLightTest, MeanPhotonPowerEqualsThePowerQuery) {
  struct Case {
    const char* what;
    int lumen;
    float power, efficacy;
    bool front, back;
    hevColor color;
    float unit_scale;  // 0: none; 100: centimetres, the power in watts x 100^2
  } cases[] = {
      {"watts, two-sided", 0, 40, 0, true, true, {1, 1, 1}, 0},
      {"lumens, one-sided, coloured", 1, 1500, 0, true, false, {1, 0.5f, 0.25f}, 0},
      {"lumens with efficacy, back only", 1, 800, 12, false, true, {1, 1, 1}, 0},
      {"lumens per m^2 on 3 m^2: the query is the total", 2, 300, 0, true, true, {1, 1, 1}, 0},
      {"lumens per m^2 with efficacy, front only", 2, 683, 4, true, false, {1, 1, 1}, 0},
      {"watts, unit scale 1", 0, 40, 0, true, true, {1, 1, 1}, 1},
      {"lumens, unit scale 1", 1, 1500, 0, true, false, {1, 0.5f, 0.25f}, 1},
      {"lumens per m^2, unit scale 1", 2, 300, 0, true, true, {1, 1, 1}, 1},
      {"watts, unit scale 100", 0, 40, 0, true, true, {1, 1, 1}, 100},
      {"lumens with efficacy, unit scale 100", 1, 800, 12, false, true, {1, 1, 1}, 100},
      {"lumens per m^2 with efficacy, unit scale 100", 2, 683, 4, true, true, {1, 1, 1}, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scene.settings().unit_scale = c.unit_scale;
    hevr::SimpleInstance object;
    std::vector<float> v;
    std::vector<uint32_t> t;
    hevtest::add_rectangle(v, t, 0, 0, 1, 1);
    hevtest::add_rectangle(v, t, 1, 0, 3, 1);
    object.set_mesh(v, t);
    auto b = light();
    b->set_integer("lumen", c.lumen);
    b->set_scalar("power", c.power);
    b->set_scalar("efficacy", c.efficacy);
    b->set_boolean("apply to front of geometry", c.front);
    b->set_boolean("apply to back of geometry", c.back);
    b->set_color("color", c.color);
    init_block(*b, &object);
    hevBSDF_list list = make_list();
    const hevl::Mesh_light_sampler* s = light_sampler(*b, &object, list);
    ASSERT_NE(s, nullptr);
    const int N = 20000;
    double sum = 0;
    for (int i = 0; i < N; ++i) {
      hevRay out = make_ray();
      hevColor p{0, 0, 0};
      ASSERT_EQ(s->sample_emitter(p, out), 1);
      sum += p.r / c.color.r;  // power per unit of colour
    }
    const double expected = power_query(*b);
    EXPECT_NEAR(sum / N, expected, 0.005 * expected);
    if (c.unit_scale > 0 && c.lumen != 2) {
      // Scene units: the watts of the parameters times the squared unit scale.
      const double luma = 0.299 * c.color.r + 0.587 * c.color.g + 0.114 * c.color.b;
      const double watts = (c.lumen == 0 ? c.power : c.power / 683.0 / luma) *
                           (c.efficacy > 0 ? c.efficacy : 1) * (int(c.front) + int(c.back));
      EXPECT_NEAR(expected, watts * c.unit_scale * c.unit_scale, 1e-5 * expected);
    }
  }
  scene.settings().unit_scale = 0;
}

// ---- The sample pattern table -------------------------------------------------------------

TEST(MeshLightPattern, FirstPointsRangeAndEvenlySpreadPrefixes) {
  const float given[8][2] = {{0.5f, 0.5f},           {0.870171f, 0.980228f},
                             {0.000648496f, 0.450589f}, {0.364474f, 0.000526514f},
                             {0.0940336f, 0.745307f},  {0.67473f, 0.230005f},
                             {0.597895f, 0.812235f},   {0.0957887f, 0.152056f}};
  const float* T = hevl::kSamplePattern;
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(T[2 * i], given[i][0]) << i;
    EXPECT_EQ(T[2 * i + 1], given[i][1]) << i;
  }
  for (uint32_t i = 0; i < 2 * hevl::kSamplePatternCount; ++i) {
    EXPECT_GE(T[i], 0.000526514f) << i;
    EXPECT_LE(T[i], 0.997052f) << i;
  }
  double min_d2 = 1e9;
  for (uint32_t m = 2; m <= hevl::kSamplePatternCount; ++m) {
    const double x = T[2 * (m - 1)], y = T[2 * (m - 1) + 1];
    for (uint32_t j = 0; j + 1 < m; ++j) {
      const double dx = x - T[2 * j], dy = y - T[2 * j + 1];
      min_d2 = std::min(min_d2, dx * dx + dy * dy);
    }
    if (m % 2 != 0) continue;
    const double ratio = std::sqrt(min_d2 * m);
    EXPECT_GE(ratio, 0.75) << "prefix " << m;
    EXPECT_LE(ratio, 1.01) << "prefix " << m;
  }
}

}  // namespace
