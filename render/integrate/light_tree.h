// Room render/integrate: the light tree, a bounding volume hierarchy over lights that picks
// one light for a shading point in proportion to an upper estimate of its contribution.
//
// Conty Estevez and Kulla 2018, "Importance sampling of many lights with adaptive tree
// splitting" (light bounds: box, power, cone of normals and cone of emission), in the form
// of pbrt-v4's BVH light sampler: a binary tree built by the surface-area-orientation
// heuristic, a traversal that picks a child with probability proportional to its importance,
// and lights without a useful bound (infinite lights) chosen beside the tree with a fixed
// probability.
//
// Splitting, after the paper's adaptive tree splitting: a node whose bounding sphere holds the
// shading point bounds its lights' contribution poorly (distance and angles to its lights vary
// without limit), so the traversal goes down both of its children instead of choosing one, in
// the top kMaxSplitDepth levels. Each branch that is not split further ends in one pick; the
// picks of one call add up to an unbiased estimate of the sum over the tree's lights. Whether
// a node splits depends on the shading point only, so the probability of a light is exact:
// `pmf` equals the product of the branch probabilities that `sample` took to reach it.
//
// Built once per render (cold); `sample` and `pmf` only read the tree, allocate nothing and
// may be called from every rendering thread at once.
#pragma once

#include <cstdint>
#include <vector>

#include "host/hev_types.h"

namespace hevr {

// What a light's emission is bounded by, in world space (scene units).
struct HEV_HOST_API LightBounds {
  float box_min[3] = {0, 0, 0};
  float box_max[3] = {0, 0, 0};
  // Emission strength that importance is proportional to: 4 pi x the light's largest
  // radiant intensity (W/sr), so that a point light's figure is its power in watts.
  float phi = 0;
  float axis[3] = {0, 0, 1};   // unit axis of the cone of normals
  float cos_normal = -1;       // cosine of the half-angle of the cone of normals (-1: all)
  float cos_emission = 0;      // cosine of the spread of emission around a normal (0: 90 deg)
};

// Upper estimate of the light a point `p` with unit facing normal `n` (the side the light must
// lie on; a zero vector: any side) can receive from emitters within `b`: phi x cos(theta') /
// d^2 x cos(theta_i'), with theta' the smallest angle between the emission cones and the
// direction to p, and theta_i' the smallest angle between n and the directions to the box.
// Zero only when no point of the box can light p.
HEV_HOST_API float light_importance(const LightBounds& b, const float p[3], const float n[3]);

// Bounds of the union of two bounds (box, summed phi, merged cones).
HEV_HOST_API LightBounds merge_bounds(const LightBounds& a, const LightBounds& b);

class HEV_HOST_API LightTree {
 public:
  // One pick: the light's index in the list given to build, and its probability.
  struct Pick {
    uint32_t light = 0;
    float pmf = 0;
  };

  // Builds the tree over `bounded` (index i of the list is light i) and sets aside
  // `infinite_count` lights numbered after them, bounded.size() .. bounded.size() +
  // infinite_count - 1, chosen uniformly beside the tree. Lights of zero or non-finite phi
  // are left out: they are never picked.
  void build(const std::vector<LightBounds>& bounded, uint32_t infinite_count);

  // Levels at the top of the tree where a node that holds the shading point splits; levels
  // where a node of beams only (spot-like lights) always splits: a beam's cone rules it out
  // exactly, so the traversal visits the few beams that can reach the point instead of
  // choosing among loosely bounded groups of them. Largest number of picks of one call.
  static constexpr uint32_t kMaxSplitDepth = 6;
  static constexpr uint32_t kMaxBeamSplitDepth = 8;
  static constexpr uint32_t kMaxPicks = (1u << kMaxSplitDepth) + (1u << kMaxBeamSplitDepth);

  // Picks lights for the point p with facing normal n from one uniform number in [0, 1):
  // writes up to kMaxPicks picks (each pick's light divided by its pmf, summed over the
  // picks, estimates the light of all lights) and returns their number; 0 when no light can
  // contribute.
  uint32_t sample(const float p[3], const float n[3], float u, Pick* picks) const;
  // Probability that the branch of sample that can reach `light` picks it at (p, n).
  float pmf(const float p[3], const float n[3], uint32_t light) const;

  uint32_t light_count() const { return light_count_; }
  uint32_t infinite_count() const { return infinite_count_; }
  size_t node_count() const { return nodes_.size(); }
  bool empty() const { return nodes_.empty() && infinite_count_ == 0; }

 private:
  // A node's bounds in the form the traversal reads: bounding sphere of the box, cone
  // cosines and sines, power.
  struct Cone {
    float centre[3];
    float radius2, radius;  // of the box's bounding sphere (scene units^2, scene units)
    float axis[3];
    float cos_o, sin_o;     // cone of normals
    float cos_e;            // emission spread
    float phi;
  };
  struct Node {
    Cone cone;
    uint32_t child1 = 0;  // interior: second child (the first follows the node); leaf: unused
    uint32_t light = 0;   // leaf: the light's index
    uint32_t parent = 0;  // parent node (root: itself)
    uint32_t depth = 0;   // root: 0
    bool leaf = false;
    bool beams = false;      // every light below is a beam
    bool by_kind = false;    // the root that parts beams from the other lights: always splits
  };
  uint32_t build_range(std::vector<uint32_t>& ids, const std::vector<LightBounds>& all, size_t begin,
                       size_t end, uint32_t parent, uint32_t depth);
  static Cone cone_of(const LightBounds& b);
  static float importance(const Cone& cone, const float p[3], const float n[3]);
  friend float light_importance(const LightBounds& b, const float p[3], const float n[3]);
  // Whether the traversal goes down both children of an interior node at p.
  bool splits(const Node& node, const float p[3]) const;
  // Probability of taking the tree rather than an infinite light.
  float tree_probability() const;

  std::vector<Node> nodes_;
  std::vector<uint32_t> leaf_of_;  // per bounded light: its leaf node, or UINT32_MAX
  uint32_t light_count_ = 0;       // bounded lights given to build
  uint32_t infinite_count_ = 0;
};

}  // namespace hevr
