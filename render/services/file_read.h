// Reading whole input files with bounds: a path that names a device, a pipe or a folder
// (/dev/zero never ends, a FIFO may never answer) is refused before any byte is read, and
// so is a file larger than the caller's limit, so that no input makes the host read
// without end or allocate without bound.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "host/hev_types.h"

namespace hevr {

// Size limits of the host's inputs, in bytes.
constexpr uint64_t kMaxLightFileBytes = 64ull << 20;   // files the lights open (IES data)
constexpr uint64_t kMaxSceneFileBytes = 256ull << 20;  // scene descriptions (JSON)
constexpr uint64_t kMaxMeshFileBytes = 1ull << 30;     // OBJ meshes
constexpr uint64_t kMaxTextureFileBytes = 1ull << 30;  // PNG and EXR textures

// Reads the whole of `path` into `bytes`. False, with the reason in `why` ("not a regular
// file", "larger than the limit of 64 MB", or the system's reason such as "No such file or
// directory"), when the file cannot be read whole within `max_bytes`.
HEV_HOST_API bool read_file_bounded(const std::string& path, uint64_t max_bytes,
                                    std::string* bytes, std::string* why);

// Checks without reading that `path` is a regular file of at most `max_bytes` (for readers
// that open the file themselves); its size in `size`. False with the reason as above.
HEV_HOST_API bool check_regular_file(const std::string& path, uint64_t max_bytes, uint64_t* size,
                                     std::string* why);

// Opens `path` for reading as a stdio stream once it is known to be a regular file of at
// most `max_bytes` (checked on the open file, without blocking on a FIFO). Null with the
// reason as above.
HEV_HOST_API std::FILE* open_regular_file(const std::string& path, uint64_t max_bytes,
                                          std::string* why);

// "64 MB", "1.5 GB": a byte count for messages.
HEV_HOST_API std::string byte_size_text(uint64_t bytes);

}  // namespace hevr
