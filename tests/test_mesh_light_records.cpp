// The mesh light's per-object triangle sets: lookup with shared buckets, the world-space
// pass (areas, degenerate triangles, box, normal cone, alias table), emission values of the
// three unit modes, failures, group members, refresh between renders and release.
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "emissive/triangle_cache.h"
#include "render/services/memory.h"
#include "tests/mesh_light_fixture.h"

namespace {

using hevr::Level;
using hevtest::kPi;

class MeshLightRecords : public hevtest::MeshLightFixture {};

// The world-space triangles that illuminate reads hold, bit for bit, what the record's mesh
// and to_world give now (not those of an earlier place of the object).
void expect_cache_is_current(const hevEmissive_object_info& r) {
  const hevl::Triangle_cache& cache = hevl::cache_of(r);
  ASSERT_EQ(cache.count, r.triangle_count);
  ASSERT_TRUE(r.triangle_count == 0 || cache.triangles != nullptr);
  for (uint32_t tri = 0; tri < cache.count; ++tri) {
    const hevl::Cached_triangle want = hevl::cached_triangle(r, tri);
    EXPECT_EQ(std::memcmp(&cache.triangles[tri], &want, sizeof want), 0) << "triangle " << tri;
  }
}

TEST_F(MeshLightRecords, RayWithoutObjectHasNoRecord) {
  auto b = light();
  init_block(*b, &instance);
  EXPECT_EQ(record(*b, nullptr), nullptr);
  // Before init the light has no table: nothing is built.
  auto fresh = light();
  EXPECT_EQ(record(*fresh, &instance), nullptr);
  EXPECT_EQ(instance.fill_calls.load(), 0);
}

TEST_F(MeshLightRecords, IdsSixteenApartShareABucketAndFindTheirOwnRecord) {
  hevr::SimpleInstance a, c;
  hevtest::set_unit_quad(a, 1.0f);
  hevtest::set_unit_quad(c, 2.0f);
  a.group_item_id = 3;
  c.group_item_id = 3 + 16 * 5;
  auto b = light();
  init_block(*b, &a);
  hevEmissive_object_info* ra = record(*b, &a);
  hevEmissive_object_info* rc = record(*b, &c);
  ASSERT_NE(ra, nullptr);
  ASSERT_NE(rc, nullptr);
  EXPECT_NE(ra, rc);
  const hev_mesh_light& l = fields(*b);
  EXPECT_EQ(l.objects[3].load(), ra) << "first record heads bucket 3";
  EXPECT_EQ(ra->next.load(), rc) << "second is linked at the end of the same chain";
  EXPECT_EQ(rc->next.load(), nullptr);
  for (uint32_t k = 0; k < 16; ++k)
    if (k != 3) {
      EXPECT_EQ(l.objects[k].load(), nullptr) << "bucket " << k;
    }
  // Lookups again: same records, no rebuild.
  EXPECT_EQ(record(*b, &c), rc);
  EXPECT_EQ(record(*b, &a), ra);
  EXPECT_EQ(a.fill_calls.load(), 1);
  EXPECT_EQ(c.fill_calls.load(), 1);
  EXPECT_FLOAT_EQ(ra->area, 1.0f);
  EXPECT_FLOAT_EQ(rc->area, 4.0f);
  EXPECT_EQ(ra->id, 3u);
  EXPECT_EQ(rc->id, 83u);
}

// The triangle sets of several meshes: warning count, area without degenerate triangles,
// usable triangle count and alias table.
TEST_F(MeshLightRecords, DegenerateTrianglesAreCountedExcludedAndNeverPicked) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<float> v;
    std::vector<uint32_t> t;
    int warned;                 // degenerate count in the warning (0: no warning)
    float area;
    uint32_t triangle_count;    // after the pass
    std::set<uint32_t> never;   // triangles that must never be picked
  } cases[] = {
      {"clean quad", {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 3}, 0, 1.0f, 2, {}},
      {"one of three degenerate (collinear)",
       {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0, 0},
       {0, 1, 2, 0, 1, 4, 0, 2, 3},
       1, 1.0f, 3, {1}},
      {"repeated corner first",
       {0, 0, 0, 2, 0, 0, 0, 2, 0},
       {0, 0, 1, 0, 1, 2},
       1, 2.0f, 2, {0}},
      {"NaN corner", {0, 0, 0, 1, 0, 0, 0, 1, 0, nan, 0, 0}, {0, 1, 2, 3, 1, 2}, 1, 0.5f, 2, {1}},
      {"corner outside the vertex array",
       {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 9}, 1, 0.5f, 2, {1}},
      {"all degenerate", {0, 0, 0, 1, 1, 1, 2, 2, 2}, {0, 1, 2, 0, 0, 1}, 2, 0.0f, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hevr::SimpleInstance object;
    object.name = "lamp";
    object.group_item_id = 7;
    object.set_mesh(c.v, c.t);
    auto b = light();
    init_block(*b, &object);
    messages.clear();
    hevEmissive_object_info* r = record(*b, &object);
    ASSERT_NE(r, nullptr);
    const std::string text = "Triangle mesh for emissive light (lamp) contains " +
                             std::to_string(c.warned) + " degenerate triangles\n";
    EXPECT_EQ(messages.count(Level::warning, text), c.warned > 0 ? 1u : 0u);
    if (c.warned == 0) {
      EXPECT_EQ(messages.count(Level::warning), 0u);
    }
    EXPECT_EQ(r->triangle_count, c.triangle_count);
    if (c.triangle_count == 0) {
      EXPECT_EQ(r->alias, nullptr);
      EXPECT_EQ(r->mesh, nullptr);
      continue;
    }
    EXPECT_NEAR(r->area, c.area, 1e-6);
    EXPECT_NEAR(r->inverse_area, 1.0f / c.area, 1e-5);
    expect_cache_is_current(*r);
    ASSERT_NE(r->alias, nullptr);
    // Every number, including the ends of each slot, avoids the degenerate triangles.
    const uint32_t m = r->alias->count;
    for (uint32_t k = 0; k <= 4096; ++k) {
      const float t = static_cast<float>(m) * (static_cast<float>(k) / 4096.0f);
      const uint32_t tri = hevl::alias_select(*r->alias, t);
      EXPECT_LT(tri, r->triangle_count);
      EXPECT_EQ(c.never.count(tri), 0u) << "picked degenerate triangle " << tri << " at " << t;
    }
  }
}

