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
#include <memory>

#include "host/hev_host.h"

namespace {

// A weight as a probability: negative values count as zero (they have no meaning as one); a
// NaN stays NaN so that the total becomes non-finite and the table is refused.
inline double clean_weight(float v) { return v > 0.0f ? double(v) : (std::isnan(v) ? double(v) : 0.0); }

}  // namespace

hevAlias_sampler* hev_get_alias_sampler(const float* weights, uint32_t n) {
  if (!weights || n == 0) return nullptr;
  // The block holds the count and n entries; refuse counts whose size would overflow.
  if (n > (SIZE_MAX - sizeof(uint32_t)) / sizeof(hevAlias_entry)) return nullptr;

  double total = 0.0;
  uint32_t heaviest = 0;  // the safe owner of any slot that rounding leaves unassigned
  for (uint32_t i = 0; i < n; ++i) {
    const double v = clean_weight(weights[i]);
    total += v;
    if (v > clean_weight(weights[heaviest])) heaviest = i;
  }
  if (!(total > 0.0) || !std::isfinite(total)) return nullptr;

  const size_t bytes = sizeof(uint32_t) + size_t(n) * sizeof(hevAlias_entry);
  auto* sampler = static_cast<hevAlias_sampler*>(hev_malloc(bytes));
  if (!sampler) return nullptr;
  sampler->count = n;
  hevAlias_entry* entries = sampler->entries;

  // Scaled probabilities q_i = n p_i (average 1) and one work list: the small items
  // (q < 1) stack up from its front, the large ones down from its back.
  std::unique_ptr<double[]> q(new (std::nothrow) double[n]);
  std::unique_ptr<uint32_t[]> work(new (std::nothrow) uint32_t[n]);
  if (!q || !work) {
    hev_free(sampler);
    return nullptr;
  }
  const double scale = double(n) / total;
  uint32_t small_end = 0, large_begin = n;
  for (uint32_t i = 0; i < n; ++i) {
    q[i] = clean_weight(weights[i]) * scale;
    if (q[i] < 1.0)
      work[small_end++] = i;
    else
      work[--large_begin] = i;
  }

  // Pair each small item with the large item on top of the large stack. A large item that
  // drops below 1 becomes small and takes the place of the one just paired.
  while (small_end > 0 && large_begin < n) {
    const uint32_t s = work[--small_end];
    const uint32_t l = work[large_begin];
    // Slot s: item s for the fraction q_s, the large item for the rest.
    entries[s] = hevAlias_entry{s, l, static_cast<float>(q[s])};
    q[l] -= 1.0 - q[s];
    if (q[l] < 1.0) {
      ++large_begin;
      work[small_end++] = l;
    }
  }
  // What is left has q = 1 up to rounding: the slot belongs wholly to its item (or, for a
  // zero weight left over by rounding, to the heaviest item).
  for (uint32_t k = large_begin; k < n; ++k) entries[work[k]] = hevAlias_entry{work[k], work[k], 1.0f};
  for (uint32_t k = 0; k < small_end; ++k) {
    const uint32_t i = work[k];
    const uint32_t owner = clean_weight(weights[i]) > 0.0 ? i : heaviest;
    entries[i] = hevAlias_entry{owner, owner, 1.0f};
  }

  // A zero-weight item must never be drawn, not even at x = k/m exactly (where m x - k = 0
  // is not above a zero threshold): such a slot points to its alias on both sides. The
  // float rounding of a threshold is clamped to [0, 1].
  for (uint32_t k = 0; k < n; ++k) {
    hevAlias_entry& e = entries[k];
    if (!(weights[e.first] > 0.0f) || e.threshold <= 0.0f) {
      e.first = e.second;
      e.threshold = 1.0f;
    }
    if (!(weights[e.second] > 0.0f) || e.threshold >= 1.0f) {
      e.second = e.first;
      e.threshold = 1.0f;
    }
  }
  return sampler;
}

void hev_free_alias_sampler(hevAlias_sampler* sampler) { hev_free(sampler); }
