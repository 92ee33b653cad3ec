// Area light physics and statistics through the shipped module: illuminance against the
// closed form of a Lambertian rectangle and against a quadrature of the cone-limited
// emission, the flux delivered onto a plane against the power query, the photon directions
// against the density cos / (pi sh sv) of the spread cone, photon power against the power
// query, the sampled points against the densities the sampler reports, and multiple
// importance sampling (illuminate + shade of cosine-sampled rays) against light sampling.
#include <cmath>
#include <vector>

#include "area/area_light.h"
#include "area/area_light_samplers.h"
#include "render/scene/scene_loader.h"
#include "tests/support/module_fixture.h"
#include "tests/support/stats.h"

namespace {

constexpr double kPi = 3.141592653589793;

class AreaPhysicsTest : public hevtest::ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    tracer.record = false;
  }
  std::unique_ptr<hevr::ShaderBlock> light(float power_watts, float h_spread, float v_spread,
                                           float width = 1, float height = 1) {
    auto b = make_block("hev_arealight");
    b->set_integer("lumen", 0);
    b->set_scalar("power", power_watts);
    b->set_scalar("horizontal_spread", h_spread);
    b->set_scalar("vertical_spread", v_spread);
    b->set_scalar("width", width);
    b->set_scalar("height", height);
    init_block(*b, &instance);
    return b;
  }
  static hev_arealight& fields(hevr::ShaderBlock& b) { return *b.as<hev_arealight>(); }

  // The receiving surface's cosine is the host's: the scripted tracer applies it (and any
  // extra factor) to each unblocked shadow ray.
  void receiver_cosine(hevVector3d n, double factor = 1.0) {
    tracer.shadow_answer = [n, factor](hevRay& r, float* colour, const hevRay&) {
      const double c = -(r.direction.x * n.x + r.direction.y * n.y + r.direction.z * n.z);
      const float k = static_cast<float>(c > 0 ? c * factor : 0.0);
      colour[0] *= k, colour[1] *= k, colour[2] *= k;
      return true;
    };
  }

  // Mean of `count` one-sample illuminate calls at p with normal n (red channel).
  // A vertex past the first bounce takes one sample per call; `bounce` 0 (or 1 when the
  // host asks for light samples on the first bounce) takes the light's full count.
  double mean_illuminate(hevr::ShaderBlock& b, hevVector3d p, hevVector3d n, int count,
                         uint16_t bounce = 1) {
    hevRay ray = make_ray();
    ray.position = p;
    ray.normal = ray.geometric_normal = n;
    ray.ray_type = hev_ray_kind::diffuse;
    ray.bounce_count = bounce;
    hevRay lr = make_ray();
    lr.instance = &instance;
    double sum = 0;
    for (int i = 0; i < count; ++i) {
      hevColor c{0, 0, 0};
      b.shader()->illuminate(c, ray, lr);
      sum += c.r;
    }
    return sum / count;
  }
};

// Form factor from a differential area to a parallel rectangle x by y whose corner lies
// on the area's normal at distance d (Howell's catalogue, configuration B-3).
double corner_form_factor(double x, double y, double d) {
  const double X = x / d, Y = y / d;
  const double a = std::sqrt(1 + X * X), b = std::sqrt(1 + Y * Y);
  return (X / a * std::atan(Y / a) + Y / b * std::atan(X / b)) / (2 * kPi);
}

TEST_F(AreaPhysicsTest, HemisphericalSpreadsMatchTheLambertianRectangle) {
  // 1 m x 1 m, 100 W, spreads of 90 degrees: a Lambertian emitter of radiance P / (pi A).
  // On the axis at distance d the irradiance is (P / A) F with F the form factor.
  const double P = 100.0, A = 1.0;
  for (double d : {0.5, 1.0, 2.0}) {
    SCOPED_TRACE(d);
    auto b = light(static_cast<float>(P), 90, 90);
    receiver_cosine({0, 1, 0});
    const double E = mean_illuminate(*b, {0, -d, 0}, {0, 1, 0}, 100000);
    const double F = 4 * corner_form_factor(0.5, 0.5, d);
    EXPECT_NEAR(E, P / A * F, 0.005 * P / A * F);
  }
}

