// Polar candela plot of a luminaire's two main planes (C0-C180 and C90-C270), nadir down,
// with candela circles, angle labels and the planes named: SVG or PNG by the file name.
#pragma once

#include <string>
#include <vector>

namespace hevapp {

struct PolarCurves {
  // 361 values each: index k = 0..180 is theta = k in the first half-plane (phi 0 or 90),
  // k = 181..360 theta = 360 - k in the opposite one, so the curve runs round the circle.
  std::vector<float> plane_0, plane_90;
  std::string title;  // any text; escaped where it is written
  std::string name_0 = "plane 0-180 (C0-C180)", name_90 = "plane 90-270 (C90-C270)";
  std::string note = "candela, nadir down";
};

// Writes the plot to `path` (.svg or .png, any case). False with `error` naming the file and
// the cause; the file is written whole or not at all.
bool write_polar_plot(const std::string& path, const PolarCurves& curves, std::string* error);

// True when the name ends in .svg or .png (any case).
bool polar_plot_format_known(const std::string& path);

}  // namespace hevapp
