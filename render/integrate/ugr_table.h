// The tabulated unified glare rating of a luminaire, as luminaire datasheets print it: the
// standard tabular method of the CIE (CIE 117-1995, CIE 190:2010), for rooms whose sides X
// (across the line of sight) and Y (along it) are multiples of H, the height of the
// luminaires above the observer's eye.
//
// Standard conditions, as this implementation takes them:
// - The luminaires hang in the plane H above the eye plane in a regular grid at spacing
//   1 H (spacing to height ratio 1), one in the middle of every H x H cell of the room.
// - The observer sits at the middle of one wall of length X, the eye in the eye plane,
//   looking horizontally along Y. "Crosswise": the luminaire's C0-C180 plane runs across the
//   line of sight; "endwise": along it.
// - Each luminaire's luminance toward the eye is I / A_p, with A_p the flat luminous
//   opening (width x length, facing down) projected toward the eye; omega = A_p / d^2; p is
//   the Guth position index (glare.h).
// - The background: the room is the eye plane (the floor cavity, reflectance rho_f), the
//   luminaire plane (the ceiling cavity, rho_c) and the walls between them (rho_w). The
//   luminaires' downward light lands on the floor and the walls (the floor's share by
//   quadrature of the candela over it), their upward light on the ceiling; the exitances
//   follow from the three-surface radiosity balance with the exact form factor of two
//   opposed rectangles, and Lb = E_w,ind / pi with E_w,ind the walls' interreflected
//   (indirect) illuminance.
// - Figures for 1000 lm of bare lamps: the rating of the file's own output shifted by
//   8 log10(1000 / lamp lumens).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/hev_host.h"

namespace hevr {

// Candela toward a direction theta degrees from the nadir (0 to 180) in the half plane phi
// degrees (0 to 360) around it, the luminaire's C plane.
using CandelaTable = std::function<double(double theta_deg, double phi_deg)>;

struct HEV_HOST_API UgrLuminaire {
  CandelaTable candela;
  double width = 0, length = 0;  // luminous opening, along C0-C180 and C90-C270 (m)
  double lamp_lumens = 0;        // lumens of the bare lamps the candela values belong to
};

struct HEV_HOST_API UgrReflectances {
  double ceiling, walls, floor;
};

// The five reflectance combinations of the standard table.
HEV_HOST_API const std::vector<UgrReflectances>& standard_reflectances();

struct HEV_HOST_API UgrRow {
  double x_h = 0, y_h = 0;          // room sides in multiples of H
  std::vector<double> crosswise;    // per reflectance combination
  std::vector<double> endwise;
};

// The standard table: rows 2H x 2H to 12H x 8H. Empty when the luminaire has no opening or
// emits nothing downward.
HEV_HOST_API std::vector<UgrRow> ugr_table(const UgrLuminaire& luminaire);

// The sum of L^2 omega / p^2 over a room's luminaires seen from the observer, for H = 1 m
// (it scales with 1 / H^2): the glare part of an entry, the same for every reflectance.
HEV_HOST_API double tabulated_glare_sum(const UgrLuminaire& luminaire, double x_h, double y_h, bool endwise);

// One entry: a room X x Y (multiples of H), the reflectances, the view (false: crosswise).
HEV_HOST_API double tabulated_ugr(const UgrLuminaire& luminaire, double x_h, double y_h,
                                  const UgrReflectances& rho, bool endwise);

}  // namespace hevr
