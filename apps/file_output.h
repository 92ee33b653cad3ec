// Writes a text output file whole or not at all: a temporary file in the same folder,
// written, flushed and closed with every error checked, then renamed over the target. On
// failure the earlier file stays as it was, the temporary is removed and `error` names the
// file and the cause. (Same signature as the host's atomic writer, to be replaced by it.)
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace hevapp {

inline bool write_file_atomic(const std::string& path, const std::string& bytes, std::string* error) {
  auto fail = [&](const std::string& what, int code) {
    if (error) *error = path + ": " + what + (code ? std::string(": ") + std::strerror(code) : "");
    return false;
  };
  std::vector<char> tmpl(path.begin(), path.end());
  const std::string tail = ".tmp.XXXXXX";
  tmpl.insert(tmpl.end(), tail.begin(), tail.end());
  tmpl.push_back('\0');
  const int fd = mkstemp(tmpl.data());
  if (fd < 0) return fail("cannot create a temporary file beside it", errno);
  const std::string tmp = tmpl.data();
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int code = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(tmp.c_str());
      return fail("cannot write", code);
    }
    done += size_t(n);
  }
  if (::fsync(fd) != 0 && errno != EINVAL) {
    const int code = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail("cannot write", code);
  }
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(tmp.c_str());
    return fail("cannot write", code);
  }
  const mode_t mask = ::umask(0);  // mkstemp makes 0600; give the file the usual mode
  ::umask(mask);
  ::chmod(tmp.c_str(), 0666 & ~mask);
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(tmp.c_str());
    return fail("cannot replace", code);
  }
  return true;
}

// Writes a picture through one of the host's writers (`write` takes the path to write) to a
// temporary name beside `path` and renames it into place, so that a failed write leaves an
// earlier picture whole and no partial file behind.
template <class Writer>
bool write_beside_then_rename(const std::string& path, Writer write, std::string* error) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of('/');
  const std::string ext = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                              ? path.substr(dot) : std::string();
  const std::string tmp = path + ".partial" + std::to_string(::getpid()) + ext;
  std::string why;
  if (!write(tmp, &why)) {
    std::remove(tmp.c_str());
    // The writer names the file it wrote; the user asked for `path`.
    for (size_t k = why.find(tmp); k != std::string::npos; k = why.find(tmp, k + path.size()))
      why.replace(k, tmp.size(), path);
    if (error) *error = why.empty() ? path + ": cannot write" : why;
    return false;
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    const int code = errno;
    std::remove(tmp.c_str());
    if (error) *error = path + ": cannot replace: " + std::strerror(code);
    return false;
  }
  return true;
}

}  // namespace hevapp
