// The hev lights sub-command: every registered shader with its table, as text and JSON.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "render/services/host_scene.h"
#include "tests/support/module_fixture.h"

namespace {

std::string run(const std::string& args, int* status) {
  const std::string cmd = std::string(HEV_PROGRAM) + " " + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  const int rc = p ? pclose(p) : -1;
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

TEST(HevLights, JsonListsEveryShaderWithItsTableInRegistrationOrder) {
  int status = 0;
  const std::string out = run("lights --json --module " + hevtest::module_path(), &status);
  ASSERT_EQ(status, 0);
  const nlohmann::json doc = nlohmann::json::parse(out);
  hevr::HostScene scene;
  ASSERT_TRUE(scene.load_module(hevtest::module_path()));
  const auto& regs = scene.registrations();
  ASSERT_EQ(doc["shaders"].size(), regs.size());
  for (size_t i = 0; i < regs.size(); ++i) {
    const auto& s = doc["shaders"][i];
    EXPECT_EQ(s["name"], regs[i].name);
    EXPECT_EQ(s["size"], regs[i].installer->size());
    EXPECT_EQ(s["flags"], regs[i].installer->flags());
    const hevParameter_declaration* t = regs[i].installer->parameters();
    size_t n = 0;
    while (t[n].type) ++n;
    ASSERT_EQ(s["parameters"].size(), n);
    for (size_t k = 0; k < n; ++k) {
      EXPECT_EQ(s["parameters"][k]["name"], t[k].name);
      EXPECT_EQ(s["parameters"][k]["hint"], t[k].hint);
      EXPECT_TRUE(s["parameters"][k].contains("default"));
      EXPECT_TRUE(s["parameters"][k].contains("type"));
    }
  }
  // A default written by defaults() comes out: the point light's power is 1000.
  for (const auto& s : doc["shaders"]) {
    if (s["name"] == "hev_point_light") {
      EXPECT_EQ(s["parameters"][0]["default"], 1000.0);
    }
  }
}

TEST(HevLights, TextOutputNamesEveryShaderAndAMissingModuleFails) {
  int status = 0;
  const std::string out = run("lights --module " + hevtest::module_path(), &status);
  ASSERT_EQ(status, 0);
  for (const char* name : {"sun_light", "hev_spotlight", "hev_emissive", "hev_ies_light",
                           "hev_mesh_light", "hev_point_light", "hev_arealight", "cie2003_sky"})
    EXPECT_NE(out.find(name), std::string::npos) << name;
  run("lights --module /nonexistent/hevlights.so", &status);
  EXPECT_EQ(status, 1);
}

}  // namespace
