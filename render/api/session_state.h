// What a Session holds, shared by the files of the embedding API (not installed).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "render/api/hev_api.h"
#include "render/scene/scene.h"
#include "render/scene/scene_loader.h"
#include "render/services/host_scene.h"
#include "render/services/messages.h"

namespace hevapi {
namespace detail {

// The warnings and errors the host received while `capture` lived, one per line, or
// `fallback` when there were none (notes such as "Opened ..." are left out).
std::string messages_or(const hevr::MessageCapture& capture, const std::string& fallback);

// Probe points as the integrator takes them; throws Error (bad_input) for a point or normal
// that is not finite or a zero normal.
std::vector<std::pair<hevVector3d, hevVector3d>> probe_list(const std::vector<ProbePoint>& points);

}  // namespace detail

struct Session::State {
  std::mutex mutex;  // one call at a time: a session's scene is not shared between threads
  hevr::HostScene host;
  std::string module;
  std::unique_ptr<hevr::Scene> scene;
  std::string text;           // the scene's text
  std::string base_dir, label;  // where its relative file names resolve, what messages call it
  uint64_t scene_errors = 0;  // errors the module or host reported while the scene was loaded

  hevr::Scene& need_scene() const {
    if (!scene) throw Error("hev: no scene is loaded");
    return *scene;
  }
  // Replaces the scene, keeping the registry of the loaded module. The messages of loading
  // go where the host's messages go, and their errors are counted for the scene.
  template <class Load>
  void replace(Load load) {
    scene.reset();
    text.clear();
    scene_errors = 0;
    hevr::MessageCapture capture(hevr::MessageCapture::Forward::yes);
    try {
      scene = load();
    } catch (const hevr::SceneError& e) {
      text.clear();
      throw Error(e.what(), ErrorKind::bad_input);
    }
    scene_errors = capture.errors();
  }
};

}  // namespace hevapi
