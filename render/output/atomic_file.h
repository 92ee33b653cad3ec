// Output files that appear whole or not at all.
//
// The bytes go to a temporary file beside the target (same folder, so the final rename
// stays on one file system), every write, the flush, fsync and close are checked, and only
// then is the temporary renamed over the target. On any failure the temporary is removed,
// an earlier file at the target is left untouched, and the error names the file and the
// cause ("out/a.exr: No space left on device"). While a temporary exists, SIGINT, SIGTERM
// and SIGHUP that would end the process remove it first, so an interrupted program leaves
// no partial file (SIGKILL cannot be caught: it may leave a hidden ".NAME.*.tmp" file, never a
// truncated target).
//
// A target that exists and is a character device or a FIFO (/dev/null, /dev/full, a pipe)
// is written in place with the same checks: there is nothing to rename over (so is a link to
// one, such as /dev/stdout). A target that is a directory is refused. Any other symbolic link
// at the path is replaced by the new file, never written through; the temporary is created with O_EXCL and O_NOFOLLOW, so a file or link
// planted under its name is never opened.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "host/hev_types.h"

namespace hevr {

// Writes `bytes` to `path` as described above. False, with the reason in `error` (when not
// null), if the file could not be written whole.
HEV_HOST_API bool write_file_atomic(const std::string& path, const std::string& bytes,
                                    std::string* error);

// Fills the file through `fill`, which writes to the open stream it is given and returns
// false (with a reason in its error argument) when it cannot produce the content. The
// stream's write errors are checked afterwards, so `fill` need not check each write.
using FileFiller = std::function<bool(std::FILE* file, std::string* error)>;
HEV_HOST_API bool write_file_atomic_with(const std::string& path, const FileFiller& fill,
                                         std::string* error);

// True when both paths name one existing file (same device and inode, links followed).
HEV_HOST_API bool same_file(const std::string& a, const std::string& b);

// Makes the folder of `path` (and its parents) and checks that a file can be created in it,
// so that a long computation is not thrown away for want of a place to write it. False,
// with the reason in `error` naming the folder.
HEV_HOST_API bool prepare_output_folder(const std::string& path, std::string* error);

// Files that belong together (an image and its preview): each is written to its temporary
// by `stage`, and only when all are complete does `commit` rename them into place, so a
// failure leaves the earlier set as it was. Commits of sets whose first files share a folder
// take turns (a lock on the folder), so two writers of the same set leave one writer's whole
// set. Temporaries not committed are removed when the object goes away.
class HEV_HOST_API StagedFiles {
 public:
  StagedFiles() = default;
  ~StagedFiles();
  StagedFiles(const StagedFiles&) = delete;
  StagedFiles& operator=(const StagedFiles&) = delete;

  bool stage(const std::string& path, const FileFiller& fill, std::string* error);
  bool commit(std::string* error);

  struct Entry {
    std::string path;    // the file replaced (a symbolic link there is replaced too)
    std::string temp;    // the temporary; empty when the target was written in place
    int slot = -1;       // its entry in the table of temporaries removed on a signal
  };

 private:
  std::vector<Entry> entries_;
};

}  // namespace hevr
