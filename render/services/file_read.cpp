#include "render/services/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace hevr {

namespace {

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder, not a file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a regular file";
  if (S_ISFIFO(mode)) return "a pipe, not a regular file";
  if (S_ISSOCK(mode)) return "a socket, not a regular file";
  return "not a regular file";
}

}  // namespace

std::string byte_size_text(uint64_t bytes) {
  char text[32];
  if (bytes >= (1ull << 30) && bytes % (1ull << 30) == 0)
    std::snprintf(text, sizeof(text), "%llu GB", (unsigned long long)(bytes >> 30));
  else if (bytes >= (1ull << 30))
    std::snprintf(text, sizeof(text), "%.1f GB", double(bytes) / double(1ull << 30));
  else if (bytes >= (1ull << 20))
    std::snprintf(text, sizeof(text), "%.0f MB", double(bytes) / double(1ull << 20));
  else
    std::snprintf(text, sizeof(text), "%llu bytes", (unsigned long long)bytes);
  return text;
}

bool check_regular_file(const std::string& path, uint64_t max_bytes, uint64_t* size,
                        std::string* why) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (why) *why = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    if (why) *why = kind_of(st.st_mode);
    return false;
  }
  if (uint64_t(st.st_size) > max_bytes) {
    if (why)
      *why = "larger than the limit of " + byte_size_text(max_bytes) + " (" +
             byte_size_text(uint64_t(st.st_size)) + ")";
    return false;
  }
  if (size) *size = uint64_t(st.st_size);
  return true;
}

std::FILE* open_regular_file(const std::string& path, uint64_t max_bytes, std::string* why) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (why) *why = std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  std::string reason;
  if (fstat(fd, &st) != 0)
    reason = std::strerror(errno);
  else if (!S_ISREG(st.st_mode))
    reason = kind_of(st.st_mode);
  else if (uint64_t(st.st_size) > max_bytes)
    reason = "larger than the limit of " + byte_size_text(max_bytes) + " (" +
             byte_size_text(uint64_t(st.st_size)) + ")";
  std::FILE* f = nullptr;
  if (reason.empty()) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    f = fdopen(fd, "rb");
    if (!f) reason = std::strerror(errno);
  }
  if (!f) {
    close(fd);
    if (why) *why = reason;
  }
  return f;
}

bool read_file_bounded(const std::string& path, uint64_t max_bytes, std::string* bytes,
                       std::string* why) {
  auto fail = [why](const std::string& reason) {
    if (why) *why = reason;
    return false;
  };
  // Non-blocking, so that opening a FIFO with no writer returns at once; the kind is then
  // checked on the open file itself (no window between the check and the read).
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(std::strerror(errno));
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    close(fd);
    return fail(std::strerror(err));
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return fail(kind_of(st.st_mode));
  }
  if (uint64_t(st.st_size) > max_bytes) {
    close(fd);
    return fail("larger than the limit of " + byte_size_text(max_bytes) + " (" +
                byte_size_text(uint64_t(st.st_size)) + ")");
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string content;
  content.resize(size_t(st.st_size));
  size_t done = 0;
  for (;;) {
    if (done == content.size()) {
      // The file may have grown since fstat: read on, within the limit.
      if (content.size() >= max_bytes + 1) break;
      content.resize(std::min<uint64_t>(max_bytes + 1, content.size() + 65536));
    }
    const ssize_t n = read(fd, &content[done], content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      close(fd);
      return fail(std::strerror(err));
    }
    if (n == 0) break;
    done += size_t(n);
  }
  close(fd);
  if (done > max_bytes) return fail("larger than the limit of " + byte_size_text(max_bytes));
  content.resize(done);
  if (bytes) *bytes = std::move(content);
  return true;
}

}  // namespace hevr
