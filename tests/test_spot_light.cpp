// Spot light through the shipped module: table and defaults, the cone angles and their
// warnings, the power rules (lumens, stencil, focus, unit scale), the fall-off seen by
// shade, eval and illuminate, the stencil lookup, the sampler's light point, photons
// uniform over the cone carrying the fall-off and the power query, and the bounds.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "photometric/spot_light.h"
#include "render/services/shader_node.h"
#include "tests/support/module_fixture.h"
#include "tests/support/stats.h"

namespace {

using hevr::Level;

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;

// A sub-shader that answers a fixed colour and remembers where it was looked up.
class Probe_texture : public hevr::SubShader {
 public:
  Probe_texture(float r, float g, float b, float a) : rgba_{r, g, b, a} {}
  void eval(const hevRay& ray, float* rgba) const override {
    last_position = ray.position;
    last_normal = ray.geometric_normal;
    last_instance = ray.instance;
    ++calls;
    std::memcpy(rgba, rgba_, sizeof rgba_);
  }
  const char* kind() const override { return "probe"; }
  mutable hevVector3d last_position{};
  mutable hevVector3d last_normal{};
  mutable const hevInstance* last_instance = nullptr;
  mutable int calls = 0;

 private:
  float rgba_[4];
};

class SpotLightTest : public hevtest::ModuleTest {
 protected:
  std::unique_ptr<hevr::ShaderBlock> light() { return make_block("hev_spotlight"); }
  hev_spotlight& fields(hevr::ShaderBlock& b) { return *b.as<hev_spotlight>(); }

  const hevBSDF_sampler* sampler(hevr::ShaderBlock& b, hevBSDF_list& list) {
    hevRay ray = make_ray();
    ray.instance = &instance;
    EXPECT_EQ(b.shader()->add_samplers(list, ray), 1u);
    return list.count ? list.entries[list.count - 1] : nullptr;
  }

  float power_query(hevr::ShaderBlock& b) {
    hevRay ray = make_ray();
    float p = -1.0f;
    EXPECT_EQ(b.shader()->query(ray, 4104, &p), 1);
    return p;
  }