TEST_F(MeshLightRecords, QuadCounterClockwiseFromPlusZFacesMinusZ) {
  auto b = light();
  init_block(*b, &instance);
  hevEmissive_object_info* r = record(*b, &instance);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->triangle_count, 2u);
  EXPECT_FLOAT_EQ(r->area, 1.0f);
  EXPECT_EQ(r->cone_angle, 0.0f);
  EXPECT_FLOAT_EQ(r->cone_axis[0], 0.0f);
  EXPECT_FLOAT_EQ(r->cone_axis[1], 0.0f);
  EXPECT_FLOAT_EQ(r->cone_axis[2], -1.0f);
  for (int k = 0; k < 2; ++k) {
    EXPECT_FLOAT_EQ(r->box_min[k], -0.5f);
    EXPECT_FLOAT_EQ(r->box_max[k], 0.5f);
  }
  EXPECT_FLOAT_EQ(r->box_min[2], 0.0f);
  EXPECT_FLOAT_EQ(r->box_max[2], 0.0f);
  EXPECT_EQ(r->sides, 2.0f);
  for (uint32_t tri = 0; tri < 2; ++tri) {
    const hevl::World_triangle w = hevl::world_triangle(*r, tri);
    EXPECT_LT(w.c.z, 0.0f);
  }
}

