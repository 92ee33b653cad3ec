// Alias sampler: constant-time discrete sampling of n weighted items.
//
// Construction follows M. D. Vose, "A linear algorithm for generating random numbers with
// a given distribution", IEEE Trans. Software Eng. 17(9), 1991: every item's probability is
// scaled by m so that the average is 1; items below 1 ("small") are each paired with an item
// above 1 ("large") that fills the rest of their unit slot.
//
// Layout (read directly by the lights): the count m, then m entries {first, second,
// threshold}. A uniform x in [k/m, (k+1)/m) picks `second` of entry k when m x - k >
// threshold, else `first`; so `first` owns the fraction `threshold` of the slot.
#include <cmath>
#include <cstring>
#include <vector>

#include "host/hev_host.h"

namespace {

// Index of the largest weight: the safe owner of any slot that rounding left unassigned.
uint32_t heaviest(const std::vector<double>& w) {
  uint32_t best = 0;
  for (uint32_t i = 1; i < w.size(); ++i)
    if (w[i] > w[best]) best = i;
  return best;
}

}  // namespace

hevAlias_sampler* hev_get_alias_sampler(const float* weights, uint32_t n) {
  if (!weights || n == 0) return nullptr;
  // The block holds the count and n entries; refuse counts whose size would overflow.
  if (n > (SIZE_MAX - sizeof(uint32_t)) / sizeof(hevAlias_entry)) return nullptr;

  // Weights in double; negative values count as zero (they have no meaning as a
  // probability), a NaN or infinite weight makes the total non-finite and is refused.
  std::vector<double> w(n);
  double total = 0.0;
  for (uint32_t i = 0; i < n; ++i) {
    const double v = weights[i];
    w[i] = v > 0.0 ? v : (std::isnan(v) ? v : 0.0);
    total += w[i];
  }
  if (!(total > 0.0) || !std::isfinite(total)) return nullptr;

  const size_t bytes = sizeof(uint32_t) + size_t(n) * sizeof(hevAlias_entry);
  auto* sampler = static_cast<hevAlias_sampler*>(hev_malloc(bytes));
  if (!sampler) return nullptr;
  sampler->count = n;
  hevAlias_entry* entries = sampler->entries;

  // Scaled probabilities q_i = n p_i, average 1.
  std::vector<double> q(n);
  std::vector<uint32_t> small, large;
  small.reserve(n);
  large.reserve(n);
  const double scale = double(n) / total;
  for (uint32_t i = 0; i < n; ++i) {
    q[i] = w[i] * scale;
    (q[i] < 1.0 ? small : large).push_back(i);
  }

  while (!small.empty() && !large.empty()) {
    const uint32_t s = small.back();
    small.pop_back();
    const uint32_t l = large.back();
    // Slot s: item s for the fraction q_s, the large item for the rest.
    entries[s].first = s;
    entries[s].second = l;
    entries[s].threshold = static_cast<float>(q[s]);
    q[l] -= 1.0 - q[s];
    if (q[l] < 1.0) {
      large.pop_back();
      small.push_back(l);
    }
  }
  // What is left has q = 1 up to rounding: the slot belongs wholly to its item.
  const uint32_t fallback = heaviest(w);
  for (uint32_t i : large) entries[i] = hevAlias_entry{i, i, 1.0f};
  for (uint32_t i : small) {
    const uint32_t owner = w[i] > 0.0 ? i : fallback;
    entries[i] = hevAlias_entry{owner, owner, 1.0f};
  }

  // A zero-weight item must never be drawn, not even at x = k/m exactly (where m x - k = 0
  // is not above a zero threshold): such a slot points to its alias on both sides. The
  // float rounding of a threshold is clamped to [0, 1].
  for (uint32_t k = 0; k < n; ++k) {
    hevAlias_entry& e = entries[k];
    if (w[e.first] <= 0.0 || e.threshold <= 0.0f) {
      e.first = e.second;
      e.threshold = 1.0f;
    }
    if (w[e.second] <= 0.0 || e.threshold >= 1.0f) {
      e.second = e.first;
      e.threshold = 1.0f;
    }
  }
  return sampler;
}

void hev_free_alias_sampler(hevAlias_sampler* sampler) { hev_free(sampler); }
