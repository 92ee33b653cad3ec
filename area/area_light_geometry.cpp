// The area light's rectangle as a two-triangle mesh in its object space, written through
// the host's mesh writer so that rays can hit and texture it. Corner, triangle and
// texture-coordinate order are those the light's sampling relies on (area_light.h).
#include <cmath>

#include "area/area_light.h"

namespace {

// Object scale along one axis, guarded: a zero or non-finite scale would make the half
// size infinite or NaN, so the rectangle keeps its unscaled size along that axis.
float usable_scale(float k, const char* axis) {
  if (k != 0.0f && std::isfinite(k)) return k;
  hev_warning("hev_arealight: object scale %g along %s cannot size the light; using 1\n",
              static_cast<double>(k), axis);
  return 1.0f;
}

}  // namespace

hevBool hev_arealight::geometry(hevMesh_writer& mesh_writer) const {
  mesh_writer.prepare(0);
  // Scene units per metre (1 without a unit scale).
  const float s = unit_factor(&mesh_writer.scene());

  // The object's scale is divided out so that the transformed rectangle has its metric size.
  float scale[3] = {1.0f, 1.0f, 1.0f};
  mesh_writer.object_scale(scale);
  const float kx = usable_scale(scale[0], "x");
  const float kz = usable_scale(scale[2], "z");
  const float hx = (0.5f / kx) * width * s;
  const float hz = (0.5f / kz) * height * s;

  mesh_writer.begin("triangles");
  mesh_writer.set_flags(hevMESH_LIGHT_SHAPE);

  const float vertices[4][3] = {{-hx, 0.0f, -hz}, {-hx, 0.0f, hz}, {hx, 0.0f, hz}, {hx, 0.0f, -hz}};
  mesh_writer.begin_array("vertices");
  for (const auto& v : vertices) mesh_writer.add_value(hevPARAM_COLOR, v);
  mesh_writer.end_array();

  const float uv[8] = {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f};
  mesh_writer.begin_array("uv_tex");
  for (const float& x : uv) mesh_writer.add_value(hevPARAM_SCALAR, &x);
  mesh_writer.end_array();

  const int32_t ntex = 2;  // texture coordinates per vertex
  mesh_writer.set_value("ntex", hevPARAM_INTEGER, &ntex);

  const int32_t triangles[6] = {0, 1, 2, 2, 3, 0};
  mesh_writer.begin_array("triangles");
  for (const int32_t& i : triangles) mesh_writer.add_value(hevPARAM_INTEGER, &i);
  mesh_writer.end_array();

  mesh_writer.finish();
  return 1;
}
