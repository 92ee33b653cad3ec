#include "sky/sky_dome.h"

hevBool hevConstant_sampler::sample(hevColor& weight_out, hevRay& ray, hevRay& out) const {
  weight_out = albedo;
  out.sample_flags = 0x800000000ull;  // what the constant sampler writes, replacing every other bit
  return 1;
}

hevBool hevConstant_sampler::eval(hevColor& value, hevRay& at, hevRay& out) const { return 0; }

namespace hevl {

float scene_box_radius(hevRay& ray) {
  double box[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  if (!hev_info(ray, hevINFO_BOUNDING_BOX, box)) return 0.0f;
  const double hx = 0.5 * (box[3] - box[0]), hy = 0.5 * (box[4] - box[1]), hz = 0.5 * (box[5] - box[2]);
  return static_cast<float>(std::sqrt(hx * hx + hy * hy + hz * hz));
}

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
