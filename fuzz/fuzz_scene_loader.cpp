// libFuzzer target for the scene loader: the input is the text of a scene file, read with
// the shipped light module loaded (so shader names, parameter tables and the installers'
// build step are the real ones) and relative file names resolved against the example
// scenes' folder (so inputs can name the project's meshes, IES files and textures). The
// scene is only loaded and destroyed, never prepared or rendered, to keep each input fast.
//
// Beyond what the sanitizers catch, each input checks that
// - the loader either returns a scene or throws SceneError with a one-line message that
//   starts with the scene file's name (nothing else escapes it);
// - everything the module allocated through the host while building the scene's blocks is
//   given back when the scene is destroyed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "render/services/host_scene.h"
#include "render/services/memory.h"
#include "render/services/messages.h"
#include "render/scene/scene.h"
#include "render/scene/scene_loader.h"

namespace {

constexpr const char* kLabel = "fuzz.json";

// The lights' own messages about odd parameter values are expected; keep them quiet.
void quiet(void*, hevr::Level, const char*) {}

hevr::HostScene& fuzz_host() {
  static hevr::HostScene* host = [] {
    hevr::set_message_sink(quiet, nullptr);
    auto* h = new hevr::HostScene;
    std::string error;
    if (!h->load_module(HEV_MODULE_PATH, &error)) {
      std::fprintf(stderr, "fuzz_scene_loader: cannot load %s: %s\n", HEV_MODULE_PATH, error.c_str());
      std::abort();
    }
    return h;
  }();
  return *host;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hevr::HostScene& host = fuzz_host();
  const std::string text(reinterpret_cast<const char*>(data), size);
  const int64_t live_before = hevr::memory_stats().live_blocks;
  try {
    std::unique_ptr<hevr::Scene> scene =
        hevr::load_scene_text(host, text, HEV_SOURCE_DIR "/examples/scenes", kLabel);
    if (!scene) __builtin_trap();  // the loader returns a scene or throws
  } catch (const hevr::SceneError& e) {
    const std::string message = e.what();
    // One line that starts with the file's name.
    if (message.compare(0, std::char_traits<char>::length(kLabel), kLabel) != 0) __builtin_trap();
    if (message.find('\n') != std::string::npos) __builtin_trap();
  }
  // Blocks, sub-shaders and meshes are gone with the scene; whatever the module took from
  // the host's allocators while building them must be back.
  if (hevr::memory_stats().live_blocks != live_before) __builtin_trap();
  return 0;
}
