#include "tests/support/module_fixture.h"

#include <sys/stat.h>

namespace hevtest {

std::string module_path() { return HEV_MODULE_PATH; }

// The data folder ships with the sources (tests/data), so it is always there in a
// checkout; "" only when the tree is broken, which the tests report as a failure.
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

void expect_parameter_table(const hevParameter_declaration* table, const hevr::ShaderBlock& block,
                            const std::vector<ParameterRow>& rows) {
  ASSERT_NE(table, nullptr);
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(table[i].type, rows[i].type);
    EXPECT_STREQ(table[i].name, rows[i].name);
    EXPECT_STREQ(table[i].hint, rows[i].hint);
    EXPECT_EQ(table[i].padding0, 0u);
    EXPECT_EQ(table[i].reserved0, 0u);
    EXPECT_EQ(table[i].reserved1, 0u);
    EXPECT_EQ(block.offset_of(rows[i].name), rows[i].offset);
  }
  const hevParameter_declaration& end = table[rows.size()];
  EXPECT_EQ(end.type, 0u);
  ASSERT_NE(end.name, nullptr);
  ASSERT_NE(end.hint, nullptr);
  EXPECT_STREQ(end.name, "");
  EXPECT_STREQ(end.hint, "");
}

}  // namespace hevtest
