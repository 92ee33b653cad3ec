// Frames of an animation: a scene may list "frames", each a JSON merge patch (RFC 7386) of
// the scene itself, e.g. { "camera": { "eye": [0, 2, 5] } } moves the camera in that frame
// and { "lights": [...] } replaces the light list. A job scheduler renders one frame a task.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "render/scene/scene.h"
#include "render/services/host_scene.h"

namespace hevr {

// The scene text of frame `frame` (0-based) of `text`: the frame's patch applied and the
// frame list removed; frame -1: the scene as written, without its frame list. `frames` gets
// the length of the list (0 when the scene has none). Throws SceneError naming `label`.
HEV_HOST_API std::string scene_text_for_frame(const std::string& text, int frame,
                                              const std::string& label, int* frames = nullptr);

// Reads a scene file and loads frame `frame` of it (-1: the scene as written). `text_out`,
// when given, receives the scene text that was loaded (for a glTF file, which takes its
// camera named `camera`, "" for its first: a JSON scene placing that file). Throws SceneError.
HEV_HOST_API std::unique_ptr<Scene> load_scene_frame(HostScene& host, const std::string& path,
                                                     int frame, std::string* text_out = nullptr,
                                                     const std::string& camera = "");

}  // namespace hevr
