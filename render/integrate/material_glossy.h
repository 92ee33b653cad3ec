// The glossy material: the metallic-roughness model of glTF 2.0 (its published appendix B,
// "BRDF implementation"): a Lambert base under a GGX microfacet specular layer
// (Walter et al. 2007) with the separable Smith masking-shadowing term and Schlick's Fresnel
// approximation,
//   dielectric = T_d base / pi + F_d D V,   F_d = 0.04 + 0.96 (1 - |v.h|)^5
//   metal      = F_m D V,                    F_m = base + (1 - base) (1 - |v.h|)^5
//   f          = (1 - metallic) dielectric + metallic metal,
// with alpha = roughness^2, D = alpha^2 / (pi ((n.h)^2 (alpha^2 - 1) + 1)^2) and
// V = G / (4 |n.l| |n.v|) = 1 / ((|n.l| + sqrt(alpha^2 + (1 - alpha^2)(n.l)^2))
//                             (|n.v| + sqrt(alpha^2 + (1 - alpha^2)(n.v)^2))).
// The appendix weights the base by T_d = 1 - F_d(v.h). That reflects more than it receives
// at grazing view (a white base at 85 degrees and roughness 0.3: 1.29 of the light), because
// a base direction's half vector is far from the viewing direction where the specular layer
// reflects most. The base here goes through the layer's Fresnel transmission on the way in
// and on the way out, T_d = (1 - F(n.l)) (1 - F(n.v)) / (1 - 0.04), the same 0.96 as the
// appendix at normal incidence, reciprocal, and never above 1 in total (furnace test).
// Single scattering only: light that the microfacets would reflect more than once is lost,
// so a white rough metal reflects less than all (about 0.6 of it at grazing view and
// roughness 1; see the furnace test).
//
// Sampling: the specular layer by the distribution of visible normals (Heitz 2018,
// "Sampling the GGX Distribution of Visible Normals", JCGT 7(4)), the base by the cosine; the
// layer is chosen with a probability from the Fresnel factor at the viewing angle.
#pragma once

#include <algorithm>
#include <cmath>

#include "host/hev_host.h"
#include "render/integrate/vector_math.h"

namespace hevr {

class GlossyLobe {
 public:
  // Smallest GGX alpha: a numerical floor, where the peak of D (1 / (pi alpha^2)) is 3e5/sr.
  static constexpr double kMinAlpha = 1e-3;
  static constexpr double kDielectricF0 = 0.04;  // normal reflectance of an index-1.5 layer

  // At a surface with unit normal `n` (turned to the viewer's side) seen from the unit
  // direction `wo` (from the surface toward the viewer).
  GlossyLobe(const hevVector3d& n, const hevVector3d& wo, const hevColor& base, double metallic,
             double roughness)
      : n_(n), wo_(wo), base_{base.r, base.g, base.b}, metallic_(metallic) {
    alpha_ = std::max(kMinAlpha, roughness * roughness);
    a2_ = alpha_ * alpha_;
    nv_ = dot(n, wo);
    basis(n, t_, b_);
    base_transmission_v_ = (1 - schlick_dielectric(nv_)) / (1 - kDielectricF0);
    // Lobe choice from the Fresnel factor at the viewing angle, Schlick's form.
    const double f5 = fifth(1 - std::min(1.0, std::max(0.0, nv_)));
    const double fd = kDielectricF0 + (1 - kDielectricF0) * f5;
    const double base_mean = (base_[0] + base_[1] + base_[2]) / 3;
    const double specular = (1 - metallic) * fd + metallic * (base_mean + (1 - base_mean) * f5);
    const double diffuse = (1 - metallic) * (1 - fd) * base_mean;  // about T_d x base
    p_specular_ = specular + diffuse > 0 ? specular / (specular + diffuse) : 1.0;
  }

  // Whether the viewer is above the surface (otherwise nothing is reflected).
  bool valid() const { return nv_ > 0; }

  // BSDF value (1/sr) for light from the unit direction `wi` (toward the light), per channel.
  void eval(const hevVector3d& wi, double* f) const {
    f[0] = f[1] = f[2] = 0;
    const double nl = dot(n_, wi);
    if (!(nl > 0) || !(nv_ > 0)) return;
    const hevVector3d h = normalised(add(wi, wo_));
    const double nh = dot(n_, h), vh = std::max(0.0, dot(wo_, h));
    const double dv = ggx(nh) * visibility(nl);
    const double f5 = fifth(1 - vh);
    const double fd = kDielectricF0 + (1 - kDielectricF0) * f5;
    const double td = (1 - schlick_dielectric(nl)) * base_transmission_v_;
    for (int k = 0; k < 3; ++k) {
      const double fm = base_[k] + (1 - base_[k]) * f5;
      f[k] = (1 - metallic_) * (td * base_[k] / kPi + fd * dv) + metallic_ * fm * dv;
    }
  }

