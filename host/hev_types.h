// Basic value types shared by the host and the light module.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hev_constants.h"

#if defined(__GNUC__)
#define HEV_HOST_API __attribute__((visibility("default")))
#else
#define HEV_HOST_API
#endif

// A 32-bit truth value as the host interface passes it: 0 false, anything else true.
using hevBool = int32_t;

// Linear RGB triple. Units depend on use: watts per channel for powers, W/(sr m^2) for
// radiance, candela-scaled values for photometric lights.
struct hevColor {
  float r;  // red
  float g;  // green
  float b;  // blue
};
static_assert(sizeof(hevColor) == 12, "hevColor is three floats");

// Single-precision 3-vector (directions, positions in scene units).
struct hevVector3f {
  float x, y, z;
};

// Double-precision 3-vector: the storage of a "vector" parameter (type code 5) and of
// every position and direction field of a ray record.
struct hevVector3d {
  double x, y, z;
};
static_assert(sizeof(hevVector3d) == 24, "hevVector3d is three doubles");

// 4 x 4 matrix of doubles, row-major, element (i, j) at index 4 i + j. Row vectors are
// multiplied from the left, so row 3 holds the translation.
using hevMatrix = double[16];

namespace hev {
// Identifier of an object in the host's scene groups (stable for the life of the scene).
using GroupItemId = uint32_t;
}  // namespace hev
