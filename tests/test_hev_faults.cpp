// The hev program under hostile input and faults, one reproducer per failure class: counts
// out of range, a full disk or missing folder, an interrupted render, inputs that never
// end, a render too large for memory, a texture whose header overstates its size, errors of
// the module that must not look like success, repeated notes, wrapped OBJ indices and an
// emitter scaled to nothing. Each checks the message, the exit status and what is left on
// disk.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "render/output/image_write.h"
#include "tests/support/end_to_end.h"

namespace {

using hevtest::contains;
using hevtest::EndToEndTest;
using hevtest::kSmallScene;
using hevtest::lines_of;
using hevtest::Outcome;
using hevtest::read_file;

class EndToEndFaults : public EndToEndTest {
 protected:
  // An earlier render's image and preview, to check that a failure leaves them alone.
  void write_earlier_pair() {
    std::ofstream(dir + "/out.exr", std::ios::binary) << "earlier image";
    std::ofstream(dir + "/out.png", std::ios::binary) << "earlier preview";
  }
  void expect_earlier_pair_only(const std::vector<std::string>& others) {
    EXPECT_EQ(read_file(dir + "/out.exr"), "earlier image");
    EXPECT_EQ(read_file(dir + "/out.png"), "earlier preview");
    std::vector<std::string> expected = others;
    expected.push_back("out.exr");
    expected.push_back("out.png");
    std::vector<std::string> found = files_in(dir);
    std::sort(expected.begin(), expected.end());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected) << "a temporary or partial file was left";
  }
};

TEST_F(EndToEndFaults, CountsOutOfRangeAreRefusedBeforeAnyWork) {
  const std::string scene = write_scene("s.json", kSmallScene);
  struct Case {
    std::string args, message;
  };
  const Case cases[] = {
      {"render " + scene + " --threads 100000", "--threads: Value 100000 not in range 1 to 1024"},
      {"render " + scene + " --threads 0", "--threads: Value 0 not in range 1 to 1024"},
      {"render " + scene + " --spp 0", "--spp: Value 0 not in range 1 to 1048576"},
      {"render " + scene + " --spp 4000000000", "--spp: Value 4000000000 not in range"},
      {"render " + scene + " --seed -3", "--seed: Value -3 not in range 0 to"},
      {"report " + scene + " --photons 0", "--photons: Value 0 not in range 1 to 100000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome r = hev(c.args + " -o " + dir + "/out.exr");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_EQ(files_in(dir), std::vector<std::string>{"s.json"});
  }
}

TEST_F(EndToEndFaults, AFullDiskOrAMissingFolderKeepsTheEarlierImageAndPreview) {
  const std::string scene = write_scene("s.json", kSmallScene);
  write_earlier_pair();
  // A file-size limit of 4 KB fails writes as a full disk does (SIGXFSZ ignored, so the
  // writer sees the error).
  Outcome r = hev("render " + scene + " -q -o " + dir + "/out.exr", "trap '' XFSZ; ulimit -f 4;");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(contains(r.err, "hev render: cannot write " + dir + "/out.exr: File too large; nothing written"))
      << r.err;
  expect_earlier_pair_only({"s.json"});

  // The folder of the output is a file.
  std::ofstream(dir + "/plain", std::ios::binary) << "x";
  r = hev("render " + scene + " -q -o " + dir + "/plain/out.exr");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "hev render: cannot write " + dir + "/plain/out.exr: Not a directory"))
      << r.err;
  expect_earlier_pair_only({"s.json", "plain"});

  // With room on the disk the pair is replaced.
  r = hev("render " + scene + " -q -o " + dir + "/out.exr");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir + "/out.png").substr(1, 3), "PNG");
  EXPECT_EQ(read_file(dir + "/out.exr").substr(0, 4), std::string("\x76\x2f\x31\x01", 4));
}

TEST_F(EndToEndFaults, AnInterruptedRenderLeavesNoFile) {
  write_earlier_pair();
  const std::string scene = examples() + "/scenes/showcase.json";
  const std::string out = dir + "/out.exr";
  for (int sig : {SIGINT, SIGTERM}) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signal(sig, SIG_DFL);
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, 2);
      execl(HEV_PROGRAM, HEV_PROGRAM, "render", scene.c_str(), "-q", "--spp", "256", "-o",
            out.c_str(), "--module", hevtest::module_path().c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(child, sig);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
    expect_earlier_pair_only({});
  }
}