  // shade for a camera ray travelling toward the light at `angle` degrees from the axis.
  hevColor shade_at(hevr::ShaderBlock& b, double angle) {
    hevRay ray = make_ray();
    ray.instance = &instance;
    ray.direction = hevVector3d{-std::sin(angle * kDeg), std::cos(angle * kDeg), 0};
    hevColor out{-1, -1, -1};
    b.shader()->shade(out, ray);
    return out;
  }
};

TEST_F(SpotLightTest, InstallerDeclaresTableSizeAndDefaults) {
  const hevInstaller* inst = scene.find_installer("hev_spotlight");
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(inst->size(), 112u);
  EXPECT_EQ(inst->flags(), 0x20400u);
  EXPECT_EQ(inst->availability(), 0x800u);
  const hevParameter_declaration* t = inst->parameters();
  EXPECT_EQ(t, inst->parameters());
  const std::vector<hevtest::ParameterRow> rows = {
      {3, "power", "-spin,0,1000,1--limits,0,100000000-:Light source power", 8},
      {1, "color", "-tex--color--varying--kelvin-:Light source color", 12},
      {7, "lumen", "Power is expressed as luminous flux", 24},
      {3, "angle", "-spin,0,5,180--limits,0,180-:angle", 28},
      {3, "full_fraction", "-spin,0,0.05,1--limits,0,1-:fully lit fraction", 32},
      {3, "radius", "-spin,0,0.1,0.001--unit/meter-:Visibility checking radius", 36},
      {3, "color_stencil_width", "-unit/meter-:width of stencil in world space", 40},
      {7, "focus_power_in_cone", "focus all power within the emitted cone", 44},
      {3, "width", "-unit/meter-:width of light source", 48},
      {3, "length", "-unit/meter-:length of light source", 52},
  };
  auto b = light();
  hevtest::expect_parameter_table(t, *b, rows);
  EXPECT_EQ(b->get_scalar("power"), 100.0f);
  EXPECT_EQ(b->get_integer("lumen"), 0);
  EXPECT_EQ(b->get_scalar("angle"), 60.0f);
  EXPECT_FLOAT_EQ(b->get_scalar("full_fraction"), 0.9f);
  EXPECT_EQ(b->get_integer("focus_power_in_cone"), 0);
  EXPECT_EQ(fields(*b).stencil, nullptr);
  EXPECT_EQ(fields(*b).stencil_width, 1.0f);
}

TEST_F(SpotLightTest, ConeAnglesAndTheirWarnings) {
  struct Case {
    const char* label;
    float angle, fraction;
    float cos_outer, cos_full, cone_pdf;
    const char* warning;
  } cases[] = {
      {"defaults", 60, 0.9f, float(std::cos(30 * kDeg)), float(std::cos(27 * kDeg)),
       float(1 / (2 * kPi * (1 - std::cos(30 * kDeg)))), nullptr},
      {"fraction above 1: fully lit", 60, 1.5f, float(std::cos(30 * kDeg)),
       float(std::cos(30 * kDeg)), float(1 / (2 * kPi * (1 - std::cos(30 * kDeg)))), nullptr},
      {"negative fraction: fall-off from the axis", 60, -1, float(std::cos(30 * kDeg)), 1.0f,
       float(1 / (2 * kPi * (1 - std::cos(30 * kDeg)))), nullptr},
      {"too large", 200, 0.9f, -4.371139e-8f, float(std::cos(90 * kDeg)), 0.15915495f,
       "angle (200) is too large using 180\n"},
      {"too small", 0, 0.9f, 0.9999619f, 1.0f, 4178.6807f, "angle (0) is too small using 1\n"},
      {"not a number", std::nanf(""), 0.9f, 0.9999619f, 0.9999619f, 4178.6807f,
       "angle (0) is too small using 1\n"},
      {"infinite", INFINITY, 0.5f, -4.371139e-8f, float(std::cos(45 * kDeg)), 0.15915495f,
       "is too large using 180\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    messages.clear();
    auto b = light();
    b->set_scalar("angle", c.angle);
    b->set_scalar("full_fraction", c.fraction);
    init_block(*b, &instance);
    const hev_spotlight& f = fields(*b);
    EXPECT_NEAR(f.cos_outer, c.cos_outer, 1e-6);
    if (c.label != std::string("not a number")) {
      EXPECT_NEAR(f.cos_full, c.cos_full, 1e-6);
    }
    EXPECT_NEAR(f.cone_pdf, c.cone_pdf, 1e-5 * c.cone_pdf);
    if (c.warning) {
      EXPECT_TRUE(messages.contains(c.warning));
      EXPECT_EQ(messages.count(Level::warning), 1u);
    } else {
      EXPECT_EQ(messages.count(Level::warning), 0u);
    }
    messages.clear();
    power_query(*b);
    EXPECT_EQ(messages.count(Level::warning), 0u) << "the power query does not warn";
  }
}

// Apex angles above 180 or below 0.00001 fix the outer cone (a half space, or one degree)
// while the fully lit fraction is taken of the angle as given: its cone would lie outside
// the outer one (cos 100 degrees for 200 at fraction 1, cos 5 degrees for -10) and is
// clamped to it. Intensity, power query and the power eval emits over the sphere follow
// the clamped cone, with and without focus.
TEST_F(SpotLightTest, FullyLitConeIsClampedToTheOuterCone) {
  const double half_space = -4.371139e-8, one_degree = 0.9999619;
  struct Case {
    float angle, fraction;
    double cos_outer, cos_full;
  } cases[] = {
      {200, 1.0f, half_space, half_space},    // unclamped: cos 100 degrees = -0.174
      {200, 0.95f, half_space, half_space},   // unclamped: cos 95 degrees = -0.087
      {200, 0.5f, half_space, std::cos(50 * kDeg)},  // inside the half space: kept
      {-10, 1.0f, one_degree, one_degree},    // unclamped: cos 5 degrees = 0.9962
      {-10, 0.5f, one_degree, one_degree},    // unclamped: cos 2.5 degrees = 0.9990
      {-10, 0.0f, one_degree, 1.0},           // a zero fraction: fall-off from the axis
  };
  const double P = 100;  // watts, white
  for (const auto& c : cases) {
    for (bool focus : {false, true}) {
      SCOPED_TRACE("angle " + std::to_string(c.angle) + " fraction " + std::to_string(c.fraction) +
                   (focus ? " focus" : ""));
      auto b = light();
      b->set_scalar("power", float(P));
      b->set_scalar("angle", c.angle);
      b->set_scalar("full_fraction", c.fraction);
      b->set_boolean("focus_power_in_cone", focus);
      init_block(*b, &instance);
      const hev_spotlight& f = fields(*b);
      EXPECT_NEAR(f.cos_outer, c.cos_outer, 1e-7);
      EXPECT_NEAR(f.cos_full, c.cos_full, 1e-7);
      // Share of a sphere-wide emitter that leaves the cone, fall-off included.
      const double share = (2 - c.cos_full - c.cos_outer) / 4;
      // 2 - cos_full - cos_outer is taken in single precision: near 2 cos(0.5 degree) it
      // keeps about three digits.
      const double tol = 3e-3;
      const double intensity = focus ? P / share : P;
      const double power = focus ? P : P * share;
      EXPECT_NEAR(f.intensity.r, intensity, tol * intensity);
      EXPECT_NEAR(power_query(*b), power, tol * power);
      // The power eval reports, integrated over the sphere (rings in the cosine to the
      // axis, midpoint rule over the lit cosines), is the power query.
      hevBSDF_list list = make_list();
      const hevBSDF_sampler* s = sampler(*b, list);
      ASSERT_NE(s, nullptr);
      const int steps = 4000;
      const double lo = c.cos_outer, dc = (1 - lo) / steps;
      double emitted = 0;
      hevRay at = make_ray();
      for (int k = 0; k < steps; ++k) {
        const double cc = lo + (k + 0.5) * dc;
        hevRay ray = make_ray();
        ray.direction = hevVector3d{std::sqrt(std::max(0.0, 1 - cc * cc)), cc, 0};
        hevColor v{0, 0, 0};
        if (s->eval(v, at, ray)) emitted += v.r * 2 * kPi * dc;
      }
      EXPECT_NEAR(emitted, power, tol * power);
      context->reset_arena();
    }
  }
}

TEST_F(SpotLightTest, FallOffSeenByShadeEvalAndIlluminate) {
  auto b = light();
  b->set_scalar("power", 683);
  b->set_boolean("lumen", true);
  init_block(*b, &instance);
  const hev_spotlight& f = fields(*b);
  EXPECT_FLOAT_EQ(f.intensity.r, 1.0f);
  const double co = std::cos(30 * kDeg), cf = std::cos(27 * kDeg);
  struct Case {
    double angle;
    double factor;
  } cases[] = {{0, 1}, {20, 1}, {27.5, (std::cos(27.5 * kDeg) - co) / (cf - co)},
               {28.5, (std::cos(28.5 * kDeg) - co) / (cf - co)}, {29.9, (std::cos(29.9 * kDeg) - co) / (cf - co)},
               {30.5, 0}, {90, 0}, {180, 0}};
  EXPECT_NEAR(cases[3].factor, 0.5, 0.02) << "28.5 degrees is about half way";
  hevBSDF_list list = make_list();
  const hevBSDF_sampler* s = sampler(*b, list);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.angle);
    const hevColor out = shade_at(*b, c.angle);
    EXPECT_NEAR(out.r, c.factor, 2e-4);
    // eval for the same ray: the intensity over 4 pi, the same fall-off.
    hevRay ray = make_ray();
    ray.direction = hevVector3d{-std::sin(c.angle * kDeg), std::cos(c.angle * kDeg), 0};
    hevColor v{0, 0, 0};
    hevRay at = make_ray();
    const hevBool lit = s->eval(v, at, ray);
    EXPECT_EQ(lit != 0, c.factor > 0);
    if (lit) {
      EXPECT_NEAR(v.r * 4 * kPi, out.r, 1e-5);
    }
    EXPECT_FLOAT_EQ(ray.direction_pdf, f.cone_pdf);
    // illuminate at distance 2 along the same line below the light.
    tracer.shadows.clear();
    hevRay sh = make_ray();
    sh.position = hevVector3d{2 * std::sin(c.angle * kDeg), -2 * std::cos(c.angle * kDeg), 0};
    sh.normal = hevVector3d{0, 1, 0};
    hevRay lr = make_ray();
    lr.instance = &instance;
    hevColor result{0.5f, 0.5f, 0.5f};
    b->shader()->illuminate(result, sh, lr);
    if (c.factor > 0) {
      ASSERT_EQ(tracer.shadows.size(), 1u);
      EXPECT_NEAR(result.r - 0.5f, c.factor / (4 * kPi * 4), 1e-6) << "inverse square, fall-off";
      EXPECT_NEAR(lr.distance, 2.0, 1e-6);
      EXPECT_FLOAT_EQ(lr.direction_pdf, f.cone_pdf);
    } else {
      EXPECT_TRUE(tracer.shadows.empty()) << "no shadow ray outside the cone";
      EXPECT_EQ(result.r, 0.5f);
    }
  }
  // A viewer above the light sees nothing.
  hevRay down = make_ray();
  down.instance = &instance;
  down.direction = hevVector3d{0, -1, 0};
  hevColor out{-1, -1, -1};
  b->shader()->shade(out, down);
  EXPECT_EQ(out.r, 0.0f);
}

