#include "tests/support/stats.h"

#include <cmath>
#include <sstream>

namespace hevtest {

// Q(a, x) by the series for x < a + 1 and by Lentz's continued fraction otherwise
// (Numerical Recipes, section 6.2).
double gamma_q(double a, double x) {
  if (x <= 0) return 1.0;
  const double gln = std::lgamma(a);
  if (x < a + 1.0) {
    double ap = a, sum = 1.0 / a, del = sum;
    for (int n = 0; n < 10000; ++n) {
      ap += 1;
      del *= x / ap;
      sum += del;
      if (std::fabs(del) < std::fabs(sum) * 1e-15) break;
    }
    return 1.0 - sum * std::exp(-x + a * std::log(x) - gln);
  }
  const double tiny = 1e-300;
  double b = x + 1.0 - a, c = 1.0 / tiny, d = 1.0 / b, h = d;
  for (int i = 1; i < 10000; ++i) {
    const double an = -i * (i - a);
    b += 2.0;
    d = an * d + b;
    if (std::fabs(d) < tiny) d = tiny;
    c = b + an / c;
    if (std::fabs(c) < tiny) c = tiny;
    d = 1.0 / d;
    const double del = d * c;
    h *= del;
    if (std::fabs(del - 1.0) < 1e-15) break;
  }
  return std::exp(-x + a * std::log(x) - gln) * h;
}

double corrected_alpha(double alpha, int tests) {
  return 1.0 - std::pow(1.0 - alpha, 1.0 / tests);
}

ChiSquareResult chi_square(const std::vector<double>& observed, const std::vector<double>& expected,
                           double min_expected) {
  ChiSquareResult r;
  double n_obs = 0, n_exp = 0;
  for (double o : observed) n_obs += o;
  for (double e : expected) n_exp += e;
  const double scale = n_exp > 0 ? n_obs / n_exp : 0;
  std::ostringstream table;
  double pooled_o = 0, pooled_e = 0;
  int cells = 0;
  for (size_t i = 0; i < observed.size() && i < expected.size(); ++i) {
    const double e = expected[i] * scale, o = observed[i];
    table << i << ": observed " << o << " expected " << e << "\n";
    if (e < min_expected) {
      pooled_o += o;
      pooled_e += e;
      continue;
    }
    r.statistic += (o - e) * (o - e) / e;
    ++cells;
  }
  if (pooled_e > 0) {
    r.statistic += (pooled_o - pooled_e) * (pooled_o - pooled_e) / pooled_e;
    ++cells;
  } else if (pooled_o > 0) {
    r.statistic = INFINITY;  // draws where the density says there can be none
  }
  r.dof = cells - 1;
  r.p_value = r.dof > 0 ? gamma_q(0.5 * r.dof, 0.5 * r.statistic) : (r.statistic > 0 ? 0 : 1);
  table << "pooled: observed " << pooled_o << " expected " << pooled_e << "\n";
  r.table = table.str();
  return r;
}

}  // namespace hevtest
