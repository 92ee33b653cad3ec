// Daylight coefficients: per receiving point, the illuminance each sky patch of unit
// luminance gives it, split into the light that comes straight from the patch and the light
// that reaches the point after one or more diffuse reflections in the scene. One run of
// cosine-weighted paths per point gives every patch at once: a path that leaves the scene
// carries its throughput to the patch its last direction points into, so
//   E(point) = sum over patches of C(point, patch) x L(patch)      [lux = sr x cd/m^2]
// for any sky of patch luminances L (the sky being grey). Only the scene's geometry and
// materials take part; the scene's own lights are left out. Diffuse and glossy surfaces
// reflect a path (each a bounce), mirrors turn it, thin glass passes or mirrors it in
// proportion to its transmittance and reflectance at the path's angle.
//
// The sun's direct light is not a patch: sun_factors gives, per point and sun direction,
// the cosine of incidence on the point times the sun's visibility (one shadow ray), so the
// direct sun illuminance is the direct normal illuminance times that factor.
#pragma once

#include <cstdint>
#include <vector>

#include "render/integrate/probe_grid.h"
#include "render/integrate/sky_patches.h"
#include "render/scene/scene.h"

namespace hevr {

struct HEV_HOST_API CoefficientJob {
  SkyPatches patches;
  double north_degrees = 0;  // the scene's north (render/scene/daylight.h)
  uint32_t rays = 1024;      // cosine-weighted paths per point
  uint32_t bounces = 3;      // diffuse reflections a path may make (0: the sky seen directly)
  uint64_t seed = 1;
  uint32_t threads = 0;      // 0: all cores
};

struct HEV_HOST_API DaylightCoefficients {
  size_t points = 0, patches = 0;
  // [point * patches + patch], sr (lux per cd/m^2 of the patch).
  std::vector<float> direct;    // paths that leave the scene without a diffuse reflection
  std::vector<float> indirect;  // paths that leave after one or more
  float total(size_t point, size_t patch) const {
    return direct[point * patches + patch] + indirect[point * patches + patch];
  }
};

// Coefficients of every point (normals need not be unit). Prepares the scene around the run.
// The paths of point k are keyed by (seed, first_index + k): a piece of a point list given
// its place in the whole list gets what the whole run gives its points.
HEV_HOST_API DaylightCoefficients compute_daylight_coefficients(Scene& scene, const ProbeList& points,
                                                                const CoefficientJob& job, size_t first_index = 0);

// [sun * points + point]: max(0, n . s) x the share of the ray toward the sun that leaves
// the scene (0 behind an opaque surface, the product of the transmittances of the panes of
// thin glass it passes), for unit scene directions toward the sun.
HEV_HOST_API std::vector<float> sun_factors(Scene& scene, const ProbeList& points,
                                            const std::vector<hevVector3d>& suns, uint32_t threads = 0);

}  // namespace hevr