TEST_F(SpotLightTest, PowerRules) {
  struct Case {
    const char* label;
    float power;
    hevColor color;
    bool lumen, stencil, focus;
    float unit_scale;
    bool scale_units;
    float intensity_r, intensity_g;  // expected channels of `intensity`
  } cases[] = {
      {"watts", 100, {1, 0.5f, 0}, false, false, false, 0, false, 100, 50},
      {"683 lm white", 683, {1, 1, 1}, true, false, false, 0, false, 1, 1},
      {"683 lm with a stencil: no colour weighting", 683, {1, 0.5f, 0}, true, true, false, 0,
       false, 1, 1},
      {"unit scale 100", 1, {1, 1, 1}, false, false, false, 100, false, 10000, 10000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    scene.settings().unit_scale = c.unit_scale;
    scene.render_options().scale_units = c.scale_units;
    auto b = light();
    b->set_scalar("power", c.power);
    b->set_color("color", c.color);
    b->set_boolean("lumen", c.lumen);
    if (c.stencil) b->connect("color", hevr::make_constant_subshader(1, 1, 1));
    init_block(*b, &instance);
    EXPECT_NEAR(fields(*b).intensity.r, c.intensity_r, 1e-5 * c.intensity_r);
    EXPECT_NEAR(fields(*b).intensity.g, c.intensity_g, 1e-5 * c.intensity_g + 1e-6);
    EXPECT_EQ(fields(*b).stencil != nullptr, c.stencil);
  }
  // Power query: with focus the given power (largest channel) x s^2, without it times
  // (2 - cos_full - cos_outer) / 4; a stencil gives the uncoloured power in both routes.
  for (float s : {0.0f, 2.0f}) {
    for (bool focus : {false, true}) {
      for (bool stencil : {false, true}) {
        SCOPED_TRACE(std::to_string(s) + (focus ? " focus" : "") + (stencil ? " stencil" : ""));
        scene.settings().unit_scale = s;
        auto b = light();
        b->set_scalar("power", 50);
        b->set_color("color", {0.5f, 0.25f, 0.1f});
        b->set_boolean("focus_power_in_cone", focus);
        if (stencil) b->connect("color", hevr::make_constant_subshader(1, 1, 1));
        init_block(*b, &instance);
        const hev_spotlight& f = fields(*b);
        const double k = s > 0 ? double(s) * s : 1.0;
        const double share = focus ? 1.0 : (2 - f.cos_full - f.cos_outer) / 4;
        const double expect = 50.0 * (stencil ? 1.0 : 0.5) * share * k;
        EXPECT_NEAR(power_query(*b), expect, 1e-5 * expect);
      }
    }
  }
  // Width and length are scaled always, the radius only when lengths are metres.
  scene.settings().unit_scale = 100;
  for (bool units : {false, true}) {
    scene.render_options().scale_units = units;
    auto b = light();
    b->set_scalar("radius", 0.05f);
    b->set_scalar("width", 0.2f);
    b->set_scalar("length", 0.1f);
    b->set_scalar("color_stencil_width", 0.5f);
    init_block(*b, &instance);
    EXPECT_FLOAT_EQ(fields(*b).effective_radius, units ? 5.0f : 0.05f);
    EXPECT_FLOAT_EQ(fields(*b).effective_width, 20.0f);
    EXPECT_FLOAT_EQ(fields(*b).effective_length, 10.0f);
    EXPECT_FLOAT_EQ(fields(*b).stencil_width, 50.0f);
  }
}

// A negative power is taken as 0 (the parameter's lower limit) with one warning from init;
// the power query answers 0 without a warning.
TEST_F(SpotLightTest, NegativePowerIsTakenAsZero) {
  for (bool stencil : {false, true}) {
    SCOPED_TRACE(stencil ? "stencil" : "plain colour");
    messages.clear();
    auto b = light();
    b->set_scalar("power", -5);
    b->set_boolean("focus_power_in_cone", true);
    if (stencil) b->connect("color", hevr::make_constant_subshader(1, 1, 1));
    init_block(*b, &instance);
    EXPECT_EQ(messages.count(Level::warning, "hev_spotlight: power -5 is negative, using 0\n"), 1u);
    EXPECT_EQ(fields(*b).intensity.r, 0.0f);
    EXPECT_EQ(power_query(*b), 0.0f);
    EXPECT_EQ(shade_at(*b, 0).r, 0.0f);
    EXPECT_EQ(messages.count(Level::warning), 1u) << "only init warns";
  }
}

TEST_F(SpotLightTest, StencilIsLookedUpAcrossTheConeAndLeavesTheRayAsItWas) {
  auto probe = std::make_shared<Probe_texture>(0.5f, 0.25f, 2.0f, 0.5f);
  auto b = light();
  b->set_scalar("power", 683);
  b->set_boolean("lumen", true);
  b->set_scalar("full_fraction", 1.5f);  // no fall-off band
  b->set_scalar("color_stencil_width", 3.0f);
  b->connect("color", probe);
  init_block(*b, &instance);
  ASSERT_NE(fields(*b).stencil, nullptr);

  // Just inside the edge of the cone the lookup lands half the stencil width out.
  const double angle = 29.99;
  hevRay ray = make_ray();
  ray.instance = &instance;
  ray.position = hevVector3d{7, 8, 9};
  ray.geometric_normal = hevVector3d{0, 0, 1};
  ray.direction = hevVector3d{-std::sin(angle * kDeg), std::cos(angle * kDeg), 0};
  hevColor out{0, 0, 0};
  b->shader()->shade(out, ray);
  ASSERT_EQ(probe->calls, 1);
  const double r = std::hypot(probe->last_position.x, probe->last_position.z);
  EXPECT_NEAR(r, 1.5 * std::tan(angle * kDeg) / std::tan(30 * kDeg), 1e-3);
  EXPECT_GT(probe->last_position.x, 0.0) << "the lookup point lies on the side of the viewer";
  EXPECT_EQ(probe->last_position.y, 0.0);
  EXPECT_EQ(probe->last_normal.y, 1.0);
  EXPECT_EQ(probe->last_instance, nullptr);
  // (stencil - 1) alpha + 1 per channel.
  EXPECT_NEAR(out.r, 0.75f, 1e-5);
  EXPECT_NEAR(out.g, 0.625f, 1e-5);
  EXPECT_NEAR(out.b, 1.5f, 1e-5);
  EXPECT_EQ(ray.position.x, 7.0);
  EXPECT_EQ(ray.geometric_normal.z, 1.0);
  EXPECT_EQ(ray.instance, &instance);

  // eval looks up the same point for the same ray.
  hevBSDF_list list = make_list();
  const hevBSDF_sampler* s = sampler(*b, list);
  const hevVector3d first = probe->last_position;
  hevColor v{0, 0, 0};
  hevRay at = make_ray();
  ASSERT_TRUE(s->eval(v, at, ray));
  EXPECT_NEAR(probe->last_position.x, first.x, 1e-6);
  EXPECT_NEAR(probe->last_position.z, first.z, 1e-6);
  EXPECT_NEAR(v.r * 4 * kPi, out.r, 1e-5);
}

TEST_F(SpotLightTest, SamplerLightPoint) {
  struct Case {
    float radius, width, length;
    uint64_t flags;
    uint32_t dimension_step;
  } cases[] = {{0, 0, 0, 0x8000000ull, 0}, {0.2f, 0, 0, 0x408000000ull, 2}, {0, 0.4f, 0.2f, 0x8000000ull, 0}};
  instance.set_translation(1, 2, 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.radius);
    auto b = light();
    b->set_scalar("radius", c.radius);
    b->set_scalar("width", c.width);
    b->set_scalar("length", c.length);
    init_block(*b, &instance);
    hevBSDF_list list = make_list();
    const hevBSDF_sampler* s = sampler(*b, list);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->flags, 0x4080u);
    EXPECT_FLOAT_EQ(s->weight, 100.0f);
    for (int i = 0; i < 100; ++i) {
      hevRay ray = make_ray();
      hevRay out = make_ray();
      const uint32_t before = context->ctx().dimension;
      hevColor w{0, 0, 0};
      ASSERT_TRUE(s->sample(w, ray, out));
      EXPECT_EQ(context->ctx().dimension - before, c.dimension_step);
      EXPECT_EQ(out.sample_flags, c.flags);
      EXPECT_EQ(w.g, 1.0f);
      EXPECT_FLOAT_EQ(out.direction_pdf, fields(*b).cone_pdf);
      const double x = out.origin.x - 1, y = out.origin.y - 2, z = out.origin.z - 3;
      if (c.radius > 0) {
        EXPECT_NEAR(std::sqrt(x * x + y * y + z * z), c.radius, 1e-5);
      } else {
        EXPECT_NEAR(y, 0.0, 1e-6);
        EXPECT_LE(std::fabs(x), c.width / 2 + 1e-6);
        EXPECT_LE(std::fabs(z), c.length / 2 + 1e-6);
      }
    }
    hevEmitter_stats stats{};
    hevRay ray = make_ray();
    ASSERT_TRUE(s->emitter_stats(ray, stats));
    EXPECT_FLOAT_EQ(stats.box_min[0], 1 - c.radius);
    EXPECT_FLOAT_EQ(stats.box_max[1], 2 + c.radius);
    EXPECT_FLOAT_EQ(stats.power, s->weight);
    EXPECT_EQ(stats.normal_angle, 0.0f);
    EXPECT_NEAR(stats.emission_angle, 30 * kDeg, 1e-6);
    EXPECT_FLOAT_EQ(stats.axis[1], -1.0f);
    context->reset_arena();
  }
}

