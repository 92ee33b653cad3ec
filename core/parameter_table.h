// Declaration-table entries and the block layout rule.
#pragma once

#include "host/hev_installer.h"

namespace hevl {

// One declaration entry; the reserved fields are 0.
constexpr hevParameter_declaration parameter(uint32_t type, const char* name, const char* hint) {
  return hevParameter_declaration{type, 0, name, hint, 0, 0, 0};
}
// The terminating entry: type 0, both strings empty (not null).
constexpr hevParameter_declaration end_of_table() {
  return hevParameter_declaration{hevPARAM_END, 0, "", "", 0, 0, 0};
}

// Block offset of entry k of a table by the layout rule: start at 8 (the class header),
// round up to each type's alignment, advance by its storage size.
template <size_t N>
constexpr uint32_t layout_offset(const hevParameter_declaration (&table)[N], size_t k) {
  uint32_t offset = 8;
  for (size_t i = 0; i <= k && i < N; ++i) {
    const uint32_t a = hev_parameter_alignment(table[i].type);
    offset = (offset + a - 1) / a * a;
    if (i == k) return offset;
    offset += hev_parameter_size(table[i].type);
  }
  return offset;
}

// End of the parameters (first byte after the last one) by the layout rule.
template <size_t N>
constexpr uint32_t layout_end(const hevParameter_declaration (&table)[N]) {
  return N < 2 ? 8 : layout_offset(table, N - 2) + hev_parameter_size(table[N - 2].type);
}

}  // namespace hevl
