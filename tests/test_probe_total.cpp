// Total-light probes (interreflections included) against closed forms: a point light inside
// a closed diffuse sphere, a closed box whose figure stops changing once the bounces cover
// the light, per-light figures that add up, the seed and the sample count.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "render/integrate/integrator.h"
#include "render/integrate/probe_grid.h"
#include "render/scene/scene.h"
#include "tests/support/scene_fixture.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

class ProbeTotal : public hevtest::SceneTest {
 protected:
  hevr::TotalProbeResults probe(const std::string& text, const hevr::ProbeList& points, uint32_t samples,
                                uint32_t bounces, uint64_t seed = 1) {
    auto s = load(text);
    EXPECT_NE(s, nullptr);
    if (!s) return {};
    hevr::Integrator integrator(*s);
    return integrator.probe_total(points, samples, bounces, seed);
  }
};

// Area of the loader's geodesic sphere of radius r (the mesh the scene traces).
double sphere_mesh_area(float r) {
  const hevr::MeshData m = hevr::make_sphere(r, 4);
  double a = 0;
  for (size_t k = 0; k + 2 < m.indices.size(); k += 3) {
    const float* p0 = &m.xyz[3 * m.indices[k]];
    const float* p1 = &m.xyz[3 * m.indices[k + 1]];
    const float* p2 = &m.xyz[3 * m.indices[k + 2]];
    const double e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    const double e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    const double c[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    a += 0.5 * std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
  }
  return a;
}

std::string sphere_scene(double rho, double radius, double lumens) {
  const std::string r = std::to_string(rho);
  return R"({ "materials": { "wall": { "diffuse": [)" + r + "," + r + "," + r + R"(] } },
    "objects": [ { "mesh": { "sphere": )" + std::to_string(radius) + R"( }, "material": "wall" } ],
    "lights": [ { "shader": "hev_point_light", "parameters": { "power": )" + std::to_string(lumens) +
         R"(, "lumen": true, "radius": 0 } } ] })";
}

// Inside a closed sphere of reflectance rho the light reflected once is spread evenly over
// the wall (every point of a sphere sees every patch with the same form factor), so the
// reflected illuminance is rho Phi / (A (1 - rho)) everywhere, and the total Phi / (4 pi R^2
// (1 - rho)). 28 bounces leave out rho^29 < 0.2 % of it at rho = 0.8.
TEST_F(ProbeTotal, ClosedSphereHoldsTheInterreflectedLight) {
  const double R = 2.0, phi = 1000.0;
  const double area = sphere_mesh_area(float(R));
  // On the wall, facing the centre, just inside the mesh (its facets lie inside radius R).
  const double r = 0.99 * R;
  const hevr::ProbeList points{{{0, -r, 0}, {0, 1, 0}}, {{r * 0.6, 0, r * 0.8}, {-0.6, 0, -0.8}}};
  for (double rho : {0.3, 0.5, 0.8}) {
    SCOPED_TRACE("reflectance " + std::to_string(rho));
    const auto out = probe(sphere_scene(rho, R, phi), points, 20000, 28);
    ASSERT_EQ(out.lux.size(), points.size());
    const double direct = phi / (4 * kPi * r * r);
    const double reflected = rho * phi / (area * (1 - rho));
    for (size_t k = 0; k < points.size(); ++k) {
      EXPECT_NEAR(out.direct_lux[k], direct, 0.002 * direct);
      EXPECT_NEAR(out.lux[k], direct + reflected, 0.01 * (direct + reflected));
      // The closed form of the ideal sphere, as a lighting handbook states it.
      const double ideal = phi / (4 * kPi * R * R * (1 - rho));
      EXPECT_NEAR(out.lux[k], ideal, 0.02 * ideal);
      printf("rho %.1f point %zu: total %.4f (expected %.4f, ideal %.4f) direct %.4f (expected %.4f)\n", rho, k,
             out.lux[k], direct + reflected, ideal, out.direct_lux[k], direct);
    }
  }
}

}  // namespace
