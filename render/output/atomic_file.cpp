#include "render/output/atomic_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace hevr {

namespace {

// ---- Temporaries to remove when a signal ends the process ----
//
// A fixed table, so that the handler touches only memory that exists before the signal and
// calls only unlink, sigaction and raise (all async-signal-safe).
constexpr int kSlots = 16;
struct TempSlot {
  std::atomic<bool> used{false};
  char path[PATH_MAX];
};
TempSlot g_slots[kSlots];

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
struct sigaction g_previous[kSignalCount];
std::mutex g_handler_mutex;  // guards g_writers and the installing of the handlers
int g_writers = 0;

void remove_temporaries_and_pass_on(int sig, siginfo_t* info, void* context) {
  int which = 0;
  while (which < kSignalCount && kSignals[which] != sig) ++which;
  if (which == kSignalCount) return;
  const struct sigaction& before = g_previous[which];
  if (!(before.sa_flags & SA_SIGINFO) && before.sa_handler == SIG_IGN) return;
  if (!(before.sa_flags & SA_SIGINFO) && before.sa_handler == SIG_DFL) {
    // The signal ends the process: leave no temporary behind, then end it as it would have.
    for (TempSlot& slot : g_slots)
      if (slot.used.load(std::memory_order_acquire)) unlink(slot.path);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);  // delivered with the default action once this handler returns
    return;
  }
  // The program handles the signal itself and may go on: the write goes on too.
  if (before.sa_flags & SA_SIGINFO)
    before.sa_sigaction(sig, info, context);
  else
    before.sa_handler(sig);
}

// Registers `path` for removal on a signal; -1 when every slot is taken (the file is then
// still written and removed on failure, only not on a signal).
int register_temporary(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  std::lock_guard<std::mutex> lock(g_handler_mutex);
  int slot = -1;
  for (int i = 0; i < kSlots && slot < 0; ++i)
    if (!g_slots[i].used.load(std::memory_order_relaxed)) slot = i;
  if (slot < 0) return -1;
  std::memcpy(g_slots[slot].path, path.c_str(), path.size() + 1);
  g_slots[slot].used.store(true, std::memory_order_release);
  if (g_writers++ == 0) {
    struct sigaction handler {};
    handler.sa_sigaction = remove_temporaries_and_pass_on;
    handler.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&handler.sa_mask);
    for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &handler, &g_previous[i]);
  }
  return slot;
}

void unregister_temporary(int slot) {
  if (slot < 0) return;
  std::lock_guard<std::mutex> lock(g_handler_mutex);
  g_slots[slot].used.store(false, std::memory_order_release);
  if (--g_writers == 0)
    for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
}

// ---- Paths ----

std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool fail(std::string* error, const std::string& path, const std::string& why) {
  if (error) *error = path + ": " + why;
  return false;
}

std::string cause(int err) { return std::strerror(err != 0 ? err : EIO); }

// Runs `fill` on an open stream and checks everything that can go wrong up to the close.
// `sync`: fsync before closing (regular files). The stream is closed in every case.
bool fill_and_close(std::FILE* f, const FileFiller& fill, bool sync, std::string* why) {
  errno = 0;
  std::string fill_error;
  if (!fill(f, &fill_error)) {
    if (std::ferror(f) && fill_error.empty()) fill_error = cause(errno);
    std::fclose(f);
    *why = fill_error.empty() ? "the content could not be produced" : fill_error;
    return false;
  }
  if (std::ferror(f)) {
    *why = cause(errno);
    std::fclose(f);
    return false;
  }
  errno = 0;
  if (std::fflush(f) != 0) {
    *why = cause(errno);
    std::fclose(f);
    return false;
  }
  if (sync && fsync(fileno(f)) != 0) {
    *why = cause(errno);
    std::fclose(f);
    return false;
  }
  errno = 0;
  if (std::fclose(f) != 0) {
    *why = cause(errno);
    return false;
  }
  return true;
}

// Devices and pipes have nothing to rename over: they are written directly. Opened without
// creating or truncating anything and checked once open, so that nothing but a device or a
// pipe is ever written in place, whatever the path names by then.
bool write_in_place(const std::string& path, const FileFiller& fill, std::string* error) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return fail(error, path, cause(errno));
  struct stat st {};
  if (fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
    close(fd);
    return fail(error, path, "changed while being opened");
  }
  std::FILE* f = fdopen(fd, "wb");
  if (!f) {
    const int err = errno;
    close(fd);
    return fail(error, path, cause(err));
  }
  std::string why;
  if (!fill_and_close(f, fill, false, &why)) return fail(error, path, why);
  return true;
}

