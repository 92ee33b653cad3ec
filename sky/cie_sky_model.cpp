#include "sky/cie_sky_model.h"

#include <algorithm>
#include <cmath>

#include "host/hev_services.h"

namespace hevl {

// CIE standard general sky, ISO 15469:2004 / CIE S 011/E:2003, Table 1 (gradation groups)
// and Table 2 (indicatrix groups) combined into the fifteen standard sky types, in the
// standard's numbering. Zenith class k: 1 for the overcast types 1 to 5, 0.5 for the
// partly cloudy types 6 to 11, 0 for the clear types 12 to 15.
const CieSkyType cie_sky_types[15] = {
    //  a     b       c     d     e      k
    {{4.0f, -0.70f, 0.0f, -1.0f, 0.00f}, 1.0f,
     "overcast; steep gradation; azimuthal uniformity (CIE standard overcast sky)"},
    {{4.0f, -0.70f, 2.0f, -1.5f, 0.15f}, 1.0f,
     "overcast; steep gradation; slight brightening toward the sun"},
    {{1.1f, -0.80f, 0.0f, -1.0f, 0.00f}, 1.0f, "overcast; moderate gradation; azimuthal uniformity"},
    {{1.1f, -0.80f, 2.0f, -1.5f, 0.15f}, 1.0f,
     "overcast; moderate gradation; slight brightening toward the sun"},
    {{0.0f, -1.00f, 0.0f, -1.0f, 0.00f}, 1.0f, "sky of uniform luminance"},
    {{0.0f, -1.00f, 2.0f, -1.5f, 0.15f}, 0.5f,
     "partly cloudy; no gradation toward zenith; slight brightening toward the sun"},
    {{0.0f, -1.00f, 5.0f, -2.5f, 0.30f}, 0.5f,
     "partly cloudy; no gradation toward zenith; brighter circumsolar region"},
    {{0.0f, -1.00f, 10.0f, -3.0f, 0.45f}, 0.5f,
     "partly cloudy; no gradation toward zenith; distinct solar corona"},
    {{-1.0f, -0.55f, 2.0f, -1.5f, 0.15f}, 0.5f, "partly cloudy; obscured sun"},
    {{-1.0f, -0.55f, 5.0f, -2.5f, 0.30f}, 0.5f, "partly cloudy; brighter circumsolar region"},
    {{-1.0f, -0.55f, 10.0f, -3.0f, 0.45f}, 0.5f, "white-blue sky with distinct solar corona"},
    {{-1.0f, -0.32f, 10.0f, -3.0f, 0.45f}, 0.0f, "CIE standard clear sky; low turbidity"},
    {{-1.0f, -0.32f, 16.0f, -3.0f, 0.30f}, 0.0f, "CIE standard clear sky; polluted atmosphere"},
    {{-1.0f, -0.15f, 16.0f, -3.0f, 0.30f}, 0.0f, "cloudless turbid sky with broad solar corona"},
    {{-1.0f, -0.15f, 24.0f, -2.8f, 0.15f}, 0.0f, "white-blue turbid sky with broad solar corona"},
};

namespace {
constexpr double kHalfPi = 0.5 * hev_constant::pi;
constexpr double kPiOver8192 = hev_constant::pi / 8192.0;  // pi / (64 x 128)
constexpr double kTwoPi = 2.0 * hev_constant::pi;
}  // namespace

CiePreparation prepare_cie_model(int32_t sky_type, float sun_altitude) {
  hev_info("Sky type = %d\n", sky_type);
  int32_t type = sky_type;
  if (type < 1 || type > kTraditionalOvercastType) {
    hev_warning("Picking default cloudy sky\n");
    type = kDefaultSkyType;
  }
  // Type 16 keeps type 1's coefficients (its own distribution does not read them) and the
  // zenith class 0 of types 12 to 16.
  const int32_t table_type = type == kTraditionalOvercastType ? kDefaultSkyType : type;
  CiePreparation out;
  out.coefficients = cie_sky_types[table_type - 1].coefficients;
  out.zenith_class = type == kTraditionalOvercastType ? 0.0f : cie_sky_types[table_type - 1].zenith_class;
  out.type_used = type;
  out.zenith_luminance =
      0.01f * hev_get_cie_sky_zenith_luminance_ies(sun_altitude, out.zenith_class);
  hev_info("\n\nIES Handbook Lz(%g) = %g [%g]\n", static_cast<double>(sun_altitude),
           static_cast<double>(out.zenith_luminance), static_cast<double>(out.zenith_class));
  return out;
}

float cie_indicatrix(const CieCoefficients& k, float chi, float cos_chi) {
  const float exp_half_pi = std::exp(k.d * static_cast<float>(kHalfPi));
  return 1.0f + k.c * (std::exp(k.d * chi) - exp_half_pi) + k.e * cos_chi * cos_chi;
}

float cie_gradation(const CieCoefficients& k, float cos_z) {
  // b / cos Z runs to minus infinity at the horizon for b < 0, and exp of it to 0.
  return 1.0f + k.a * std::exp(k.b / cos_z);
}

CieSunTerms cie_sun_terms(const CieCoefficients& k, float sun_altitude, double sun_x,
                          double sun_y) {
  CieSunTerms s;
  const float zs = static_cast<float>(kHalfPi - static_cast<double>(sun_altitude));
  s.sin_zs = std::sin(zs);
  s.cos_zs = std::cos(zs);
  s.phi_s = std::atan2(static_cast<float>(sun_y), static_cast<float>(sun_x));
  const float g0 = 1.0f + k.a * std::exp(k.b);
  s.zenith_value = cie_indicatrix(k, zs, s.cos_zs) * g0;
  return s;
}

float cie_relative_luminance(const CieCoefficients& k, const CieSunTerms& sun, float x, float y,
                             float z) {
  const float cos_z = z;
  const float sin_z = std::sqrt(std::fabs(1.0f - z * z));
  const float phi = std::atan2(y, x);
  // Rounding can carry the cosine of the sun distance a little outside [-1, 1].
  const float cos_gamma =
      std::clamp(sun.cos_zs * cos_z + sun.sin_zs * sin_z * std::cos(phi - sun.phi_s), -1.0f, 1.0f);
  const float gamma = std::acos(cos_gamma);
  const float value =
      cie_indicatrix(k, gamma, cos_gamma) * cie_gradation(k, cos_z) / sun.zenith_value;
  return value > 0.0f ? value : 0.0f;
}

float cie_horizontal_illuminance(int32_t type_used, const CieCoefficients& k,
                                 const CieSunTerms& sun, float zenith_luminance) {
  double sum = 0.0;
  for (int i = 0; i < 64; ++i) {
    const float u = (static_cast<float>(i) + 0.5f) / 64.0f;
    const float sin_theta = std::sqrt(u);
    const float cos_theta = std::sqrt(std::fabs(1.0f - u));
    for (int j = 0; j < 128; ++j) {
      const float phi = static_cast<float>((static_cast<double>(j) + 0.5) / 128.0 * kTwoPi);
      const float x = sin_theta * std::cos(phi);
      const float y = sin_theta * std::sin(phi);
      const float rel = sky_relative_luminance(type_used, k, sun, x, y, cos_theta);
      sum += static_cast<double>(rel * zenith_luminance * kInversePi);
    }
  }
  const float e = static_cast<float>(sum * kPiOver8192);
  hev_info("Sky Illuminance %g\n", static_cast<double>(e));
  return e;
}

}  // namespace hevl