// Normal cones of two triangles (Conty Estevez and Kulla 2018 union): angle and axis.
TEST_F(MeshLightRecords, NormalConeOfTwoTriangles) {
  struct Case {
    const char* what;
    std::vector<float> v;  // two triangles, corners 0-1-2 and 3-4-5
    float angle;
    float axis[3];
  } cases[] = {
      {"opposite normals: every direction, axis +y",
       {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 1, 0, 1},
       float(kPi), {0, 1, 0}},
      {"perpendicular normals -z and -x: 45 degrees around their bisector",
       {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1},
       float(kPi / 4), {-0.70710678f, 0, -0.70710678f}},
      {"same plane: a cone of angle 0",
       {0, 0, 0, 1, 0, 0, 0, 1, 0, 2, 0, 0, 3, 0, 0, 2, 1, 0},
       0.0f, {0, 0, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hevr::SimpleInstance object;
    object.set_mesh(c.v, {0, 1, 2, 3, 4, 5});
    auto b = light();
    init_block(*b, &object);
    hevEmissive_object_info* r = record(*b, &object);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->triangle_count, 2u);
    EXPECT_NEAR(r->cone_angle, c.angle, 1e-5);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(r->cone_axis[k], c.axis[k], 1e-5) << k;
  }
}

TEST_F(MeshLightRecords, WorldSpacePassUsesTheObjectToWorldMatrix) {
  // Scale 2 in x, 3 in y, then translate (10, 20, 30): area 6, box moved.
  const double m[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1};
  instance.set_object_to_world(m);
  auto b = light();
  init_block(*b, &instance);
  hevEmissive_object_info* r = record(*b, &instance);
  ASSERT_NE(r, nullptr);
  EXPECT_FLOAT_EQ(r->area, 6.0f);
  EXPECT_FLOAT_EQ(r->box_min[0], 9.0f);
  EXPECT_FLOAT_EQ(r->box_max[0], 11.0f);
  EXPECT_FLOAT_EQ(r->box_min[1], 18.5f);
  EXPECT_FLOAT_EQ(r->box_max[1], 21.5f);
  EXPECT_FLOAT_EQ(r->box_min[2], 30.0f);
  EXPECT_FLOAT_EQ(r->to_world[3][0], 10.0f);
  EXPECT_FLOAT_EQ(r->to_world[1][1], 3.0f);
  for (int row = 0; row < 4; ++row) EXPECT_EQ(r->to_world[row][3], 0.0f);
  expect_cache_is_current(*r);
  // A turned and sheared placement, where the corners round in every lane.
  hevr::SimpleInstance turned;
  turned.set_mesh({0.1f, 0.2f, 0.3f, 1.7f, -0.4f, 0.9f, 0.3f, 1.1f, -0.6f, -1.3f, 0.5f, 2.2f},
                  {0, 1, 2, 0, 2, 3, 1, 3, 2});
  const double t[16] = {0.8, 0.6, 0.1, 0, -0.6, 0.8, 0.3, 0, 0.2, -0.1, 1.3, 0, 1.1, -2.7, 0.37, 1};
  turned.set_object_to_world(t);
  hevEmissive_object_info* rt = record(*b, &turned);
  ASSERT_NE(rt, nullptr);
  expect_cache_is_current(*rt);
}

// Emission values and the power query in the three unit modes (record of area 2). In lumens
// per m^2 the query answers the total power: the per-area value times the area. The query is
// in scene units, as the records' emitted power: with a unit scale it equals the sides times
// emitted_power in every mode.
TEST_F(MeshLightRecords, EmissionValuesOfTheUnitModes) {
  struct Case {
    const char* what;
    int lumen;
    float power, efficacy, unit_scale;
    int v9;
    bool front, back;
    hevColor color;
    double scaled_power;   // P after init
    double radiance;       // of the record
    double emitted_power;  // of the record
    double query;          // code 4104
  } cases[] = {
      {"defaults: 1000 lm white", 1, 1000, 0, 0, 0, true, true, {1, 1, 1},
       1.4641288, 1.4641288 / (2 * kPi), 1.4641288, 2 * 1.4641288},
      {"watts", 0, 100, 0, 0, 0, true, true, {1, 1, 1}, 100, 100 / (2 * kPi), 100, 200},
      {"watts, one side", 0, 100, 0, 0, 0, true, false, {1, 1, 1}, 100, 100 / (2 * kPi), 100, 100},
      {"watts with unit scale 10: P and the query times 100", 0, 100, 0, 10, 0, true, true,
       {1, 1, 1}, 1e4, 1e4 / (2 * kPi), 1e4, 2e4},
      {"lumens of a red light", 1, 683, 0, 0, 0, true, true, {1, 0, 0},
       1 / 0.299, 1 / 0.299 / (2 * kPi), 1 / 0.299, 2 / 0.299},
      {"lumens, efficacy 10", 1, 683, 10, 0, 0, true, true, {1, 1, 1}, 10, 10 / (2 * kPi), 10, 20},
      {"v9 lumens: sqrt(3) times", 1, 683, 0, 0, 1, true, true, {1, 1, 1},
       std::sqrt(3.0), std::sqrt(3.0) / (2 * kPi), std::sqrt(3.0), 2},
      {"per m^2, efficacy 10 enters twice", 2, 683, 10, 0, 0, true, true, {1, 1, 1},
       10, 100 / kPi, 10 * 2 * 10, 2 * 100 * 2},
      {"per m^2 with unit scale 2: s = 0.5", 2, 683, 0, 2, 0, true, true, {1, 1, 1},
       4, 4 * 0.25 / kPi, 4 * 0.25 * 2, 2 * 4 * 0.25 * 2},
      {"per m^2, back only", 2, 683, 0, 0, 0, false, true, {1, 1, 1}, 1, 1 / kPi, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hevr::SimpleInstance object;
    object.set_mesh({0, 0, 0, 2, 0, 0, 2, 1, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 3});
    scene.settings().unit_scale = c.unit_scale;
    auto b = light();
    b->set_integer("lumen", c.lumen);
    b->set_scalar("power", c.power);
    b->set_scalar("efficacy", c.efficacy);
    b->set_integer("v9", c.v9);
    b->set_boolean("apply to front of geometry", c.front);
    b->set_boolean("apply to back of geometry", c.back);
    b->set_color("color", c.color);
    init_block(*b, &object);
    EXPECT_NEAR(fields(*b).scaled_power, c.scaled_power, 1e-5 * c.scaled_power);
    hevEmissive_object_info* r = record(*b, &object);
    ASSERT_NE(r, nullptr);
    EXPECT_NEAR(r->area, 2.0f, 1e-6);
    EXPECT_NEAR(r->radiance, c.radiance, 1e-5 * c.radiance);
    EXPECT_NEAR(r->emitted_power, c.emitted_power, 1e-5 * c.emitted_power);
    EXPECT_NEAR(power_query(*b), c.query, 1e-5 * c.query);
    float p4105 = -1;
    hevRay rr = ray_for(&object);
    EXPECT_EQ(b->shader()->query(rr, 4105, &p4105), 1);
    EXPECT_FLOAT_EQ(p4105, r->emitted_power);
    EXPECT_EQ(r->sides, float(c.front + c.back));
  }
  scene.settings().unit_scale = 0;
}

TEST_F(MeshLightRecords, NoSideEmitsGivesZeroSides) {
  auto b = light();
  b->set_boolean("apply to front of geometry", false);
  b->set_boolean("apply to back of geometry", false);
  init_block(*b, &instance);
  hevEmissive_object_info* r = record(*b, &instance);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->sides, 0.0f);
}

TEST_F(MeshLightRecords, ObjectWithoutMeshIsReportedOnceAndKeptEmpty) {
  instance.set_mesh_unavailable(true);
  hevObject_record number{42};
  instance.record = &number;
  auto b = light();
  init_block(*b, &instance);
  hevEmissive_object_info* r = record(*b, &instance);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->triangle_count, 0u);
  EXPECT_EQ(r->mesh, nullptr);
  EXPECT_EQ(r->alias, nullptr);
  ASSERT_EQ(scene.error_reports.size(), 1u);
  EXPECT_EQ(scene.error_reports[0].object_number, 42u);
  EXPECT_EQ(scene.error_reports[0].light, hev_shader_get(b->block()));
  EXPECT_EQ(scene.error_reports[0].geometry_type, "unknown");
  // Kept: the build is not retried, and the light is dark for this object.
  EXPECT_EQ(record(*b, &instance), r);
  EXPECT_EQ(instance.fill_calls.load(), 1);
  EXPECT_EQ(scene.error_reports.size(), 1u);
  hevRay shading = shading_ray(0, 0, -1, 0, 0, 1);
  const hevColor e = illuminate(*b, shading, &instance);
  EXPECT_EQ(e.r + e.g + e.b, 0.0f);
  float p = -1;
  hevRay rr = ray_for(&instance);
  EXPECT_EQ(b->shader()->query(rr, 4105, &p), 1);
  EXPECT_EQ(p, 0.0f);
  // A second render (the object is no group item, so the record is kept) leaves its
  // emitted power at 0: it never had triangles to emit from.
  init_block(*b, &instance);
  EXPECT_EQ(b->shader()->query(rr, 4105, &p), 1);
  EXPECT_EQ(p, 0.0f);
  instance.record = nullptr;
}

