// The CIE standard general sky: relative luminance of a sky point from its zenith angle
// (gradation function) and its angular distance from the sun (indicatrix function), with
// the fifteen coefficient sets of ISO 15469:2004 / CIE S 011/E:2003, the zenith luminance
// from the host, and the horizontal illuminance by a stratified integral.
//
// All directions are in the sky frame: z to the zenith, x east, y north.
#pragma once

#include <cstdint>

#include "core/pi_roundings.h"
#include "host/hev_types.h"

namespace hevl {

// Gradation a, b and indicatrix c, d, e of one sky type.
struct CieCoefficients {
  float a;  // gradation: scale of the exponential term
  float b;  // gradation: exponent per 1 / cos Z
  float c;  // indicatrix: circumsolar scale
  float d;  // indicatrix: circumsolar exponent per radian
  float e;  // indicatrix: scattering indicatrix (cos^2) weight
};

struct CieSkyType {
  CieCoefficients coefficients;
  float zenith_class;       // k passed to the zenith-luminance model: 1 overcast, 0.5, 0 clear
  const char* description;  // the standard's description of the type
};

// Types 1 to 15 of the CIE standard general sky, entry k - 1 for type k.
extern const CieSkyType cie_sky_types[15];

// Type whose coefficients stand in for the traditional overcast sky (type 16) and for an
// unknown type.
constexpr int32_t kDefaultSkyType = 1;
// The traditional CIE overcast sky (Moon and Spencer 1942), (1 + 2 cos Z) / 3.
constexpr int32_t kTraditionalOvercastType = 16;

// 1 / pi as the float the sky's absolute luminance uses.
constexpr float kInversePi = kInvPiAboveF;

// What the model preparation decides for a "sky_type" value.
struct CiePreparation {
  CieCoefficients coefficients;
  float zenith_class;     // k
  int32_t type_used;      // 1 to 16 (an unknown type becomes 1)
  float zenith_luminance; // 0.01 x the host's zenith luminance for the sun's altitude
};

// Reports "Sky type = %d", replaces an unknown type by type 1 with the warning "Picking
// default cloudy sky", asks the host for the zenith luminance at the sun's altitude
// (radians) and reports it.
CiePreparation prepare_cie_model(int32_t sky_type, float sun_altitude);

// Terms of the relative luminance that depend on the sun only.
struct CieSunTerms {
  float sin_zs;       // sine of the sun's zenith angle
  float cos_zs;       // cosine of the sun's zenith angle
  float phi_s;        // azimuth of the sun, atan2(sy, sx), radians
  float zenith_value; // f(Zs) g(0): the model's value at the zenith, which L_rel divides by
};

// sun_altitude in radians; (sun_x, sun_y) the horizontal components of the sun direction.
CieSunTerms cie_sun_terms(const CieCoefficients& k, float sun_altitude, double sun_x,
                          double sun_y);

// Indicatrix f(chi) = 1 + c (exp(d chi) - exp(d pi/2)) + e cos^2 chi.
float cie_indicatrix(const CieCoefficients& k, float chi, float cos_chi);
// Gradation g(cos Z) = 1 + a exp(b / cos Z); tends to 1 at the horizon for b < 0.
float cie_gradation(const CieCoefficients& k, float cos_z);

// L_rel(x, y, z): luminance relative to the zenith for a unit sky-frame direction with
// z > 0; never negative.
float cie_relative_luminance(const CieCoefficients& k, const CieSunTerms& sun, float x, float y,
                             float z);

// The traditional overcast sky's relative luminance, (2 cos Z + 1) / 3.
inline float traditional_overcast_luminance(float cos_z) {
  return (2.0f * cos_z + 1.0f) * 0.33333334f;
}

// Relative luminance for a sky type as every user of the model takes it: type 16 uses
// the traditional overcast distribution, every other type L_rel.
inline float sky_relative_luminance(int32_t type_used, const CieCoefficients& k,
                                    const CieSunTerms& sun, float x, float y, float z) {
  return type_used == kTraditionalOvercastType ? traditional_overcast_luminance(z)
                                               : cie_relative_luminance(k, sun, x, y, z);
}

// Horizontal illuminance of the sky, E = integral of L cos(theta) over the upper
// hemisphere, by a stratified sum over 64 x 128 cosine-distributed directions
// (E = pi / N sum L). Reports "Sky Illuminance %g".
float cie_horizontal_illuminance(int32_t type_used, const CieCoefficients& k,
                                 const CieSunTerms& sun, float zenith_luminance);

}  // namespace hevl