// Photons: directions uniform over the cone's solid angle, each carrying the fall-off of its
// direction; the mean photon power equals the power query, with and without focus.
TEST_F(SpotLightTest, PhotonsAreUniformOverTheConeAndCarryThePower) {
  // The cone axis turned onto +x: the statistics are taken in the object frame.
  const double rot[16] = {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1};
  instance.set_object_to_world(rot);
  for (bool focus : {false, true}) {
    SCOPED_TRACE(focus);
    auto b = light();
    b->set_scalar("angle", 80);
    b->set_scalar("full_fraction", 0.5f);
    b->set_boolean("focus_power_in_cone", focus);
    init_block(*b, &instance);
    const hev_spotlight& f = fields(*b);
    hevBSDF_list list = make_list();
    const hevBSDF_sampler* s = sampler(*b, list);
    ASSERT_NE(s, nullptr);
    const int nb = 10, ns = 8, n = 200000;
    std::vector<double> observed(nb * ns, 0.0);
    double mean = 0.0;
    const double A = 1 - f.cos_outer;
    for (int i = 0; i < n; ++i) {
      hevRay out = make_ray();
      hevColor p{0, 0, 0};
      ASSERT_TRUE(s->sample_emitter(p, out));
      mean += p.r;
      // Object frame: world (x, y, z) -> object (-y, x, z) for this rotation.
      const double ox = -out.direction.y, oy = out.direction.x, oz = out.direction.z;
      const double c = -oy;
      ASSERT_GE(c, f.cos_outer - 1e-5);
      const double fall = c >= f.cos_full ? 1.0 : (c - f.cos_outer) / (f.cos_full - f.cos_outer);
      EXPECT_NEAR(p.r, f.intensity.r / (4 * kPi) * 2 * kPi * A * fall, 1e-3 * f.intensity.r) << i;
      const int band = std::min(nb - 1, int((1 - c) / A * nb));
      double phi = std::atan2(oz, ox);
      if (phi < 0) phi += 2 * kPi;
      const int sector = std::min(ns - 1, int(phi / (2 * kPi) * ns));
      observed[band * ns + sector] += 1;
      EXPECT_NEAR(out.origin.x, 5.0, 1e-9);
      EXPECT_FLOAT_EQ(out.direction_pdf, f.cone_pdf);
      EXPECT_EQ(out.sample_flags & 0x8000000ull, 0x8000000ull);
      if (HasFailure()) break;
    }
    const hevtest::ChiSquareResult r = hevtest::chi_square(observed, std::vector<double>(nb * ns, 1.0));
    EXPECT_GT(r.p_value, hevtest::corrected_alpha(0.01, 2)) << r.table;
    const float query = power_query(*b);
    EXPECT_NEAR(mean / n, query, 0.005 * query);
    if (focus) {
      EXPECT_NEAR(mean / n, 100.0, 0.5) << "focus: all of the power leaves the cone";
    }
    context->reset_arena();
  }
}

