// Light colour from a correlated colour temperature in kelvin: the chromaticity of the CIE
// daylight locus from 4000 K up (CIE 15:2004, the D-illuminant formula), of a black body
// (the Planck locus) below, in linear Rec. 709 / sRGB primaries and normalised to unit luma
// (0.299 R + 0.587 G + 0.114 B = 1), so that the temperature changes a light's colour and
// not its brightness.
#pragma once

#include "host/hev_host.h"
#include "render/services/host_scene.h"

namespace hevr {

constexpr double kMinColourTemperatureK = 1667.0;
constexpr double kMaxColourTemperatureK = 25000.0;

// The CIE 1931 chromaticity (x, y) the colour below is made from, `kelvin` clamped alike.
HEV_HOST_API void temperature_chromaticity(double kelvin, double& x, double& y);

// The colour of `kelvin` (clamped to the range above; negative primaries of very warm
// black bodies are clipped to 0 before the normalisation).
HEV_HOST_API hevColor colour_of_temperature(double kelvin);

}  // namespace hevr
