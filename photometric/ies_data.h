// The in-memory photometric record of an IES LM-63 file, its per-degree angle lookup
// entries and the flat export copy handed to the host.
//
// Photometric frame: unit directions (x, y, z); the vertical angle theta is measured from
// the nadir -y (theta = acos(-y), [0, pi]); the horizontal angle phi in the x-z plane from
// +x toward +z (phi = atan2(z, x), [0, 2 pi)). A direction with angles (theta, phi) is
// (sin theta cos phi, -cos theta, sin theta sin phi). Angles in the tables are degrees.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/hev_host.h"

// One entry of a per-degree lookup table (16 bytes). Entry d describes the angle d + 0.01
// degrees after folding it into the measured part of the distribution.
struct hevIES_angle_entry {
  float angle;       // folded angle (degrees) for the entry's whole degree plus 0.01
  float next_angle;  // list value at `upper`; 180 / 360 at or beyond the last listed angle
  uint16_t lower;    // index of the listed angle at or below `angle`
  uint16_t upper;    // lower + 1, or 0 at or beyond the last listed angle (wraps to the first)
  uint8_t mirrored;  // folding reflected the angle: it decreases when the true angle grows
  uint8_t valid;     // inside the measured range; 0 makes every lookup through it yield 0
  uint8_t padding[2];  // undefined
};
static_assert(sizeof(hevIES_angle_entry) == 16, "an angle entry is 16 bytes");
static_assert(offsetof(hevIES_angle_entry, next_angle) == 4, "angle entry layout");
static_assert(offsetof(hevIES_angle_entry, lower) == 8, "angle entry layout");
static_assert(offsetof(hevIES_angle_entry, upper) == 10, "angle entry layout");
static_assert(offsetof(hevIES_angle_entry, mirrored) == 12, "angle entry layout");
static_assert(offsetof(hevIES_angle_entry, valid) == 13, "angle entry layout");

// Sizes of the fixed grids.
constexpr uint32_t hevIES_VERTICAL_ENTRIES = 181;    // whole degrees 0 .. 180
constexpr uint32_t hevIES_HORIZONTAL_ENTRIES = 361;  // whole degrees 0 .. 360
constexpr uint32_t hevIES_PHI_STEPS = 180;           // importance map rows (horizontal)
constexpr uint32_t hevIES_THETA_STEPS = 90;          // importance map columns (vertical)
constexpr uint32_t hevIES_MAP_VALUES = hevIES_PHI_STEPS * hevIES_THETA_STEPS;
// Largest vertical or horizontal angle count: the lookup entries hold 16-bit indices.
constexpr uint32_t hevIES_MAX_COUNT = 65535;

// Photometric types as the file gives them (2 and 3 are handled alike).
constexpr int32_t hevIES_TYPE_C = 1;
constexpr int32_t hevIES_TYPE_B = 2;
constexpr int32_t hevIES_TYPE_A = 3;

// One loaded file. Created by the IES light with every pointer null, filled by
// read_ies_file, completed by build_angle_tables, build_importance_map and set_light_axis,
// and freed by hevl::release.
struct hevIES_data {
  float* candela;            // V x H candela values (times the file's multiplier); the value
                             // of horizontal index k, vertical index j at k V + j. Owns one
                             // hev_malloc block that also holds both angle lists.
  float* horizontal_angles;  // H angles in degrees (into the candela block, after the
                             // vertical angles)
  float* vertical_angles;    // V angles in degrees (into the block, right after the candela)
  hevIES_angle_entry* horizontal_table;  // 361 entries, own hev_malloc block
  hevIES_angle_entry* vertical_table;    // 181 entries, own hev_malloc block
  float horizontal_range;    // last minus first horizontal angle, degrees
  uint32_t vertical_count;   // V
  uint32_t horizontal_count;  // H
  int32_t photometric_type;  // 1 type C, 2 type B, 3 type A
  hevImportance2d_sampler* importance_sampler;  // over importance_map; null when it cannot
                                                // be built (a dark distribution)
  float* importance_map;     // 180 x 90 values candela x sin(theta), own hev_malloc block
  float average_intensity;   // sine-weighted mean candela of the distribution (cd)
  float peak_intensity;      // largest importance-map value (cd)
  float inverse_average;     // 1 / average_intensity (0 for a dark distribution)
  float width;               // luminous opening width, metres (negative: round opening)
  float length;              // luminous opening length, metres
  uint32_t phi_steps;        // 180
  uint32_t theta_steps;      // 90
  float to_light[16];        // rows of the rotation object frame -> photometric frame
  float from_light[16];      // transpose of to_light
};

// The flat export block (query code 10): one hev_malloc block owned by the caller. The
// fixed part is this header; the data area follows it at hevIES_EXPORT_DATA_OFFSET with V
// vertical angles, H horizontal angles and the V x H candela values in `candela` order.
struct hevIES_export {
  float to_light[4][3];    // first three floats of each row of to_light
  float from_light[4][3];  // first three floats of each row of from_light
  hevIES_angle_entry vertical_table[hevIES_VERTICAL_ENTRIES];      // byte copy
  hevIES_angle_entry horizontal_table[hevIES_HORIZONTAL_ENTRIES];  // byte copy
  uint32_t total_size;        // bytes of the whole block
  uint32_t candela_index;     // float index of the candela values in the data area (V + H)
  uint32_t horizontal_index;  // float index of the horizontal angles in the data area (V)
  uint32_t vertical_index;    // float index of the vertical angles in the data area (0)
  uint32_t horizontal_count;  // H
  uint32_t vertical_count;    // V
  float inverse_average;      // 1 / average candela
  float average_intensity;    // average candela
  float importance_map[hevIES_MAP_VALUES];  // row-major, 180 rows of 90 values
  unsigned char sampler_table[64440];       // the host importance sampler's flat table

  // The data area right after the fixed part.
  float* data() { return reinterpret_cast<float*>(this + 1); }
  const float* data() const { return reinterpret_cast<const float*>(this + 1); }
};
constexpr uint32_t hevIES_EXPORT_DATA_OFFSET = 138040;
constexpr uint32_t hevIES_EXPORT_SAMPLER_BYTES = 64440;
static_assert(offsetof(hevIES_export, from_light) == 48, "export layout");
static_assert(offsetof(hevIES_export, vertical_table) == 96, "export layout");
static_assert(offsetof(hevIES_export, horizontal_table) == 2992, "export layout");
static_assert(offsetof(hevIES_export, total_size) == 8768, "export layout");
static_assert(offsetof(hevIES_export, candela_index) == 8772, "export layout");
static_assert(offsetof(hevIES_export, horizontal_index) == 8776, "export layout");
static_assert(offsetof(hevIES_export, vertical_index) == 8780, "export layout");
static_assert(offsetof(hevIES_export, horizontal_count) == 8784, "export layout");
static_assert(offsetof(hevIES_export, vertical_count) == 8788, "export layout");
static_assert(offsetof(hevIES_export, inverse_average) == 8792, "export layout");
static_assert(offsetof(hevIES_export, average_intensity) == 8796, "export layout");
static_assert(offsetof(hevIES_export, importance_map) == 8800, "export layout");
static_assert(offsetof(hevIES_export, sampler_table) == 73600, "export layout");
static_assert(sizeof(hevIES_export) == hevIES_EXPORT_DATA_OFFSET, "export data area offset");
