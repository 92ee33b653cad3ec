// Loading the shipped module: checks with the host, registration order, re-registration,
// the installers' tables and the module's exported symbols.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "render/services/host_scene.h"
#include "render/services/messages.h"
#include "render/services/shader_block.h"
#include "tests/support/module_fixture.h"

namespace {

const char* const kOrder[] = {"sun_light",     "hev_spotlight",   "hev_emissive",
                              "hev_ies_light", "hev_mesh_light",  "hev_point_light",
                              "hev_arealight", "cie2003_sky",    "perez_sky"};
constexpr size_t kLights = sizeof(kOrder) / sizeof(kOrder[0]);

TEST(ModuleEntry, RegistersTheLightsInTheirFixedOrder) {
  hevr::HostScene scene;
  hevr::MessageCapture messages;
  ASSERT_TRUE(scene.load_module(hevtest::module_path()));
  const auto& regs = scene.registrations();
  ASSERT_EQ(regs.size(), kLights);
  for (size_t i = 0; i < kLights; ++i) {
    EXPECT_EQ(regs[i].name, kOrder[i]);
    EXPECT_STREQ(regs[i].installer->get_name(), kOrder[i]);
  }
  EXPECT_EQ(messages.count(hevr::Level::vnote, "Installing hevlights.so\n"), 1u);
  EXPECT_EQ(messages.count(hevr::Level::warning), 0u);
}

TEST(ModuleEntry, SignatureMismatchWarnsOnceAndStillRegisters) {
  hevr::HostScene scene;
  scene.accept_signature = false;
  hevr::MessageCapture messages;
  ASSERT_TRUE(scene.load_module(hevtest::module_path()));
  EXPECT_EQ(messages.count(hevr::Level::warning,
                           "Loading module \"hevlights.so\"with different version number\n"),
            1u);
  EXPECT_EQ(scene.registrations().size(), kLights);
}

TEST(ModuleEntry, IncompatibleInterfaceRegistersNothing) {
  hevr::HostScene scene;
  scene.api_version = 0x30001;
  hevr::MessageCapture messages;
  ASSERT_TRUE(scene.load_module(hevtest::module_path()));
  EXPECT_EQ(messages.count(hevr::Level::critical,
                           "Cannot load module \"hevlights.so\" with an incompatible API\n"),
            1u);
  EXPECT_EQ(messages.count(hevr::Level::vnote), 0u);
  EXPECT_TRUE(scene.registrations().empty());
}

TEST(ModuleEntry, SecondInitialisationRegistersTheSameInstallersAgain) {
  hevr::HostScene a, b;
  ASSERT_TRUE(a.load_module(hevtest::module_path()));
  ASSERT_TRUE(a.load_module(hevtest::module_path()));  // same module, second scene call
  ASSERT_TRUE(b.load_module(hevtest::module_path()));
  const auto& ra = a.registrations();
  const auto& rb = b.registrations();
  ASSERT_EQ(ra.size(), 2 * kLights);
  ASSERT_EQ(rb.size(), kLights);
  for (size_t i = 0; i < kLights; ++i) {
    EXPECT_EQ(ra[i].installer, ra[i + kLights].installer);
    EXPECT_EQ(ra[i].installer, rb[i].installer);
    // Tables are built once: the same pointer on every call.
    EXPECT_EQ(ra[i].installer->parameters(), rb[i].installer->parameters());
  }
}

TEST(ModuleEntry, EveryTableIsWellFormedAndMatchesTheBlockSize) {
  hevr::HostScene scene;
  ASSERT_TRUE(scene.load_module(hevtest::module_path()));
  const uint32_t sizes[] = {128, 112, 48, 104, 96, 56, 104, 544, 552};
  const auto& regs = scene.registrations();
  ASSERT_EQ(regs.size(), kLights);
  for (size_t i = 0; i < regs.size(); ++i) {
    const hevInstaller* inst = regs[i].installer;
    SCOPED_TRACE(regs[i].name);
    EXPECT_EQ(inst->size(), sizes[i]);
    const hevParameter_declaration* t = inst->parameters();
    size_t n = 0;
    std::set<std::string> names;
    for (; t[n].type != hevPARAM_END; ++n) {
      EXPECT_NE(t[n].name, nullptr);
      EXPECT_NE(t[n].hint, nullptr);
      EXPECT_EQ(t[n].reserved0, 0u);
      EXPECT_EQ(t[n].reserved1, 0u);
      EXPECT_NE(hev_parameter_size(t[n].type), 0u) << "type " << t[n].type;
      EXPECT_TRUE(names.insert(t[n].name).second) << "duplicate " << t[n].name;
    }
    EXPECT_STREQ(t[n].name, "");
    EXPECT_STREQ(t[n].hint, "");
    EXPECT_EQ(t[n].reserved0, 0u);
    const auto offsets = hevr::parameter_offsets(t);
    ASSERT_EQ(offsets.size(), n);
    EXPECT_LE(offsets.back() + hev_parameter_size(t[n - 1].type), inst->size());
    // A block can be made, holds its class header, and is destroyed cleanly.
    hevr::ShaderBlock block(scene, *inst);
    EXPECT_NE(*static_cast<void**>(block.block()), nullptr);
  }
  // The sky's "sundir" follows three booleans and starts at 72.
  hevr::ShaderBlock sky(scene, "cie2003_sky");
  ASSERT_TRUE(sky.valid());
  EXPECT_EQ(sky.offset_of("sundir"), 72);
}

// defaults() must write every declared parameter: a block that starts as all ones bytes
// ends with the same parameter values as one that starts zero-filled.
TEST(ModuleEntry, DefaultsWriteEveryParameter) {
  hevr::HostScene scene;
  ASSERT_TRUE(scene.load_module(hevtest::module_path()));
  for (const auto& r : scene.registrations()) {
    SCOPED_TRACE(r.name);
    const hevInstaller& inst = *r.installer;
    const hevParameter_declaration* t = inst.parameters();
    const auto offsets = hevr::parameter_offsets(t);
    std::vector<uint64_t> zeros((inst.size() + 7) / 8, 0), ones((inst.size() + 7) / 8, ~0ull);
    void* a = inst.defaults(scene.scene(), zeros.data());
    void* b = inst.defaults(scene.scene(), ones.data());
    for (size_t i = 0; i < offsets.size(); ++i) {
      const auto* pa = static_cast<const unsigned char*>(a) + offsets[i];
      const auto* pb = static_cast<const unsigned char*>(b) + offsets[i];
      EXPECT_EQ(std::memcmp(pa, pb, hev_parameter_size(t[i].type)), 0)
          << "\"" << t[i].name << "\" is left as the block was";
    }
    static_cast<hevLight_shader*>(a)->~hevLight_shader();
    static_cast<hevLight_shader*>(b)->~hevLight_shader();
  }
}

TEST(ModuleEntry, UnknownQueryCodesAnswerZeroAndWriteNothing) {
  hevr::HostScene scene;
  ASSERT_TRUE(scene.load_module(hevtest::module_path()));
  hevr::ScriptedRandom rng;
  hevr::ThreadContext context(scene, &rng, nullptr);
  for (const auto& r : scene.registrations()) {
    hevr::ShaderBlock block(scene, *r.installer);
    hevRay ray = context.make_ray();
    float sentinel = 123.0f;
    EXPECT_EQ(block.shader()->query(ray, 987654u, &sentinel), 0) << r.name;
    EXPECT_EQ(sentinel, 123.0f) << r.name;
  }
}

TEST(ModuleEntry, TheModuleExportsOnlyItsEntryPoint) {
  const std::string cmd = "nm -D --defined-only '" + hevtest::module_path() + "'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[512];
  std::set<std::string> symbols;
  while (std::fgets(line, sizeof(line), p)) {
    std::string s(line);
    const size_t sp = s.rfind(' ');
    s = s.substr(sp + 1);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    symbols.insert(s);
  }
  pclose(p);
  ASSERT_FALSE(symbols.empty());
  EXPECT_EQ(symbols, std::set<std::string>{"hev_initialize"});
}

// Any host finds the entry by its plain C name; the C++-mangled name is not exported.
TEST(ModuleEntry, EntryPointIsFoundByItsPlainName) {
  void* handle = dlopen(hevtest::module_path().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  EXPECT_NE(dlsym(handle, "hev_initialize"), nullptr);
  EXPECT_EQ(dlsym(handle, "_Z14hev_initializeR8hevScene"), nullptr);
  dlclose(handle);
}

}  // namespace
