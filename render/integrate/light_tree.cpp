// The light tree: bounds arithmetic, the build by the surface-area-orientation heuristic and
// the importance-proportional traversal (Conty Estevez and Kulla 2018; pbrt-v4's BVH light
// sampler).
#include "render/integrate/light_tree.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace hevr {

namespace {

constexpr double kPiD = hev_constant::pi;
constexpr float kOneMinusEpsilon = 0x1.fffffep-1f;
constexpr uint32_t kNoLeaf = std::numeric_limits<uint32_t>::max();

// A bijection of the 2^24 lattice of [0, 1) onto itself that mixes its bits (two rounds of
// multiply and xor-shift): a uniform number goes to a uniform number nearly independent of it.
// The branches of a split draw from it, so that their picks are not all alike.
inline float scramble(float u) {
  uint32_t x = uint32_t(u * 16777216.0f) & 0xffffffu;
  x = (x * 0x2c9277bu + 0x5bd1e9u) & 0xffffffu;
  x ^= x >> 13;
  x = (x * 0x7feb35u) & 0xffffffu;
  x ^= x >> 11;
  return float(x) * (1.0f / 16777216.0f);
}

inline float safe_sqrt(float x) { return std::sqrt(std::max(0.0f, x)); }

// cos(max(0, a - b)) from the sines and cosines of two angles in [0, pi].
inline float cos_sub_clamped(float sin_a, float cos_a, float sin_b, float cos_b) {
  if (cos_a > cos_b) return 1.0f;
  return cos_a * cos_b + sin_a * sin_b;
}
// sin(max(0, a - b)).
inline float sin_sub_clamped(float sin_a, float cos_a, float sin_b, float cos_b) {
  if (cos_a > cos_b) return 0.0f;
  return sin_a * cos_b - cos_a * sin_b;
}

inline bool finite_bounds(const LightBounds& b) {
  for (int k = 0; k < 3; ++k)
    if (!std::isfinite(b.box_min[k]) || !std::isfinite(b.box_max[k]) || b.box_min[k] > b.box_max[k])
      return false;
  return std::isfinite(b.phi) && b.phi > 0;
}

double surface_area(const float* lo, const float* hi) {
  const double x = double(hi[0]) - lo[0], y = double(hi[1]) - lo[1], z = double(hi[2]) - lo[2];
  return 2.0 * (x * y + y * z + z * x);
}

// Solid-angle measure of the directions a cone of normals (half-angle theta_o) and its
// emission spread (theta_e) reach, the orientation term of the heuristic (pbrt-v4, after
// Conty Estevez and Kulla's "M_Omega").
double orientation_measure(const LightBounds& b) {
  const double theta_o = std::acos(std::clamp(double(b.cos_normal), -1.0, 1.0));
  const double theta_e = std::acos(std::clamp(double(b.cos_emission), -1.0, 1.0));
  const double theta_w = std::min(theta_o + theta_e, kPiD);
  const double sin_o = std::sin(theta_o), cos_o = std::cos(theta_o);
  return 2.0 * kPiD * (1.0 - cos_o) +
         kPiD / 2.0 * (2.0 * theta_w * sin_o - std::cos(theta_o - 2.0 * theta_w) - 2.0 * theta_o * sin_o + cos_o);
}

}  // namespace

LightTree::Cone LightTree::cone_of(const LightBounds& b) {
  Cone c;
  float r2 = 0;
  for (int k = 0; k < 3; ++k) {
    c.centre[k] = 0.5f * (b.box_min[k] + b.box_max[k]);
    const float h = 0.5f * (b.box_max[k] - b.box_min[k]);
    r2 += h * h;
    c.axis[k] = b.axis[k];
  }
  c.radius2 = r2;
  c.radius = std::sqrt(r2);
  c.cos_o = b.cos_normal;
  c.sin_o = safe_sqrt(1.0f - b.cos_normal * b.cos_normal);
  c.cos_e = b.cos_emission;
  c.phi = b.phi;
  return c;
}

