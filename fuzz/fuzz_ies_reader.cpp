// libFuzzer target for the luminaire readers (IES and EULUMDAT, each given every input)
// and the tables built from what they read: the input is written to an anonymous in-memory
// file and read through the host's hev_fopen, then
// the lookup tables, the importance map, the orientation, a few lookups and samples and the
// export block are built and everything is released.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "photometric/ies_data.h"
#include "photometric/ies_reader.h"
#include "photometric/ies_tables.h"
#include "photometric/ldt_reader.h"
#include "render/services/host_scene.h"
#include "render/services/messages.h"

namespace {

void quiet(void*, hevr::Level, const char*) {}

hevr::HostScene& fuzz_scene() {
  static hevr::HostScene* scene = [] {
    hevr::set_message_sink(quiet, nullptr);
    return new hevr::HostScene;
  }();
  return *scene;
}

// Writes the input to a memory file; the name resolves through /proc/self/fd.
int memory_file(const uint8_t* data, size_t size) {
  const int fd = memfd_create("ies", 0);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) {
      close(fd);
      return -1;
    }
    done += size_t(n);
  }
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hevr::HostScene& scene = fuzz_scene();
  const int fd = memory_file(data, size);
  if (fd < 0) return 0;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);

  for (auto* read : {&hevl::read_ies_file, &hevl::read_ldt_file}) {
    hevIES_data* record = new hevIES_data{};
    if (read(*record, scene.scene(), path) && hevl::build_angle_tables(*record) &&
        hevl::build_importance_map(*record)) {
      hevl::set_light_axis(*record, uint32_t(size % 7));
      volatile float sink = 0.0f;
      for (int k = 0; k <= 16; ++k) {
        const float theta = float(k) * hev_constant::pi_f / 16.0f;
        for (int m = 0; m < 8; ++m) {
          const float cd = hevl::ies_candela(*record, theta, float(m) * 0.7853982f);
          if (!(cd >= 0.0f)) __builtin_trap();  // never negative, never NaN
          sink = sink + cd;
        }
      }
      hevVector3f direction;
      float ratio;
      hevColor average;
      for (int k = 0; k < 8; ++k)
        if (hevl::sample_ies_direction(*record, float(k) / 8.0f, float((k * 5) % 8) / 8.0f,
                                       direction, ratio, average))
          sink = sink + direction.x + ratio;
      hev_free(hevl::export_ies_data(record));
      (void)sink;
    }
    hevl::release(record);
  }
  close(fd);
  return 0;
}
