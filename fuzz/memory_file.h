// The fuzz targets' input file: a memory file (memfd) rewritten with each input, so that a
// reader that takes a path reads the input without touching the disk.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace hevfuzz {

// Replaces the whole content of the memory file `fd` by `size` bytes of `data`.
inline bool rewrite(int fd, const uint8_t* data, size_t size) {
  if (ftruncate(fd, 0) != 0) return false;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd, data + done, size - done, off_t(done));
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace hevfuzz
