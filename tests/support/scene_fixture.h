// Test fixture for scenes given as JSON text: the shipped module loaded into a host, scene
// files resolved against examples/scenes, and the host's messages captured.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "render/scene/scene_loader.h"
#include "render/services/messages.h"
#include "tests/support/module_fixture.h"

namespace hevtest {

class SceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host.load_module(module_path(), &error)) << error;
  }
  std::unique_ptr<hevr::Scene> load(const std::string& text) {
    return hevr::load_scene_text(host, text, source_dir() + "/examples/scenes", "test.json");
  }
  hevr::HostScene host;
  hevr::MessageCapture messages;
};

}  // namespace hevtest