__attribute__((always_inline)) inline float LightTree::importance(const Cone& b, const float p[3], const float n[3]) {
  const float d[3] = {p[0] - b.centre[0], p[1] - b.centre[1], p[2] - b.centre[2]};
  const float d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  const bool receiver = n[0] != 0.0f || n[1] != 0.0f || n[2] != 0.0f;
  if (!(d2 > b.radius2)) {
    // Inside the bounding sphere every direction is possible: the point counts as lying on
    // the sphere, with nothing ruled out by angles.
    if (!(1.0f > b.cos_e)) return 0.0f;
    const float importance = b.phi / b.radius2;
    return std::isfinite(importance) && importance > 0 ? importance : 0.0f;
  }
  // Cone of directions from p that holds the box's bounding sphere.
  const float inv_d = 1.0f / std::sqrt(d2);
  const float sin_b = std::min(1.0f, b.radius * inv_d);
  const float cos_b = safe_sqrt(1.0f - sin_b * sin_b);
  const float wi[3] = {d[0] * inv_d, d[1] * inv_d, d[2] * inv_d};  // from the box toward p
  // Smallest angle between the emission cone and the direction to p: theta_w - theta_o -
  // theta_b, clamped at zero (emitters whose normals cover the sphere: zero).
  float cos_p = 1.0f;
  if (b.cos_o > -1.0f) {
    const float cos_w = b.axis[0] * wi[0] + b.axis[1] * wi[1] + b.axis[2] * wi[2];
    const float sin_w = safe_sqrt(1.0f - cos_w * cos_w);
    const float cos_x = cos_sub_clamped(sin_w, cos_w, b.sin_o, b.cos_o);
    const float sin_x = sin_sub_clamped(sin_w, cos_w, b.sin_o, b.cos_o);
    cos_p = cos_sub_clamped(sin_x, cos_x, sin_b, cos_b);
  }
  if (!(cos_p > b.cos_e)) return 0.0f;
  float importance = b.phi * cos_p / d2;
  if (receiver) {
    // Smallest angle between the receiver's facing normal and the directions to the box.
    const float cos_i = -(n[0] * wi[0] + n[1] * wi[1] + n[2] * wi[2]);
    const float sin_i = safe_sqrt(1.0f - cos_i * cos_i);
    const float cos_pi = cos_sub_clamped(sin_i, cos_i, sin_b, cos_b);
    if (!(cos_pi > 0.0f)) return 0.0f;
    importance *= cos_pi;
  }
  return std::isfinite(importance) && importance > 0 ? importance : 0.0f;
}

float light_importance(const LightBounds& b, const float p[3], const float n[3]) {
  return LightTree::importance(LightTree::cone_of(b), p, n);
}

