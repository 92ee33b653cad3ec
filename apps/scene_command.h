// What the scene sub-commands (render, probe, report) share: a session of the embedding
// API with the module and a scene loaded, with the exit statuses of the hev program
// (apps/command.h).
#pragma once

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>

#include "apps/command.h"
#include "render/api/hev_api.h"
#include "render/output/plot_titles.h"
#include "render/services/messages.h"

namespace hevapp {

constexpr int kExitBadScene = kExitBadInput;  // a scene file or argument that cannot be used

// The exit status for a failure of the API.
inline int exit_status_of(const hevapi::Error& e) {
  switch (e.kind()) {
    case hevapi::ErrorKind::bad_input: return kExitBadScene;
    case hevapi::ErrorKind::reported: return kExitReported;
    case hevapi::ErrorKind::out_of_memory: return kExitOutOfMemory;
    default: return kExitFailure;
  }
}

// The API's message without its "hev: " (the program names the sub-command instead).
inline std::string without_prefix(const hevapi::Error& e) {
  const std::string what = e.what();
  return what.rfind("hev: ", 0) == 0 ? what.substr(5) : what;
}

// Loads the module and the scene file (frame `frame` of its frame list; -1: the scene as
// written; a glTF file's camera named `camera`) into a session; on failure prints one
// message prefixed with "hev <command>: " and sets `status`.
inline std::unique_ptr<hevapi::Session> load_scene_for(const char* command, const std::string& module_option,
                                                       const std::string& scene_path, int& status,
                                                       int frame = -1, const std::string& camera = "") {
  std::unique_ptr<hevapi::Session> session;
  try {
    session = std::make_unique<hevapi::Session>(module_path(module_option));
  } catch (const hevapi::Error& e) {
    std::cerr << "hev " << command << ": " << without_prefix(e) << "\n";
    status = kExitFailure;
    return nullptr;
  }
  try {
    session->load_scene(scene_path, frame, camera);
    hevr::flush_messages();  // what loading reported comes before the command's own output
    status = 0;
    return session;
  } catch (const hevapi::Error& e) {
    std::cerr << "hev " << command << ": " << without_prefix(e) << "\n";
    status = exit_status_of(e);
    return nullptr;
  }
}

// What the pictures of a loaded scene say about it (render/output/plot_titles.h).
inline hevr::PictureSubject picture_subject(const hevapi::SceneInfo& scene) {
  hevr::PictureSubject p;
  p.path = scene.path;
  p.units_per_metre = scene.units_per_metre;
  p.has_daylight = scene.has_daylight;
  p.north_degrees = scene.north_degrees;
  p.daylight_moment = scene.daylight_moment;
  for (size_t k = 0; k < scene.lights.size(); ++k) {
    const double f = scene.lights[k].maintenance_factor;
    p.lowest_maintenance = k ? std::min(p.lowest_maintenance, f) : f;
    p.highest_maintenance = k ? std::max(p.highest_maintenance, f) : f;
  }
  return p;
}

}  // namespace hevapp
