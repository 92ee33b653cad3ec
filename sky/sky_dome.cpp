#include "sky/sky_dome.h"

namespace hevl {

SkyDraw draw_sky_direction(const hevImage_distribution& dist, float u1, float u2) {
  float u = 0.0f, v = 0.0f;
  SkyDraw s;
  s.r = dist.sample(u1, u2, u, v);
  const float phi = sky_dome::kTwoPiF * u;
  const float e = (v - 0.5f) * sky_dome::kPiF;
  s.cos_e = std::cos(e);
  s.w = hevVector3f{s.cos_e * std::cos(phi), s.cos_e * std::sin(phi), std::sin(e)};
  return s;
}

bool image_sampling_ready(const hevImage* image, const hevHDR_image_sampler& sampler) {
  const hevImage_distribution& dist = sampler.distribution();
  return image != nullptr && dist.width != 0 && dist.height != 0 && dist.marginal_cdf != nullptr &&
         dist.conditional_cdf != nullptr;
}

float image_direction_density(const hevHDR_image_sampler& sampler, const hevVector3f& w) {
  // Elevation and its cosine from the horizontal length h, which keeps their precision
  // near the poles (where 1 - z^2 loses it).
  const float h = std::sqrt(w.x * w.x + w.y * w.y);
  const float length = std::sqrt(h * h + w.z * w.z);
  if (!(length > 0.0f) || !std::isfinite(length)) return 0.0f;
  float u = std::atan2(w.y, w.x) * sky_dome::kInverseTwoPiF;
  if (u < 0.0f) u += 1.0f;
  if (u >= 1.0f) u = 0.0f;
  const float v = std::atan2(w.z, h) / sky_dome::kPiF + 0.5f;
  return solid_angle_density(sampler.distribution().pdf(u, v), h / length);
}

bool bounding_sphere(const hevScene* scene, BoundingSphere& out) {
  double sphere[4] = {0.0, 0.0, 0.0, 0.0};
  if (scene == nullptr || !hev_query(scene, hevQUERY_BOUNDING_SPHERE, sphere)) return false;
  out.centre = hevVector3f{static_cast<float>(sphere[0]), static_cast<float>(sphere[1]),
                           static_cast<float>(sphere[2])};
  out.radius = static_cast<float>(sphere[3]);
  return true;
}

hevVector3f image_pixel_direction(uint32_t row, uint32_t column) {
  const float theta = (39.5f - static_cast<float>(row)) * (sky_dome::kPiF / 40.0f);
  const float phi = sky_dome::kTwoPiF * static_cast<float>(column) / 80.0f;
  const float s = std::sin(theta);
  return hevVector3f{s * std::cos(phi), s * std::sin(phi), std::cos(theta)};
}

}  // namespace hevl
