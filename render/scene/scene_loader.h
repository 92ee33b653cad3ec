// Scene files (JSON). The format:
//
//   { "description": "free text",
//     "settings": { "unit_scale": 1, "light_mis": true, ... any scene-settings field },
//     "render":   { "width": 320, "height": 240, "spp": 16, "max_bounces": 4, "seed": 1,
//                   "exposure": 0 (preview stops; absent: 0), "scale_units": false },
//     "camera":   { "eye": [x,y,z], "target": [x,y,z], "up": [0,1,0], "fov_degrees": 40 },
//     "materials": { "NAME": { "diffuse": C } | { "mirror": [r,g,b] }
//                          | { "shader": "hev_emissive", "parameters": { ... } } },
//     "objects":  [ { "name": "...", "mesh": "file.obj" | { "quad": [w,h] } | { "box": [x,y,z] }
//                     | { "sphere": r }, "material": "NAME",
//                     "light": { "shader": "hev_mesh_light", "parameters": { ... } },
//                     "transform": T } ],
//     "lights":   [ { "name": "...", "shader": "NAME", "parameters": { ... }, "transform": T } ],
//     "daylight": { "latitude": deg, "longitude": deg (east +), "utc_offset": h | "timezone": "Area/City", "date": "YYYY-MM-DD",
//                   "time": "HH:MM", "sky_type": 1-16, "north_degrees": deg,
//                   "direct_normal_lux": lx?, "diffuse_horizontal_lux": lx?, "ground_albedo": C? } }
//
// A daylight block adds a sun_light named "sun" and a cie2003_sky named "sky" after the
// "lights" entries (render/scene/daylight.h).
//
// T is { "translate": [x,y,z], "rotate_degrees": [ax,ay,az], "scale": s | [sx,sy,sz] }
// (scale, then rotations about x, y and z, then translation; row vectors) or
// { "matrix": [16 numbers, row-major] }. A parameter's value follows its type in the light's
// table: colour [r,g,b], scalar, vector [x,y,z], integer, boolean, transform (16 numbers or
// T), file name (string). A colour parameter whose hint allows textures, and a diffuse
// colour C, may instead be { "texture": "file.png" | "file.exr" } or
// { "checker": { "scale": s, "a": [r,g,b], "b": [r,g,b] } }; a light's colour parameter may
// be { "cct": kelvin }, 1667-25000 K (render/scene/colour_temperature.h). File names are relative to the
// scene file. Unknown keys, wrong types and missing files are errors that name the file and
// the key's path.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "render/services/host_scene.h"
#include "render/scene/scene.h"

namespace hevr {

// A scene that cannot be loaded; what() is one message naming the file and the place.
class HEV_HOST_API SceneError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads a scene file into a new scene of `host` (its settings, render options and base
// folder are set from the file). Throws SceneError.
HEV_HOST_API std::unique_ptr<Scene> load_scene(HostScene& host, const std::string& path);

// The same from text; relative file names resolve against base_dir and messages name
// `label` as the file.
HEV_HOST_API std::unique_ptr<Scene> load_scene_text(HostScene& host, const std::string& text,
                                                    const std::string& base_dir,
                                                    const std::string& label);

// Sets the parameters whose value in our host's scenes differs from the light's table
// default (the sky's "illuminance" 0: the model's own level, not 1 lx), for a tool that
// prepares a light outside a scene file and must agree with one.
class ShaderBlock;
HEV_HOST_API void apply_host_defaults(const std::string& shader, ShaderBlock& block);

// Object-to-world matrix (row vectors) of a scale, then rotations about x, y and z (degrees),
// then a translation.
HEV_HOST_API void compose_transform(const double* translate, const double* rotate_degrees,
                                    const double* scale, double* m16);

}  // namespace hevr