TEST_F(EndToEndFaults, InputsThatNeverEndAreRefused) {
  ASSERT_EQ(mkfifo((dir + "/pipe.json").c_str(), 0600), 0);
  // A scene of 300 MB and an IES file of 65 MB (sparse: no disk used) are refused by their
  // size, without being read.
  {
    std::ofstream(dir + "/huge.json") << " ";
    ASSERT_EQ(truncate((dir + "/huge.json").c_str(), 300ll << 20), 0);
    std::ofstream(dir + "/huge.ies") << "IESNA:LM-63-2002\n";
    ASSERT_EQ(truncate((dir + "/huge.ies").c_str(), 65ll << 20), 0);
  }
  const std::string mesh_on_device = write_scene("mesh.json", R"({
    "materials": { "w": { "diffuse": [0.5, 0.5, 0.5] } },
    "objects": [ { "mesh": "/dev/zero", "material": "w" } ] })");
  struct Case {
    std::string args;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"render /dev/zero", 2, "/dev/zero: cannot open the scene file: a device, not a regular file"},
      {"render " + dir + "/pipe.json", 2, "pipe.json: cannot open the scene file: a pipe, not a regular file"},
      {"render " + dir + "/huge.json", 2, "huge.json: cannot open the scene file: larger than the limit of 256 MB (300 MB)"},
      {"ies /dev/zero", 1, "error: Cannot read \"/dev/zero\": a device, not a regular file"},
      {"ies " + dir + "/huge.ies", 1, "huge.ies\": larger than the limit of 64 MB (65 MB)"},
      {"report " + mesh_on_device, 2, "objects[0].mesh: \"/dev/zero\" is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome r = hev(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
  }
}

TEST_F(EndToEndFaults, OutOfMemoryGivesOneLineAndStatusFour) {
  // Memory running out while a 48 MB mesh is parsed (the parse needs several times the
  // file's size) ends with one line instead of an abort.
  {
    std::ofstream obj(dir + "/big.obj", std::ios::binary);
    obj << "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    const std::string faces = [] {
      std::string f;
      for (int i = 0; i < 4096; ++i) f += "f 1 2 3\n";
      return f;
    }();
    for (int i = 0; i < 1536; ++i) obj << faces;
  }
  const std::string mesh = write_scene("mesh.json", R"({
    "materials": { "w": { "diffuse": [0.5, 0.5, 0.5] } },
    "objects": [ { "mesh": "big.obj", "material": "w" } ] })");
  const Outcome r = hev("report " + mesh + " --photons 1", "ulimit -v 400000;");
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_EQ(r.err, "hev: out of memory\n");
  std::remove((dir + "/big.obj").c_str());
  std::remove(mesh.c_str());
}

TEST_F(EndToEndFaults, ARenderThatCannotFitInMemoryIsRefused) {
  const std::string scene = write_scene("big.json", R"({
    "render": { "width": 16384, "height": 16384, "spp": 1 },
    "lights": [ { "shader": "hev_point_light" } ] })");
  const Outcome r = hev("render " + scene + " -q -o " + dir + "/out.exr", "ulimit -v 3000000;");
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_TRUE(contains(r.err, "hev render: a 16384 x 16384 image needs about 3840 MB; only")) << r.err;
  EXPECT_TRUE(contains(r.err, " can be allocated (the ")) << r.err;  // names the bound
  EXPECT_EQ(files_in(dir), std::vector<std::string>{"big.json"});
}

// CRC-32 of PNG chunks (the ISO 3309 polynomial that PNG files use).
uint32_t crc32(const unsigned char* p, size_t n) {
  uint32_t c = 0xffffffffu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return c ^ 0xffffffffu;
}

TEST_F(EndToEndFaults, APngTextureWhoseHeaderOverstatesItsSizeIsRefusedBeforeAllocating) {
  // A real 4 x 4 PNG whose header is then made to claim more pixels (with a valid CRC, so
  // that only the size gives it away).
  const std::string png = dir + "/t.png";
  std::vector<uint8_t> pixels(4 * 4 * 3, 128);
  std::string error;
  ASSERT_TRUE(hevr::write_png(png, 4, 4, pixels.data(), &error)) << error;
  const std::string original = read_file(png);
  const std::string scene = write_scene("tex.json", R"({
    "materials": { "panel": { "shader": "hev_emissive", "parameters": { "color": { "texture": "t.png" } } } },
    "objects": [ { "mesh": { "quad": [1, 1] }, "material": "panel" } ] })");
  struct Case {
    uint32_t width, height;
    std::string message;
  };
  const Case cases[] = {
      {8000, 8000, "the header claims 8000 x 8000 pixels, more than a file of"},
      {32768, 32768, "32768 x 32768 pixels exceed the texture limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::string bytes = original;
    auto* b = reinterpret_cast<unsigned char*>(&bytes[0]);
    for (int k = 0; k < 4; ++k) {
      b[16 + k] = uint8_t(c.width >> (24 - 8 * k));
      b[20 + k] = uint8_t(c.height >> (24 - 8 * k));
    }
    const uint32_t crc = crc32(b + 12, 17);
    for (int k = 0; k < 4; ++k) b[29 + k] = uint8_t(crc >> (24 - 8 * k));
    std::ofstream(png, std::ios::binary) << bytes;
    const Outcome r = hev("report " + scene + " --photons 1", "ulimit -v 3000000;");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
  }
}