// Irradiance at p (normal up) from a horizontal rectangle w x h at y = 0 emitting downward
// with radiance Le inside the elliptic cone of tangents tan_h (width, x) and tan_v (height,
// z): a midpoint quadrature over the rectangle.
double cone_irradiance(double w, double h, double tan_h, double tan_v, double Le, const double p[3]) {
  const int n = 2000;
  const double D = -p[1];
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    const double x = -w / 2 + (i + 0.5) * w / n;
    for (int j = 0; j < n; ++j) {
      const double z = -h / 2 + (j + 0.5) * h / n;
      const double u = x - p[0], v = z - p[2];
      if ((u / (D * tan_h)) * (u / (D * tan_h)) + (v / (D * tan_v)) * (v / (D * tan_v)) > 1) continue;
      const double L2 = u * u + v * v + D * D;
      sum += D * D / (L2 * L2);  // cos_l cos_r / L^2
    }
  }
  return Le * sum * (w / n) * (h / n);
}

TEST_F(AreaPhysicsTest, ConeLimitedSpreadsMatchAQuadratureOfTheEmission) {
  const struct {
    float h_spread, v_spread;
    double p[3];
  } rows[] = {
      {30, 60, {0.0, -1.0, 0.0}},
      {30, 60, {0.3, -0.5, 0.1}},
      {60, 30, {-0.4, -2.0, 0.45}},
      {60, 30, {0.2, -0.3, -0.35}},
  };
  const double P = 100.0;
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.h_spread << " x " << row.v_spread << " at ("
                                      << row.p[0] << ", " << row.p[1] << ", " << row.p[2] << ")");
    auto b = light(static_cast<float>(P), row.h_spread, row.v_spread);
    const double th = std::tan(row.h_spread * kPi / 180), tv = std::tan(row.v_spread * kPi / 180);
    const double sh = std::sin(row.h_spread * kPi / 180), sv = std::sin(row.v_spread * kPi / 180);
    // The power spread over the cone's projected solid angle pi sh sv.
    const double Le = P / (kPi * 1.0 * sh * sv);
    const double reference = cone_irradiance(1, 1, th, tv, Le, row.p);
    receiver_cosine({0, 1, 0});
    const double E = mean_illuminate(*b, {row.p[0], row.p[1], row.p[2]}, {0, 1, 0}, 400000);
    EXPECT_NEAR(E, reference, 0.005 * reference);
  }
}

TEST_F(AreaPhysicsTest, FluxOntoAPlaneBelowEqualsThePowerQuery) {
  // The whole spread cone of a 1 m x 1 m light lands on the plane y = -1 inside the box
  // |x| <= 0.5 + tan_h, |z| <= 0.5 + tan_v. Integrating illuminate's irradiance over that
  // box (jittered grid) gives the emitted flux, which must be the light's power.
  const struct {
    float h_spread, v_spread;
  } rows[] = {{30, 60}, {45, 20}};
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.h_spread << " x " << row.v_spread);
    auto b = light(100.0f, row.h_spread, row.v_spread);
    hevRay q = make_ray();
    float power = 0;
    ASSERT_EQ(b->shader()->query(q, 4104, &power), 1);
    const double X = 0.5 + std::tan(row.h_spread * kPi / 180) + 0.01;
    const double Z = 0.5 + std::tan(row.v_spread * kPi / 180) + 0.01;
    receiver_cosine({0, 1, 0});
    const int n = 700;
    hevRay ray = make_ray();
    ray.normal = ray.geometric_normal = hevVector3d{0, 1, 0};
    ray.ray_type = hev_ray_kind::diffuse;
    ray.bounce_count = 1;
    hevRay lr = make_ray();
    lr.instance = &instance;
    hevr::ScriptedRandom jitter({}, 99);
    double flux = 0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        ray.position = hevVector3d{-X + 2 * X * (i + jitter.next_float()) / n, -1.0,
                                   -Z + 2 * Z * (j + jitter.next_float()) / n};
        hevColor c{0, 0, 0};
        b->shader()->illuminate(c, ray, lr);
        flux += c.r;
      }
    flux *= 4 * X * Z / (double(n) * n);
    EXPECT_NEAR(flux, power, 0.01 * power);
  }
}

