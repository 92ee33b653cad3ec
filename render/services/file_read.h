// Reading whole input files with bounds: a path that names a device, a pipe or a folder
// (/dev/zero never ends, a FIFO may never answer) is refused before any byte is read, and
// so is a file larger than the caller's limit, so that no input makes the host read
// without end or allocate without bound.
#pragma once

#include <cstdint>
#include <string>

#include "host/hev_types.h"

namespace hevr {

// Size limits of the host's inputs, in bytes.
constexpr uint64_t kMaxLightFileBytes = 64ull << 20;   // files the lights open (IES data)
constexpr uint64_t kMaxSceneFileBytes = 256ull << 20;  // scene descriptions (JSON)
constexpr uint64_t kMaxMeshFileBytes = 1ull << 30;     // OBJ meshes
constexpr uint64_t kMaxTextureFileBytes = 1ull << 30;  // PNG and EXR textures

// Identity of a file's content at the time it was read (same file, same size, same
// modification time), for caches.
struct FileIdentity {
  uint64_t device = 0, inode = 0, size = 0;
  int64_t modified_ns = 0;
  bool operator==(const FileIdentity& o) const {
    return device == o.device && inode == o.inode && size == o.size && modified_ns == o.modified_ns;
  }
};

// Reads the whole of `path` into `bytes`. False, with the reason in `why` ("not a regular
// file", "larger than the limit of 64 MB", or the system's reason such as "No such file or
// directory"), when the file cannot be read whole within `max_bytes`. `identity`, when not
// null, receives the file's identity.
HEV_HOST_API bool read_file_bounded(const std::string& path, uint64_t max_bytes,
                                    std::string* bytes, std::string* why,
                                    FileIdentity* identity = nullptr);

// Checks without reading that `path` is a regular file of at most `max_bytes` (for readers
// that open the file themselves); its size in `size`. False with the reason as above.
HEV_HOST_API bool check_regular_file(const std::string& path, uint64_t max_bytes, uint64_t* size,
                                     std::string* why);

// The identity of `path` without reading it; false when it cannot be stat'ed.
HEV_HOST_API bool file_identity(const std::string& path, FileIdentity* identity);

// "64 MB", "1.5 GB": a byte count for messages.
HEV_HOST_API std::string byte_size_text(uint64_t bytes);

}  // namespace hevr
