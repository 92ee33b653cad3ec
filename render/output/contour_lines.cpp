// Each crossing lies on one lattice edge, which at most two cells share; a segment's ends are
// named by their edges, and a walk from edge to edge joins the segments.
#include "render/output/contour_lines.h"

#include <cmath>
#include <unordered_map>

namespace hevr {

std::vector<ContourLine> contour_lines(const std::vector<double>& v, uint32_t w, uint32_t h, double level) {
  std::vector<ContourLine> lines;
  if (w < 2 || h < 2 || v.size() != size_t(w) * h || !std::isfinite(level)) return lines;
  // Edge ids: 2 (j w + i) for the edge from (i, j) to (i + 1, j), + 1 for (i, j) to (i, j + 1).
  auto edge_h = [&](uint32_t i, uint32_t j) { return 2 * (uint64_t(j) * w + i); };
  auto edge_v = [&](uint32_t i, uint32_t j) { return 2 * (uint64_t(j) * w + i) + 1; };
  auto at = [&](uint32_t i, uint32_t j) { return v[size_t(j) * w + i]; };
  auto crossing = [&](uint64_t e) {
    const uint64_t cell = e / 2;
    const uint32_t i = uint32_t(cell % w), j = uint32_t(cell / w);
    const double a = at(i, j), b = (e & 1) ? at(i, j + 1) : at(i + 1, j);
    const double t = b != a ? (level - a) / (b - a) : 0.5;
    return (e & 1) ? ContourPoint{double(i), j + t} : ContourPoint{i + t, double(j)};
  };
  struct Segment {
    uint64_t a, b;
  };
  std::vector<Segment> segments;
  for (uint32_t j = 0; j + 1 < h; ++j)
    for (uint32_t i = 0; i + 1 < w; ++i) {
      const double c[4] = {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)};
      if (!std::isfinite(c[0]) || !std::isfinite(c[1]) || !std::isfinite(c[2]) || !std::isfinite(c[3])) continue;
      int mask = 0;
      for (int k = 0; k < 4; ++k)
        if (c[k] >= level) mask |= 1 << k;
      if (mask == 0 || mask == 15) continue;
      // Edges: bottom (0-1), right (1-2), top (3-2), left (0-3).
      const uint64_t bottom = edge_h(i, j), right = edge_v(i + 1, j), top = edge_h(i, j + 1), left = edge_v(i, j);
      const bool centre_above = (c[0] + c[1] + c[2] + c[3]) / 4 >= level;
      switch (mask) {
        case 1: case 14: segments.push_back({left, bottom}); break;
        case 2: case 13: segments.push_back({bottom, right}); break;
        case 3: case 12: segments.push_back({left, right}); break;
        case 4: case 11: segments.push_back({right, top}); break;
        case 6: case 9: segments.push_back({bottom, top}); break;
        case 7: case 8: segments.push_back({left, top}); break;
        case 5:  // corners 0 and 2 above
          if (centre_above) segments.push_back({left, top}), segments.push_back({bottom, right});
          else segments.push_back({left, bottom}), segments.push_back({right, top});
          break;
        case 10:  // corners 1 and 3 above
          if (centre_above) segments.push_back({left, bottom}), segments.push_back({right, top});
          else segments.push_back({left, top}), segments.push_back({bottom, right});
          break;
        default: break;
      }
    }
  std::unordered_multimap<uint64_t, size_t> by_edge;
  by_edge.reserve(segments.size() * 2);
  for (size_t s = 0; s < segments.size(); ++s) {
    by_edge.emplace(segments[s].a, s);
    by_edge.emplace(segments[s].b, s);
  }
  std::vector<bool> used(segments.size(), false);
  auto next = [&](uint64_t edge, size_t from) -> long {
    auto range = by_edge.equal_range(edge);
    for (auto it = range.first; it != range.second; ++it)
      if (it->second != from && !used[it->second]) return long(it->second);
    return -1;
  };
  for (size_t s = 0; s < segments.size(); ++s) {
    if (used[s]) continue;
    used[s] = true;
    // Walk forward from b, then backward from a.
    std::vector<uint64_t> forward{segments[s].a, segments[s].b}, backward;
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<uint64_t>& chain = pass == 0 ? forward : backward;
      uint64_t edge = pass == 0 ? segments[s].b : segments[s].a;
      size_t from = s;
      for (long n; (n = next(edge, from)) >= 0;) {
        used[size_t(n)] = true;
        edge = segments[size_t(n)].a == edge ? segments[size_t(n)].b : segments[size_t(n)].a;
        chain.push_back(edge);
        from = size_t(n);
      }
    }
    ContourLine line;
    for (auto it = backward.rbegin(); it != backward.rend(); ++it) line.push_back(crossing(*it));
    for (uint64_t e : forward) line.push_back(crossing(e));
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace hevr
