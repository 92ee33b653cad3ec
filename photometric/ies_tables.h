// Goniometric distribution of a loaded IES record: per-degree angle tables that fold every
// direction into the measured data by the file's symmetry, the bilinear candela lookup,
// the importance map with its host sampler, direction sampling, the orientation matrices
// chosen by the light axis, and the flat export copy.
#pragma once

#include <cmath>

#include "core/fast_trig.h"
#include "photometric/ies_data.h"

namespace hevl {

constexpr double kDegreesPerRadian = 180.0 / hev_constant::pi;

// Allocates and fills vertical_table (181) and horizontal_table (361). False when an
// allocation fails (the record keeps null tables and must not be used).
bool build_angle_tables(hevIES_data& data);

// Candela for a vertical angle theta and a horizontal angle phi (radians, photometric
// frame). Never negative: the per-degree brackets sit at the whole degree plus 0.01, so
// inside a degree that contains a listed angle the lookup extrapolates the previous
// segment; the result is clamped at 0.
float ies_candela(const hevIES_data& data, float theta, float phi);

// Candela toward a unit direction of the photometric frame.
inline float ies_candela_toward(const hevIES_data& data, const hevVector3f& d) {
  float c = -d.y;
  c = c > 1.0f ? 1.0f : (c < -1.0f ? -1.0f : c);  // acos needs [-1, 1]; also clears rounding
  const float theta = fast_acos(c);
  if (data.horizontal_count < 2) return ies_candela(data, theta, 0.0f);  // no phi dependence
  float phi = fast_atan2(d.z, d.x);
  if (phi < 0.0f) phi += 2.0f * hev_constant::pi_f;
  return ies_candela(data, theta, phi);
}

// Fills phi_steps, theta_steps, importance_map, average_intensity, peak_intensity,
// inverse_average and importance_sampler. False when the map cannot be allocated. A dark
// distribution (every value 0) gets no sampler and inverse_average 0.
bool build_importance_map(hevIES_data& data);

// A photon direction drawn from the importance map with two uniform numbers: the
// direction in the light's object frame, the density ratio and the average intensity as a
// colour. The density ratio is the density of the drawn direction per steradian over that
// of uniform emission, 1/(4 pi), read from the sampler's own grid at the drawn point: the
// same quantity as eval's candela / average_intensity, so that a photon and a light hit
// report one density for one direction. False without a sampler.
bool sample_ies_direction(const hevIES_data& data, float xi1, float xi2,
                          hevVector3f& direction, float& density_ratio, hevColor& average);

// Why a loaded record emits nothing (average_intensity not above 0), as a phrase for the
// warning that names the file, or null when it emits light.
const char* dark_distribution_reason(const hevIES_data& data);

// to_light / from_light for light axis 0 .. 5 (any other value: identity). The direction
// along the axis always maps to the nadir (0, -1, 0).
void set_light_axis(hevIES_data& data, uint32_t axis);

// d (object frame) times the first three rows and columns of a row-major 4 x 4 float
// matrix.
inline hevVector3f rotate_row_vector(const float* m, const hevVector3f& d) {
  return hevVector3f{d.x * m[0] + d.y * m[4] + d.z * m[8], d.x * m[1] + d.y * m[5] + d.z * m[9],
                     d.x * m[2] + d.y * m[6] + d.z * m[10]};
}

// A new export block of the record (ownership passes to the caller; hev_free it), or null
// without a record or when the block cannot be allocated (reported).
hevIES_export* export_ies_data(const hevIES_data* data);

// Frees the importance map, the sampler, the candela block, both tables and the record.
// Serves complete records and records whose reading failed; null is allowed.
void release(hevIES_data* data);
// The same for a record the caller owns itself: frees what it points to and clears it.
void release_contents(hevIES_data& data);

}  // namespace hevl