LightBounds merge_bounds(const LightBounds& a, const LightBounds& b) {
  if (!(a.phi > 0)) return b;
  if (!(b.phi > 0)) return a;
  LightBounds m;
  for (int k = 0; k < 3; ++k) {
    m.box_min[k] = std::min(a.box_min[k], b.box_min[k]);
    m.box_max[k] = std::max(a.box_max[k], b.box_max[k]);
  }
  m.phi = a.phi + b.phi;
  m.cos_emission = std::min(a.cos_emission, b.cos_emission);
  // Smallest cone holding both cones of normals (pbrt-v4's DirectionCone union).
  const double theta_a = std::acos(std::clamp(double(a.cos_normal), -1.0, 1.0));
  const double theta_b = std::acos(std::clamp(double(b.cos_normal), -1.0, 1.0));
  const double ax[3] = {a.axis[0], a.axis[1], a.axis[2]}, bx[3] = {b.axis[0], b.axis[1], b.axis[2]};
  const double c[3] = {ax[1] * bx[2] - ax[2] * bx[1], ax[2] * bx[0] - ax[0] * bx[2], ax[0] * bx[1] - ax[1] * bx[0]};
  const double sin_d = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
  const double cos_d = ax[0] * bx[0] + ax[1] * bx[1] + ax[2] * bx[2];
  const double theta_d = std::atan2(sin_d, cos_d);
  auto whole_sphere = [&] {
    m.axis[0] = a.axis[0], m.axis[1] = a.axis[1], m.axis[2] = a.axis[2];
    m.cos_normal = -1.0f;
  };
  if (std::min(theta_d + theta_b, kPiD) <= theta_a) {
    m.axis[0] = a.axis[0], m.axis[1] = a.axis[1], m.axis[2] = a.axis[2];
    m.cos_normal = a.cos_normal;
    return m;
  }
  if (std::min(theta_d + theta_a, kPiD) <= theta_b) {
    m.axis[0] = b.axis[0], m.axis[1] = b.axis[1], m.axis[2] = b.axis[2];
    m.cos_normal = b.cos_normal;
    return m;
  }
  const double theta_o = 0.5 * (theta_a + theta_d + theta_b);
  if (theta_o >= kPiD || !(sin_d > 1e-12)) {
    whole_sphere();
    return m;
  }
  // Turn a's axis toward b's by theta_o - theta_a about their common normal.
  const double theta_r = theta_o - theta_a;
  const double k[3] = {c[0] / sin_d, c[1] / sin_d, c[2] / sin_d};
  const double kxa[3] = {k[1] * ax[2] - k[2] * ax[1], k[2] * ax[0] - k[0] * ax[2], k[0] * ax[1] - k[1] * ax[0]};
  double w[3], wl = 0;
  for (int i = 0; i < 3; ++i) {
    w[i] = ax[i] * std::cos(theta_r) + kxa[i] * std::sin(theta_r);
    wl += w[i] * w[i];
  }
  wl = std::sqrt(wl);
  for (int i = 0; i < 3; ++i) m.axis[i] = float(w[i] / wl);
  // Rounding to float must not shrink the cone below either input.
  m.cos_normal = float(std::cos(theta_o)) - 1e-6f;
  if (m.cos_normal < -1.0f) m.cos_normal = -1.0f;
  return m;
}

// ---- Build ---------------------------------------------------------------------------------

void LightTree::build(const std::vector<LightBounds>& bounded, uint32_t infinite_count) {
  nodes_.clear();
  light_count_ = uint32_t(bounded.size());
  infinite_count_ = infinite_count;
  leaf_of_.assign(bounded.size(), kNoLeaf);
  std::vector<uint32_t> ids;
  ids.reserve(bounded.size());
  for (uint32_t i = 0; i < bounded.size(); ++i)
    if (finite_bounds(bounded[i])) ids.push_back(i);
  if (ids.empty()) return;
  nodes_.reserve(2 * ids.size());
  build_range(ids, bounded, 0, ids.size(), 0, 0);
}

