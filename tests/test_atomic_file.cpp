// Output files appear whole or not at all: a full disk, a missing folder, a failing content
// producer or a signal during the write leave an earlier file untouched and no temporary
// behind; a successful write replaces the file and keeps its permissions; a symbolic link at
// the path is replaced, never written through; a pair of files is one writer's pair.
#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "render/output/atomic_file.h"
#include "render/output/image_write.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/hev_atomic_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    old_path = dir + "/out.bin";
    std::ofstream(old_path, std::ios::binary) << "the earlier file";
  }
  void TearDown() override {
    for (const std::string& f : files()) std::remove((dir + "/" + f).c_str());
    rmdir(dir.c_str());
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
          names.push_back(e->d_name);
      closedir(d);
    }
    return names;
  }
  // The earlier file is intact and nothing else was left in the folder.
  void expect_untouched() const {
    EXPECT_TRUE(read_file(old_path) == "the earlier file") << "the earlier file was replaced";
    EXPECT_EQ(files(), std::vector<std::string>{"out.bin"});
  }

  std::string dir, old_path;
};

// A file-size limit makes every write past `bytes` fail with EFBIG, as a full disk fails
// with ENOSPC; SIGXFSZ is ignored so the failure reaches the writer as an error.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  sighandler_t previous_;
};

