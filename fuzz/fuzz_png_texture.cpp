// libFuzzer target for PNG textures: the input is a PNG file, read through the host's image
// sub-shader as a scene's { "texture": "....png" } is, then looked up at a few points.
//
// Beyond what the sanitizers catch, each input checks that a texture the reader accepts
// gives finite colours in [0, 1] (sRGB decoded, alpha as stored) everywhere, and that a
// refusal says why. The readers' size checks keep every input within libFuzzer's memory
// limit: an input whose header claims more pixels than its bytes can hold is refused before
// its pixels are allocated.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/memory_file.h"
#include "render/services/messages.h"
#include "render/services/shader_node.h"

namespace {

void quiet(void*, hevr::Level, const char*) {}

// One memory file for the whole run, reached through a link whose name ends in ".png" (the
// reader picks the format by the name); the link is removed at exit.
std::string& link_path() {
  static std::string path;
  return path;
}
void remove_link() { unlink(link_path().c_str()); }

int memory_file() {
  static const int fd = [] {
    hevr::set_message_sink(quiet, nullptr);
    const int f = memfd_create("png", 0);
    if (f < 0) return -1;
    char target[64];
    std::snprintf(target, sizeof target, "/proc/%d/fd/%d", int(getpid()), f);
    link_path() = "/tmp/hev_fuzz_texture_" + std::to_string(getpid()) + ".png";
    unlink(link_path().c_str());
    if (symlink(target, link_path().c_str()) != 0) return -1;
    std::atexit(remove_link);
    return f;
  }();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memory_file();
  if (fd < 0 || !hevfuzz::rewrite(fd, data, size)) return 0;
  std::string error;
  auto texture = hevr::make_image_subshader(link_path(), &error);
  if (!texture) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  hevRay ray;
  std::memset(&ray, 0, sizeof(ray));
  for (int i = 0; i <= 4; ++i)
    for (int j = 0; j <= 4; ++j) {
      ray.position = hevVector3d{i * 0.25 - 0.5, 0.0, j * 0.25 - 0.5};
      float rgba[4];
      texture->eval(ray, rgba);
      for (float v : rgba)
        if (!(v >= 0.0f && v <= 1.0f)) __builtin_trap();
    }
  return 0;
}