uint32_t LightTree::build_range(std::vector<uint32_t>& ids, const std::vector<LightBounds>& all, size_t begin,
                                size_t end, uint32_t parent, uint32_t depth) {
  const uint32_t index = uint32_t(nodes_.size());
  nodes_.emplace_back();
  nodes_[index].parent = parent;
  nodes_[index].depth = depth;
  if (end - begin == 1) {
    Node& leaf = nodes_[index];
    leaf.leaf = true;
    leaf.light = ids[begin];
    leaf.cone = cone_of(all[ids[begin]]);
    leaf_of_[ids[begin]] = index;
    return index;
  }
  LightBounds node_bounds;
  float cmin[3] = {INFINITY, INFINITY, INFINITY}, cmax[3] = {-INFINITY, -INFINITY, -INFINITY};
  for (size_t i = begin; i < end; ++i) {
    const LightBounds& b = all[ids[i]];
    node_bounds = merge_bounds(node_bounds, b);
    for (int k = 0; k < 3; ++k) {
      const float c = 0.5f * (b.box_min[k] + b.box_max[k]);
      cmin[k] = std::min(cmin[k], c);
      cmax[k] = std::max(cmax[k], c);
    }
  }

  // Surface-area-orientation heuristic over 12 buckets of centroids per axis: cost of a side
  // = phi x orientation measure x surface area, times the node's aspect along the axis.
  constexpr int kBuckets = 12;
  double best_cost = INFINITY;
  int best_axis = -1, best_split = 0;
  const double node_area = surface_area(node_bounds.box_min, node_bounds.box_max);
  float node_extent[3];
  for (int k = 0; k < 3; ++k) node_extent[k] = node_bounds.box_max[k] - node_bounds.box_min[k];
  const float max_extent = std::max(node_extent[0], std::max(node_extent[1], node_extent[2]));
  // A small floor on each side's area keeps clusters of points (zero-area boxes) from
  // splitting off one light at a time.
  const double area_floor = 1e-3 * node_area + 1e-12;
  for (int axis = 0; axis < 3; ++axis) {
    if (!(cmax[axis] > cmin[axis])) continue;
    LightBounds buckets[kBuckets];
    const float scale = kBuckets / (cmax[axis] - cmin[axis]);
    auto bucket_of = [&](uint32_t id) {
      const float c = 0.5f * (all[id].box_min[axis] + all[id].box_max[axis]);
      return std::min(kBuckets - 1, std::max(0, int((c - cmin[axis]) * scale)));
    };
    for (size_t i = begin; i < end; ++i) {
      LightBounds& bk = buckets[bucket_of(ids[i])];
      bk = merge_bounds(bk, all[ids[i]]);
    }
    const double kr = node_extent[axis] > 0 ? double(max_extent) / node_extent[axis] : 1.0;
    auto cost = [&](const LightBounds& b) {
      if (!(b.phi > 0)) return 0.0;
      return double(b.phi) * orientation_measure(b) * (surface_area(b.box_min, b.box_max) + area_floor);
    };
    for (int split = 1; split < kBuckets; ++split) {
      LightBounds below, above;
      for (int i = 0; i < split; ++i) below = merge_bounds(below, buckets[i]);
      for (int i = split; i < kBuckets; ++i) above = merge_bounds(above, buckets[i]);
      if (!(below.phi > 0) || !(above.phi > 0)) continue;
      const double c = kr * (cost(below) + cost(above));
      if (c < best_cost) {
        best_cost = c;
        best_axis = axis;
        best_split = split;
      }
    }
  }
  size_t mid = begin + (end - begin) / 2;
  // At the root, beams (emission narrower than a hemisphere about a single direction) and
  // lights that shine to a wide field go to separate subtrees: merged beams bound their light
  // loosely, and must not draw picks away from the lights around the point.
  auto beam = [&](uint32_t id) { return all[id].cos_normal > 0.999f && all[id].cos_emission > 0.1f; };
  size_t beams = 0;
  for (size_t i = begin; i < end; ++i) beams += beam(ids[i]) ? 1 : 0;
  const bool by_kind = depth == 0 && beams > 0 && beams < end - begin;
  if (by_kind) {
    auto* cut = std::partition(ids.data() + begin, ids.data() + end, beam);
    mid = size_t(cut - ids.data());
    best_axis = -1;
  }
  if (best_axis >= 0) {
    const float scale = kBuckets / (cmax[best_axis] - cmin[best_axis]);
    auto* first = ids.data() + begin;
    auto* last = ids.data() + end;
    auto* cut = std::partition(first, last, [&](uint32_t id) {
      const float c = 0.5f * (all[id].box_min[best_axis] + all[id].box_max[best_axis]);
      return std::min(kBuckets - 1, std::max(0, int((c - cmin[best_axis]) * scale))) < best_split;
    });
    mid = size_t(cut - ids.data());
    if (mid == begin || mid == end) mid = begin + (end - begin) / 2;
  }
  build_range(ids, all, begin, mid, index, depth + 1);
  const uint32_t second = build_range(ids, all, mid, end, index, depth + 1);
  Node& node = nodes_[index];
  node.child1 = second;
  node.cone = cone_of(node_bounds);
  node.beams = beams == end - begin;
  node.by_kind = by_kind;
  return index;
}

// ---- Choice --------------------------------------------------------------------------------

