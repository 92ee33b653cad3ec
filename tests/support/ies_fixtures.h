// The IES fixtures of tests/data/ies and the directions of the IES light's photometric
// frame, shared by the suites that read luminaire files through the light.
#pragma once

#include <cmath>
#include <string>

#include "host/hev_host.h"
#include "tests/support/module_fixture.h"

namespace hevtest {
namespace ies {

// Path of a file of tests/data/ies.
inline std::string fixture(const std::string& name) {
  return source_dir() + "/tests/data/ies/" + name;
}

// The unit direction of vertical angle theta (from the nadir -y) and horizontal angle phi
// (from +x toward +z), degrees, in the light's photometric frame (default axis).
inline hevVector3d direction_of(double theta_deg, double phi_deg) {
  const double k = hev_constant::pi / 180.0;
  const double t = theta_deg * k, p = phi_deg * k;
  return hevVector3d{std::sin(t) * std::cos(p), -std::cos(t), std::sin(t) * std::sin(p)};
}

// The float a light's query `code` writes for `ray` (its instance set by the caller)
// turned along `dir`; the query must answer 1.
inline float query_float(hevr::ShaderBlock& b, hevRay ray, uint32_t code, const hevVector3d& dir) {
  ray.direction = dir;
  float v = -1.0f;
  EXPECT_EQ(b.shader()->query(ray, code, &v), 1);
  return v;
}

}  // namespace ies
}  // namespace hevtest
