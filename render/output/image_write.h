// Room render/output: EXR and PNG files, the preview's exposure and tone curve, progress.
// Includes render/integrate and the rooms below it.
//
// Image files written by the host's tools: OpenEXR for values, PNG for previews.
#pragma once

#include <cstdint>
#include <string>

#include "host/hev_types.h"
#include "render/output/atomic_file.h"

namespace hevr {

// Writes a width x height RGB image of 32-bit floats (3 floats per pixel, rows from the
// top) as an OpenEXR file with FLOAT channels R, G, B (ZIP compression). False, with the
// reason in error (naming the file), when the image is empty or the file cannot be written.
// Both writers go through write_file_atomic_with: an earlier file is replaced only by a
// complete one.
HEV_HOST_API bool write_exr(const std::string& path, uint32_t width, uint32_t height,
                            const float* rgb, std::string* error = nullptr);

// Writes a width x height RGB image of 8-bit values (3 bytes per pixel, rows from the top)
// as a PNG file. False, with the reason in error (naming the file), when the file cannot be
// written.
HEV_HOST_API bool write_png(const std::string& path, uint32_t width, uint32_t height,
                            const uint8_t* rgb8, std::string* error = nullptr);

// The content of these files, for writing several together with StagedFiles (an image and
// its preview). The pixels must outlive the filler.
HEV_HOST_API FileFiller exr_content(uint32_t width, uint32_t height, const float* rgb);
HEV_HOST_API FileFiller png_content(uint32_t width, uint32_t height, const uint8_t* rgb8);

}  // namespace hevr