TEST_F(MeshLightRecords, EmptyMeshWarnsAndKeepsTheEmptyMesh) {
  instance.set_mesh({}, {});
  instance.name = "empty box";
  auto b = light();
  init_block(*b, &instance);
  hevEmissive_object_info* r = record(*b, &instance);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(messages.count(Level::warning, "Empty object \"empty box\" assigned triangles?\n"), 1u);
  EXPECT_EQ(r->triangle_count, 0u);
  EXPECT_NE(r->mesh, nullptr);
  EXPECT_EQ(r->alias, nullptr);
}

TEST_F(MeshLightRecords, GroupAsksItsMembersInOrder) {
  hevr::SimpleInstance group, empty_member, through_node, direct;
  group.set_mesh_unavailable(true);
  empty_member.set_mesh_unavailable(true);
  through_node.set_mesh({0, 0, 0, 3, 0, 0, 0, 3, 0}, {0, 1, 2});  // area 4.5
  direct.set_mesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});        // area 0.5
  const hevGroup_member members[] = {
      {1, &direct},          // other kinds are skipped
      {0, &empty_member},    // asked directly, has nothing
      {2, &through_node},    // asked through its geometry node: supplies the mesh
      {0, &direct},          // not reached
  };
  const hevGroup_record list{1, 4, members};
  group.is_group = 1;
  group.group = &list;
  auto b = light();
  init_block(*b, &group);
  hevEmissive_object_info* r = record(*b, &group);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->triangle_count, 1u);
  EXPECT_FLOAT_EQ(r->area, 4.5f);
  EXPECT_EQ(direct.fill_calls.load(), 0);
  EXPECT_EQ(empty_member.fill_calls.load(), 1);
  EXPECT_EQ(through_node.fill_calls.load(), 1);
  EXPECT_TRUE(scene.error_reports.empty());

  // Without its group record's flag the object is not treated as a group.
  hevr::SimpleInstance lone;
  lone.group_item_id = 2;
  lone.set_mesh_unavailable(true);
  const hevGroup_record not_group{0, 4, members};
  lone.is_group = 1;
  lone.group = &not_group;
  hevEmissive_object_info* r2 = record(*b, &lone);
  ASSERT_NE(r2, nullptr);
  EXPECT_EQ(r2->triangle_count, 0u);
  EXPECT_EQ(scene.error_reports.size(), 1u);
}

