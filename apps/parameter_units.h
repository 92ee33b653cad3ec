// Units of the lights' parameters, for the inspector: "unit/meter" in the hint says metres;
// the others follow from what each light does with the value. Colours, switches, counts,
// indices and plain multipliers have no unit ("").
#pragma once

#include <cstring>
#include <string>

#include "apps/parameter_hint.h"

namespace hevapp {

inline std::string parameter_unit(const std::string& shader, const std::string& name,
                                  const ParsedHint& hint) {
  if (hint.has("unit/meter")) return "m";
  struct Entry {
    const char* shader;  // null: any shader
    const char* name;
    const char* unit;
  };
  // "lumen" selects the unit of "power": a switch (W or lm), or a mode 0, 1, 2 (W, lm,
  // lm/m^2 of emitting surface).
  static const Entry table[] = {
      {"sun_light", "emittance", "W/m^2"},          // irradiance on a surface facing the sun
      {"hev_spotlight", "power", "W or lm"},
      {"hev_point_light", "power", "W or lm"},
      {"hev_mesh_light", "power", "W, lm or lm/m^2"},
      {"hev_arealight", "power", "W, lm or lm/m^2"},
      {nullptr, "efficacy", "lm/W"},
      {"hev_spotlight", "angle", "degrees"},        // full cone angle
      {"hev_arealight", "horizontal_spread", "degrees"},
      {"hev_arealight", "vertical_spread", "degrees"},
      {"hev_emissive", "intensity", "W/(m^2 sr)"},  // multiplies the colour to a radiance
      {"cie2003_sky", "latitude", "degrees"},       // north positive
      {"cie2003_sky", "longitude", "degrees"},
      {"cie2003_sky", "hour", "hours"},             // local solar time, fractions allowed
      {"cie2003_sky", "illuminance", "lx"},         // the sky's horizontal illuminance; 0: the model's own
      {"perez_sky", "latitude", "degrees"},
      {"perez_sky", "longitude", "degrees"},
      {"perez_sky", "hour", "hours"},
      {"perez_sky", "direct_normal", "lx"},
      {"perez_sky", "diffuse_horizontal", "lx"},    // the sky's horizontal illuminance
      {"perez_sky", "direct_normal_irradiance", "W/m^2"},
      {"perez_sky", "diffuse_horizontal_irradiance", "W/m^2"},
  };
  for (const Entry& e : table)
    if ((!e.shader || shader == e.shader) && name == e.name) return e.unit;
  return "";
}

}  // namespace hevapp
