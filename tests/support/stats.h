// Statistical checks for samplers: Pearson's chi-square over histogram cells with pooling
// of low-expectation cells, and its p-value.
#pragma once

#include <string>
#include <vector>

namespace hevtest {

struct ChiSquareResult {
  double statistic = 0;  // sum (observed - expected)^2 / expected over pooled cells
  int dof = 0;           // pooled cells - 1
  double p_value = 1;    // upper tail probability
  std::string table;     // observed / expected per cell, for failure messages
};

// Cells whose expected count is below min_expected are pooled together (Mitsuba-style).
// expected need not sum to the sample count exactly; it is rescaled to it.
ChiSquareResult chi_square(const std::vector<double>& observed, const std::vector<double>& expected,
                           double min_expected = 5.0);

// Upper regularised incomplete gamma Q(a, x).
double gamma_q(double a, double x);

// Significance for one of `tests` tests at overall level alpha (Sidak correction).
double corrected_alpha(double alpha, int tests);

}  // namespace hevtest
