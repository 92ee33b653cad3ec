#include "render/output/image_write.h"

#include <png.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <vector>

#include "render/output/atomic_file.h"
#include "render/output/exr_stream.h"

namespace hevr {

namespace {

// libpng reports errors through this (instead of printing them) and returns by longjmp.
struct PngErrors {
  std::string message;
};
void png_error_to_string(png_structp png, png_const_charp message) {
  if (auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png))) errors->message = message;
  png_longjmp(png, 1);
}
void png_warning_ignored(png_structp, png_const_charp) {}

}  // namespace

FileFiller exr_content(uint32_t width, uint32_t height, const float* rgb) {
  return [width, height, rgb](std::FILE* f, std::string* why) {
    if (width == 0 || height == 0 || rgb == nullptr) {
      *why = "empty image";
      return false;
    }
    if (width > uint32_t(INT32_MAX) || height > uint32_t(INT32_MAX)) {
      *why = "image too large for OpenEXR";
      return false;
    }
    try {
      Imf::Header header(static_cast<int>(width), static_cast<int>(height));
      const char* names[3] = {"R", "G", "B"};
      for (const char* n : names) header.channels().insert(n, Imf::Channel(Imf::FLOAT));
      Imf::FrameBuffer frame;
      const size_t x_stride = 3 * sizeof(float);
      const size_t y_stride = x_stride * width;
      char* base = reinterpret_cast<char*>(const_cast<float*>(rgb));
      for (int c = 0; c < 3; ++c)
        frame.insert(names[c], Imf::Slice(Imf::FLOAT, base + c * sizeof(float), x_stride, y_stride));
      StdioOStream stream(f, "image");
      Imf::OutputFile file(stream, header);
      file.setFrameBuffer(frame);
      file.writePixels(static_cast<int>(height));
    } catch (const std::exception& e) {
      *why = e.what();
      return false;
    }
    return true;
  };
}

FileFiller png_content(uint32_t width, uint32_t height, const uint8_t* rgb8) {
  return [width, height, rgb8](std::FILE* f, std::string* why) {
    if (width == 0 || height == 0 || rgb8 == nullptr) {
      *why = "empty image";
      return false;
    }
    if (width > PNG_USER_WIDTH_MAX || height > PNG_USER_HEIGHT_MAX) {
      *why = "image too large for PNG";
      return false;
    }
    std::vector<png_bytep> rows(height);
    for (uint32_t y = 0; y < height; ++y)
      rows[y] = const_cast<png_bytep>(rgb8 + size_t(y) * width * 3);
    PngErrors errors;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors,
                                              png_error_to_string, png_warning_ignored);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
      png_destroy_write_struct(&png, nullptr);
      *why = "out of memory";
      return false;
    }
    if (setjmp(png_jmpbuf(png))) {
      png_destroy_write_struct(&png, &info);
      // A failed write is named by the stream's error; other failures by libpng.
      if (!std::ferror(f)) *why = errors.message.empty() ? "PNG encoding failed" : errors.message;
      return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
  };
}

bool write_exr(const std::string& path, uint32_t width, uint32_t height, const float* rgb,
               std::string* error) {
  return write_file_atomic_with(path, exr_content(width, height, rgb), error);
}

bool write_png(const std::string& path, uint32_t width, uint32_t height, const uint8_t* rgb8,
               std::string* error) {
  return write_file_atomic_with(path, png_content(width, height, rgb8), error);
}

}  // namespace hevr
