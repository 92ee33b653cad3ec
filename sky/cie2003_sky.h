// "cie2003_sky": a sky dome whose luminance follows the CIE standard general sky
// (ISO 15469:2004 / CIE S 011/E:2003) for a sun placed by date, time and latitude or by an
// explicit direction, above a uniformly lit ground.
//
// Parameters (block offset, unit, default):
//   "latitude"          8   degrees, north positive            -10.8
//   "longitude"        12   degrees (stored, not used)          56
//   "year"             16   Gregorian year                      0
//   "month"            20   1 to 12                             8
//   "day"              24   day of month                        8
//   "hour"             28   local solar time, hours             20.15
//   "sky_type"         32   1 to 15 CIE types, 16 traditional overcast (1 + 2 cos Z)/3   1
//   "illuminance"      36   horizontal illuminance of the sky alone, in lux (the host's
//                           photometric convention, 683 lm/W): when positive the whole
//                           sky and its ground are scaled so that an unobstructed
//                           upward-facing point receives "illuminance" x sin(altitude)
//                           from the sky ("illuminance" itself with "no_sun_adjust");
//                           0 keeps the zenith luminance of the model    1
//   "sun_illuminance"  40   (stored, not used)                  0
//   "ground_albedo"    44   colour of the ground                0, 0, 0
//   "no_sun_adjust"    56   true: do not scale the illuminance by sin(altitude)   false
//   "need_specular"    60   (stored, not used)                  false
//   "directly_visible" 64   (stored, not used)                  false
//   "sundir"           72   sun direction in the sky frame, or (0, 0, 0): computed and
//                           written back by init                0, 0, 0
//   "transform"        96   sky-to-world orientation            identity
//
// Sky frame: z zenith, y north, x east. The sky reaches the scene only through its
// samplers and `shade`: hevConstant_sampler carries the radiance seen by an escaped ray,
// hevCIE2003_light_sampler draws directions over the dome by importance from an 80 x 40
// image of the sky and emits photons.
//
// Densities are per steradian over the whole sphere of directions: the image's
// distribution gives a density r on the unit square (u, v), mapped to azimuth 2 pi u and
// elevation e = (v - 1/2) pi, so a direction's density is r / (2 pi^2 cos e). The light
// sampler's `sample`, `eval`, `sample_emitter` and the escaped ray's densities all use it.
// Photons cross a disc of the bounding sphere's radius R, so a photon in direction w
// carries pi R^2 L(w) / density(w) and their mean is the power pi R^2 x (integral of L over
// the sphere) that the power query answers; `sample` weights a drawn direction the same way.
#pragma once

#include <cstdint>

#include "core/parameter_table.h"
#include "host/hev_host.h"
#include "host/hev_sky_layout.h"
#include "sky/cie_sky_model.h"
#include "sky/sky_dome.h"

namespace hevl {

// The sky's parameter table (terminating entry included).
inline constexpr hevParameter_declaration kCieSkyParameters[] = {
    parameter(hevPARAM_SCALAR, "latitude", "latitude position on earth"),
    parameter(hevPARAM_SCALAR, "longitude", "longitude position on earth"),
    parameter(hevPARAM_INTEGER, "year", "year"),
    parameter(hevPARAM_INTEGER, "month", "month of year"),
    parameter(hevPARAM_INTEGER, "day", "day of month"),
    parameter(hevPARAM_SCALAR, "hour", "hour of day"),
    parameter(hevPARAM_INTEGER, "sky_type", "type of sky 0-15"),
    parameter(hevPARAM_SCALAR, "illuminance", "illuminance"),
    parameter(hevPARAM_SCALAR, "sun_illuminance", "sun_illuminance"),
    parameter(hevPARAM_COLOR, "ground_albedo", "ground albedo"),
    parameter(hevPARAM_BOOLEAN, "no_sun_adjust", "adjust illuminance according to sun direction?"),
    parameter(hevPARAM_BOOLEAN, "need_specular", "must include a specular path"),
    parameter(hevPARAM_BOOLEAN, "directly_visible", "directly visible"),
    parameter(hevPARAM_VECTOR, "sundir", "optional sun direction"),
    parameter(hevPARAM_TRANSFORM, "transform", "sky orientation transformation"),
    end_of_table(),
};

// Size of the sky's parameter block and offsets of its private state, for tools that read
// a prepared block (the `hev sky` command).
// The offsets a host reads after init are named once, in host/hev_sky_layout.h.
struct CieSkyLayout {
  static constexpr uint32_t block_size = hev_sky_layout::block_size;
  static constexpr uint32_t sundir = hev_sky_layout::sundir;
  static constexpr uint32_t sun_altitude = hev_sky_layout::sun_altitude;
  static constexpr uint32_t scene_radius = hev_sky_layout::scene_radius;
  static constexpr uint32_t zenith_luminance = hev_sky_layout::zenith_luminance;
  static constexpr uint32_t sky_illuminance = hev_sky_layout::sky_illuminance;
  static constexpr uint32_t target_illuminance = hev_sky_layout::target_illuminance;
  static constexpr uint32_t power_scale = hev_sky_layout::power_scale;
  static constexpr uint32_t emitted_power = hev_sky_layout::emitted_power;
  static constexpr uint32_t sky_image = 400;          // hevImage*
  static constexpr uint32_t photon_scale = 536;       // float
  static constexpr uint32_t inverse_image_sum = 540;  // float
};

}  // namespace hevl

