// A path vertex on the glossy material (material_glossy.h): direct light from the lights'
// illuminate with every shadow ray weighted by the BSDF at its direction, and a continuation
// drawn from the BSDF.
//
// Multiple importance: the lights weight their own samples against the cosine density
// (their arithmetic stays as it is), and the emission a sampled ray meets against the density
// the ray carries. The continuation therefore carries the cosine density (see bounce()), not
// the one it was drawn with: the two weights then sum to one in every direction, and the
// estimate BSDF x cos / pdf of the ray stays exact because the glossy density is positive
// wherever the BSDF is. Rendered with light_mis on and off the images agree (tests).
#include "render/integrate/material_glossy.h"
#include "render/integrate/path_worker.h"

namespace hevr {

namespace {

// SurfaceResponse of the tracer: colour x BSDF for light from `to_light`.
void apply_glossy(const void* bsdf, const hevVector3d& to_light, float* colour) {
  double f[3];
  static_cast<const GlossyLobe*>(bsdf)->eval(to_light, f);
  for (int k = 0; k < 3; ++k) colour[k] = float(double(colour[k]) * f[k]);
}

}  // namespace

hevColor Integrator::Worker::glossy(hevRay& ray, const Material& m, const hevColor& base, double side,
                                    int depth) {
  const hevVector3d nf = scaled(ray.geometric_normal, side);
  const hevVector3d p = ray.position;
  const GlossyLobe lobe(nf, scaled(ray.direction, -1.0), base, m.metallic, m.roughness);
  if (!lobe.valid()) return hevColor{0, 0, 0};

  // Direct light: the tracer multiplies each shadow ray by the lobe at the light's direction.
  const SurfaceResponse saved = tracer.surface;
  tracer.surface = SurfaceResponse{&apply_glossy, &lobe};
  ray.host_flags |= hevHOST_SURFACE_RESPONSE;
  hevColor L = direct(ray, hevColor{1, 1, 1}, side);
  ray.host_flags &= ~hevHOST_SURFACE_RESPONSE;
  tracer.surface = saved;

  const bool last = ray.bounce_count >= max_bounces;
  if (last && !emission_after_last()) return L;
  float q = 1.0f;  // Russian roulette from the fourth bounce on, as at diffuse vertices
  if (!last && ray.bounce_count >= 3) {
    q = float(std::min(0.95, lobe.reflectance_hint()));
    if (!(rng.next_float() < q)) return L;
  }
  const double u_lobe = rng.next_float();
  float v1, v2;
  direction_numbers(ray, v1, v2);
  hevVector3d wi;
  if (!lobe.sample(u_lobe, v1, v2, wi)) return L;
  const double pdf = lobe.pdf(wi);
  if (!(pdf > 0)) return L;
  double f[3];
  lobe.eval(wi, f);
  const double cosine = dot(wi, nf);
  const hevColor weight{float(f[0] * cosine / pdf), float(f[1] * cosine / pdf), float(f[2] * cosine / pdf)};
  if (!(max3(weight) > 0)) return L;
  if (credit) credit->scale(weight, 1.0 / q);
  const hevColor Li = bounce(ray, p, wi, cosine, max3(weight), last, depth);
  L.r += weight.r * Li.r / q;
  L.g += weight.g * Li.g / q;
  L.b += weight.b * Li.b / q;
  return L;
}

}  // namespace hevr
