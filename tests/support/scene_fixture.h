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

// A uniform sky (CIE type 5 without a sun), turned so that its zenith is +y: a light entry of
// a scene's "lights".
inline const char* const kUniformSkyLight =
    R"({ "shader": "cie2003_sky", "parameters": { "sky_type": 5, "illuminance": 0,
         "sundir": [0.3, -0.5, 0.6], "transform": { "rotate_degrees": [-90, 0, 0] } } })";

class SceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host.load_module(module_path(), &error)) << error;
  }
  std::unique_ptr<hevr::Scene> load(const std::string& text) {
    return hevr::load_scene_text(host, text, source_dir() + "/examples/scenes", "test.json");
  }
  // The loader's message for a scene it refuses ("" when it loads the scene).
  std::string load_error(const std::string& text) {
    try {
      load(text);
    } catch (const hevr::SceneError& e) {
      return e.what();
    }
    return "";
  }
  hevr::HostScene host;
  hevr::MessageCapture messages;
};

// A scene text with its "SETTINGS" placeholder replaced by `settings`.
inline std::string with_settings(std::string scene, const std::string& settings) {
  const size_t at = scene.find("SETTINGS");
  if (at != std::string::npos) scene.replace(at, 8, settings);
  return scene;
}

}  // namespace hevtest
