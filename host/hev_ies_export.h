// The IES light's export block (its query answer of code 10) as a host reads it: one
// hev_malloc allocation that the caller frees with hev_free. The fields below start at
// byte hevIES_EXPORT_COUNTS_OFFSET of the block; the data area (vertical angles,
// horizontal angles and candela values, as 32-bit floats, at the float indices given)
// starts at byte hevIES_EXPORT_DATA_OFFSET and runs to total_size.
#pragma once

#include <cstddef>
#include <cstdint>

struct hevIES_export_counts {
  uint32_t total_size;        // bytes of the whole block
  uint32_t candela_index;     // float index of the V x H candela values in the data area
  uint32_t horizontal_index;  // float index of the H horizontal angles
  uint32_t vertical_index;    // float index of the V vertical angles
  uint32_t horizontal_count;  // H
  uint32_t vertical_count;    // V
};

constexpr size_t hevIES_EXPORT_COUNTS_OFFSET = 8768;
constexpr size_t hevIES_EXPORT_DATA_BYTES_OFFSET = 138040;
