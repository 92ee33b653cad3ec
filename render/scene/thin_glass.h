// Thin glass: an uncoated pane of refractive index 1.52 with parallel faces, seen as one
// surface. Light is reflected back or goes straight through (no refraction offset: the two
// refractions of a thin pane cancel); the rest is absorbed in the glass.
//
// The angular model is the usual one of daylighting programs: the Fresnel reflectance rho of
// each face for s- and p-polarised light (Born and Wolf, "Principles of Optics", 1.5.2), the
// internal transmittance a^(1 / cos theta_t) along the slanted path through the glass, and the
// geometric series of internal reflections between the two faces:
//   T = (1 - rho)^2 a_t / (1 - rho^2 a_t^2),   R = rho + rho (1 - rho)^2 a_t^2 / (1 - rho^2 a_t^2),
// each averaged over the two polarisations. The internal transmittance a at normal incidence
// is solved from the datasheet's normal-incidence transmittance tau; tau cannot exceed that of
// clear glass, (1 - rho0) / (1 + rho0) = 0.918 (a = 1).
#pragma once

#include <algorithm>
#include <cmath>

namespace hevr {

class ThinGlass {
 public:
  static constexpr double kIndex = 1.52;  // refractive index of window glass
  // Fresnel reflectance of one face at normal incidence, ((n - 1) / (n + 1))^2.
  static constexpr double kFaceReflectance0 = ((kIndex - 1) / (kIndex + 1)) * ((kIndex - 1) / (kIndex + 1));
  // Largest normal-incidence transmittance: a pane without absorption.
  static constexpr double kMaxTransmittance = (1 - kFaceReflectance0) / (1 + kFaceReflectance0);

  ThinGlass() = default;
  // A pane of normal-incidence transmittance `tau` in (0, kMaxTransmittance]; `reflectance`
  // (normal incidence, < 0: the one the model gives) scales the angular reflectance.
  ThinGlass(double tau, double reflectance) {
    const double r = kFaceReflectance0;
    const double s = (1 - r) * (1 - r);
    // tau r^2 a^2 + (1 - r)^2 a - tau = 0, the root in (0, 1], written against cancellation.
    const double disc = std::sqrt(s * s + 4 * tau * tau * r * r);
    internal0_ = std::min(1.0, 2 * tau / (s + disc));
    log_internal0_ = std::log(std::max(internal0_, 1e-300));
    reflect_scale_ = 1;
    if (reflectance >= 0) {
      double R0, T0;
      at(1.0, R0, T0);
      reflect_scale_ = R0 > 0 ? reflectance / R0 : 1.0;
    }
  }

  // Reflectance R and transmittance T for light meeting the pane at |cos_incidence| to its
  // normal (either side); R + T <= 1.
  void at(double cos_incidence, double& R, double& T) const {
    const double ci = std::min(1.0, std::fabs(cos_incidence));
    const double n = kIndex;
    const double st2 = (1 - ci * ci) / (n * n);
    const double ct = std::sqrt(std::max(0.0, 1 - st2));
    // Internal transmittance along the slanted path, a^(1 / cos theta_t).
    const double a = ct > 0 ? std::exp(log_internal0_ / ct) : 0.0;
    const double rs = sq((ci - n * ct) / (ci + n * ct));
    const double rp = sq((ct - n * ci) / (ct + n * ci));
    double r_sum = 0, t_sum = 0;
    for (double rho : {rs, rp}) {
      const double denominator = 1 - rho * rho * a * a;
      const double k = denominator > 0 ? (1 - rho) * (1 - rho) / denominator : 0.0;
      t_sum += k * a;
      r_sum += rho + rho * k * a * a;
    }
    T = 0.5 * t_sum;
    R = std::min(0.5 * r_sum * reflect_scale_, std::max(0.0, 1 - T));
  }
  double transmittance(double cos_incidence) const {
    double R, T;
    at(cos_incidence, R, T);
    return T;
  }
  // Single-pass internal transmittance at normal incidence (1: no absorption).
  double internal_transmittance() const { return internal0_; }

 private:
  static double sq(double x) { return x * x; }
  double internal0_ = 1;
  double log_internal0_ = 0;
  double reflect_scale_ = 1;
};

}  // namespace hevr