TEST_F(AreaPhysicsTest, PhotonsFillTheEllipticConeWithDensityCosOverPiShSv) {
  const struct {
    float h_spread, v_spread;
  } rows[] = {{30, 60}, {90, 90}, {20, 45}};
  const double alpha = hevtest::corrected_alpha(0.01, 3);
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.h_spread << " x " << row.v_spread);
    auto b = light(100.0f, row.h_spread, row.v_spread, 2.0f, 0.5f);
    const hev_arealight& l = fields(*b);
    const double sh = l.sin_horizontal, sv = l.sin_vertical;
    hevRay req = make_ray();
    req.sample_flags = 0x8000;
    req.instance = &instance;
    hevBSDF_list list = make_list();
    b->shader()->add_samplers(list, req);
    const hevBSDF_sampler* s = list.entries[0];

    // Bins in (cos theta, phi) around the emission normal (0, -1, 0), with t = +z (height)
    // and B = +x (width); theta up to the larger spread.
    const double theta_max = std::asin(std::fmax(sh, sv));
    const double c_min = std::cos(theta_max);
    const int kc = 10, kp = 16;
    std::vector<double> observed(kc * kp, 0.0), expected(kc * kp, 0.0);
    const int photons = 100000;
    for (int i = 0; i < photons; ++i) {
      hevRay out = make_ray();
      hevColor pw{};
      ASSERT_EQ(s->sample_emitter(pw, out), 1);
      const double cb = out.direction.x, cn = -out.direction.y, ct = out.direction.z;
      ASSERT_NEAR(cb * cb + cn * cn + ct * ct, 1.0, 1e-5);
      ASSERT_LE((cb / sh) * (cb / sh) + (ct / sv) * (ct / sv), 1.0 + 1e-4) << "inside the cone";
      ASSERT_NEAR(out.direction_pdf, cn / (kPi * sh * sv), 1e-4 * out.direction_pdf + 1e-7);
      ASSERT_NEAR(out.origin.y, -1e-6, 1e-6) << "leaves the rectangle on its emitting side";
      ASSERT_LE(std::fabs(out.origin.x), 1.0 + 1e-6);
      ASSERT_LE(std::fabs(out.origin.z), 0.25 + 1e-6);
      const int ic = std::min(kc - 1, int((cn - c_min) / (1 - c_min) * kc));
      double phi = std::atan2(ct, cb);
      if (phi < 0) phi += 2 * kPi;
      const int ip = std::min(kp - 1, int(phi / (2 * kPi) * kp));
      observed[std::max(0, ic) * kp + ip] += 1;
    }
    // Expected counts: the density cos / (pi sh sv) over the cone, integrated per bin. At
    // azimuth phi the cone reaches sin(theta) = r(phi) = 1 / sqrt(cos^2 phi / sh^2 +
    // sin^2 phi / sv^2); the cos(theta) integral is exact, the phi integral a midpoint sum.
    const int m = 256;
    for (int ic = 0; ic < kc; ++ic)
      for (int ip = 0; ip < kp; ++ip) {
        const double c_lo = c_min + (1 - c_min) * ic / kc, c_hi = c_min + (1 - c_min) * (ic + 1) / kc;
        double sum = 0;
        for (int a = 0; a < m; ++a) {
          const double phi = 2 * kPi * (ip + (a + 0.5) / m) / kp;
          const double cp = std::cos(phi) / sh, sp = std::sin(phi) / sv;
          const double r2 = 1 / (cp * cp + sp * sp);
          const double c_edge = r2 >= 1 ? 0.0 : std::sqrt(1 - r2);
          const double lo = std::max(c_lo, c_edge);
          if (lo < c_hi) sum += (c_hi * c_hi - lo * lo) / 2 / (kPi * sh * sv);
        }
        expected[ic * kp + ip] = sum * (2 * kPi / kp / m) * photons;
      }
    double total = 0;
    for (double e : expected) total += e;
    EXPECT_NEAR(total, photons, 0.01 * photons) << "the density integrates to 1 over the cone";
    const hevtest::ChiSquareResult r = hevtest::chi_square(observed, expected);
    EXPECT_GT(r.p_value, alpha) << r.table;
  }
}

