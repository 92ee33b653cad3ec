#include "tests/support/block_noise.h"

#include <cmath>

#include "render/integrate/integrator.h"

namespace hevtest {

double BlockFigures::total_variance() const {
  double v = 0;
  for (double x : variance) v += x;
  return v;
}

BlockFigures blocks_of(hevr::Scene& scene) {
  hevr::Image image[2];
  for (int k = 0; k < 2; ++k) {
    hevr::RenderJob job;
    job.has_seed = true;
    job.seed = 1 + uint64_t(k);
    hevr::Integrator integrator(scene);
    image[k] = integrator.render(job);
  }
  auto luma = [](const float* p) { return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]; };
  BlockFigures f;
  for (uint32_t by = 0; by < image[0].height / 6; ++by)
    for (uint32_t bx = 0; bx < image[0].width / 6; ++bx) {
      double sum = 0, var = 0;
      for (uint32_t y = by * 6; y < by * 6 + 6; ++y)
        for (uint32_t x = bx * 6; x < bx * 6 + 6; ++x) {
          const double a = luma(image[0].pixel(x, y)), b = luma(image[1].pixel(x, y));
          sum += a + b;
          var += 0.5 * (a - b) * (a - b);  // one render's pixel variance
        }
      f.mean.push_back(sum / 72);
      f.variance.push_back(var / (36.0 * 36.0) / 2);  // of the mean over 36 pixels, 2 renders
    }
  return f;
}

bool within_noise(const BlockFigures& a, const BlockFigures& b, double scale) {
  double ta = 0, tb = 0, var = 0;
  bool blocks_agree = true;
  for (size_t i = 0; i < a.mean.size() && i < b.mean.size(); ++i) {
    const double sigma = std::sqrt(a.variance[i] + scale * scale * b.variance[i]);
    const bool agree = std::fabs(scale * b.mean[i] - a.mean[i]) < 4.5 * sigma + 1e-4 * a.mean[i];
    blocks_agree = blocks_agree && agree;
    ta += a.mean[i];
    tb += scale * b.mean[i];
    var += a.variance[i] + scale * scale * b.variance[i];
  }
  return a.mean.size() == b.mean.size() && blocks_agree && std::fabs(tb - ta) < 4.0 * std::sqrt(var);
}

}  // namespace hevtest
