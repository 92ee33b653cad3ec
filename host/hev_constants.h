// Numbers that the host, the lights and the program share in their formulas, named once:
// pi, the luminous efficacy of the photometric convention and the luma weights.
#pragma once

namespace hev_constant {
constexpr double pi = 3.14159265358979323846;  // radians in half a turn
constexpr float pi_f = 3.1415927f;               // pi rounded to single precision

// Photometric convention of every light and report: 683 lm per watt at all wavelengths, so
// lumens = 683 x watts x luma and candela = 683 x W/sr x luma.
constexpr double lumens_per_watt = 683.0;         // lm/W
constexpr float lumens_per_watt_f = 683.0f;       // lm/W, single precision
constexpr float watts_per_lumen_f = 0.0014641288f;  // W/lm: 1/683 in single precision

// Luma weights of linear red, green and blue (ITU-R BT.601): the luminance of a colour in
// the units of its channels.
constexpr double luma_red = 0.299;
constexpr double luma_green = 0.587;
constexpr double luma_blue = 0.114;
constexpr float luma_red_f = 0.299f;
constexpr float luma_green_f = 0.587f;
constexpr float luma_blue_f = 0.114f;
// Luma of linear r, g, b in double and in single precision.
constexpr double luma(double r, double g, double b) {
  return luma_red * r + luma_green * g + luma_blue * b;
}
constexpr float luma_f(float r, float g, float b) {
  return luma_red_f * r + luma_green_f * g + luma_blue_f * b;
}

// Luminance weights of the ITU-R BT.709 primaries (the preview's tone curve).
constexpr double rec709_red = 0.2126;
constexpr double rec709_green = 0.7152;
constexpr double rec709_blue = 0.0722;
}  // namespace hev_constant