TEST_F(AreaPhysicsTest, MeanPhotonPowerEqualsThePowerQuery) {
  // White light: watts, lumens, lumens per square metre over 2 m x 3 m, without a unit scale
  // and in centimetres (the power in scene units, x 100^2, both in the query and the photons).
  const struct {
    const char* what;
    int lumen;
    float power, efficacy;
    float h_spread, v_spread;
    float unit_scale;
  } rows[] = {
      {"watts, 90 x 90", 0, 100, 0, 90, 90, 0},
      {"watts, 30 x 60", 0, 100, 0, 30, 60, 0},
      {"lumens", 1, 5000, 0, 45, 90, 0},
      {"lumens, efficacy 20", 1, 5000, 20, 90, 10, 0},
      {"lumens per m^2", 2, 700, 0, 90, 90, 0},
      {"lumens per m^2, efficacy 5", 2, 700, 5, 60, 60, 0},
      {"watts, centimetres", 0, 100, 0, 90, 90, 100},
      {"lumens, centimetres", 1, 5000, 0, 45, 90, 100},
      {"lumens per m^2, centimetres", 2, 700, 0, 90, 90, 100},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    scene.settings().unit_scale = row.unit_scale;
    auto b = make_block("hev_arealight");
    b->set_integer("lumen", row.lumen);
    b->set_scalar("power", row.power);
    b->set_scalar("efficacy", row.efficacy);
    b->set_scalar("horizontal_spread", row.h_spread);
    b->set_scalar("vertical_spread", row.v_spread);
    b->set_scalar("width", 2);
    b->set_scalar("height", 3);
    init_block(*b, &instance);
    hevRay q = make_ray();
    float power = 0;
    ASSERT_EQ(b->shader()->query(q, 4104, &power), 1);
    hevRay req = make_ray();
    req.sample_flags = 0x8000;
    req.instance = &instance;
    hevBSDF_list list = make_list();
    b->shader()->add_samplers(list, req);
    double sum[3] = {0, 0, 0};
    const int photons = 20000;
    for (int i = 0; i < photons; ++i) {
      hevRay out = make_ray();
      hevColor pw{};
      list.entries[0]->sample_emitter(pw, out);
      sum[0] += pw.r, sum[1] += pw.g, sum[2] += pw.b;
    }
    for (double s : sum) EXPECT_NEAR(s / photons, power, 0.005 * power);
    context->reset_arena();
  }
}

TEST_F(AreaPhysicsTest, UniformPointsFollowTheAreaDensity) {
  // Uniform mode draws from the host's random tables; the points must be uniform over the
  // 2 x 1 rectangle (the density 1 / A that eval and sample report).
  auto b = light(100.0f, 90, 90, 2.0f, 1.0f);
  hevRay req = make_ray();
  req.sample_flags = 0x8000;
  req.instance = &instance;
  hevBSDF_list list = make_list();
  b->shader()->add_samplers(list, req);
  const hevBSDF_sampler* s = list.entries[0];
  const int kx = 8, kz = 8, n = 32000;
  std::vector<double> observed(kx * kz, 0.0);
  for (int i = 0; i < n; ++i) {
    hevRay ray = make_ray();
    ray.sample_flags = 0x200000;
    ray.ctx->pixel_x = i % 97;
    ray.ctx->pixel_y = i / 97;
    ray.ctx->sample_index = i % 13;
    ray.ctx->dimension = 4;
    hevRay out = make_ray();
    hevColor w{};
    ASSERT_EQ(s->sample(w, ray, out), 1);
    ASSERT_FLOAT_EQ(out.area_pdf, 0.5f);
    const int ix = std::min(kx - 1, int((out.origin.x + 1) / 2 * kx));
    const int iz = std::min(kz - 1, int((out.origin.z + 0.5) * kz));
    observed[ix * kz + iz] += 1;
  }
  const hevtest::ChiSquareResult r = hevtest::chi_square(observed, std::vector<double>(kx * kz, 1.0));
  EXPECT_GT(r.p_value, 0.01) << r.table;
}

