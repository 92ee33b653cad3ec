// Isolines of a grid of samples by marching squares (Lorensen and Cline's cases in two
// dimensions, the saddle decided by the cell's mean), the segments joined into polylines
// through the lattice edges they share, so that a line can carry its value as a label.
#pragma once

#include <cstdint>
#include <vector>

#include "render/services/host_scene.h"

namespace hevr {

struct ContourPoint {
  double i = 0, j = 0;  // lattice coordinates: sample (i, j) at integer values
};
using ContourLine = std::vector<ContourPoint>;

// The polylines where `values` (w x h samples, index j * w + i) cross `level`; cells with a
// non-finite corner have none.
HEV_HOST_API std::vector<ContourLine> contour_lines(const std::vector<double>& values, uint32_t w, uint32_t h, double level);

}  // namespace hevr
