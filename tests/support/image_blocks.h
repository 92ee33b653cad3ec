// Image comparisons of the rendering tests: means of 6 x 6 pixel blocks, and two images'
// block means compared with a tolerance relative to each block (dark blocks against the
// image mean, their relative noise being large).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "render/integrate/integrator.h"

namespace hevtest {

// Means of 6 x 6 pixel blocks (green channel) and of the whole image.
inline std::vector<double> block_means(const hevr::Image& image) {
  std::vector<double> out;
  double total = 0;
  for (uint32_t by = 0; by < image.height / 6; ++by)
    for (uint32_t bx = 0; bx < image.width / 6; ++bx) {
      double sum = 0;
      for (uint32_t y = by * 6; y < by * 6 + 6; ++y)
        for (uint32_t x = bx * 6; x < bx * 6 + 6; ++x) sum += image.pixel(x, y)[1];
      out.push_back(sum / 36);
      total += sum;
    }
  out.push_back(total / (double(image.width) * image.height));
  return out;
}

inline void expect_same_means(const std::vector<double>& a, const std::vector<double>& b, double block_tol,
                              double total_tol) {
  ASSERT_EQ(a.size(), b.size());
  const double mean = b.back();
  for (size_t i = 0; i + 1 < a.size(); ++i) {
    // Dark blocks are compared against the image mean (their relative noise is large).
    const double scale = std::max(b[i], 0.25 * mean);
    EXPECT_NEAR(a[i], b[i], block_tol * scale) << "block " << i;
  }
  EXPECT_NEAR(a.back() / b.back(), 1.0, total_tol) << a.back() << " vs " << b.back();
}


// Renders the scene `make` gives with the lights' multiple-importance weights on and off and
// expects the same block means: the two estimators of the same image converge together.
inline void expect_mis_on_and_off_agree(const std::function<std::unique_ptr<hevr::Scene>(bool light_mis)>& make,
                                        double block_tol, double total_tol) {
  auto render = [&](bool mis) {
    auto s = make(mis);
    EXPECT_NE(s, nullptr);
    if (!s) return std::vector<double>{0.0};
    hevr::Integrator integrator(*s);
    return block_means(integrator.render(hevr::RenderJob{}));
  };
  const auto on = render(true), off = render(false);
  ASSERT_GT(off.back(), 0.0);
  expect_same_means(on, off, block_tol, total_tol);
}

}  // namespace hevtest
