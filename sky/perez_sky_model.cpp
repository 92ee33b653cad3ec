#include "sky/perez_sky_model.h"

#include <algorithm>
#include <cmath>

#include "host/hev_constants.h"

namespace hevl {

namespace {
constexpr double kPi = hev_constant::pi;
constexpr double kHalfPi = 0.5 * hev_constant::pi;
constexpr double kClearnessKappa = 1.041;  // per rad^3, for the zenith angle in radians
constexpr double kSolarConstant = 1367.0;  // W/m^2
constexpr float kMinCosZenith = 0.01f;
}  // namespace

// R. Perez, R. Seals and J. Michalsky, "All-weather model for sky luminance distribution —
// preliminary configuration and validation", Solar Energy 50(3), 235-245 (1993), Table 1:
// per clearness bin the terms x1, x2, x3, x4 of each coefficient x = a..e.
const PerezBin perez_bins[kPerezBins] = {
    // epsilon 1.000 - 1.065: overcast (c and d by the bin's own formulas)
    {1.000f,
     {1.3525f, -0.2576f, -0.2690f, -1.4366f},
     {-0.7670f, 0.0007f, 1.2734f, -0.1233f},
     {2.8000f, 0.6004f, 1.2375f, 1.0000f},
     {1.8734f, 0.6297f, 0.9738f, 0.2809f},
     {0.0356f, -0.1246f, -0.5718f, 0.9938f}},
    // epsilon 1.065 - 1.230
    {1.065f,
     {-1.2219f, -0.7730f, 1.4148f, 1.1016f},
     {-0.2054f, 0.0367f, -3.9128f, 0.9156f},
     {6.9750f, 0.1774f, 6.4477f, -0.1239f},
     {-1.5798f, -0.5081f, -1.7812f, 0.1080f},
     {0.2624f, 0.0672f, -0.2190f, -0.4285f}},
    // epsilon 1.230 - 1.500
    {1.230f,
     {-1.1000f, -0.2515f, 0.8952f, 0.0156f},
     {0.2782f, -0.1812f, -4.5000f, 1.1766f},
     {24.7219f, -13.0812f, -37.7000f, 34.8438f},
     {-5.0000f, 1.5218f, 3.9229f, -2.6204f},
     {-0.0156f, 0.1597f, 0.4199f, -0.5562f}},
    // epsilon 1.500 - 1.950
    {1.500f,
     {-0.5484f, -0.6654f, -0.2672f, 0.7117f},
     {0.7234f, -0.6219f, -5.6812f, 2.6297f},
     {33.3389f, -18.3000f, -62.2500f, 52.0781f},
     {-3.5000f, 0.0016f, 1.1477f, 0.1062f},
     {0.4659f, -0.3296f, -0.0876f, -0.0329f}},
    // epsilon 1.950 - 2.800
    {1.950f,
     {-0.6000f, -0.3566f, -2.5000f, 2.3250f},
     {0.2937f, 0.0496f, -5.6812f, 1.8415f},
     {21.0000f, -4.7656f, -21.5906f, 7.2492f},
     {-3.5000f, -0.1554f, 1.4062f, 0.3988f},
     {0.0032f, 0.0766f, -0.0656f, -0.1294f}},
    // epsilon 2.800 - 4.500
    {2.800f,
     {-1.0156f, -0.3670f, 1.0078f, 1.4051f},
     {0.2875f, -0.5328f, -3.8500f, 3.3750f},
     {14.0000f, -0.9999f, -7.1406f, 7.5469f},
     {-3.4000f, -0.1078f, -1.0750f, 1.5702f},
     {-0.0672f, 0.4016f, 0.3017f, -0.4844f}},
    // epsilon 4.500 - 6.200
    {4.500f,
     {-1.0000f, 0.0211f, 0.5025f, -0.5119f},
     {-0.3000f, 0.1922f, 0.7023f, -1.6317f},
     {19.0000f, -5.0000f, 1.2438f, -1.9094f},
     {-4.0000f, 0.0250f, 0.3844f, 0.2656f},
     {1.0468f, -0.3788f, -2.4517f, 1.4656f}},
    // epsilon 6.200 and above: clear
    {6.200f,
     {-1.0500f, 0.0289f, 0.4260f, 0.3590f},
     {-0.3250f, 0.1156f, 0.7781f, 0.0025f},
     {31.0625f, -14.5000f, -46.1148f, 55.3750f},
     {-7.2312f, 0.4050f, 13.3500f, 0.6234f},
     {1.5000f, -0.6426f, 1.8564f, 0.5636f}},
};

int perez_bin(float clearness) {
  int bin = 0;
  for (int k = 1; k < kPerezBins; ++k)
    if (clearness >= perez_bins[k].epsilon_low) bin = k;
  return bin;
}

double perez_air_mass(double zenith) {
  const double z = std::min(std::max(zenith, 0.0), kHalfPi);
  const double zenith_deg = z * 180.0 / kPi;
  return 1.0 / (std::cos(z) + 0.50572 * std::pow(96.07995 - zenith_deg, -1.6364));
}

double extraterrestrial_irradiance(int day_of_year) {
  // Duffie and Beckman, "Solar Engineering of Thermal Processes", eq. 1.4.1a.
  return kSolarConstant * (1.0 + 0.033 * std::cos(2.0 * kPi * day_of_year / 365.0));
}

PerezCondition perez_condition(double diffuse_horizontal, double direct_normal, double zenith,
                               int day_of_year) {
  PerezCondition out{1.0f, 0.0f, 0};
  if (!(diffuse_horizontal > 0.0) || !std::isfinite(diffuse_horizontal)) return out;
  const double beam = std::isfinite(direct_normal) ? std::max(0.0, direct_normal) : 0.0;
  const double z = std::min(std::max(zenith, 0.0), kHalfPi);
  const double kz3 = kClearnessKappa * z * z * z;
  const double epsilon = ((diffuse_horizontal + beam) / diffuse_horizontal + kz3) / (1.0 + kz3);
  out.clearness = static_cast<float>(std::max(1.0, epsilon));
  out.brightness = static_cast<float>(diffuse_horizontal * perez_air_mass(z) /
                                      extraterrestrial_irradiance(day_of_year));
  out.bin = perez_bin(out.clearness);
  return out;
}

CieCoefficients perez_coefficients(const PerezCondition& condition, double zenith) {
  const PerezBin& t = perez_bins[std::min(std::max(condition.bin, 0), kPerezBins - 1)];
  const double z = std::min(std::max(zenith, 0.0), kHalfPi);
  const double delta = condition.brightness;
  auto term = [&](const float* x) { return x[0] + x[1] * z + delta * (x[2] + x[3] * z); };
  CieCoefficients k;
  k.a = static_cast<float>(term(t.a));
  k.b = static_cast<float>(term(t.b));
  k.e = static_cast<float>(term(t.e));
  if (condition.bin == 0) {
    // The overcast bin: c = exp[(Delta (c1 + c2 Z))^c3] - c4, d = -exp[Delta (d1 + d2 Z)] + d3 + Delta d4.
    const double base = std::max(0.0, delta * (t.c[0] + t.c[1] * z));
    k.c = static_cast<float>(std::exp(std::pow(base, static_cast<double>(t.c[2]))) - t.c[3]);
    k.d = static_cast<float>(-std::exp(delta * (t.d[0] + t.d[1] * z)) + t.d[2] + delta * t.d[3]);
  } else {
    k.c = static_cast<float>(term(t.c));
    k.d = static_cast<float>(term(t.d));
  }
  return k;
}

float perez_relative_luminance(const CieCoefficients& k, float cos_zenith, float cos_gamma) {
  const float cz = std::max(cos_zenith, kMinCosZenith);
  const float cg = std::min(1.0f, std::max(-1.0f, cos_gamma));
  const float gamma = std::acos(cg);
  const float gradation = 1.0f + k.a * std::exp(k.b / cz);
  const float indicatrix = 1.0f + k.c * std::exp(k.d * gamma) + k.e * cg * cg;
  const float l = gradation * indicatrix;
  return l > 0.0f && std::isfinite(l) ? l : 0.0f;
}

double perez_horizontal_integral(const CieCoefficients& k, float sun_x, float sun_y, float sun_z) {
  constexpr int kRows = 128, kColumns = 256;
  double sum = 0.0;
  for (int i = 0; i < kRows; ++i) {
    const double z = (i + 0.5) / kRows;
    const double h = std::sqrt(1.0 - z * z);
    double row = 0.0;
    for (int j = 0; j < kColumns; ++j) {
      const double phi = 2.0 * kPi * (j + 0.5) / kColumns;
      const double cos_gamma = h * std::cos(phi) * sun_x + h * std::sin(phi) * sun_y + z * sun_z;
      row += perez_relative_luminance(k, static_cast<float>(z), static_cast<float>(cos_gamma));
    }
    sum += row * z;
  }
  // d(omega) = d(cos zeta) d(phi): each cell holds (1 / rows) (2 pi / columns) sr.
  return sum * 2.0 * kPi / (static_cast<double>(kRows) * kColumns);
}

}  // namespace hevl
