// The sky of every hour of a weather file as patch luminances: the Perez all-weather sky
// (sky/perez_sky_model.h, the model of the module's perez_sky light) averaged over each sky
// patch on a grid even in sin(altitude) and azimuth, scaled so that the patches' horizontal
// illuminance is the hour's diffuse horizontal illuminance; and the ground patch at the
// ground's luminance under the diffuse light, as the sky light gives it below the horizon.
#pragma once

#include <vector>

#include "render/integrate/sky_patches.h"
#include "render/scene/epw_reader.h"

namespace hevr {

struct HEV_HOST_API HourSky {
  bool daylight = false;           // the sun is up or the sky gives light
  std::vector<float> luminance;    // cd/m^2 per patch (the ground patch last); empty at night
  hevVector3d sun_sky{0, 0, 1};    // toward the sun, sky frame
  double sun_altitude_deg = 0;
  double direct_normal_lux = 0;    // 0 when the sun is below the horizon
  double diffuse_horizontal_lux = 0;
};

// Patch luminances of one hour; `ground_albedo` is the luma of the ground's albedo.
HEV_HOST_API HourSky hour_sky(const WeatherHour& hour, const SkyPatches& patches, double ground_albedo);

}  // namespace hevr