// A second render: unmoved keeps, moved rebuilds, a changed triangle count drops.
TEST_F(MeshLightRecords, RefreshKeepsRebuildsOrDrops) {
  struct Case {
    const char* what;
    double dx;               // move in x before the second init
    bool change_mesh;        // three triangles instead of two
    bool registered;         // the object is a group item of kind 2
    bool expect_same_record;
    bool expect_moved_box;
  } cases[] = {
      {"unmoved: kept", 0.0, false, true, true, false},
      {"moved 0.001 (1e-6 squared): kept", 0.001, false, true, true, false},
      {"moved 0.01 (1e-4 squared): rebuilt in place", 0.01, false, true, true, true},
      {"triangle count changed: dropped and built anew", 0.0, true, true, false, false},
      {"not a group item: kept unchanged", 0.5, true, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hevr::SimpleInstance object;
    hevtest::set_unit_quad(object);
    object.group_item_id = 5;
    if (c.registered) scene.set_group_item(5, 2, &object);
    auto b = light();
    init_block(*b, &object);
    hevEmissive_object_info* before = record(*b, &object);
    ASSERT_NE(before, nullptr);
    const float x0 = before->box_min[0];
    if (c.dx != 0.0) object.set_translation(c.dx, 0, 0);
    if (c.change_mesh)
      object.set_mesh({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 1, 2, 1, 3, 2, 0, 2, 1});
    init_block(*b, &object);  // refresh_records
    const int fills = object.fill_calls.load();
    hevEmissive_object_info* after = record(*b, &object);
    ASSERT_NE(after, nullptr);
    if (c.expect_same_record) {
      EXPECT_EQ(after, before);
      EXPECT_EQ(object.fill_calls.load(), 1) << "no new mesh";
      if (c.expect_moved_box) {
        EXPECT_NEAR(after->box_min[0], x0 + c.dx, 1e-6);
      } else {
        EXPECT_EQ(after->box_min[0], x0);
      }
      if (c.registered) expect_cache_is_current(*after);
    } else {
      EXPECT_EQ(fills, 1) << "dropped in init, built on the next lookup";
      EXPECT_EQ(object.fill_calls.load(), 2);
      EXPECT_EQ(after->triangle_count, 3u);
    }
    scene.set_group_item(5, 0, nullptr);
  }
}

// An object without triangles: renders that find it where it was say nothing; a move is
// reported once, and the record keeps no triangles.
TEST_F(MeshLightRecords, ObjectWithoutMeshIsCriticalOnlyWhenMoved) {
  instance.set_mesh({}, {});  // empty mesh: record keeps it with 0 triangles
  instance.set_translation(0.5, 0, 0);
  scene.set_group_item(instance.group_item_id, 2, &instance);
  auto b = light();
  init_block(*b, &instance);
  hevEmissive_object_info* r = record(*b, &instance);
  ASSERT_NE(r, nullptr);
  const char* critical =
      "Object \"object\" does not have a triangle mesh representation "
      "(cannot use the emissive material)\n";
  messages.clear();
  for (int render = 0; render < 3; ++render) init_block(*b, &instance);
  EXPECT_EQ(messages.count(Level::critical, critical), 0u) << "unmoved: no message";

  instance.set_translation(1, 0, 0);
  messages.clear();
  for (int render = 0; render < 3; ++render) init_block(*b, &instance);
  EXPECT_EQ(messages.count(Level::critical, critical), 1u) << "one message for one move";
  EXPECT_EQ(record(*b, &instance), r);
  EXPECT_EQ(r->triangle_count, 0u);
  EXPECT_EQ(r->alias, nullptr);
}

TEST_F(MeshLightRecords, ExitReleasesEverythingOnlyWhenAsked) {
  const int64_t live_before = hevr::memory_stats().live_blocks;
  hevr::SimpleInstance other;
  hevtest::set_unit_quad(other);
  other.group_item_id = 17;
  struct Case {
    const char* what;
    uint8_t light_caches, scene_caches;
    bool released;
  } cases[] = {
      {"neither flag: kept", 0, 0, false},
      {"release_light_caches", 1, 0, true},
      {"release_scene_caches", 0, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      auto b = light();
      init_block(*b, &instance);
      ASSERT_NE(record(*b, &instance), nullptr);
      ASSERT_NE(record(*b, &other), nullptr);
      scene.settings().release_light_caches = c.light_caches;
      scene.settings().release_scene_caches = c.scene_caches;
      b->shader()->exit(scene.scene());
      scene.settings().release_light_caches = 0;
      scene.settings().release_scene_caches = 0;
      EXPECT_EQ(fields(*b).objects == nullptr, c.released);
      EXPECT_EQ(fields(*b).lock == nullptr, c.released);
      if (c.released) {
        EXPECT_EQ(hevr::memory_stats().live_blocks, live_before);
      }
      // A later init starts again from an empty table.
      init_block(*b, &instance);
      ASSERT_NE(record(*b, &instance), nullptr);
    }  // the destructor releases what is left
    EXPECT_EQ(hevr::memory_stats().live_blocks, live_before);
  }
}

}  // namespace