  // Density (1/sr) with which sample() draws `wi`.
  double pdf(const hevVector3d& wi) const {
    const double nl = dot(n_, wi);
    if (!(nl > 0) || !(nv_ > 0)) return 0;
    const hevVector3d h = normalised(add(wi, wo_));
    // Visible normals D_v(h) = G1(v) (v.h) D(h) / (n.v), times the reflection's Jacobian
    // 1 / (4 v.h).
    const double specular = smith_g1(nv_) * ggx(dot(n_, h)) / (4 * nv_);
    return p_specular_ * specular + (1 - p_specular_) * nl / kPi;
  }

  // Draws a direction from three uniform numbers in [0, 1); false when the draw leaves the
  // surface below its horizon (the sample then carries nothing).
  bool sample(double u_lobe, double u1, double u2, hevVector3d& wi) const {
    if (!(nv_ > 0)) return false;
    if (u_lobe < p_specular_) {
      // Visible normal in the local frame (x = t, y = b, z = n), Heitz 2018, listing 1.
      const double vx = dot(wo_, t_), vy = dot(wo_, b_), vz = nv_;
      hevVector3d vh = normalised(hevVector3d{alpha_ * vx, alpha_ * vy, vz});
      const double lensq = vh.x * vh.x + vh.y * vh.y;
      const hevVector3d T1 = lensq > 0 ? scaled(hevVector3d{-vh.y, vh.x, 0}, 1 / std::sqrt(lensq))
                                       : hevVector3d{1, 0, 0};
      const hevVector3d T2 = cross(vh, T1);
      const double r = std::sqrt(u1), phi = 2 * kPi * u2;
      const double p1 = r * std::cos(phi);
      const double s = 0.5 * (1 + vh.z);
      const double p2 = (1 - s) * std::sqrt(std::max(0.0, 1 - p1 * p1)) + s * r * std::sin(phi);
      const double p3 = std::sqrt(std::max(0.0, 1 - p1 * p1 - p2 * p2));
      const hevVector3d nh = add(add(scaled(T1, p1), scaled(T2, p2)), scaled(vh, p3));
      const hevVector3d ml = normalised(hevVector3d{alpha_ * nh.x, alpha_ * nh.y, std::max(0.0, nh.z)});
      const hevVector3d m = add(add(scaled(t_, ml.x), scaled(b_, ml.y)), scaled(n_, ml.z));
      wi = sub(scaled(m, 2 * dot(wo_, m)), wo_);
    } else {
      // Cosine-weighted (Malley's method).
      const double r = std::sqrt(u1), phi = 2 * kPi * u2;
      const double z = std::sqrt(std::max(0.0, 1 - u1));
      wi = add(add(scaled(t_, r * std::cos(phi)), scaled(b_, r * std::sin(phi))), scaled(n_, z));
    }
    wi = normalised(wi);
    return dot(n_, wi) > 0;
  }

  // The largest channel of the base colour plus the dielectric's specular part: the path's
  // survival probability under Russian roulette follows it.
  double reflectance_hint() const {
    return std::max(base_[0], std::max(base_[1], base_[2])) + (1 - metallic_) * kDielectricF0;
  }

 private:
  static double fifth(double x) {
    const double x2 = x * x;
    return x2 * x2 * x;
  }
  // Schlick's Fresnel factor of the dielectric layer at cosine c to the normal.
  static double schlick_dielectric(double c) {
    return kDielectricF0 + (1 - kDielectricF0) * fifth(1 - std::min(1.0, std::max(0.0, c)));
  }
  double ggx(double nh) const {
    if (!(nh > 0)) return 0;
    const double d = nh * nh * (a2_ - 1) + 1;
    return a2_ / (kPi * d * d);
  }
  double lambda_root(double c) const { return std::sqrt(a2_ + (1 - a2_) * c * c); }
  double smith_g1(double c) const { return 2 * c / (c + lambda_root(c)); }
  double visibility(double nl) const { return 1 / ((nl + lambda_root(nl)) * (nv_ + lambda_root(nv_))); }

  hevVector3d n_, wo_, t_, b_;
  double base_[3];
  double metallic_;
  double alpha_ = 0.25, a2_ = 0.0625;
  double nv_ = 0;
  double base_transmission_v_ = 1;  // (1 - F(n.v)) / (1 - 0.04)
  double p_specular_ = 1;
};

}  // namespace hevr
