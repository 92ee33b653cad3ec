#include "tests/support/module_fixture.h"

#include <sys/stat.h>

namespace hevtest {

std::string module_path() { return HEV_MODULE_PATH; }

std::string shared_data_dir() {
  struct stat st;
  const std::string dir = HEV_SHARED_DATA;
  if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return dir;
  return "";
}

std::string source_dir() { return HEV_SOURCE_DIR; }

void ModuleTest::SetUp() {
  context = std::make_unique<hevr::ThreadContext>(scene, &rng, &tracer);
  std::string error;
  ASSERT_TRUE(scene.load_module(module_path(), &error)) << error;
  messages.clear();
}

void ModuleTest::TearDown() { context.reset(); }

std::unique_ptr<hevr::ShaderBlock> ModuleTest::make_block(const std::string& shader_name) {
  auto block = std::make_unique<hevr::ShaderBlock>(scene, shader_name);
  EXPECT_TRUE(block->valid()) << "no shader registered as " << shader_name;
  return block;
}

void ModuleTest::init_block(hevr::ShaderBlock& block, hevInstance* inst) {
  hevRay ray = make_ray();
  ray.instance = inst;
  block.shader()->init(nullptr, ray);
}

}  // namespace hevtest
