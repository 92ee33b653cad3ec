// Checks every sky dome of the module must pass, written once for any sky shader: the
// light sampler's draws follow the density its eval reports (chi-square over cells of the
// sphere not aligned with the sky image), each draw weighs pi R^2 L / density, photons
// start on the disc 2R out and carry the power query on average, and the horizontal
// illuminance an unobstructed upward-facing point receives from `shade`.
#pragma once

#include <random>

#include "host/hev_host.h"
#include "render/services/context.h"
#include "render/services/shader_block.h"
#include "tests/support/stats.h"

namespace hevtest {

// The sky's light sampler (an emitter request through add_samplers), appended to list.
const hevBSDF_sampler* sky_light_sampler(const hevr::ShaderBlock& sky, hevr::ThreadContext& ctx,
                                         hevBSDF_list& list);

// Sets the sky's "transform" to a rotation by -90, 25 and 10 degrees about x, y and z:
// a sky turned out of every axis, for the sampling checks.
void turn_sky(hevr::ShaderBlock& sky);

// Radiance `shade` gives a ray leaving in the (normalised) direction d.
hevColor sky_shade(const hevr::ShaderBlock& sky, hevr::ThreadContext& ctx, const hevVector3d& d);

// The power query (4104) of a prepared sky.
float sky_power(const hevr::ShaderBlock& sky, hevr::ThreadContext& ctx);

// Irradiance (W/m^2, red channel) at an unobstructed upward-facing point: pi x the mean
// radiance over cosine-distributed directions from m x m jittered strata.
double sky_upward_irradiance(const hevr::ShaderBlock& sky, hevr::ThreadContext& ctx, int m,
                             std::mt19937& gen);

// The sampler's eval density integrated over the sphere (1 when normalised): midpoint sums
// over cells not aligned with the sky image.
double sky_density_integral(const hevBSDF_sampler& s, hevr::ThreadContext& ctx);

struct SkyDrawFigures {
  ChiSquareResult chi;    // draws against eval's density
  double density_sum = 0; // eval's density integrated over the sphere (1 when normalised)
  int edge = 0;           // draws whose eval density differs (image cell edges)
  int bad_weight = 0;     // draws whose weight is not pi R^2 L / density within 1e-4
  double mean_weight = 0; // mean luma of the draws' weights
};
// n draws of the sampler's `sample` against its `eval` (scene radius R of the sky).
SkyDrawFigures check_sky_draws(const hevr::ShaderBlock& sky, const hevBSDF_sampler& s,
                               hevr::ThreadContext& ctx, float scene_radius, int n);

struct SkyPhotonFigures {
  int off_disc = 0;       // photons that do not start on the disc 2R out
  int bad_power = 0;      // photons whose power is not pi R^2 L / density within 1e-4
  int edge = 0;
  double mean_power = 0;  // mean luma of the photons' powers
  double sphere_power = 0;  // pi R^2 x the luma of the radiance integrated over the sphere
};
SkyPhotonFigures check_sky_photons(const hevr::ShaderBlock& sky, const hevBSDF_sampler& s,
                                   hevr::ThreadContext& ctx, hevScene& scene, int n);

}  // namespace hevtest
