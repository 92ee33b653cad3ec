// "perez_sky": a sky dome whose luminance follows the Perez et al. (1993) all-weather model
// (sky/perez_sky_model.h) for one moment's direct normal and diffuse horizontal light and a
// sun placed by date, time and latitude or by an explicit direction, above a uniformly lit
// ground. It shares the CIE sky's dome (sky/sky_dome.h): the 80 x 40 importance image, the
// escaped ray's hevConstant_sampler, and a light sampler with the same draws, densities
// and photons.
//
// Parameters (block offset, unit, default):
//   "latitude"                       8   degrees, north positive          -10.8
//   "longitude"                     12   degrees (stored, not used)        56
//   "year"                          16   Gregorian year                    0
//   "month"                         20   1 to 12                           8
//   "day"                           24   day of month                      8
//   "hour"                          28   local solar time, hours           20.15
//   "direct_normal"                 32   direct normal illuminance, lux    0
//   "diffuse_horizontal"            36   diffuse horizontal illuminance, lux: the sky's
//                                        horizontal illuminance (683 lm/W)   10000
//   "direct_normal_irradiance"      40   W/m^2; 0: the illuminance / 100 lm/W   0
//   "diffuse_horizontal_irradiance" 44   W/m^2; 0: the illuminance / 120 lm/W   0
//   "ground_albedo"                 48   colour of the ground              0, 0, 0
//   "sundir"                        64   sun direction in the sky frame, or (0, 0, 0):
//                                        computed and written back by init   0, 0, 0
//   "transform"                     88   sky-to-world orientation          identity
//
// The irradiances decide the sky's clearness and brightness, hence its shape; the diffuse
// illuminance decides its level: the luminance is normalised so that the sky's horizontal
// illuminance equals "diffuse_horizontal". Without the irradiances, they are estimated with
// typical luminous efficacies of daylight (diffuse 120 lm/W, direct 100 lm/W; the hour's
// own efficacies are the host's business, render/scene/luminous_efficacy.h). The ground
// reflects the sky's horizontal illuminance diffusely.
//
// Sky frame: z zenith, y north, x east.
#pragma once

#include <cstdint>

#include "core/parameter_table.h"
#include "host/hev_host.h"
#include "sky/perez_sky_model.h"
#include "sky/sky_dome.h"

namespace hevl {

inline constexpr hevParameter_declaration kPerezSkyParameters[] = {
    parameter(hevPARAM_SCALAR, "latitude", "latitude position on earth"),
    parameter(hevPARAM_SCALAR, "longitude", "longitude position on earth"),
    parameter(hevPARAM_INTEGER, "year", "year"),
    parameter(hevPARAM_INTEGER, "month", "month of year"),
    parameter(hevPARAM_INTEGER, "day", "day of month"),
    parameter(hevPARAM_SCALAR, "hour", "hour of day"),
    parameter(hevPARAM_SCALAR, "direct_normal", "direct normal illuminance (lux)"),
    parameter(hevPARAM_SCALAR, "diffuse_horizontal", "diffuse horizontal illuminance (lux)"),
    parameter(hevPARAM_SCALAR, "direct_normal_irradiance", "direct normal irradiance (W/m2), 0: estimated"),
    parameter(hevPARAM_SCALAR, "diffuse_horizontal_irradiance",
              "diffuse horizontal irradiance (W/m2), 0: estimated"),
    parameter(hevPARAM_COLOR, "ground_albedo", "ground albedo"),
    parameter(hevPARAM_VECTOR, "sundir", "optional sun direction"),
    parameter(hevPARAM_TRANSFORM, "transform", "sky orientation transformation"),
    end_of_table(),
};

struct PerezSkyLayout {
  static constexpr uint32_t block_size = 552;
  static constexpr uint32_t sundir = 64;
  static constexpr uint32_t transform = 88;
};

// Typical luminous efficacies (lm/W) that stand in for missing irradiances.
constexpr double kTypicalDiffuseEfficacy = 120.0;
constexpr double kTypicalDirectEfficacy = 100.0;

}  // namespace hevl

class hevPerez_light_sampler;

// The shader; shade, illuminate (nothing), exit, query, add_samplers and the sampling
// state come from the sky dome (sky/sky_dome.h).
class perez_sky : public hevl::SkyDomeShader<perez_sky, hevPerez_light_sampler> {
 public:
  perez_sky();
  ~perez_sky() override;

  void init(void* unused, hevRay& ray) override;

  // Radiance (W/(m^2 sr)) seen in the world direction d: the sky above its horizon, the
  // ground below it. single_ground has no effect (the ground term is single precision).
  hevColor radiance(const hevVector3f& d, bool single_ground = false) const;
  // Relative luminance l of the model for a unit sky-frame direction with z > 0.
  float relative_luminance(const hevVector3f& local) const;

  // ---- parameters, in declaration order ----
  float latitude;
  float longitude;
  int32_t year;
  int32_t month;
  int32_t day;
  float hour;
  float direct_normal;                  // lux
  float diffuse_horizontal;             // lux
  float direct_normal_irradiance;       // W/m^2; 0: estimated
  float diffuse_horizontal_irradiance;  // W/m^2; 0: estimated
  hevColor ground_albedo;
  hevVector3d sundir;                   // toward the sun, sky frame
  double transform[16];                 // sky-to-world orientation (row vectors)

  // ---- private state written by init ----
  float sun_altitude;        // radians
  float scene_radius;        // half the diagonal of the scene's bounding box
  hevl::PerezCondition condition;        // clearness, brightness, bin
  hevl::CieCoefficients coefficients;    // a..e of the condition
  float luminance_scale;     // W/(m^2 sr) per unit of relative luminance
  float sky_illuminance;     // horizontal irradiance of the sky, W/m^2 (lux / 683)
  float emitted_power;       // W: pi R^2 x the luma of the radiance over the sphere
  float sun_local[3];        // unit sun direction, sky frame, single precision
  double world_to_sky[16];   // inverse of "transform"
  hevImage* sky_image;       // 80 x 40 floats of the sky's radiance in world directions
  hevHDR_image_sampler image_sampler;
  float photon_scale;        // 4 pi x pi R^2 / (width x height), scene units^2
  float inverse_image_sum;   // 1 / (sum of sky_image + 1e-10)
};

// Draws directions over the dome and photons by importance from the sky image
// (flags 0x2080, as the CIE sky's light sampler; sky/sky_dome.h).
class hevPerez_light_sampler : public hevl::SkyLightSampler<perez_sky> {};

class hev_perez_installer : public hevInstaller {
 public:
  uint32_t size() const override;
  void* defaults(hevScene& scene, void* block) const override;
  void* build(hevScene* scene, void* block) const override;
  const hevParameter_declaration* parameters() const override;
};
