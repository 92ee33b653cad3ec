// What the scene sub-commands (render, probe, report) share: loading the module and a
// scene, with the exit statuses of the hev program (apps/command.h).
#pragma once

#include <iostream>
#include <memory>
#include <string>

#include "apps/command.h"
#include "render/services/host_scene.h"
#include "render/services/messages.h"
#include "render/scene/scene.h"
#include "render/scene/frames.h"
#include "render/scene/scene_loader.h"

namespace hevapp {

constexpr int kExitBadScene = kExitBadInput;  // a scene file or argument that cannot be used

// Loads the module into `host` and the scene file (frame `frame` of its frame list; -1: the
// scene as written); on failure prints one message prefixed with "hev <command>: " and sets
// `status`. `text_out`, when given, receives the scene text that was loaded.
inline std::unique_ptr<hevr::Scene> load_scene_for(const char* command, hevr::HostScene& host,
                                                   const std::string& module_option,
                                                   const std::string& scene_path, int& status,
                                                   int frame = -1,
                                                   std::string* text_out = nullptr) {
  std::string error;
  if (!host.load_module(module_path(module_option), &error)) {
    std::cerr << "hev " << command << ": cannot load the light module: " << error << "\n";
    status = kExitFailure;
    return nullptr;
  }
  try {
    auto scene = hevr::load_scene_frame(host, scene_path, frame, text_out);
    hevr::flush_messages();  // what loading reported comes before the command's own output
    status = 0;
    return scene;
  } catch (const hevr::SceneError& e) {
    std::cerr << "hev " << command << ": " << e.what() << "\n";
    status = kExitBadScene;
    return nullptr;
  }
}

}  // namespace hevapp