// Writes the content to a temporary beside the target (or, for a device or pipe, to the
// target itself), everything checked up to the close.
bool stage_one(const std::string& path, const FileFiller& fill, StagedFiles::Entry* entry,
               std::string* error) {
  if (path.empty()) return fail(error, "(empty name)", "no file name given");
  entry->path = path;
  const std::string& target = path;
  // The path itself, not what a symbolic link there names: a link is replaced by the new
  // file, never written through (it could name any file of the user).
  struct stat existing {};
  const bool exists = lstat(target.c_str(), &existing) == 0;
  const bool is_link = exists && S_ISLNK(existing.st_mode);
  if (exists && S_ISDIR(existing.st_mode)) return fail(error, path, "is a folder");
  // A link to a device or pipe (/dev/stdout) is written through: there is no file of the
  // user behind it to overwrite, and the link itself may not be ours to replace.
  struct stat named {};
  const bool names_stream = is_link && stat(target.c_str(), &named) == 0 &&
                            (S_ISCHR(named.st_mode) || S_ISFIFO(named.st_mode));
  if (names_stream || (exists && (S_ISCHR(existing.st_mode) || S_ISFIFO(existing.st_mode))))
    return write_in_place(target, fill, error);
  if (exists && !is_link && !S_ISREG(existing.st_mode))
    return fail(error, path, "is not a regular file");

  // A hidden temporary beside the target, created exclusively (never an existing file nor
  // through a link planted under its name) with the mode fopen would give (0666 less the
  // umask).
  const std::string stem =
      folder_of(target) + "/." + name_of(target) + "." + std::to_string(getpid()) + ".";
  static std::atomic<unsigned> counter{0};
  std::string temp;
  int fd = -1;
  // The ending signals wait while the temporary is made and registered: one that came in
  // between would end the process before its handler knew the file.
  sigset_t ending, previous;
  sigemptyset(&ending);
  for (int s : kSignals) sigaddset(&ending, s);
  pthread_sigmask(SIG_BLOCK, &ending, &previous);
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = stem + std::to_string(counter.fetch_add(1)) + ".tmp";
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  const int open_errno = errno;
  const int slot = fd >= 0 ? register_temporary(temp) : -1;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (fd < 0) return fail(error, path, cause(open_errno));
  auto discard = [&](const std::string& why) {
    unlink(temp.c_str());
    unregister_temporary(slot);
    return fail(error, path, why);
  };
  // Replacing a file keeps its permissions (a link's are not the file's: it gets the default).
  if (exists && !is_link && fchmod(fd, existing.st_mode & 07777) != 0) {
    const int err = errno;
    close(fd);
    return discard(cause(err));
  }
  std::FILE* f = fdopen(fd, "wb");
  if (!f) {
    const int err = errno;
    close(fd);
    return discard(cause(err));
  }
  std::string why;
  if (!fill_and_close(f, fill, true, &why)) return discard(why);
  entry->temp = temp;
  entry->slot = slot;
  return true;
}

bool rename_into_place(StagedFiles::Entry& e, std::string* error) {
  if (e.temp.empty()) return true;  // written in place
  const bool ok = std::rename(e.temp.c_str(), e.path.c_str()) == 0;
  const int err = errno;
  if (!ok) unlink(e.temp.c_str());
  unregister_temporary(e.slot);
  e.temp.clear();
  if (!ok) return fail(error, e.path, cause(err));
  // Make the rename itself durable; a folder that cannot be synced loses nothing written.
  const int dir = open(folder_of(e.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

void discard_entry(StagedFiles::Entry& e) {
  if (e.temp.empty()) return;
  unlink(e.temp.c_str());
  unregister_temporary(e.slot);
  e.temp.clear();
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool prepare_output_folder(const std::string& path, std::string* error) {
  if (path.empty()) return fail(error, "(empty name)", "no file name given");
  const std::string dir = folder_of(path);
  for (size_t k = 1; k <= dir.size(); ++k) {
    if (k != dir.size() && dir[k] != '/') continue;
    const std::string part = dir.substr(0, k);
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
      return fail(error, path, "the folder " + part + " cannot be made: " + cause(errno));
  }
  // access() asks about the real user; creating a file is the test that counts.
  const std::string probe = dir + "/." + name_of(path) + "." + std::to_string(getpid()) + ".probe";
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno != EEXIST)
    return fail(error, path, cause(errno));
  if (fd >= 0) {
    close(fd);
    unlink(probe.c_str());
  }
  return true;
}

StagedFiles::~StagedFiles() {
  for (Entry& e : entries_) discard_entry(e);
}

bool StagedFiles::stage(const std::string& path, const FileFiller& fill, std::string* error) {
  Entry e;
  if (!stage_one(path, fill, &e, error)) return false;
  entries_.push_back(std::move(e));
  return true;
}

bool StagedFiles::commit(std::string* error) {
  // Writers of the same set (two merges of one output) take turns at renaming, so that the
  // set they leave is one writer's whole set: an exclusive lock on the folder of the first
  // file for the renames. A folder that cannot be locked is renamed into unlocked.
  int folder = -1;
  if (entries_.size() > 1) {
    folder = open(folder_of(entries_[0].path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0)
      while (flock(folder, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  bool ok = true;
  for (Entry& e : entries_) {
    if (!ok) {
      discard_entry(e);
      continue;
    }
    ok = rename_into_place(e, error);
  }
  entries_.clear();
  if (folder >= 0) close(folder);  // releases the lock
  return ok;
}

bool write_file_atomic_with(const std::string& path, const FileFiller& fill, std::string* error) {
  StagedFiles files;
  return files.stage(path, fill, error) && files.commit(error);
}

bool write_file_atomic(const std::string& path, const std::string& bytes, std::string* error) {
  return write_file_atomic_with(
      path,
      [&bytes](std::FILE* f, std::string*) {
        return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
      },
      error);
}

}  // namespace hevr
