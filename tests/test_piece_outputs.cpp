// The outputs of hev render and hev merge end to end: a merge never replaces one of its own
// pieces, pieces refuse the extra images they cannot hold, an output folder that takes no
// file is found before the scene is even read, and no output is written through a symbolic
// link.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/end_to_end.h"

namespace {

using hevtest::contains;
using hevtest::EndToEndTest;
using hevtest::kSmallScene;
using hevtest::Outcome;
using hevtest::read_file;

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

class PieceOutputs : public EndToEndTest {
 protected:
  Outcome merge(const std::string& args) { return hev_without_module("merge " + args); }
  std::vector<std::string> sorted_files() const {
    std::vector<std::string> names = files_in(dir);
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(PieceOutputs, MergeRefusesToReplaceOneOfItsPieces) {
  const std::string scene = write_scene("s.json", kSmallScene);
  for (const char* tile : {"0", "1"}) {
    const Outcome r = hev("render " + scene + " -q --tile " + tile + "/2 -o " + dir + "/t" + tile + ".exr");
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const std::string t0 = read_file(dir + "/t0.exr");
  // The output named as a piece, through another name of the same file (a hard link), and
  // through a symbolic link: all are one of the pieces.
  ASSERT_EQ(link((dir + "/t0.exr").c_str(), (dir + "/alias.exr").c_str()), 0);
  ASSERT_EQ(symlink((dir + "/t1.exr").c_str(), (dir + "/sym.exr").c_str()), 0);
  for (const std::string out : {"t0.exr", "alias.exr", "sym.exr"}) {
    SCOPED_TRACE(out);
    const Outcome r = merge(dir + "/" + out + " " + dir + "/t0.exr " + dir + "/t1.exr");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(contains(r.err, "hev merge: the image " + dir + "/" + out + " is one of the inputs"))
        << r.err;
  }
  EXPECT_EQ(read_file(dir + "/t0.exr"), t0);
  EXPECT_EQ(sorted_files(), (std::vector<std::string>{"alias.exr", "s.json", "sym.exr", "t0.exr", "t1.exr"}));
  // Into a file of its own the merge writes the image and its preview, and nothing else.
  const Outcome r = merge(dir + "/m.exr " + dir + "/t0.exr " + dir + "/t1.exr");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sorted_files(), (std::vector<std::string>{"alias.exr", "m.exr", "m.png", "s.json",
                                                      "sym.exr", "t0.exr", "t1.exr"}));
}

TEST_F(PieceOutputs, PiecesRefuseLuminanceAndFalseColour) {
  const std::string scene = write_scene("s.json", kSmallScene);
  struct Case {
    std::string options, says;
  } cases[] = {
      {"--tile 0/2 --luminance " + dir + "/l.exr", "--luminance cannot be used with --tile, --crop or --pass"},
      {"--pass 1/2 --false-colour " + dir + "/f.png", "--false-colour cannot be used with --tile, --crop or --pass"},
      {"--crop 0,0,8,8 --luminance " + dir + "/l.exr --false-colour " + dir + "/f.png", "--luminance cannot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const Outcome r = hev("render " + scene + " -q " + c.options + " -o " + dir + "/p.exr");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(contains(r.err, "hev render: " + c.says)) << r.err;
    EXPECT_EQ(sorted_files(), std::vector<std::string>{"s.json"});
  }
  // Outputs that name one file are refused too.
  const Outcome r = hev("render " + scene + " -q --luminance " + dir + "/o.exr -o " + dir + "/o.exr");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(contains(r.err, "the image and --luminance name the same file")) << r.err;
}

TEST_F(PieceOutputs, AnOutputFolderThatTakesNoFileIsFoundBeforeTheScene) {
  // The scene cannot be used either; the folder is what is checked first, so nothing (not
  // the scene's lights, not a long render) is spent before the output is known to fit.
  const std::string scene = write_scene("bad.json", R"({ "lights": [ { "shader": "hev_laser" } ] })");
  std::ofstream(dir + "/plain", std::ios::binary) << "x";
  for (const std::string piece : {"", " --tile 0/2"}) {
    SCOPED_TRACE(piece);
    const Outcome r = hev("render " + scene + " -q" + piece + " -o " + dir + "/plain/out.exr");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "hev render: cannot write " + dir + "/plain/out.exr: Not a directory"))
        << r.err;
    EXPECT_FALSE(contains(r.err, "hev_laser")) << r.err;
  }
  const Outcome m = merge(dir + "/plain/m.exr " + dir + "/none.exr");
  EXPECT_EQ(m.status, 1) << m.err;
  EXPECT_TRUE(contains(m.err, "hev merge: cannot write " + dir + "/plain/m.exr: Not a directory")) << m.err;
}

TEST_F(PieceOutputs, EveryOutputReplacesASymbolicLinkAndLeavesWhatItNames) {
  const std::string scene = write_scene("s.json", kSmallScene);
  const std::string outputs[] = {"out.exr", "out.png", "lum.exr", "fc.png", "piece.exr"};
  for (const std::string& o : outputs) {
    std::ofstream(dir + "/victim-" + o, std::ios::binary) << "keep";
    ASSERT_EQ(symlink((dir + "/victim-" + o).c_str(), (dir + "/" + o).c_str()), 0);
  }
  Outcome r = hev("render " + scene + " -q -o " + dir + "/out.exr --luminance " + dir +
                  "/lum.exr --false-colour " + dir + "/fc.png");
  ASSERT_EQ(r.status, 0) << r.err;
  r = hev("render " + scene + " -q --tile 1/2 -o " + dir + "/piece.exr");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string& o : outputs) {
    SCOPED_TRACE(o);
    EXPECT_TRUE(is_regular_file(dir + "/" + o)) << "still a link";
    EXPECT_EQ(read_file(dir + "/victim-" + o), "keep") << "written through the link";
  }
}

}  // namespace
