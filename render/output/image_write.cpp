#include "render/output/image_write.h"

#include <png.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>

#include <csetjmp>
#include <cstdio>
#include <exception>
#include <vector>

namespace hevr {

namespace {
bool fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}
}  // namespace

bool write_exr(const std::string& path, uint32_t width, uint32_t height, const float* rgb,
               std::string* error) {
  if (width == 0 || height == 0 || rgb == nullptr) return fail(error, "empty image");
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
    Imf::OutputFile file(path.c_str(), header);
    file.setFrameBuffer(frame);
    file.writePixels(static_cast<int>(height));
  } catch (const std::exception& e) {
    return fail(error, path + ": " + e.what());
  }
  return true;
}

bool write_png(const std::string& path, uint32_t width, uint32_t height, const uint8_t* rgb8,
               std::string* error) {
  if (width == 0 || height == 0 || rgb8 == nullptr) return fail(error, "empty image");
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return fail(error, path + ": cannot open for writing");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, nullptr);
    std::fclose(f);
    return fail(error, path + ": out of memory");
  }
  std::vector<png_bytep> rows(height);
  for (uint32_t y = 0; y < height; ++y)
    rows[y] = const_cast<png_bytep>(rgb8 + size_t(y) * width * 3);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return fail(error, path + ": PNG write failed");
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  if (std::fclose(f) != 0) return fail(error, path + ": write failed");
  return true;
}

}  // namespace hevr