float LightTree::tree_probability() const {
  if (nodes_.empty()) return 0.0f;
  return 1.0f / float(1 + infinite_count_);
}

bool LightTree::splits(const Node& node, const float p[3]) const {
  if (node.leaf) return false;
  if (node.by_kind) return true;
  if (node.beams) return node.depth < kMaxBeamSplitDepth;
  if (node.depth >= kMaxSplitDepth) return false;
  float d2 = 0;
  for (int k = 0; k < 3; ++k) d2 += (p[k] - node.cone.centre[k]) * (p[k] - node.cone.centre[k]);
  return d2 <= node.cone.radius2;
}

uint32_t LightTree::sample(const float p[3], const float n[3], float u, Pick* picks) const {
  const float p_tree = tree_probability();
  const float p_infinite = 1.0f - p_tree;
  if (infinite_count_ > 0 && u < p_infinite) {
    const uint32_t k = std::min(infinite_count_ - 1, uint32_t(u / p_infinite * float(infinite_count_)));
    picks[0].light = light_count_ + k;
    picks[0].pmf = p_infinite / float(infinite_count_);
    return 1;
  }
  if (nodes_.empty()) return 0;
  u = std::min((u - p_infinite) / p_tree, kOneMinusEpsilon);
  // A single light at the root was not weighed against anything.
  if (nodes_[0].leaf && !(importance(nodes_[0].cone, p, n) > 0)) return 0;

  // Branches still to follow: node, the probability of reaching it, and its own uniform
  // number (a split hands its number to the first child and a scrambled copy to the second).
  struct Branch {
    uint32_t node;
    float pmf, u;
  };
  Branch stack[kMaxBeamSplitDepth + kMaxSplitDepth + 2];
  uint32_t top = 0, count = 0;
  stack[top++] = Branch{0, p_tree, u};
  while (top > 0) {
    Branch b = stack[--top];
    for (;;) {
      const Node& node = nodes_[b.node];
      if (node.leaf) {
        picks[count].light = node.light;
        picks[count].pmf = b.pmf;
        ++count;
        break;
      }
      const float i0 = importance(nodes_[b.node + 1].cone, p, n);
      const float i1 = importance(nodes_[node.child1].cone, p, n);
      if (!(i0 > 0) && !(i1 > 0)) break;
      if (splits(node, p)) {
        // Both children, each with the probability of this node; a child that cannot light
        // p is not followed.
        if (i1 > 0) stack[top++] = Branch{node.child1, b.pmf, scramble(b.u)};
        if (!(i0 > 0)) break;
        b.node = b.node + 1;
        continue;
      }
      const float p0 = i0 / (i0 + i1);
      if (b.u < p0) {
        b.u = std::min(b.u / p0, kOneMinusEpsilon);
        b.pmf *= p0;
        b.node = b.node + 1;
      } else {
        b.u = std::min((b.u - p0) / (1.0f - p0), kOneMinusEpsilon);
        b.pmf *= 1.0f - p0;
        b.node = node.child1;
      }
    }
  }
  return count;
}

float LightTree::pmf(const float p[3], const float n[3], uint32_t light) const {
  if (light >= light_count_) {
    if (light - light_count_ >= infinite_count_) return 0.0f;
    return (1.0f - tree_probability()) / float(infinite_count_);
  }
  const uint32_t leaf = leaf_of_[light];
  if (leaf == kNoLeaf) return 0.0f;
  if (leaf == 0) return importance(nodes_[0].cone, p, n) > 0 ? tree_probability() : 0.0f;
  float pmf = tree_probability();
  for (uint32_t at = leaf; at != 0;) {
    const uint32_t up = nodes_[at].parent;
    const float i0 = importance(nodes_[up + 1].cone, p, n);
    const float i1 = importance(nodes_[nodes_[up].child1].cone, p, n);
    const float mine = at == up + 1 ? i0 : i1;
    if (!(mine > 0)) return 0.0f;
    if (!splits(nodes_[up], p)) pmf *= mine / (i0 + i1);
    at = up;
  }
  return pmf;
}

}  // namespace hevr