TEST_F(AreaPhysicsTest, FootprintPointsFollowTheReportedDensity) {
  // Footprint mode: a draw lands uniformly on the clipped footprint box (density area_pdf
  // per draw) and is refused outside the spread ellipse. Cells over the box plus one cell
  // for the refusals, against the areas of cell, rectangle and ellipse.
  auto b = light(100.0f, 30, 60);
  hevRay req = make_ray();
  req.sample_flags = 0x8000;
  req.instance = &instance;
  hevBSDF_list list = make_list();
  b->shader()->add_samplers(list, req);
  const hevBSDF_sampler* s = list.entries[0];
  const double p[3] = {0.25, -0.6, -0.1};
  const double X = 0.6 * std::tan(30 * kPi / 180), Z = 0.6 * std::tan(60 * kPi / 180);
  // Footprint box: x in [max(-0.75, -X), min(0.25, X)], z in [max(-0.4, -Z), min(0.6, Z)]
  // as offsets from p.
  const double x0 = std::max(-0.75, -X), x1 = std::min(0.25, X);
  const double z0 = std::max(-0.4, -Z), z1 = std::min(0.6, Z);
  const int k = 10, n = 100000;
  std::vector<double> observed(k * k + 1, 0.0), expected(k * k + 1, 0.0);
  for (int i = 0; i < n; ++i) {
    hevRay ray = make_ray();
    ray.position = hevVector3d{p[0], p[1], p[2]};
    hevRay out = make_ray();
    hevColor w{};
    if (!s->sample(w, ray, out)) {
      observed[k * k] += 1;
      continue;
    }
    ASSERT_NEAR(out.area_pdf, 1.0 / ((x1 - x0) * (z1 - z0)), 1e-4 * out.area_pdf);
    const double u = out.origin.x - p[0], v = out.origin.z - p[2];
    const int iu = std::min(k - 1, std::max(0, int((u - x0) / (x1 - x0) * k)));
    const int iv = std::min(k - 1, std::max(0, int((v - z0) / (z1 - z0) * k)));
    observed[iu * k + iv] += 1;
  }
  const int m = 40;
  double inside = 0;
  for (int iu = 0; iu < k; ++iu)
    for (int iv = 0; iv < k; ++iv) {
      double count = 0;
      for (int a = 0; a < m; ++a)
        for (int c = 0; c < m; ++c) {
          const double u = x0 + (x1 - x0) * (iu + (a + 0.5) / m) / k;
          const double v = z0 + (z1 - z0) * (iv + (c + 0.5) / m) / k;
          if ((u / X) * (u / X) + (v / Z) * (v / Z) <= 1) count += 1;
        }
      expected[iu * k + iv] = n * count / (double(m) * m * k * k);
      inside += expected[iu * k + iv];
    }
  expected[k * k] = n - inside;
  const hevtest::ChiSquareResult r = hevtest::chi_square(observed, expected);
  EXPECT_GT(r.p_value, 0.01) << r.table;
}

