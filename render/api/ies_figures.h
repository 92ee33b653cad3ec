// Figures lighting people read off a luminaire's distribution, computed from any candela
// function of the vertical angle theta (degrees from the nadir) and the horizontal angle
// phi (degrees): beam and field angles in a plane, zonal lumens.
#pragma once

#include <functional>

namespace hevapi {

using CandelaFunction = std::function<double(double theta_deg, double phi_deg)>;

// Spread in the plane through the nadir containing the half-planes phi and phi + 180: the
// full angle between the outermost directions where the intensity is at least 50 % (beam)
// and 10 % (field) of the plane's peak, found by bisection on the candela function.
// NaN when the plane is dark.
struct PlaneSpread {
  double peak_cd = 0;
  double beam_deg = 0;
  double field_deg = 0;
};
PlaneSpread plane_spread(const CandelaFunction& candela, double phi_deg);

// The same for any curve of intensity over s in [-180, 180] degrees round a plane.
PlaneSpread curve_spread(const std::function<double(double s_deg)>& curve);

// The plane of angles theta = 90 (the horizon of the light), as a curve s -> candela at
// phi = phi0 + s: the plane that carries a type B floodlight's beam sideways.
PlaneSpread horizontal_spread(const CandelaFunction& candela, double phi0_deg);

// Lumens in the zones of vertical angle 0-30, 0-60, 0-90, 90-180 and 0-180 degrees: the
// intensity integrated over solid angle, in bands of 0.5 degree (each band weighted by its
// exact solid angle, cos(theta_a) - cos(theta_b) per radian of phi) and 1 degree of phi.
struct ZonalLumens {
  double down_30 = 0, down_60 = 0, down_90 = 0, up_90_180 = 0, total = 0;
};
ZonalLumens zonal_lumens(const CandelaFunction& candela);

}  // namespace hevapi