class hevCIE2003_light_sampler;

// The sky shader. The object is the parameter block (544 bytes). shade, illuminate (which
// does nothing), exit, query, add_samplers and the sampling state come from the sky dome
// (sky/sky_dome.h).
class cie2003_sky : public hevl::SkyDomeShader<cie2003_sky, hevCIE2003_light_sampler> {
 public:
  cie2003_sky();
  ~cie2003_sky() override;

  void init(void* unused, hevRay& ray) override;

  // Radiance of the sky (or of the ground, below the sky's horizon) seen in the world
  // direction d. The ground term ground_albedo x sky_illuminance / pi is formed in double
  // unless single_ground is set (the light sampler's eval forms it in single precision).
  hevColor radiance(const hevVector3f& d, bool single_ground = false) const;
  // The same with the sun's terms of the model computed beforehand (loops over many
  // directions).
  hevColor radiance(const hevVector3f& d, const hevl::CieSunTerms& sun, bool single_ground) const;
  // Luminance relative to the zenith for a unit sky-frame direction with z > 0, by type.
  float relative_luminance(const hevVector3f& local) const;
  float relative_luminance(const hevVector3f& local, const hevl::CieSunTerms& sun) const;
  // The model's sun terms for the prepared sun.
  hevl::CieSunTerms sun_terms() const;

  // ---- parameters, in declaration order ----
  float latitude;             // degrees, north positive
  float longitude;            // degrees; stored, not used
  int32_t year;               // Gregorian year
  int32_t month;              // 1 to 12
  int32_t day;                // day of month
  float hour;                 // local solar time, hours
  int32_t sky_type;           // 1 to 16; anything else behaves as 1 after a warning
  float illuminance;          // requested horizontal illuminance
  float sun_illuminance;      // stored, not used
  hevColor ground_albedo;     // ground colour
  int32_t no_sun_adjust;      // boolean: keep "illuminance" whatever the sun's altitude
  int32_t need_specular;      // boolean; stored, not used
  int32_t directly_visible;   // boolean; stored, not used
  hevVector3d sundir;         // toward the sun, sky frame; (0, 0, 0): computed by init
  double transform[16];       // sky-to-world orientation (row vectors)

  // ---- private state written by init ----
  float sun_altitude;         // radians above the horizon
  float scene_radius;         // half the diagonal of the scene's bounding box, scene units
  float gradation_a;          // CIE coefficients of the type in use
  float gradation_b;
  float indicatrix_c;
  float indicatrix_d;
  float indicatrix_e;
  float zenith_luminance;     // Lz: 0.01 x the host's zenith luminance
  float sky_illuminance;      // horizontal illuminance of the sky, integral of L cos
  float target_illuminance;   // max(0, "illuminance" x sin(sun_altitude))
  float power_scale;          // radiance factor bringing the sky to "illuminance" lux; 1 when
                              // "illuminance" is 0 (the model's own level)
  float emitted_power;        // W: pi R^2 x the luma of the radiance integrated over the sphere
  double world_to_sky[16];    // inverse of "transform" (the copy itself when singular)
  hevImage* sky_image;        // 80 x 40 floats of the sky's radiance in world directions
  hevHDR_image_sampler image_sampler;  // importance sampler over sky_image
  float photon_scale;         // 4 pi x pi R^2 / (width x height), scene units^2
  float inverse_image_sum;    // 1 / (sum of sky_image + 1e-10)

 private:
  // World direction to the unit sky-frame direction.
  hevVector3f sky_local(const hevVector3f& d) const;
  hevColor radiance_local(const hevVector3f& local, const hevl::CieSunTerms& sun,
                          bool single_ground) const;
};

// Draws directions over the dome and photons by importance from the sky image
// (flags 0x2080); fields sky, image and inverse_image_sum (sky/sky_dome.h).
class hevCIE2003_light_sampler : public hevl::SkyLightSampler<cie2003_sky> {};

class hev_cie2003_installer : public hevInstaller {
 public:
  uint32_t size() const override;
  void* defaults(hevScene& scene, void* block) const override;
  void* build(hevScene* scene, void* block) const override;
  const hevParameter_declaration* parameters() const override;
};

namespace hevl {

// Pixel direction of the sky image: row i at polar angle (39.5 - i) pi / 40 from the world
// zenith (+z), column j at azimuth 2 pi j / 80 from +x toward +y.
hevVector3f sky_image_direction(uint32_t row, uint32_t column);

}  // namespace hevl
