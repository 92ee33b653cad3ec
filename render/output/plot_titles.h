// What a picture of a scene says about itself: the options of a grid's plan (axes from the
// grid, north from the scene's daylight block) and of a luminance view, with titles naming
// the scene, the quantity, whether the values are maintained, and the daylight's moment;
// and writing a picture to the file its name asks for.
#pragma once

#include <string>

#include "render/output/false_colour.h"
#include "render/scene/scene.h"
#include "render/services/host_scene.h"

namespace hevr {

// "21 June 2024 13:00 (UTC+1), 51.50° N 0.13° W, CIE sky type 12".
HEV_HOST_API std::string daylight_moment(const DaylightSettings& d);

// What a picture says about its scene: the scene file, scene units per metre, and the
// daylight block's north and moment when it has one.
struct HEV_HOST_API PictureSubject {
  std::string path;
  double units_per_metre = 1;
  bool has_daylight = false;
  double north_degrees = 0;  // from -z toward +x
  std::string daylight_moment;
  // The lights' maintenance factors, lowest and highest: 1 and 1 for initial values.
  double lowest_maintenance = 1, highest_maintenance = 1;
};
HEV_HOST_API PictureSubject picture_subject(const Scene& scene);

// Illuminance on a grid from `origin` along `u` and `v` (the picture's x and y, scene
// units), of the lights `lights` names ("" for all of them).
HEV_HOST_API FalseColourOptions grid_picture_options(const PictureSubject& scene, const hevVector3d& origin,
                                                     const hevVector3d& u, const hevVector3d& v,
                                                     uint32_t nu, uint32_t nv, const std::string& lights);

// Luminance of the scene's camera view in cd/m^2.
HEV_HOST_API FalseColourOptions luminance_picture_options(const PictureSubject& scene);

// Checks a --range MIN,MAX: "" or why it cannot be used.
HEV_HOST_API std::string check_scale_range(const std::vector<double>& range, bool log_scale);

// Writes the picture's document to `path` (atomically); false with `error` set.
HEV_HOST_API bool write_picture(const std::string& path, const FalseColourPicture& picture, std::string* error);

}  // namespace hevr
