// Test fixture for running the hev program end to end: a fresh folder per test (removed
// with its files afterwards) and a runner that gives the exit status, stdout and stderr.
#pragma once

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/module_fixture.h"

namespace hevtest {

struct Outcome {
  int status = -1;  // exit status; 128 + N when ended by signal N
  std::string out, err;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool contains(const std::string& text, const std::string& fragment) {
  return text.find(fragment) != std::string::npos;
}

// A floor under a point light: a small, quick render.
inline const char* const kSmallScene = R"({
  "render": { "width": 48, "height": 32, "spp": 2 },
  "camera": { "eye": [0, 1.5, 3], "target": [0, 0, 0], "up": [0, 1, 0], "fov_degrees": 50 },
  "materials": { "w": { "diffuse": [0.7, 0.7, 0.7] } },
  "objects": [ { "mesh": { "quad": [6, 6] }, "material": "w", "transform": { "rotate_degrees": [180, 0, 0] } } ],
  "lights": [ { "shader": "hev_point_light", "parameters": { "power": 50 }, "transform": { "translate": [0.3, 2, 0.1] } } ] })";

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/hev_cli_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    for (const std::string& f : files_in(dir)) std::remove((dir + "/" + f).c_str());
    rmdir(dir.c_str());
  }

  // Names in `folder` (hidden ones too), without "." and "..".
  static std::vector<std::string> files_in(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
      while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
      closedir(d);
    }
    return names;
  }

  std::string write_scene(const std::string& name, const std::string& text) {
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // Runs `hev ARGS --module <the build's module>` through the shell, after `shell_prefix`
  // (e.g. "ulimit -v 3000000;"): exit status, stdout and stderr.
  Outcome hev(const std::string& args, const std::string& shell_prefix = "") {
    return shell(shell_prefix + " exec " + std::string(HEV_PROGRAM) + " " + args + " --module " +
                 module_path());
  }
  // The same without --module, for the commands that load no module (hev merge).
  Outcome hev_without_module(const std::string& args) {
    return shell("exec " + std::string(HEV_PROGRAM) + " " + args);
  }

  // Runs a shell command: exit status, stdout and stderr.
  Outcome shell(const std::string& command) {
    const std::string err_file = dir + "/.stderr";
    const std::string cmd = command + " 2>" + err_file;
    Outcome r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) r.out.append(buf, n);
    const int rc = pclose(p);
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : WIFSIGNALED(rc) ? 128 + WTERMSIG(rc) : -1;
    r.err = read_file(err_file);
    std::remove(err_file.c_str());
    return r;
  }

  std::string examples() const { return source_dir() + "/examples"; }

  std::string dir;
};

}  // namespace hevtest
