// Sun light through the shipped module: direction fallback, tangent frames, shadow rays
// from outside the scene, the solar disc's sampling and the photons' power.
#include <cmath>
#include <limits>
#include <vector>

#include "sky/sun_light.h"
#include "tests/support/module_fixture.h"
#include "tests/support/stats.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDisc = 0.004675;

double dot(const hevVector3f& a, const hevVector3f& b) {
  return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
}
double dot(const hevVector3d& a, const hevVector3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

class SunLightTest : public hevtest::ModuleTest {
 protected:
  std::unique_ptr<hevr::ShaderBlock> sun(double x, double y, double z) {
    auto b = make_block("sun_light");
    b->set_vector("direction", x, y, z);
    return b;
  }
  sun_light& fields(hevr::ShaderBlock& b) { return *b.as<sun_light>(); }
  const hevBSDF_sampler* sampler(hevr::ShaderBlock& b, hevBSDF_list& list) {
    hevRay ray = make_ray();
    EXPECT_EQ(b.shader()->add_samplers(list, ray), 1u);
    return list.entries[list.count - 1];
  }
  float power_query(hevr::ShaderBlock& b) {
    hevRay ray = make_ray();
    float p = -1;
    EXPECT_EQ(b.shader()->query(ray, 4104, &p), 1);
    return p;
  }
  void expect_frame(const sun_light& f) {
    EXPECT_NEAR(dot(f.sun_direction, f.sun_direction), 1.0, 1e-6);
    EXPECT_NEAR(dot(f.tangent, f.tangent), 1.0, 1e-6);
    EXPECT_NEAR(dot(f.bitangent, f.bitangent), 1.0, 1e-6);
    EXPECT_NEAR(dot(f.tangent, f.sun_direction), 0.0, 1e-6);
    EXPECT_NEAR(dot(f.bitangent, f.sun_direction), 0.0, 1e-6);
    EXPECT_NEAR(dot(f.tangent, f.bitangent), 0.0, 1e-6);
  }
};

TEST_F(SunLightTest, InstallerDeclaresTableSizeAndDefaults) {
  const hevInstaller* inst = scene.find_installer("sun_light");
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(inst->size(), 128u);
  EXPECT_EQ(inst->flags(), 1024u);
  const hevParameter_declaration* t = inst->parameters();
  EXPECT_EQ(t[0].type, 1u);
  EXPECT_STREQ(t[0].name, "color");
  EXPECT_STREQ(t[0].hint, "");
  EXPECT_EQ(t[1].type, 3u);
  EXPECT_STREQ(t[1].name, "emittance");
  EXPECT_EQ(t[2].type, 5u);
  EXPECT_STREQ(t[2].name, "direction");
  EXPECT_STREQ(t[2].hint, "sun direction");
  EXPECT_EQ(t[3].type, 0u);
  EXPECT_STREQ(t[3].name, "");
  auto b = make_block("sun_light");
  EXPECT_EQ(b->offset_of("color"), 8);
  EXPECT_EQ(b->offset_of("emittance"), 20);
  EXPECT_EQ(b->offset_of("direction"), 24);
  EXPECT_EQ(b->get_scalar("emittance"), 100000.0f);
  const hevVector3d d = b->get_vector("direction");
  EXPECT_EQ(d.x, 1.0);
  EXPECT_EQ(d.y, 1.0);
  EXPECT_EQ(d.z, 1.0);
}

// A direction shorter than sqrt(1e-5), not finite, or beyond single precision warns once
// with what is wrong, and (1, 1, 1) is written back into the block so a second
// preparation is quiet.
TEST_F(SunLightTest, BadDirectionFallsBackAndIsWrittenBack) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::string small = "direction is too small for directional light (using <1,1,1>)\n";
  const std::string large = "direction is too large for directional light (using <1,1,1>)\n";
  const std::string not_finite = "direction is not finite for directional light (using <1,1,1>)\n";
  const hevVector3f fallback{0.57735026f, 0.57735026f, 0.57735026f};
  struct Case {
    hevVector3d direction;
    const std::string* warning;  // null: no warning
    hevVector3f expected;        // sun_direction
  } cases[] = {
      {{0, 0, 0}, &small, fallback},
      {{0, 0, 0.003}, &small, fallback},  // 9e-6 < 1e-5
      {{0.0032, 0, 0}, nullptr, {1, 0, 0}},  // 1.024e-5
      {{nan, 0, 1}, &not_finite, fallback},
      {{inf, 0, 0}, &not_finite, fallback},
      {{1e100, 0, 0}, &large, fallback},  // beyond single precision
      {{0, -1e30, 0}, nullptr, {0, -1, 0}},  // a float, though its square is not
      {{0, -20, 0}, nullptr, {0, -1, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.direction.x << "," << k.direction.y << ","
                                      << k.direction.z);
    auto b = sun(k.direction.x, k.direction.y, k.direction.z);
    messages.clear();
    init_block(*b);
    EXPECT_EQ(messages.count(hevr::Level::warning), k.warning ? 1u : 0u);
    if (k.warning) {
      EXPECT_EQ(messages.count(hevr::Level::warning, *k.warning), 1u);
    }
    const sun_light& f = fields(*b);
    EXPECT_NEAR(f.sun_direction.x, k.expected.x, 1e-6);
    EXPECT_NEAR(f.sun_direction.y, k.expected.y, 1e-6);
    EXPECT_NEAR(f.sun_direction.z, k.expected.z, 1e-6);
    expect_frame(f);
    if (k.warning) {
      const hevVector3d d = b->get_vector("direction");
      EXPECT_EQ(d.x, 1.0);
      EXPECT_EQ(d.y, 1.0);
      EXPECT_EQ(d.z, 1.0);
      messages.clear();
      init_block(*b);
      EXPECT_EQ(messages.count(hevr::Level::warning), 0u) << "warned again";
    }
  }
}

// An instance transform that leaves no usable world direction (a scale whose square
// underflows single precision, a singular or non-finite matrix) warns and lights from
// <1,1,1> in world space; the parameter itself is sound and stays. Large and small but
// representable scales keep the direction.
TEST_F(SunLightTest, DegenerateInstanceTransformFallsBack) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string text = "direction is degenerate after the light's transform (using <1,1,1>)\n";
  struct Case {
    const char* what;
    double m[16];
    bool warns;
    hevVector3f expected;
  } cases[] = {
      {"scale 1e-20", {1e-20, 0, 0, 0, 0, 1e-20, 0, 0, 0, 0, 1e-20, 0, 0, 0, 0, 1}, true, {}},
      {"singular", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true, {}},
      {"not finite", {nan, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, true, {}},
      {"scale 1e-3", {1e-3, 0, 0, 0, 0, 1e-3, 0, 0, 0, 0, 1e-3, 0, 0, 0, 0, 1}, false, {0, 0.6f, 0.8f}},
      {"scale 1e30", {1e30, 0, 0, 0, 0, 1e30, 0, 0, 0, 0, 1e30, 0, 0, 0, 0, 1}, false, {0, 0.6f, 0.8f}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    instance.set_object_to_world(k.m);
    auto b = sun(0, 3, 4);
    messages.clear();
    init_block(*b, &instance);
    EXPECT_EQ(messages.count(hevr::Level::warning, text), k.warns ? 1u : 0u);
    EXPECT_EQ(messages.count(hevr::Level::warning), k.warns ? 1u : 0u);
    const sun_light& f = fields(*b);
    const hevVector3f e = k.warns ? hevVector3f{0.57735026f, 0.57735026f, 0.57735026f} : k.expected;
    EXPECT_NEAR(f.sun_direction.x, e.x, 1e-6);
    EXPECT_NEAR(f.sun_direction.y, e.y, 1e-6);
    EXPECT_NEAR(f.sun_direction.z, e.z, 1e-6);
    expect_frame(f);
    EXPECT_EQ(b->get_vector("direction").y, 3.0) << "the parameter is kept";
  }
}

// The branch-free frame works for every unit direction: straight up and down, and a z of
// -0 counts as negative (sgn = -1), which flips the frame against +0.
TEST_F(SunLightTest, FrameIsOrthonormalForPolesAndSignedZero) {
  struct Case {
    hevVector3d direction;
    hevVector3f tangent;
    hevVector3f bitangent;
  } cases[] = {
      {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
      {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}},
      {{1, 0, 0.0}, {0, 0, -1}, {0, 1, 0}},
      {{1, 0, -0.0}, {0, 0, 1}, {0, -1, 0}},
      {{0, 1, -0.0}, {1, 0, 0}, {0, 0, -1}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.direction.x << "," << k.direction.y << ","
                                      << k.direction.z);
    auto b = sun(k.direction.x, k.direction.y, k.direction.z);
    init_block(*b);  // no instance: the direction is used untransformed, -0 survives
    const sun_light& f = fields(*b);
    expect_frame(f);
    EXPECT_NEAR(f.tangent.x, k.tangent.x, 1e-6);
    EXPECT_NEAR(f.tangent.y, k.tangent.y, 1e-6);
    EXPECT_NEAR(f.tangent.z, k.tangent.z, 1e-6);
    EXPECT_NEAR(f.bitangent.x, k.bitangent.x, 1e-6);
    EXPECT_NEAR(f.bitangent.y, k.bitangent.y, 1e-6);
    EXPECT_NEAR(f.bitangent.z, k.bitangent.z, 1e-6);
  }
  // Many directions, including near the poles.
  hevr::ScriptedRandom r({}, 99);
  for (int i = 0; i < 500; ++i) {
    const double z = i < 20 ? (i % 2 ? -1 : 1) * (1 - 1e-7 * i) : 2 * r.next_float() - 1;
    const double phi = 2 * kPi * r.next_float();
    const double t = std::sqrt(std::max(0.0, 1 - z * z));
    auto b = sun(t * std::cos(phi), t * std::sin(phi), z);
    init_block(*b);
    expect_frame(fields(*b));
  }
}

TEST_F(SunLightTest, InstanceTransformsTheDirectionToWorldSpace) {
  // Object-to-world: a rotation taking object x to world y (row vectors).
  const double m[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
  instance.set_object_to_world(m);
  auto b = sun(2, 0, 0);
  init_block(*b, &instance);
  EXPECT_NEAR(fields(*b).sun_direction.x, 0.0, 1e-6);
  EXPECT_NEAR(fields(*b).sun_direction.y, 1.0, 1e-6);
  EXPECT_NEAR(fields(*b).sun_direction.z, 0.0, 1e-6);
  auto untransformed = sun(2, 0, 0);
  init_block(*untransformed);
  EXPECT_NEAR(fields(*untransformed).sun_direction.x, 1.0, 1e-6);
}

// The colour offered is the irradiance itself, on surfaces facing the sun or not; shadow
// rays start outside the bounding sphere, end at the shading point, have min_distance 0,
// and the context's shadow state is 0 while they are traced and restored afterwards.
// A negative emittance is taken as 0 with a warning: no negative light, power or photons.
TEST_F(SunLightTest, NegativeEmittanceIsTakenAsZero) {
  auto b = sun(0, 1, 0);
  b->set_scalar("emittance", -3);
  messages.clear();
  init_block(*b);
  EXPECT_EQ(messages.count(hevr::Level::warning, "sun_light: emittance -3 is negative, using 0\n"), 1u);
  EXPECT_EQ(messages.count(hevr::Level::warning), 1u);
  EXPECT_EQ(fields(*b).irradiance.r, 0.0f);
  EXPECT_EQ(fields(*b).irradiance.b, 0.0f);
  EXPECT_EQ(power_query(*b), 0.0f);
}

TEST_F(SunLightTest, IlluminateOffersIrradianceFromOutsideTheScene) {
  scene.set_bounds({-3, -2, -1}, {5, 6, 3});  // centre (1, 2, 1), radius 6
  auto b = sun(0.3, 1, -0.2);
  b->set_color("color", {0.5f, 1, 0.25f});
  b->set_scalar("emittance", 1000);
  init_block(*b);
  const sun_light& f = fields(*b);
  EXPECT_FLOAT_EQ(f.scene_radius, 6.0f);
  EXPECT_FLOAT_EQ(f.scene_center.y, 2.0f);
  EXPECT_EQ(f.irradiance.r, 500.0f);
  EXPECT_EQ(f.irradiance.g, 1000.0f);
  EXPECT_EQ(f.irradiance.b, 250.0f);

  uint32_t state_seen = 77;
  tracer.shadow_answer = [&](hevRay& r, float*, const hevRay&) {
    state_seen = r.ctx->shadow_state;
    return true;
  };
  const hevVector3d points[] = {{1, 2, 1}, {-3, -2, -1}, {5, 6, 3}, {0, 3.5, 2}};
  const hevVector3d normals[] = {{0, 1, 0}, {0, -1, 0}, {1, 0, 0}};
  hevColor total{0, 0, 0};
  int n = 0;
  for (const hevVector3d& x : points) {
    for (const hevVector3d& nrm : normals) {
      hevRay ray = make_ray();
      ray.position = x;
      ray.normal = nrm;
      ray.bias = 0.001f;
      hevRay lray = make_ray();
      lray.ctx->shadow_state = 42;
      tracer.clear();
      const uint64_t draws = rng.draws();
      b->shader()->illuminate(total, ray, lray);
      ++n;
      EXPECT_EQ(rng.draws(), draws + 2);
      EXPECT_EQ(state_seen, 0u);
      EXPECT_EQ(lray.ctx->shadow_state, 42u);
      ASSERT_EQ(tracer.shadows.size(), 1u);
      const auto& s = tracer.shadows[0];
      EXPECT_EQ(s.colour.r, 500.0f);
      EXPECT_EQ(s.colour.g, 1000.0f);
      EXPECT_EQ(s.colour.b, 250.0f);
      EXPECT_EQ(s.min_distance, 0.0);
      const double ox = s.origin.x - 1, oy = s.origin.y - 2, oz = s.origin.z - 1;
      EXPECT_GT(std::sqrt(ox * ox + oy * oy + oz * oz), 6.0);
      EXPECT_NEAR(s.origin.x + s.direction.x * s.distance, x.x, 1e-9);
      EXPECT_NEAR(s.origin.y + s.direction.y * s.distance, x.y, 1e-9);
      EXPECT_NEAR(s.origin.z + s.direction.z * s.distance, x.z, 1e-9);
      // The ray travels away from the sun, within the disc's angle.
      EXPECT_LT(-dot(s.direction, f.sun_direction), 1.0 + 1e-9);
      EXPECT_GT(-dot(s.direction, f.sun_direction), std::cos(kDisc + 2e-4));
    }
  }
  EXPECT_FLOAT_EQ(total.g, 1000.0f * n);

  // A blocked ray adds nothing; the state is restored either way.
  tracer.shadow_answer = [](hevRay&, float*, const hevRay&) { return false; };
  hevRay ray = make_ray();
  hevRay lray = make_ray();
  lray.ctx->shadow_state = 5;
  hevColor none{0, 0, 0};
  b->shader()->illuminate(none, ray, lray);
  EXPECT_EQ(none.r, 0.0f);
  EXPECT_EQ(lray.ctx->shadow_state, 5u);
}

TEST_F(SunLightTest, QueriesEvalAndStats) {
  scene.set_bounds({-1, -1, -1}, {1, 1, 1});  // radius sqrt 3
  auto b = sun(0, 1, 0);
  b->set_color("color", {1, 2, 3});
  b->set_scalar("emittance", 10);
  init_block(*b);
  hevRay ray = make_ray();
  float r = 9;
  EXPECT_EQ(b->shader()->query(ray, 4099, &r), 0);
  EXPECT_EQ(b->shader()->query(ray, 4100, &r), 1);
  EXPECT_EQ(b->shader()->query(ray, 4101, &r), 1);
  EXPECT_EQ(r, 9.0f) << "4100 and 4101 write nothing";
  EXPECT_NEAR(power_query(*b), 20.0 * kPi * 3.0, 1e-3);

  hevColor out{7, 7, 7};
  b->shader()->shade(out, ray);
  EXPECT_EQ(out.r, 7.0f) << "shade does nothing";

  hevBSDF_list list = make_list();
  const hevBSDF_sampler* s = sampler(*b, list);
  EXPECT_EQ(s->flags, 0x14080u);
  EXPECT_EQ(s->weight, 30.0f);
  for (const hevVector3d d : {hevVector3d{0, 1, 0}, hevVector3d{0, -1, 0}, hevVector3d{1, 0, 0}}) {
    hevRay at = make_ray(), o = make_ray();
    at.direction = o.direction = d;
    hevColor v{0, 0, 0};
    EXPECT_EQ(s->eval(v, at, o), 1);
    EXPECT_EQ(v.r, 10.0f);
    EXPECT_EQ(v.b, 30.0f);
    EXPECT_EQ(o.direction_pdf, 1.0f);
    EXPECT_EQ(o.aux_pdf, 0.0f);
    EXPECT_EQ(o.area_pdf, 0.0f);
  }
  // sample: a direction in the disc, the delta density 1, the photon power as weight:
  // irradiance x pi R^2 per channel.
  {
    hevRay out = make_ray();
    out.sample_flags = 0x2;
    out.aux_pdf = out.area_pdf = -1;
    hevColor w{0, 0, 0};
    EXPECT_EQ(s->sample(w, ray, out), 1);
    EXPECT_FLOAT_EQ(w.r, float(10 * kPi * 3));
    EXPECT_FLOAT_EQ(w.g, float(20 * kPi * 3));
    EXPECT_FLOAT_EQ(w.b, float(30 * kPi * 3));
    EXPECT_EQ(out.direction_pdf, 1.0f);
    EXPECT_EQ(out.aux_pdf, 0.0f);
    EXPECT_EQ(out.area_pdf, 0.0f);
    EXPECT_EQ(out.sample_flags, 0x4000002ull);
    EXPECT_GT(-out.direction.y, std::cos(kDisc * 1.01)) << "light travels away from the sun";
  }
  hevEmitter_stats st{};
  st.normal_angle = -5;
  EXPECT_EQ(s->emitter_stats(ray, st), 1);
  EXPECT_FLOAT_EQ(st.box_min[0], -std::sqrt(3.0f));
  EXPECT_FLOAT_EQ(st.box_max[2], std::sqrt(3.0f));
  EXPECT_NEAR(st.power, 30.0 * 3.0 * kPi, 1e-3);
  EXPECT_EQ(st.normal_angle, -5.0f) << "angles are not written";
}

// Sampled directions fill the solar disc uniformly: with r the angular distance from the
// disc's centre and phi the angle around it, (r / R)^2 and phi are uniform.
TEST_F(SunLightTest, SampledDirectionsFillTheDiscUniformly) {
  auto b = sun(-0.4, 0.7, 0.2);
  init_block(*b);
  const sun_light& f = fields(*b);
  hevBSDF_list list = make_list();
  const hevBSDF_sampler* s = sampler(*b, list);
  constexpr int kR = 10, kPhi = 12, kN = 240000;
  std::vector<double> cells(kR * kPhi, 0.0);
  hevRay ray = make_ray();
  double max_r = 0;
  for (int i = 0; i < kN; ++i) {
    hevRay out = make_ray();
    out.sample_flags = 0x1;
    hevColor w{0, 0, 0};
    ASSERT_EQ(s->sample(w, ray, out), 1);
    ASSERT_EQ(out.sample_flags, 0x4000001ull);
    ASSERT_EQ(out.direction_pdf, 1.0f);
    const double along = -dot(out.direction, f.sun_direction);
    const double x = -dot(out.direction, f.tangent) / along;
    const double y = -dot(out.direction, f.bitangent) / along;
    const double r = std::sqrt(x * x + y * y);  // tan of the angle: the disc coordinate
    max_r = std::max(max_r, r);
    const int ir = std::min(kR - 1, static_cast<int>(r * r / (kDisc * kDisc) * kR));
    double phi = std::atan2(y, x);
    if (phi < 0) phi += 2 * kPi;
    const int ip = std::min(kPhi - 1, static_cast<int>(phi / (2 * kPi) * kPhi));
    cells[ir * kPhi + ip] += 1;
  }
  EXPECT_LT(max_r, kDisc * (1 + 1e-4));
  EXPECT_GT(max_r, kDisc * 0.99);
  const std::vector<double> expected(cells.size(), double(kN) / cells.size());
  const hevtest::ChiSquareResult chi = hevtest::chi_square(cells, expected);
  EXPECT_GT(chi.p_value, 0.01) << chi.table;
}

// Photons start on a disc of the scene's radius just outside the bounding sphere, travel
// into the scene, and their mean power equals the power query (white light).
TEST_F(SunLightTest, PhotonsCarryThePowerQueryFromOutsideTheScene) {
  scene.set_bounds({0, 0, 0}, {4, 2, 4});  // centre (2, 1, 2), radius 3
  auto b = sun(1, 2, 3);
  init_block(*b);
  const sun_light& f = fields(*b);
  hevBSDF_list list = make_list();
  const hevBSDF_sampler* s = sampler(*b, list);
  const float query = power_query(*b);
  constexpr int kN = 1000000;
  constexpr int kCells = 8;
  std::vector<double> cells(kCells * kCells, 0.0);
  double sum = 0;
  hevRay out = make_ray();
  for (int i = 0; i < kN; ++i) {
    hevColor power{0, 0, 0};
    const uint64_t draws = rng.draws();
    ASSERT_EQ(s->sample_emitter(power, out), 1);
    ASSERT_EQ(rng.draws(), draws + 4);
    ASSERT_FLOAT_EQ(power.r, float(100000 * kPi * 9)) << "every photon carries irradiance x pi R^2";
    ASSERT_EQ(out.direction_pdf, 1.0f);
    sum += (double(power.r) + power.g + power.b) / 3.0;
    // Distance from the sphere's centre along the sun direction, and the spread across.
    const hevVector3f rel{static_cast<float>(out.origin.x - 2), static_cast<float>(out.origin.y - 1),
                          static_cast<float>(out.origin.z - 2)};
    ASSERT_GT(dot(rel, f.sun_direction), 3.0 * (1 - 1e-4));
    ASSERT_GT(-dot(out.direction, f.sun_direction), std::cos(kDisc * 1.01));
    const double u = dot(rel, f.tangent) / 3.0, v = dot(rel, f.bitangent) / 3.0;
    // The photon disc has the scene's radius: uniform over it, in cells of equal area of
    // the square [-1, 1]^2 restricted to the disc (only fully inside cells are counted).
    ASSERT_LT(u * u + v * v, 1.0 + 1e-2);
    const int iu = static_cast<int>((u + 1) * 0.5 * kCells);
    const int iv = static_cast<int>((v + 1) * 0.5 * kCells);
    if (iu >= 2 && iu < 6 && iv >= 2 && iv < 6) cells[iu * kCells + iv] += 1;
  }
  EXPECT_NEAR(sum / kN, query, 0.005 * query);
  EXPECT_NEAR(query, 100000.0 * kPi * 9.0, 1.0);
  std::vector<double> inner, expected;
  for (int iu = 2; iu < 6; ++iu)
    for (int iv = 2; iv < 6; ++iv) {
      inner.push_back(cells[iu * kCells + iv]);
      expected.push_back(1.0);
    }
  const hevtest::ChiSquareResult chi = hevtest::chi_square(inner, expected);
  EXPECT_GT(chi.p_value, 0.01) << chi.table;
}

}  // namespace
