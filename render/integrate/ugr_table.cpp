// The tabulated unified glare rating (ugr_table.h).
#include "render/integrate/ugr_table.h"

#include <algorithm>
#include <cmath>

#include "render/integrate/glare.h"

namespace hevr {

namespace {

constexpr double kPiD = hev_constant::pi;
constexpr double kDegrees = 180.0 / kPiD;
constexpr int kCellsPerH = 8;  // floor cells per H for the direct flux on the floor

// Form factor between two directly opposed parallel rectangles a x b at distance c (the
// closed form of the radiative transfer catalogues, e.g. Howell's, case C-11).
double opposed_rectangles(double a, double b, double c) {
  const double X = a / c, Y = b / c;
  const double x1 = std::sqrt(1 + X * X), y1 = std::sqrt(1 + Y * Y);
  const double f = std::log(x1 * x1 * y1 * y1 / (1 + X * X + Y * Y)) / 2 + X * y1 * std::atan(X / y1) +
                   Y * x1 * std::atan(Y / x1) - X * std::atan(X) - Y * std::atan(Y);
  return 2.0 / (kPiD * X * Y) * f;
}

// Candela of a luminaire in the room toward the room direction (du, dy, dw) (any length),
// the luminaire turned so that its C0 plane runs along the room's u axis (crosswise) or its
// w axis (endwise).
double candela_toward(const UgrLuminaire& l, double du, double dy, double dw, bool endwise) {
  const double r = std::sqrt(du * du + dy * dy + dw * dw);
  const double theta = std::acos(std::clamp(-dy / r, -1.0, 1.0)) * kDegrees;
  const double cx = endwise ? dw : du, cz = endwise ? du : dw;
  double phi = std::atan2(cz, cx) * kDegrees;
  if (phi < 0) phi += 360.0;
  return std::max(0.0, l.candela(theta, phi));
}

// Luminous flux (lm) below and above the horizontal, by the midpoint rule in cos theta and phi.
void hemisphere_flux(const UgrLuminaire& l, double& down, double& up) {
  const int nt = 180, np = 72;
  down = up = 0;
  for (int i = 0; i < nt; ++i) {
    const double mu = -1.0 + 2.0 * (i + 0.5) / nt;  // cos theta
    const double theta = std::acos(mu) * kDegrees;
    double ring = 0;
    for (int j = 0; j < np; ++j) ring += std::max(0.0, l.candela(theta, 360.0 * (j + 0.5) / np));
    (mu > 0 ? down : up) += ring * (2.0 / nt) * (2.0 * kPiD / np);
  }
}

// What a room's luminaire grid gives, whatever the reflectances: the glare sum at the eye
// and the direct flux on each surface (lm, for H = 1 m).
struct RoomLight {
  double x_h = 0, y_h = 0;
  double glare_sum = 0;  // sum of L^2 omega / p^2
  double floor_flux = 0, wall_flux = 0, ceiling_flux = 0;
};

RoomLight room_light(const UgrLuminaire& l, double x_h, double y_h, bool endwise, double down, double up) {
  RoomLight out;
  out.x_h = x_h;
  out.y_h = y_h;
  const double area = l.width * l.length;
  const int nx = std::max(1, int(std::lround(x_h))), ny = std::max(1, int(std::lround(y_h)));
  const double sx = x_h / nx, sy = y_h / ny;  // spacing, H
  const int cu = std::max(1, int(std::lround(x_h * kCellsPerH)));
  const int cw = std::max(1, int(std::lround(y_h * kCellsPerH)));
  const double du_cell = x_h / cu, dw_cell = y_h / cw;
  for (int i = 0; i < nx; ++i)
    for (int j = 0; j < ny; ++j) {
      const double u = -x_h / 2 + (i + 0.5) * sx, w = (j + 0.5) * sy;
      // Toward the eye at (0, 0, 0) from the luminaire at (u, 1, w).
      const double I = candela_toward(l, -u, -1.0, -w, endwise);
      const double d2 = u * u + 1.0 + w * w, d = std::sqrt(d2);
      const double a_proj = area / d;  // the opening faces down: cos = H / d
      if (I > 0) {
        const double L = I / a_proj, omega = a_proj / d2;
        const double sigma = std::acos(std::clamp(w / d, -1.0, 1.0)) * kDegrees;
        const double tau = std::atan2(std::fabs(u), 1.0) * kDegrees;
        const double p = guth_position_index(sigma, tau);
        out.glare_sum += L * L * omega / (p * p);
      }
      // Direct flux on the floor: E = I cos / r^2 = I / r^3 (H = 1) over its cells.
      for (int a = 0; a < cu; ++a)
        for (int b = 0; b < cw; ++b) {
          const double fu = -x_h / 2 + (a + 0.5) * du_cell - u, fw = (b + 0.5) * dw_cell - w;
          const double r2 = fu * fu + 1.0 + fw * fw;
          out.floor_flux += candela_toward(l, fu, -1.0, fw, endwise) / (r2 * std::sqrt(r2)) * du_cell * dw_cell;
        }
    }
  const double n = double(nx) * ny;
  out.wall_flux = std::max(0.0, n * down - out.floor_flux);
  out.ceiling_flux = n * up;
  return out;
}

// The rating of a room's light for reflectances rho (for the file's own lamp lumens).
double rating(const RoomLight& r, const UgrReflectances& rho) {
  // Three surfaces: floor (eye plane), walls, ceiling (luminaire plane); areas in H^2.
  const double af = r.x_h * r.y_h, ac = af, aw = 2 * (r.x_h + r.y_h);
  const double f_fc = opposed_rectangles(r.x_h, r.y_h, 1.0), f_fw = 1 - f_fc;
  const double f_wf = af * f_fw / aw, f_wc = f_wf, f_ww = 1 - 2 * f_wf;
  const double e_f = r.floor_flux / af, e_w = r.wall_flux / aw, e_c = r.ceiling_flux / ac;
  // Exitances M = rho (E_direct + sum of F M), by iteration (every reflectance is below 1).
  double mf = 0, mw = 0, mc = 0;
  for (int it = 0; it < 1000; ++it) {
    const double nf = rho.floor * (e_f + f_fw * mw + f_fc * mc);
    const double nw = rho.walls * (e_w + f_wf * mf + f_ww * mw + f_wc * mc);
    const double nc = rho.ceiling * (e_c + f_fc * mf + f_fw * mw);
    const bool done = std::fabs(nf - mf) + std::fabs(nw - mw) + std::fabs(nc - mc) <= 1e-13 * (nf + nw + nc);
    mf = nf;
    mw = nw;
    mc = nc;
    if (done) break;
  }
  // The walls' interreflected illuminance (lx for H = 1 m). With H in metres, L^2 omega
  // scales with 1 / H^2 as the background does, so the rating does not depend on H.
  const double background = (f_wf * mf + f_ww * mw + f_wc * mc) / kPiD;
  if (!(background > 0) || !(r.glare_sum > 0)) return std::nan("");
  return unified_glare_rating(background, r.glare_sum);
}

}  // namespace

const std::vector<UgrReflectances>& standard_reflectances() {
  static const std::vector<UgrReflectances> rows = {
      {0.7, 0.5, 0.2}, {0.7, 0.3, 0.2}, {0.5, 0.5, 0.2}, {0.5, 0.3, 0.2}, {0.3, 0.3, 0.2}};
  return rows;
}

double tabulated_ugr(const UgrLuminaire& l, double x_h, double y_h, const UgrReflectances& rho,
                     bool endwise) {
  if (!(l.width * l.length > 0) || !(l.lamp_lumens > 0) || !(x_h > 0) || !(y_h > 0)) return std::nan("");
  double down, up;
  hemisphere_flux(l, down, up);
  return rating(room_light(l, x_h, y_h, endwise, down, up), rho) + 8.0 * std::log10(1000.0 / l.lamp_lumens);
}

double tabulated_glare_sum(const UgrLuminaire& l, double x_h, double y_h, bool endwise) {
  if (!(l.width * l.length > 0) || !(x_h > 0) || !(y_h > 0)) return 0;
  return room_light(l, x_h, y_h, endwise, 0, 0).glare_sum;
}

std::vector<UgrRow> ugr_table(const UgrLuminaire& l) {
  static const double kRooms[][2] = {{2, 2}, {2, 3}, {2, 4}, {2, 6}, {2, 8}, {2, 12}, {4, 2},
                                     {4, 3}, {4, 4}, {4, 6}, {4, 8}, {4, 12}, {8, 4}, {8, 6},
                                     {8, 8}, {8, 12}, {12, 4}, {12, 6}, {12, 8}};
  std::vector<UgrRow> rows;
  if (!(l.width * l.length > 0) || !(l.lamp_lumens > 0)) return rows;
  double down, up;
  hemisphere_flux(l, down, up);
  const double shift = 8.0 * std::log10(1000.0 / l.lamp_lumens);  // to 1000 lm of bare lamps
  for (const auto& room : kRooms) {
    UgrRow row;
    row.x_h = room[0];
    row.y_h = room[1];
    const RoomLight cross = room_light(l, room[0], room[1], false, down, up);
    const RoomLight end = room_light(l, room[0], room[1], true, down, up);
    for (const UgrReflectances& rho : standard_reflectances()) {
      row.crosswise.push_back(rating(cross, rho) + shift);
      row.endwise.push_back(rating(end, rho) + shift);
    }
    rows.push_back(row);
  }
  return rows;
}

}  // namespace hevr