TEST_F(AtomicFileTest, ReplacesWholeAndKeepsPermissions) {
  ASSERT_EQ(chmod(old_path.c_str(), 0640), 0);
  std::string error;
  const std::string content(100000, 'x');
  ASSERT_TRUE(hevr::write_file_atomic(old_path, content, &error)) << error;
  EXPECT_EQ(read_file(old_path), content);
  struct stat st {};
  ASSERT_EQ(stat(old_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(files(), std::vector<std::string>{"out.bin"});

}

TEST_F(AtomicFileTest, ASymbolicLinkAtThePathIsReplacedNeverWrittenThrough) {
  // What a link at the output names: another file of the user, a name that does not exist
  // yet, a link to a file. Each stays as it was; the path becomes a regular file.
  const std::string other = dir + "/other.bin";
  std::ofstream(other, std::ios::binary) << "another file";
  struct Case {
    const char* what;
    std::string names;
  } cases[] = {
      {"a regular file", other},
      {"no file (a dangling link)", dir + "/nothing.bin"},
      {"a link to a file", dir + "/second-link.bin"},
  };
  ASSERT_EQ(symlink(other.c_str(), (dir + "/second-link.bin").c_str()), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string link = dir + "/link.bin";
    ASSERT_EQ(symlink(c.names.c_str(), link.c_str()), 0);
    std::string error;
    ASSERT_TRUE(hevr::write_file_atomic(link, "the new file", &error)) << error;
    struct stat st {};
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link was kept";
    EXPECT_EQ(read_file(link), "the new file");
    std::remove(link.c_str());
  }
  EXPECT_EQ(read_file(other), "another file");
  struct stat st {};
  EXPECT_NE(lstat((dir + "/nothing.bin").c_str(), &st), 0) << "a file was made through the link";
  std::remove(other.c_str());
  std::remove((dir + "/second-link.bin").c_str());
  // A link to a device is written through (there is no file behind it) and kept.
  const std::string to_device = dir + "/to-full.bin";
  ASSERT_EQ(symlink("/dev/full", to_device.c_str()), 0);
  std::string error;
  EXPECT_FALSE(hevr::write_file_atomic(to_device, std::string(70000, 'z'), &error));
  EXPECT_EQ(error, to_device + ": No space left on device");
  ASSERT_EQ(lstat(to_device.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  std::remove(to_device.c_str());
  expect_untouched();
}

TEST_F(AtomicFileTest, APairIsRenamedIntoPlaceWhileNoOtherWriterRenames) {
  // Two merges of one output each rename an image and its preview; they take turns through
  // a lock on the folder, so the pair left behind is one merge's. Here the test holds the
  // lock as the other writer would: the commit waits for it, then renames both files.
  const std::string a = dir + "/pair.exr", b = dir + "/pair.png";
  auto fill = [](std::FILE* f, std::string*) { return std::fputs("new", f) >= 0; };
  hevr::StagedFiles files;
  std::string error;
  ASSERT_TRUE(files.stage(a, fill, &error) && files.stage(b, fill, &error)) << error;
  const int folder = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(flock(folder, LOCK_EX), 0);
  std::atomic<bool> done{false};
  std::thread commit([&] {
    std::string why;
    EXPECT_TRUE(files.commit(&why)) << why;
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  struct stat st {};
  EXPECT_FALSE(done.load()) << "the pair was renamed while another writer held the folder";
  EXPECT_NE(stat(a.c_str(), &st), 0);
  close(folder);  // releases the lock
  commit.join();
  EXPECT_EQ(read_file(a), "new");
  EXPECT_EQ(read_file(b), "new");
  std::remove(a.c_str());
  std::remove(b.c_str());
  expect_untouched();
}

TEST_F(AtomicFileTest, AnOutputFolderIsMadeAndTriedBeforeTheWork) {
  std::string error;
  EXPECT_TRUE(hevr::prepare_output_folder(dir + "/new/deeper/out.exr", &error)) << error;
  struct stat st {};
  EXPECT_EQ(stat((dir + "/new/deeper").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  rmdir((dir + "/new/deeper").c_str());
  rmdir((dir + "/new").c_str());
  // A file where the folder should be: refused, naming the output and the cause.
  EXPECT_FALSE(hevr::prepare_output_folder(old_path + "/out.exr", &error));
  EXPECT_EQ(error, old_path + "/out.exr: Not a directory");
  EXPECT_FALSE(hevr::prepare_output_folder(old_path + "/sub/out.exr", &error));
  EXPECT_EQ(error, old_path + "/sub/out.exr: the folder " + old_path + "/sub cannot be made: Not a directory");
  // A folder no file can be made in, whoever the user (root included).
  EXPECT_FALSE(hevr::prepare_output_folder("/proc/self/out.exr", &error));
  EXPECT_EQ(error.rfind("/proc/self/out.exr: ", 0), 0u) << error;
  expect_untouched();
  // Same file, by device and inode, whatever the name.
  EXPECT_TRUE(hevr::same_file(old_path, dir + "/../" + dir.substr(dir.rfind('/') + 1) + "/out.bin"));
  EXPECT_FALSE(hevr::same_file(old_path, dir));
  EXPECT_FALSE(hevr::same_file(old_path, dir + "/none"));
}

TEST_F(AtomicFileTest, FailuresKeepTheEarlierFileAndNameTheFileAndCause) {
  std::string error;
  {
    FileSizeLimit limit(4096);
    EXPECT_FALSE(hevr::write_file_atomic(old_path, std::string(1 << 20, 'y'), &error));
  }
  EXPECT_EQ(error, old_path + ": File too large");
  expect_untouched();

  // The producer of the content gives up half way.
  EXPECT_FALSE(hevr::write_file_atomic_with(
      old_path,
      [](std::FILE* f, std::string* why) {
        std::fputs("half", f);
        *why = "encoder failed";
        return false;
      },
      &error));
  EXPECT_EQ(error, old_path + ": encoder failed");
  expect_untouched();

  struct Case {
    std::string path, message;
  };
  const Case cases[] = {
      {dir + "/missing/out.bin", dir + "/missing/out.bin: No such file or directory"},
      {dir, dir + ": is a folder"},
      {"/dev/full", "/dev/full: No space left on device"},
      {"", "(empty name): no file name given"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(hevr::write_file_atomic(c.path, std::string(70000, 'z'), &error)) << c.path;
    EXPECT_EQ(error, c.message);
  }
  expect_untouched();
  struct stat st {};
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "a device is written in place, never replaced";
}

TEST_F(AtomicFileTest, ImageWritersReportAFullDiskAndKeepTheEarlierFile) {
  const uint32_t w = 64, h = 64;
  std::vector<float> rgb(size_t(w) * h * 3);
  std::vector<uint8_t> rgb8(size_t(w) * h * 3);
  uint32_t state = 2463534242u;  // xorshift noise: little to compress, the files exceed the limit
  for (size_t i = 0; i < rgb.size(); ++i) {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    rgb[i] = float(state) * 1e-6f;
    rgb8[i] = uint8_t(state >> 24);
  }
  std::string error;
  {
    FileSizeLimit limit(2048);
    EXPECT_FALSE(hevr::write_exr(old_path, w, h, rgb.data(), &error));
    EXPECT_NE(error.find(old_path), std::string::npos) << error;
    EXPECT_NE(error.find("File too large"), std::string::npos) << error;
    expect_untouched();
    EXPECT_FALSE(hevr::write_png(old_path, w, h, rgb8.data(), &error));
    EXPECT_EQ(error, old_path + ": File too large");
    expect_untouched();
  }
  EXPECT_TRUE(hevr::write_exr(old_path, w, h, rgb.data(), &error)) << error;
  EXPECT_EQ(read_file(old_path).substr(0, 4), std::string("\x76\x2f\x31\x01", 4));
  EXPECT_TRUE(hevr::write_png(old_path, w, h, rgb8.data(), &error)) << error;
  EXPECT_EQ(read_file(old_path).substr(1, 3), "PNG");
}

TEST_F(AtomicFileTest, ASignalDuringTheWriteLeavesNoTemporary) {
  for (int sig : {SIGINT, SIGTERM}) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signal(sig, SIG_DFL);
      hevr::write_file_atomic_with(
          old_path,
          [sig](std::FILE* f, std::string*) {
            std::fputs("partial content", f);
            std::fflush(f);
            raise(sig);
            return true;
          },
          nullptr);
      _exit(0);  // not reached: the signal ends the child
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
    expect_untouched();
  }
}

}  // namespace
