// The total-light probe on many threads: points are probed in parallel by rendering threads
// of their own, and the figures depend on the seed only, not on the number of threads (one
// thread or every core, with mesh lights, the light tree, emissive surfaces and the sky).
// Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <string>

#include "render/integrate/integrator.h"
#include "render/integrate/probe_grid.h"
#include "tests/support/scene_fixture.h"

namespace {

class ProbeTotalConcurrency : public hevtest::SceneTest {};

TEST_F(ProbeTotalConcurrency, FiguresDoNotDependOnTheThreadCount) {
  auto scene = load(R"({ "render": { "max_bounces": 4 },
    "materials": { "grey": { "diffuse": [0.6, 0.6, 0.6] },
                   "glow": { "shader": "hev_emissive", "parameters": { "intensity": 3, "twosided": false } } },
    "objects": [ { "mesh": { "quad": [8, 8] }, "material": "grey", "transform": { "rotate_degrees": [180, 0, 0] } },
                 { "mesh": { "box": [1, 1, 1] }, "material": "grey", "transform": { "translate": [1, 0.5, 0] } },
                 { "mesh": { "quad": [1, 1] }, "material": "glow", "transform": { "translate": [-1, 2, 0] } },
                 { "mesh": { "quad": [0.5, 0.5] }, "material": "grey", "transform": { "translate": [0, 2.5, 1] },
                   "light": { "shader": "hev_mesh_light", "parameters": { "power": 50, "lumen": 0 } } } ],
    "lights": [ { "shader": "hev_point_light", "parameters": { "power": 500, "lumen": true }, "transform": { "translate": [0, 2, -1] } },
                { "shader": "hev_point_light", "parameters": { "power": 300, "lumen": true }, "transform": { "translate": [2, 1.5, 1] } },
                { "shader": "cie2003_sky", "parameters": { "sky_type": 16, "illuminance": 1000, "no_sun_adjust": true,
                  "sundir": [0, 0.5, 0.8], "transform": { "rotate_degrees": [-90, 0, 0] } } } ] })");
  ASSERT_NE(scene, nullptr);
  hevr::ProbeGrid grid;
  std::string error;
  ASSERT_TRUE(hevr::parse_grid("-3,1.2,3,6,0,0,0,0,-6,12,12,0,1,0", grid, &error)) << error;
  const hevr::ProbeList points = hevr::grid_points(grid);
  hevr::Integrator integrator(*scene);
  hevr::TotalProbeResults one, all;
  tbb::task_arena(1).execute([&] { one = integrator.probe_total(points, 32, 4, 9); });
  tbb::task_arena(16).execute([&] { all = integrator.probe_total(points, 32, 4, 9); });
  ASSERT_EQ(one.lux.size(), points.size());
  EXPECT_EQ(one.lux, all.lux);
  EXPECT_EQ(one.light_lux, all.light_lux);
  EXPECT_EQ(one.light_direct_lux, all.light_direct_lux);
  EXPECT_EQ(one.lux_error, all.lux_error);
  EXPECT_EQ(one.bad_samples, 0u);
  for (double v : one.lux) EXPECT_GT(v, 0.0);
}

}  // namespace
