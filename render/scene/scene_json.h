// Scene text to JSON, with a bound on nesting: a scene (or a frame's patch) nested
// thousands of levels deep would overflow the stack of everything that walks a JSON value
// recursively (copies, merge patches, writing it back out), so it is refused while it is
// parsed, before any of them runs.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace hevr {

// Objects and arrays may be nested this deep in a scene, the outermost object counting 1.
constexpr int kMaxSceneNesting = 256;

// Parses `text`. Nesting beyond kMaxSceneNesting throws SceneError naming `label` and the
// path of the value that goes too deep. Text that is not JSON throws nlohmann's
// parse_error, or with `allow_invalid` gives a discarded value.
nlohmann::json parse_scene_json(const std::string& text, const std::string& label,
                                bool allow_invalid = false);

}  // namespace hevr
