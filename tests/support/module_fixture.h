// Test fixture: a host scene with the real hevlights.so loaded through the registry, a
// scripted random source and tracer, a thread context and helpers to make light blocks.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "render/services/context.h"
#include "render/services/host_scene.h"
#include "render/services/memory.h"
#include "render/services/messages.h"
#include "render/testing/scripted.h"
#include "render/services/shader_block.h"

namespace hevtest {

// Path of the built module and of the test data folder tests/data ("" if missing).
std::string module_path();
std::string shared_data_dir();        // "" when absent
std::string source_dir();             // the project's source folder

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A block of the named light with its defaults (asserts that the shader exists).
  std::unique_ptr<hevr::ShaderBlock> make_block(const std::string& shader_name);
  // init(…, ray) of a block with a ray carrying scene, render options and instance.
  void init_block(hevr::ShaderBlock& block, hevInstance* instance = nullptr);

  // A root ray of the test context (importance 1, position_pdf 1).
  hevRay make_ray() { return context->make_ray(); }
  // A list to append samplers to (count 0, weight 0).
  hevBSDF_list make_list() {
    hevBSDF_list l{};
    return l;
  }

  hevr::HostScene scene;
  hevr::MessageCapture messages;  // everything the host and the module report
  hevr::ScriptedRandom rng;
  hevr::ScriptedTracer tracer;
  std::unique_ptr<hevr::ThreadContext> context;
  hevr::SimpleInstance instance;  // at the origin, identity transforms
};

// One row of an installer's declaration table as a test expects it: type code, name, hint
// and the block offset the host's layout rule gives the parameter.
struct ParameterRow {
  uint32_t type;
  const char* name;
  const char* hint;
  int offset;
};

// Checks a declaration table row by row (type, name, hint, zero padding and reserved words,
// offset in `block`) and its terminating entry (type 0, empty name and hint).
void expect_parameter_table(const hevParameter_declaration* table, const hevr::ShaderBlock& block,
                            const std::vector<ParameterRow>& rows);

}  // namespace hevtest
