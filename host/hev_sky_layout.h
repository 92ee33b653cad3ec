// Where the CIE 2003 sky ("cie2003_sky") keeps the figures its init derives, as a host reads
// them from the light's parameter block after init (byte offsets from the block's start). A
// tool that shows what a sky will render (its sun, its level, its power) reads them here
// instead of recomputing the model.
#pragma once

#include <cstdint>

namespace hev_sky_layout {

constexpr uint32_t block_size = 544;          // bytes of the sky's parameter block
constexpr uint32_t sundir = 72;               // three doubles: unit direction toward the sun (sky frame)
constexpr uint32_t sun_altitude = 224;        // float, radians above the horizon
constexpr uint32_t scene_radius = 228;        // float, scene units: radius the sky's photons start from
constexpr uint32_t zenith_luminance = 252;    // float, the model's zenith luminance (before power_scale)
constexpr uint32_t sky_illuminance = 256;     // float, W/m^2: the model's horizontal irradiance
constexpr uint32_t target_illuminance = 260;  // float, lux: the level asked for (0: the model's own)
constexpr uint32_t power_scale = 264;         // float: factor on every radiance that sets that level
constexpr uint32_t emitted_power = 268;       // float, W: the sky's emitted power (its power query)

}  // namespace hev_sky_layout
