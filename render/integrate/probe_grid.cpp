// Probe grids and points files.
#include "render/integrate/probe_grid.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace hevr {

namespace {

hevVector3d cross(const hevVector3d& a, const hevVector3d& b) {
  return hevVector3d{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double length(const hevVector3d& a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }

// Numbers separated by commas, spaces or tabs; false on anything else or a non-finite one.
bool numbers(const std::string& text, std::vector<double>& out) {
  out.clear();
  const char* p = text.c_str();
  while (true) {
    while (*p == ' ' || *p == '\t' || *p == ',' || *p == '\r') ++p;
    if (!*p) return true;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(p, &end);
    if (end == p || errno == ERANGE || !std::isfinite(v)) return false;
    if (*end && *end != ' ' && *end != '\t' && *end != ',' && *end != '\r') return false;
    out.push_back(v);
    p = end;
  }
}

}  // namespace

bool parse_grid(const std::string& text, ProbeGrid& g, std::string* error) {
  std::vector<double> v;
  if (!numbers(text, v) || (v.size() != 11 && v.size() != 14)) {
    if (error) *error = "expected X,Y,Z,UX,UY,UZ,VX,VY,VZ,NU,NV with an optional normal NX,NY,NZ";
    return false;
  }
  for (int k : {9, 10})
    if (!(v[k] >= 1 && v[k] <= kMaxGridSide && std::floor(v[k]) == v[k])) {
      if (error) *error = "the counts NU and NV are whole numbers from 1 to " + std::to_string(kMaxGridSide);
      return false;
    }
  g.origin = hevVector3d{v[0], v[1], v[2]};
  g.u = hevVector3d{v[3], v[4], v[5]};
  g.v = hevVector3d{v[6], v[7], v[8]};
  g.nu = uint32_t(v[9]);
  g.nv = uint32_t(v[10]);
  const hevVector3d n = v.size() == 14 ? hevVector3d{v[11], v[12], v[13]} : cross(g.u, g.v);
  const double l = length(n);
  if (!(l > 0) || !std::isfinite(l)) {
    if (error)
      *error = v.size() == 14 ? "the normal is zero" : "the edges are parallel; give the normal NX,NY,NZ";
    return false;
  }
  g.normal = hevVector3d{n.x / l, n.y / l, n.z / l};
  return true;
}

ProbeList grid_points(const ProbeGrid& g) {
  ProbeList out;
  out.reserve(size_t(g.nu) * g.nv);
  for (uint32_t j = 0; j < g.nv; ++j)
    for (uint32_t i = 0; i < g.nu; ++i) {
      const double a = (i + 0.5) / g.nu, b = (j + 0.5) / g.nv;
      out.push_back({hevVector3d{g.origin.x + a * g.u.x + b * g.v.x, g.origin.y + a * g.u.y + b * g.v.y,
                                 g.origin.z + a * g.u.z + b * g.v.z},
                     g.normal});
    }
  return out;
}

bool read_points_file(const std::string& path, ProbeList& points, std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = path + ": " + what;
    return false;
  };
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return fail(std::string("cannot open: ") + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  if (size_t(st.st_size) > kMaxPointsFileBytes) return fail("larger than 64 MB");
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot open");
  points.clear();
  std::string line;
  std::vector<double> v;
  size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    size_t k = line.find_first_not_of(" \t\r");
    if (k == std::string::npos || line[k] == '#') continue;
    if (!numbers(line, v) || v.size() != 6)
      return fail("line " + std::to_string(number) + ": expected six numbers x y z nx ny nz");
    const double l = std::sqrt(v[3] * v[3] + v[4] * v[4] + v[5] * v[5]);
    if (!(l > 0) || !std::isfinite(l)) return fail("line " + std::to_string(number) + ": the normal is zero");
    if (points.size() >= kMaxProbePoints) return fail("more than 4194304 points");
    points.push_back({hevVector3d{v[0], v[1], v[2]}, hevVector3d{v[3] / l, v[4] / l, v[5] / l}});
  }
  if (in.bad()) return fail("read error");
  if (points.empty()) return fail("no points");
  return true;
}

}  // namespace hevr
