// Comparing renders block by block: the mean luma of 6 x 6 pixel blocks over two renders
// (seeds 1 and 2) with the variance of that mean, and whether two such images agree within
// their noise.
#pragma once

#include <vector>

#include "render/scene/scene.h"

namespace hevtest {

struct BlockFigures {
  std::vector<double> mean, variance;  // per block: mean of both renders, variance of that mean
  double total_variance() const;
};

// Renders the scene with seeds 1 and 2 and measures its blocks.
BlockFigures blocks_of(hevr::Scene& scene);

// Whether `b` scaled by `scale` agrees with `a`: every block within 4.5 sigma (plus 1e-4 of
// its mean) and the image totals within 4 sigma.
bool within_noise(const BlockFigures& a, const BlockFigures& b, double scale = 1.0);

}  // namespace hevtest