// Object-to-world matrix of a light at `at`, turned by rotations about x, y and z (degrees).
void placed(hevr::SimpleInstance& instance, const hevVector3d& at, const double rotate[3]) {
  double m[16];
  const double t[3] = {at.x, at.y, at.z}, one[3] = {1, 1, 1};
  hevr::compose_transform(t, rotate, one, m);
  instance.set_object_to_world(m);
}
hevVector3d turned(const double rotate[3], const hevVector3d& v) {
  double m[16];
  const double zero[3] = {0, 0, 0}, one[3] = {1, 1, 1};
  hevr::compose_transform(zero, rotate, one, m);
  return {v.x * m[0] + v.y * m[4] + v.z * m[8], v.x * m[1] + v.y * m[5] + v.z * m[9],
          v.x * m[2] + v.y * m[6] + v.z * m[10]};
}
double dot3(const hevVector3d& a, const hevVector3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
hevVector3d plus(const hevVector3d& a, const hevVector3d& b, double k = 1) {
  return {a.x + k * b.x, a.y + k * b.y, a.z + k * b.z};
}

TEST_F(AreaPhysicsTest, MultipleImportanceSamplingAddsUpToLightSampling) {
  // Outgoing radiance of a white Lambertian point (BRDF 1/pi) lit by the light, estimated
  // (a) by light sampling alone and (b) with light_mis on, by illuminate plus shade of
  // cosine-sampled rays (pdf cos / pi, so each hit contributes shade's value as it is).
  // Rows also turn the light (the receiver turns with it) and ask for the weights that
  // count the light samples, at a vertex where illuminate takes the light's full count.
  namespace ext = hev_sampling;
  const struct {
    float h_spread, v_spread;
    double p[3];       // receiver in the light's object frame (the light shines toward -y)
    double rotate[3];  // the light's turn, degrees about x, y and z
    uint8_t bits;      // sampling extensions
    uint16_t bounce;   // of the receiving vertex
    int calls;         // illuminate calls per estimate
  } rows[] = {
      {90, 90, {0.2, -0.8, 0.1}, {0, 0, 0}, 0, 1, 400000},
      {30, 60, {0.1, -0.6, -0.2}, {0, 0, 0}, 0, 1, 400000},
      {60, 45, {0.9, -0.7, 0.0}, {0, 0, 0}, 0, 1, 400000},
      {90, 90, {0.2, -0.8, 0.1}, {0, 0, 30}, ext::mis_counts_samples, 0, 50000},
      {30, 60, {0.1, -0.6, -0.2}, {60, 20, 0}, ext::mis_counts_samples | ext::bounce_samples, 1, 50000},
      {60, 45, {0.9, -0.7, 0.0}, {180, 0, 40}, ext::mis_counts_samples, 0, 50000},
      {60, 45, {0.9, -0.7, 0.0}, {90, 0, 0}, 0, 0, 50000},
  };
  const hevVector3d C{0.3, 1.2, -0.4};
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.h_spread << " x " << row.v_spread << ", turned "
                                      << row.rotate[0] << ", " << row.rotate[1] << ", "
                                      << row.rotate[2] << ", extensions " << int(row.bits));
    placed(instance, C, row.rotate);
    scene.settings().sampling_extensions = row.bits;
    const hevVector3d P = plus(C, turned(row.rotate, {row.p[0], row.p[1], row.p[2]}));
    const hevVector3d up = turned(row.rotate, {0, 1, 0});       // the receiver faces the light
    const hevVector3d front = turned(row.rotate, {0, -1, 0});   // the light's emission normal
    const hevVector3d along_w = turned(row.rotate, {1, 0, 0}), along_h = turned(row.rotate, {0, 0, 1});

    scene.settings().light_mis = 0;
    auto plain = light(100.0f, row.h_spread, row.v_spread);
    receiver_cosine(up, 1 / kPi);
    const double light_only = mean_illuminate(*plain, P, up, row.calls, row.bounce);

    scene.settings().light_mis = 1;
    auto mis = light(100.0f, row.h_spread, row.v_spread);
    const double weighted = mean_illuminate(*mis, P, up, row.calls, row.bounce);

    // Cosine-sampled rays from P, built as the host's integrator builds them.
    hevRay shading = make_ray();
    shading.position = P;
    shading.normal = shading.geometric_normal = up;
    shading.ray_type = hev_ray_kind::diffuse;
    shading.bounce_count = row.bounce;
    hevVector3d t, b;
    {
      const double sg = std::copysign(1.0, up.z), a = -1.0 / (sg + up.z), k = up.x * up.y * a;
      t = {1.0 + sg * up.x * up.x * a, sg * k, -sg * up.x};
      b = {k, sg + up.y * up.y * a, -up.y};
    }
    hevr::ScriptedRandom dirs({}, 4242);
    const int n = 400000;
    double bsdf = 0;
    for (int i = 0; i < n; ++i) {
      const double u1 = dirs.next_float(), u2 = dirs.next_float();
      const double r = std::sqrt(u1), phi = 2 * kPi * u2;
      const hevVector3d dir = plus(plus(plus(hevVector3d{0, 0, 0}, t, r * std::cos(phi)), b, r * std::sin(phi)),
                                   up, std::sqrt(1 - u1));
      const double facing = dot3(dir, front);
      if (!(facing < 0)) continue;  // parallel to the light or reaching its back
      const double dist = dot3(plus(C, P, -1), front) / facing;
      const hevVector3d hit = plus(P, dir, dist);
      const hevVector3d rel = plus(hit, C, -1);
      if (!(std::fabs(dot3(rel, along_w)) <= 0.5 && std::fabs(dot3(rel, along_h)) <= 0.5)) continue;
      hevRay ray = make_ray();
      ray.parent = &shading;
      ray.spawn_type = hev_ray_kind::spawn_cosine;
      ray.ray_type = hev_ray_kind::diffuse;
      ray.bounce_count = static_cast<uint16_t>(row.bounce + 1);
      ray.importance = 0.5f;  // lowered by the bounce: the vertex's own importance counts
      ray.origin = P;
      ray.direction = dir;
      ray.distance = dist;
      ray.direction_pdf = static_cast<float>(dot3(dir, up) / kPi);
      ray.position = hit;
      ray.normal = ray.geometric_normal = front;
      ray.instance = &instance;
      hevColor out{};
      mis->shader()->shade(out, ray);
      bsdf += out.r;
    }
    bsdf /= n;
    EXPECT_NEAR(weighted + bsdf, light_only, 0.01 * light_only)
        << "illuminate " << weighted << " + shade " << bsdf;
    EXPECT_GT(bsdf, 0.01 * light_only) << "both strategies take part";
    EXPECT_GT(weighted, 0.05 * light_only);
    scene.settings().light_mis = 0;
  }
  scene.settings().sampling_extensions = 0;
}