TEST_F(EndToEndFaults, ErrorsOfTheModuleGiveStatusThreeAndKeepGoingStillWritesTheImage) {
  std::ofstream(dir + "/bad.ies") << "IESNA:LM-63-2002\n[TEST] no tilt line follows\n";
  std::string text = kSmallScene;
  text.replace(text.find("\"lights\": ["),
               std::string("\"lights\": [").size(),
               "\"lights\": [ { \"shader\": \"hev_ies_light\", \"parameters\": { \"file\": \"bad.ies\" } },");
  const std::string scene = write_scene("s.json", text);
  Outcome r = hev("render " + scene + " -q -o " + dir + "/out.exr");
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(contains(r.err, "bad.ies")) << r.err;
  EXPECT_TRUE(contains(r.err, "hev render: the module or host reported errors while preparing the "
                              "scene; nothing written (--keep-going writes the image anyway)"))
      << r.err;
  EXPECT_FALSE(access((dir + "/out.exr").c_str(), F_OK) == 0);

  r = hev("render " + scene + " -q --keep-going -o " + dir + "/out.exr");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(contains(r.out, "wrote " + dir + "/out.exr")) << r.out;
  EXPECT_EQ(read_file(dir + "/out.png").substr(1, 3), "PNG");

  r = hev("report " + scene + " --photons 1");
  EXPECT_EQ(r.status, 3) << r.err;
  std::remove((dir + "/out.exr").c_str());
  std::remove((dir + "/out.png").c_str());
  std::remove((dir + "/bad.ies").c_str());
}

TEST_F(EndToEndFaults, RepeatedNotesAreFoldedIntoOneLineWithTheCount) {
  const std::string ies = examples() + "/ies/batwing_downlight.ies";
  std::string lights;
  for (int i = 0; i < 200; ++i)
    lights += std::string(i ? "," : "") + R"({ "shader": "hev_ies_light", "parameters": { "file": ")" +
              ies + R"(" }, "transform": { "translate": [)" + std::to_string(i * 0.01) + ", 2, 0] } }";
  const std::string scene = write_scene("many.json", "{ \"lights\": [" + lights + "] }");
  const Outcome r = hev("report " + scene + " --photons 1 --json");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = lines_of(r.err);
  ASSERT_EQ(lines.size(), 1u) << r.err;
  EXPECT_EQ(lines[0], "note: Opened ies light source file \"" + ies + "\" (200 times)");
}

TEST_F(EndToEndFaults, WrappedObjIndicesAreRefusedAndAnEmitterScaledToZeroWarns) {
  std::ofstream(dir + "/wrap.obj") << "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1/1 2/2 4294967297/3\n";
  const std::string wrapped = write_scene("wrap.json", R"({
    "materials": { "w": { "diffuse": [0.5, 0.5, 0.5] } },
    "objects": [ { "mesh": "wrap.obj", "material": "w" } ] })");
  Outcome r = hev("report " + wrapped);
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.err, "wrap.obj\": line 5: face index 4294967297 is out of range")) << r.err;

  const std::string flat = write_scene("flat.json", R"({
    "materials": { "w": { "diffuse": [0.5, 0.5, 0.5] } },
    "objects": [ { "mesh": { "quad": [1, 1] }, "material": "w", "transform": { "scale": 0 },
                   "light": { "shader": "hev_mesh_light", "parameters": { "power": 5 } } } ] })");
  r = hev("report " + flat + " --photons 10");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "warning: objects[0].light: the surface of \"hev_mesh_light\" has no "
                              "area once transformed (scaled to 0); the light emits nothing"))
      << r.err;
  std::remove((dir + "/wrap.obj").c_str());
}

}  // namespace
