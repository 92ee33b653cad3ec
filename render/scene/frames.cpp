// Frames of a scene as merge patches of its JSON text.
#include "render/scene/frames.h"

#include <nlohmann/json.hpp>

#include "render/scene/gltf_loader.h"
#include "render/scene/scene_json.h"
#include "render/scene/scene_loader.h"
#include "render/services/file_read.h"

namespace hevr {

std::string scene_text_for_frame(const std::string& text, int frame, const std::string& label,
                                 int* frames) {
  nlohmann::json root = parse_scene_json(text, label, true);
  if (frames) *frames = 0;
  // Text that is not a JSON object goes to the loader as it is, for its own message; so does
  // a scene without frames when no frame is asked for.
  if (root.is_discarded() || !root.is_object()) {
    if (frame >= 0) throw SceneError(label + ": not valid JSON, so it has no frame " + std::to_string(frame));
    return text;
  }
  if (frame < 0 && !root.contains("frames")) return text;
  int count = 0;
  nlohmann::json list;
  if (root.contains("frames")) {
    list = std::move(root["frames"]);
    if (!list.is_array()) throw SceneError(label + ": frames: a list of scene patches is expected");
    count = int(list.size());
    root.erase("frames");
  }
  if (frames) *frames = count;
  if (frame >= 0) {
    if (frame >= count)
      throw SceneError(label + ": frame " + std::to_string(frame) + " does not exist (the scene has " +
                       std::to_string(count) + (count == 1 ? " frame)" : " frames)"));
    const nlohmann::json& patch = list[size_t(frame)];
    if (!patch.is_object())
      throw SceneError(label + ": frames[" + std::to_string(frame) + "]: a scene patch (object) is expected");
    if (patch.contains("frames"))
      throw SceneError(label + ": frames[" + std::to_string(frame) + "]: a frame cannot list frames");
    root.merge_patch(patch);
  }
  return root.dump();
}

std::unique_ptr<Scene> load_scene_frame(HostScene& host, const std::string& path, int frame,
                                        std::string* text_out, const std::string& camera) {
  if (is_gltf_name(path)) {
    if (frame >= 0) throw SceneError(path + ": a glTF scene has no frame list");
    auto scene = load_gltf_scene(host, path, camera);
    // The JSON scene that places the same file: the text a copy of the scene is loaded from
    // (the daylight factor's) and that render pieces hash.
    if (text_out) *text_out = nlohmann::json{{"objects", {{{"gltf", scene->files.front().path}}}}}.dump();
    return scene;
  }
  if (!camera.empty()) throw SceneError(path + ": cameras are chosen by name in glTF scenes only");
  std::string raw, why;
  if (!read_file_bounded(path, kMaxSceneFileBytes, &raw, &why))
    throw SceneError(path + ": cannot open the scene file: " + why);
  const std::string text = scene_text_for_frame(raw, frame, path);
  const size_t slash = path.find_last_of('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  auto scene = load_scene_text(host, text, folder, path);
  if (text_out) *text_out = text;
  return scene;
}

}  // namespace hevr
