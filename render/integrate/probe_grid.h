// Where illuminance probes go: a grid of points on a work plane, or a list of points read
// from a file (one "x y z nx ny nz" per line, as lighting tools exchange them).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/hev_host.h"
#include "render/services/host_scene.h"

namespace hevr {

using ProbeList = std::vector<std::pair<hevVector3d, hevVector3d>>;  // point, unit normal

// A parallelogram of nu x nv cells spanned by `u` and `v` from `origin` (scene units);
// the probes sit at the cell centres and face `normal` (u x v unless given).
struct HEV_HOST_API ProbeGrid {
  hevVector3d origin{0, 0, 0}, u{1, 0, 0}, v{0, 0, 1}, normal{0, 1, 0};
  uint32_t nu = 1, nv = 1;
};

constexpr uint32_t kMaxGridSide = 4096;         // cells along one edge
constexpr size_t kMaxProbePoints = size_t(1) << 22;  // points of one grid or file
constexpr size_t kMaxPointsFileBytes = size_t(64) << 20;

// "X,Y,Z,UX,UY,UZ,VX,VY,VZ,NU,NV[,NX,NY,NZ]". False with `error` set when the text is not
// that, a count is outside 1..4096, or the normal is zero (u parallel to v without one).
HEV_HOST_API bool parse_grid(const std::string& text, ProbeGrid& grid, std::string* error);

// The cell centres, row by row: index = j * nu + i for step i along u and j along v.
HEV_HOST_API ProbeList grid_points(const ProbeGrid& grid);

// Reads a points file: "x y z nx ny nz" per line (spaces, tabs or commas between numbers),
// blank lines and lines starting with '#' skipped. False with `error` naming the file and
// the line for anything else, a zero normal, a file that is not a regular file or is larger
// than 64 MB, or more than 4M points.
HEV_HOST_API bool read_points_file(const std::string& path, ProbeList& points, std::string* error);

}  // namespace hevr
