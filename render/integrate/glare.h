// Discomfort glare at an eye: the unified glare rating (UGR) of the CIE (CIE 117-1995),
//
//   UGR = 8 log10( 0.25 / Lb  x  sum over luminaires of L^2 omega / p^2 ),
//
// with each luminaire's luminance L (cd/m^2) toward the eye, the solid angle omega (sr) its
// luminous part subtends there, the Guth position index p of its direction relative to the
// line of sight, and the background luminance Lb = E_indirect / pi (cd/m^2): the vertical
// illuminance at the eye from everything but the luminaires' direct light.
//
// The luminaires are the point-like lights with a luminous shape, the rectangle of an IES
// light's opening (light_opening.h) or a visibility sphere: L is the light's candela toward
// the eye over the shape's projected area, as a picture of it shows (maintenance factor
// included). The vertical illuminance comes from the total-light probe (interreflections by
// the renderer's path tracer) at the eye with the normal along the line of sight; the
// luminaires' direct part is that probe's direct light of the same lights.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "render/integrate/integrator.h"

namespace hevr {

// A glare evaluation that cannot be made (an eye inside an object, a line of sight of no
// length or straight up or down); what() names the cause.
class HEV_HOST_API GlareError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HEV_HOST_API GlareOptions {
  hevVector3d eye{0, 1.2, 0};   // scene units
  hevVector3d view{0, 0, -1};   // line of sight (any length)
  uint32_t samples = 4096;      // paths of the total-light probe at the eye
  uint32_t bounces = 8;         // diffuse reflections of the probe's paths
  uint64_t seed = 1;
};

struct HEV_HOST_API GlareSource {
  size_t light = 0;             // index into the scene's light table
  std::string name;             // the light's instance name ("NAME[i,j]" for arrays)
  double candela = 0;           // intensity toward the eye, cd
  double luminance = 0;         // L, cd/m^2
  double solid_angle = 0;       // omega, sr
  double position_index = 1;    // p (Guth)
  double angle_degrees = 0;     // between the line of sight and the direction to the source
  double distance = 0;          // eye to the source's centre, scene units
};

struct HEV_HOST_API GlareRating {
  std::vector<GlareSource> sources;   // luminaires seen in the field of view
  double vertical_lux = 0;            // total vertical illuminance at the eye, lx
  double direct_lux = 0;              // the luminaires' direct part of it, lx
  double background = 0;              // Lb, cd/m^2
  double glare_sum = 0;               // sum of L^2 omega / p^2
  bool rated = false;                 // false: no luminaire in view, or a black background
  double ugr = 0;                     // the rating when `rated`
};

// The Guth position index for a direction at `sigma_degrees` from the line of sight whose
// plane through the line of sight makes `tau_degrees` with the vertical, by the closed form
// of Luckiesh and Guth's table used by glare programs (after Einhorn):
//   ln p = (35.2 - 0.31889 tau - 1.22 exp(-2 tau / 9)) 1e-3 sigma
//          + (21 + 0.26667 tau - 0.002963 tau^2) 1e-5 sigma^2.
// The table is defined above the line of sight (tau up to 90 degrees); a source below it is
// rated as its mirror image above.
HEV_HOST_API double guth_position_index(double sigma_degrees, double tau_degrees);

// UGR from the background luminance and the sum of L^2 omega / p^2 (both positive).
HEV_HOST_API double unified_glare_rating(double background, double glare_sum);

// The rating at the options' eye and line of sight. Throws GlareError.
HEV_HOST_API GlareRating glare_rating(Scene& scene, const GlareOptions& options);

}  // namespace hevr
