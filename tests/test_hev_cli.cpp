// The hev program's command line: global options on either side of the sub-command,
// --version, and the message for an unknown or missing sub-command.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/module_fixture.h"

namespace {

struct Result {
  int status;
  std::string out;  // stdout, or stdout and stderr together when asked
};

Result run(const std::string& args, bool with_stderr = false) {
  const std::string cmd = std::string(HEV_PROGRAM) + " " + args + (with_stderr ? " 2>&1" : " 2>/dev/null");
  FILE* p = popen(cmd.c_str(), "r");
  Result r{-1, {}};
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof(buf), p)) > 0) r.out.append(buf, n);
  const int rc = p ? pclose(p) : -1;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return r;
}

bool is_json(const std::string& text) { return nlohmann::json::accept(text); }

TEST(HevCli, GlobalOptionsWorkBeforeAndAfterTheSubCommand) {
  const std::string m = hevtest::module_path();
  const std::string scene = hevtest::source_dir() + "/examples/scenes/point_light.json";
  const std::string probe = " probe " + scene + " --at 0,0,0,0,1,0 --samples 4";
  struct Case {
    std::string args;
    int status;
    bool json;
  };
  const Case cases[] = {
      {"--module " + m + " lights --json", 0, true},
      {"--json lights --module " + m, 0, true},
      {"--json --module=" + m + " lights", 0, true},
      {"lights --json --module " + m, 0, true},
      {"--quiet --module " + m + " lights", 0, false},  // nothing to quiet: accepted
      {"--json --module " + m + probe, 0, true},
      {"--module " + m + probe + " --json", 0, true},
      // The global --module reaches sub-commands: a module that is not there fails.
      {"--module /nonexistent/hevlights.so lights", 1, false},
      {"--module /nonexistent/hevlights.so" + probe, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(is_json(r.out), c.json) << r.out.substr(0, 200);
    }
  }
}

TEST(HevCli, UnknownOrMissingSubCommandNamesTheValidOnes) {
  struct Case {
    const char* args;
    const char* fragment;
  };
  const Case cases[] = {
      {"rendr scene.json", "did you mean \"render\""},
      {"--json lihgts", "did you mean \"lights\""},
      {"rep", "did you mean \"report\""},
      {"frobnicate", "the sub-commands are: lights, ies, render, merge, sky, probe, annual, glare, report"},
      {"", "a sub-command is required"},
      {"--json", "a sub-command is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = run(c.args, true);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find(c.fragment), std::string::npos) << r.out;
  }
  EXPECT_EQ(run("frobnicate", true).out.find("did you mean"), std::string::npos);
  const Result help = run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Global options"), std::string::npos);
}

TEST(HevCli, VersionNamesTheModuleItsSignatureAndTheLibraries) {
  const std::string m = hevtest::module_path();
  const Result text = run("--version --module " + m);
  EXPECT_EQ(text.status, 0);
  for (const char* fragment : {"hev 0.", "build signature: ", "hevlights", "Embree ", "TBB ", "OpenEXR "})
    EXPECT_NE(text.out.find(fragment), std::string::npos) << fragment << "\n" << text.out;
  EXPECT_NE(text.out.find(m), std::string::npos);

  const Result json = run("--json --version --module " + m);
  ASSERT_EQ(json.status, 0);
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["module"], m);
  EXPECT_TRUE(doc["module_loaded"].get<bool>());
  EXPECT_FALSE(doc["module_signature"].get<std::string>().empty());
  EXPECT_EQ(doc["module_shaders"], 9);
  for (const char* key : {"embree", "tbb", "openexr"}) EXPECT_FALSE(doc[key].get<std::string>().empty()) << key;

  const Result missing = run("--version --module /nonexistent/hevlights.so");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("cannot be loaded"), std::string::npos);
}

}  // namespace
