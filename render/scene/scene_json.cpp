// Scene text to JSON with a bound on nesting (nlohmann's parser itself keeps its own stack,
// so it parses any depth; its callback gives the depth of every value as it is read).
#include "render/scene/scene_json.h"

#include <vector>

#include "render/scene/scene_loader.h"

namespace hevr {

namespace {

using nlohmann::json;

// Where the parser is: one entry per open object or array.
struct Level {
  bool array = false;
  size_t elements = 0;  // values begun so far in an array
  std::string key;      // the current key of an object
};

// The path of the value that opens level `levels.size()`, as the loader's messages write
// paths (key.key[index]); the first levels only, a path hundreds of levels long says no more.
std::string path_of(const std::vector<Level>& levels) {
  constexpr size_t kShown = 8;
  std::string path;
  for (size_t i = 1; i < levels.size() && i <= kShown; ++i) {
    const Level& l = levels[i - 1];
    if (l.array)
      path += "[" + std::to_string(l.elements - 1) + "]";
    else
      path += (path.empty() ? "" : ".") + l.key;
  }
  if (levels.size() > kShown + 1) path += "...";
  return path;
}

}  // namespace

json parse_scene_json(const std::string& text, const std::string& label, bool allow_invalid) {
  std::vector<Level> levels;
  const json::parser_callback_t bound = [&](int depth, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        if (!levels.empty() && levels.back().array) ++levels.back().elements;
        if (depth >= kMaxSceneNesting) {
          levels.push_back(Level{});
          throw SceneError(label + ": " + path_of(levels) + ": nested deeper than " +
                           std::to_string(kMaxSceneNesting) + " levels");
        }
        levels.push_back(Level{event == json::parse_event_t::array_start, 0, {}});
        break;
      case json::parse_event_t::key:
        if (!levels.empty()) levels.back().key = parsed.get<std::string>();
        break;
      case json::parse_event_t::value:
        if (!levels.empty() && levels.back().array) ++levels.back().elements;
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!levels.empty()) levels.pop_back();
        break;
    }
    return true;
  };
  return json::parse(text, bound, !allow_invalid);
}

}  // namespace hevr
