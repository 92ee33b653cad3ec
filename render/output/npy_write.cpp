// NumPy .npy arrays of float32.
#include "render/output/npy_write.h"

#include <cstdint>
#include <cstring>

#include "render/output/atomic_file.h"

namespace hevr {

void append_float32_le(std::string& out, const std::vector<float>& values) {
  const size_t start = out.size();
  out.resize(start + values.size() * 4);
  for (size_t k = 0; k < values.size(); ++k) {
    uint32_t bits;
    std::memcpy(&bits, &values[k], 4);
    for (int b = 0; b < 4; ++b) out[start + 4 * k + b] = char((bits >> (8 * b)) & 0xff);
  }
}

std::string npy_bytes(const std::vector<float>& values, size_t rows, size_t columns) {
  std::string header = "{'descr': '<f4', 'fortran_order': False, 'shape': (" + std::to_string(rows) + ", " +
                       std::to_string(columns) + "), }";
  const size_t prefix = 10;  // magic (6), version (2), header length (2)
  const size_t padded = (prefix + header.size() + 1 + 63) / 64 * 64;
  header.append(padded - prefix - header.size() - 1, ' ');
  header.push_back('\n');
  std::string out("\x93NUMPY\x01\x00", 8);
  const uint16_t length = uint16_t(header.size());
  out.push_back(char(length & 0xff));
  out.push_back(char(length >> 8));
  out += header;
  append_float32_le(out, values);
  return out;
}

bool write_npy(const std::string& path, const std::vector<float>& values, size_t rows, size_t columns,
               std::string* error) {
  if (values.size() != rows * columns) {
    if (error) *error = path + ": " + std::to_string(values.size()) + " values do not make " + std::to_string(rows) +
                        " x " + std::to_string(columns);
    return false;
  }
  return write_file_atomic(path, npy_bytes(values, rows, columns), error);
}

}  // namespace hevr
