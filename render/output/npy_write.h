// NumPy .npy arrays of 32-bit floats, written by hand. The format (version 1.0): the magic
// "\x93NUMPY", the bytes 1 and 0, a little-endian uint16 header length, then an ASCII
// header "{'descr': '<f4', 'fortran_order': False, 'shape': (R, C), }" padded with spaces
// and ended by '\n' so that magic + length + header is a multiple of 64 bytes; then the
// values, C order (row by row), little-endian float32.
#pragma once

#include <string>
#include <vector>

#include "render/services/host_scene.h"

namespace hevr {

// Appends the values as little-endian float32.
HEV_HOST_API void append_float32_le(std::string& out, const std::vector<float>& values);

// The bytes of a rows x columns array (values.size() must be rows x columns).
HEV_HOST_API std::string npy_bytes(const std::vector<float>& values, size_t rows, size_t columns);

// Writes the array to `path` (through a temporary file renamed into place). False with
// `error` set when the file cannot be written or the sizes do not match.
HEV_HOST_API bool write_npy(const std::string& path, const std::vector<float>& values, size_t rows, size_t columns,
                            std::string* error);

}  // namespace hevr