TEST_F(SpotLightTest, DescriptionAndQueries) {
  auto b = light();
  b->set_scalar("radius", 0.1f);
  init_block(*b, &instance);
  hevLight_description d{};
  d.field2 = 99;
  ASSERT_EQ(b->shader()->light_description(d), 1);
  EXPECT_EQ(d.reserved, 0u);
  EXPECT_EQ(d.size, 40u);
  EXPECT_EQ(d.field2, 0u);
  const auto* rec = static_cast<const hevSpot_description*>(d.data);
  const hev_spotlight& f = fields(*b);
  EXPECT_EQ(rec->intensity.r, f.intensity.r);
  EXPECT_EQ(rec->cos_outer, f.cos_outer);
  EXPECT_EQ(rec->cos_full, f.cos_full);
  EXPECT_EQ(rec->effective_radius, 0.1f);
  EXPECT_EQ(rec->cone_pdf, f.cone_pdf);
  EXPECT_EQ(rec->stencil_width, f.stencil_width);
  EXPECT_EQ(rec->stencil, nullptr);
  auto other = light();
  init_block(*other, &instance);
  hevLight_description d2{};
  other->shader()->light_description(d2);
  EXPECT_NE(d2.data, d.data) << "one record per light";
  EXPECT_EQ(b->shader()->light_description(d), 1);
  EXPECT_EQ(d.data, rec) << "the record stays where it is";

  hevRay ray = make_ray();
  float sentinel = 3.0f;
  for (uint32_t code : {4099u, 4102u, 2u, 10u}) {
    EXPECT_EQ(b->shader()->query(ray, code, &sentinel), 0) << code;
    EXPECT_EQ(sentinel, 3.0f);
  }
  EXPECT_EQ(b->shader()->query(ray, 4100, nullptr), 1);
  EXPECT_EQ(b->shader()->query(ray, 4101, nullptr), 1);
}

}  // namespace
