// Sample counts and multiple-importance weights of the mesh light, shared by `illuminate`
// (light sampling at a shading point) and `shade` (a cosine-sampled ray that hits the light),
// so that the two halves of each weight pair are computed by one rule.
//
// The weights are the balance heuristic of Veach (1997), "Robust Monte Carlo Methods for
// Light Transport Simulation", section 9.2, for n light samples of area density p_light
// against one BSDF sample of area density p_bsdf:
//   w_light = n p_light / (n p_light + p_bsdf),   w_bsdf = p_bsdf / (n p_light + p_bsdf),
// which sum to one for every n. A host that does not ask for counted samples
// (hev_sampling::mis_counts_samples) gets the one-sample form, n = 1.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/light_picks.h"
#include "host/hev_host.h"

namespace hevl {

// The scene's sampling-extension bits (0 without settings: the baseline behaviour).
inline uint8_t sampling_extensions(const hevScene_settings* settings) {
  return settings != nullptr ? settings->sampling_extensions : 0;
}

inline const hevScene_settings* settings_of(const hevRay& ray) {
  return ray.scene != nullptr ? ray.scene->settings : nullptr;
}

// Number of light samples `illuminate` takes at a shading point: c = trunc("samples" x
// sqrt(importance)), times 4 with the sample boost (settings flag no_sample_boost 0); n =
// min(c, "samples") when c > 0 on the camera bounce (bounce_count 0), and also on the first
// diffuse bounce (bounce_count 1) when the host asks for bounce samples; one sample
// otherwise. An importance that is zero, negative or not a number asks for no extra samples;
// one that is infinite or huge is clamped before the conversion to an integer.
inline uint32_t light_sample_count(int32_t samples, float importance, uint16_t bounce_count,
                                   const hevScene_settings* settings) {
  const int64_t N = samples > 1 ? samples : 1;
  const float root = importance > 0.0f ? std::sqrt(importance) : 0.0f;
  const float cf = static_cast<float>(N) * root;
  // cf >= N (infinity included) gives at least N; the truncation never sees a huge value.
  int64_t c = cf >= static_cast<float>(N) ? N : static_cast<int64_t>(cf);
  const bool boost = settings == nullptr || settings->no_sample_boost == 0;
  if (boost) c *= 4;
  const int16_t bounce = static_cast<int16_t>(bounce_count);
  const int16_t last_full_bounce =
      (sampling_extensions(settings) & hev_sampling::bounce_samples) != 0 ? 1 : 0;
  if (c > 0 && bounce <= last_full_bounce) return static_cast<uint32_t>(c < N ? c : N);
  return 1;
}

// The sample count that weights light samples against BSDF samples: n with counted
// samples, 1 (the one-sample form) otherwise.
inline float mis_sample_count(uint32_t n, const hevScene_settings* settings) {
  return (sampling_extensions(settings) & hev_sampling::mis_counts_samples) != 0
             ? static_cast<float>(n)
             : 1.0f;
}

// The balance-heuristic terms of one of n light samples, in one division on the way to the
// estimate. Both densities come in area measure times the squared distance d^2:
// e = n p_light d^2, f = p_bsdf d^2. The weight is w = e / (e + f); the light sample's
// conversion to solid angle times its weight, w / (p_light d^2), is n / (e + f).
struct Light_sample_mis {
  float inverse_weight;  // 1 / w = (e + f) / e
  float per_cosine;      // w / (p_light d^2) = n / (e + f): multiplies radiance x cos_light
};
inline Light_sample_mis light_sample_mis(float n, float d2_p_light, float d2_p_bsdf) {
  const float e = n * d2_p_light;
  const float sum = e + d2_p_bsdf;
  return Light_sample_mis{sum / e, n / sum};
}

// Radiance r weighted as the BSDF sample against n light samples (balance heuristic).
// `cos_q` is the cosine at the light times the BSDF's solid-angle density, `d2_p_light` the
// squared distance times the light's area density: in area measure p_bsdf = cos_q / d^2, and
// the weight is p_bsdf / (n p_light + p_bsdf). The tiny term keeps 0 / 0 away.
inline float bsdf_weighted(float r, float n, float cos_q, float d2_p_light) {
  return r * cos_q / (n * d2_p_light + 1e-30f + cos_q);
}

}  // namespace hevl
