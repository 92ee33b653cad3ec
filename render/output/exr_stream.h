// OpenEXR output through a stdio stream, so that EXR files go through the atomic writer
// (render/output/atomic_file.h). A failed write or seek throws, as the library expects, with
// the system's reason.
#pragma once

#include <ImfIO.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace hevr {

class StdioOStream final : public Imf::OStream {
 public:
  StdioOStream(std::FILE* f, const char* name) : Imf::OStream(name), f_(f) {}
  void write(const char c[], int n) override {
    if (n > 0 && std::fwrite(c, 1, size_t(n), f_) != size_t(n)) throw_errno();
  }
  uint64_t tellp() override {
    const off_t at = ftello(f_);
    if (at < 0) throw_errno();
    return uint64_t(at);
  }
  void seekp(uint64_t pos) override {
    if (fseeko(f_, off_t(pos), SEEK_SET) != 0) throw_errno();
  }

 private:
  [[noreturn]] static void throw_errno() {
    throw std::runtime_error(std::strerror(errno != 0 ? errno : EIO));
  }
  std::FILE* f_;
};

}  // namespace hevr