TEST_F(AreaPhysicsTest, IlluminateAndShadeWeightsSumToOneForEveryCount) {
  // For each light point illuminate samples, the weight it gives (1 / position_pdf) and the
  // weight shade gives a cosine-sampled ray from the same vertex to the same point (its
  // output over Le) are the two halves of one balance heuristic: they sum to one whatever
  // number n of light samples the vertex took. With the sample-counting weights the light's
  // odds w / (1 - w) are n times those of the one-sample form; with the host's light picks
  // (the vertex asks the light that often, on the vertex and on the ray that hits the light)
  // they are multiplied by the picks as well, and a field of 0 counts as 1.
  namespace ext = hev_sampling;
  tracer.record = true;
  scene.settings().no_sample_boost = 1;  // n = trunc(16 sqrt(importance)) at the camera hit
  const double rotate[3] = {0, 25, 30};
  const hevVector3d C{0.2, 1.5, -0.1};
  placed(instance, C, rotate);
  const hevVector3d front = turned(rotate, {0, -1, 0});
  const hevVector3d P = plus(C, turned(rotate, {0.3, -1.4, 0.2}));
  const hevVector3d g = turned(rotate, {0.3, 1, 0.1});
  const double gl = std::sqrt(dot3(g, g));
  const hevVector3d up{g.x / gl, g.y / gl, g.z / gl};
  const struct {
    uint8_t bits;
    uint16_t bounce;   // of the vertex
    double importance; // of the vertex
    size_t n;          // light samples its illuminate takes
    float picks;       // hevRay::light_picks of the vertex and of the ray that hits the light
  } rows[] = {
      {ext::mis_counts_samples, 0, 1.0, 16, 0.0f},
      {ext::mis_counts_samples, 0, 81.0 / 256, 9, 0.0f},
      {ext::mis_counts_samples, 0, 25.0 / 256, 5, 0.0f},
      {ext::mis_counts_samples, 0, 4.0 / 256, 2, 0.0f},
      {ext::mis_counts_samples, 0, 1.0 / 256, 1, 0.0f},
      {ext::mis_counts_samples, 1, 1.0, 1, 0.0f},
      {ext::mis_counts_samples | ext::bounce_samples, 1, 1.0, 16, 0.0f},
      {ext::mis_counts_samples | ext::bounce_samples, 1, 9.0 / 256, 3, 0.0f},
      {ext::mis_counts_samples | ext::bounce_samples, 2, 1.0, 1, 0.0f},
      {ext::bounce_samples, 1, 1.0, 16, 0.0f},
      {0, 0, 1.0, 16, 0.0f},
      {ext::mis_counts_samples | ext::host_light_picks, 0, 1.0, 16, 0.3f},
      {ext::mis_counts_samples | ext::host_light_picks, 0, 25.0 / 256, 5, 2.5f},
      {ext::host_light_picks, 1, 1.0, 1, 0.05f},
      {ext::host_light_picks, 0, 1.0, 16, 0.0f},
      {0, 0, 1.0, 16, 0.25f},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << "extensions " << int(row.bits) << ", bounce " << row.bounce
                                      << ", n " << row.n << ", picks " << row.picks);
    scene.settings().light_mis = 1;
    auto b = light(100.0f, 70, 50, 1.2f, 0.8f);
    fields(*b).samples = 16;
    const float le = fields(*b).radiance;
    hevRay vertex = make_ray();
    vertex.position = P;
    vertex.normal = vertex.geometric_normal = up;
    vertex.ray_type = hev_ray_kind::diffuse;
    vertex.bounce_count = row.bounce;
    vertex.importance = static_cast<float>(row.importance);
    vertex.light_picks = row.picks;

    // The same light points with and without the sample-counting weights and light picks.
    auto sample = [&](uint8_t bits) {
      scene.settings().sampling_extensions = bits;
      rng.reseed(99);
      tracer.clear();
      const uint64_t draws = rng.draws();
      hevColor result{0, 0, 0};
      hevRay lr = make_ray();
      lr.instance = &instance;
      b->shader()->illuminate(result, vertex, lr);
      EXPECT_EQ(rng.draws() - draws, 2 * row.n) << "two numbers per light sample";
      return tracer.shadows;
    };
    const auto single = sample(row.bits & ~(ext::mis_counts_samples | ext::host_light_picks));
    const auto shadows = sample(row.bits);
    ASSERT_EQ(shadows.size(), single.size());
    ASSERT_GT(shadows.size(), row.n / 2) << "most points lie inside the spread cone";

    for (size_t i = 0; i < shadows.size(); ++i) {
      const auto& sh = shadows[i];
      const double w_light = 1.0 / sh.position_pdf;
      const double w_single = 1.0 / single[i].position_pdf;
      // A cosine-sampled ray from the vertex to the same light point; the ray itself was
      // made with a lower importance, so only the vertex tells the count.
      const double L = sh.distance + sh.min_distance;
      hevRay ray = make_ray();
      ray.parent = &vertex;
      ray.spawn_type = hev_ray_kind::spawn_cosine;
      ray.ray_type = hev_ray_kind::diffuse;
      ray.bounce_count = static_cast<uint16_t>(row.bounce + 1);
      ray.importance = 0.3f;
      ray.origin = P;
      ray.direction = hevVector3d{-sh.direction.x, -sh.direction.y, -sh.direction.z};
      ray.distance = L;
      ray.direction_pdf = static_cast<float>(dot3(ray.direction, up) / kPi);
      ray.position = sh.origin;
      ray.normal = ray.geometric_normal = front;
      ray.instance = &instance;
      ray.light_picks = row.picks;
      hevColor out{};
      b->shader()->shade(out, ray);
      const double w_shade = out.r / le;
      EXPECT_NEAR(w_light + w_shade, 1.0, 2e-4) << "sample " << i << ": " << w_light << " + " << w_shade;

      // The same ray seen through a see-through surface on the way: the continuation takes
      // the density and the vertex of the ray before it.
      hevRay through = ray;
      through.parent = &ray;
      through.spawn_type = hev_ray_kind::spawn_continuation;
      through.direction_pdf = 0.0f;
      hevColor out_through{};
      b->shader()->shade(out_through, through);
      EXPECT_NEAR(out_through.r, out.r, 1e-5 * out.r) << "continuation, sample " << i;

      // A ray whose parent the host did not keep: the vertex is rebuilt from the ray (one
      // diffuse bounce fewer, its importance).
      hevRay orphan = ray;
      orphan.parent = nullptr;
      orphan.importance = vertex.importance;
      hevColor out_orphan{};
      b->shader()->shade(out_orphan, orphan);
      EXPECT_NEAR(out_orphan.r, out.r, 1e-5 * out.r) << "without a parent, sample " << i;

      const double counted = (row.bits & ext::mis_counts_samples) ? double(row.n) : 1.0;
      const double picked = (row.bits & ext::host_light_picks) && row.picks > 0 ? double(row.picks) : 1.0;
      if (counted * picked != 1.0) {
        const double odds = w_light / (1 - w_light), odds_single = w_single / (1 - w_single);
        EXPECT_NEAR(odds / odds_single, counted * picked, 2e-3 * counted * picked) << "sample " << i;
      } else {
        EXPECT_DOUBLE_EQ(w_light, w_single);
      }
    }
  }
  scene.settings().sampling_extensions = 0;
  scene.settings().light_mis = 0;
  scene.settings().no_sample_boost = 0;
}

}  // namespace
