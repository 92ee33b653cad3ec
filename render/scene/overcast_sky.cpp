// The overcast sky a daylight factor is measured under, in place of the scene's lights.
#include <memory>

#include "render/scene/daylight.h"
#include "render/scene/scene.h"

namespace hevr {

bool use_overcast_sky(Scene& scene, int sky_type, double illuminance_lux, std::string* error) {
  if (sky_type != 1 && sky_type != 16) {
    if (error) *error = "the overcast sky is CIE type 1 or 16, not " + std::to_string(sky_type);
    return false;
  }
  auto block = std::make_unique<LightBlock>();
  block->shader = "cie2003_sky";
  block->where = "daylight factor";
  block->block = std::make_unique<ShaderBlock>(scene.host, "cie2003_sky");
  if (!block->block->valid()) {
    if (error) *error = "the light module has no \"cie2003_sky\" shader";
    return false;
  }
  // Both skies are the same in every azimuth; the sun's direction (60 degrees up) only
  // feeds the zenith luminance, which the given illuminance replaces.
  ShaderBlock& k = *block->block;
  k.set_integer("sky_type", sky_type);
  k.set_vector("sundir", 0.0, 0.5, 0.8660254037844386);
  double sky_to_world[16];
  const hevVector3d east = sky_to_scene({1, 0, 0}, 0), north = sky_to_scene({0, 1, 0}, 0);
  const double m[16] = {east.x, east.y, east.z, 0, north.x, north.y, north.z, 0, 0, 1, 0, 0, 0, 0, 0, 1};
  for (int i = 0; i < 16; ++i) sky_to_world[i] = m[i];
  k.set_transform("transform", sky_to_world);
  k.set_scalar("illuminance", float(illuminance_lux));
  k.set_boolean("no_sun_adjust", true);
  k.set_color("ground_albedo", hevColor{0, 0, 0});
  k.build();

  // Every light out: emitting surfaces keep their place and block light as black surfaces.
  scene.lights.clear();
  for (auto& o : scene.objects) o->emitter = nullptr;
  scene.material_shaders.clear();
  scene.blocks.clear();

  auto inst = std::make_unique<SceneObject>();
  inst->label = "CIE overcast sky type " + std::to_string(sky_type);
  double identity[16];
  for (int i = 0; i < 16; ++i) identity[i] = (i % 5 == 0) ? 1.0 : 0.0;
  inst->set_object_to_world(identity);
  LightUse use;
  use.block = block.get();
  use.where = block->where;
  scene.blocks.push_back(std::move(block));
  use.instance = scene.add_object(std::move(inst));
  scene.lights.push_back(use);
  return true;
}

}  // namespace hevr
