// hev lights: an inspector of the module's shaders. Every registered shader in registration
// order with its block size and flags, and each parameter with its type, its default (in
// the shortest form that reads back as the stored value), its unit, accepted range, widget
// and label as parsed from its hint. --json carries the parsed fields beside the raw hint.
#include <algorithm>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "apps/command.h"
#include "apps/parameter_hint.h"
#include "apps/parameter_units.h"
#include "render/services/host_scene.h"
#include "render/services/shader_block.h"

namespace {

using nlohmann::json;

struct Value {
  json data;         // as JSON
  std::string text;  // as printed
};

std::string join(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

// The default a block holds for a parameter.
Value default_value(const hevr::ShaderBlock& b, const hevParameter_declaration& p) {
  using hevapp::as_written;
  using hevapp::shortest;
  switch (p.type) {
    case hevPARAM_COLOR: {
      const hevColor c = b.get_color(p.name);
      return {{as_written(c.r), as_written(c.g), as_written(c.b)},
              join({shortest(c.r), shortest(c.g), shortest(c.b)}, " ")};
    }
    case hevPARAM_SCALAR: {
      const float v = b.get_scalar(p.name);
      return {as_written(v), shortest(v)};
    }
    case hevPARAM_VECTOR: {
      const hevVector3d v = b.get_vector(p.name);
      return {{v.x, v.y, v.z}, join({shortest(v.x), shortest(v.y), shortest(v.z)}, " ")};
    }
    case hevPARAM_INTEGER: {
      const int32_t v = b.get_integer(p.name);
      return {v, std::to_string(v)};
    }
    case hevPARAM_BOOLEAN: {
      const bool v = b.get_integer(p.name) != 0;
      return {v, v ? "true" : "false"};
    }
    case hevPARAM_TRANSFORM: {
      const double* m = b.get_transform(p.name);
      json a = json::array();
      std::vector<std::string> parts;
      bool identity = true;
      for (int i = 0; i < 16; ++i) {
        const double v = m ? m[i] : 0.0;
        a.push_back(v);
        parts.push_back(shortest(v));
        identity = identity && v == (i % 5 == 0 ? 1.0 : 0.0);
      }
      return {a, identity ? "identity" : join(parts, " ")};
    }
    case hevPARAM_FILENAME: {
      const char* f = b.get_file(p.name);
      return {f ? json(f) : json(nullptr), f ? std::string(f) : std::string("(none)")};
    }
    default: return {nullptr, "?"};
  }
}

// The control a user interface shows for the parameter.
std::string widget_of(uint32_t type, const hevapp::ParsedHint& h) {
  if (h.has("hide") || h.has("noshow")) return "hidden";
  switch (type) {
    case hevPARAM_COLOR: return "colour";
    case hevPARAM_BOOLEAN: return "checkbox";
    case hevPARAM_VECTOR: return "vector";
    case hevPARAM_TRANSFORM: return "matrix";
    case hevPARAM_FILENAME: return "file";
    default: return h.has("spin") ? "spin box" : "field";
  }
}

// The parameter's row: raw hint and what it says, with type, default and unit.
json describe(const std::string& shader, const hevr::ShaderBlock& block,
              const hevParameter_declaration& p) {
  const hevapp::ParsedHint h = hevapp::parse_hint(p.hint);
  const Value d = default_value(block, p);
  json modifiers = json::array();
  for (const auto& m : h.modifiers) modifiers.push_back({{"keyword", m.keyword}, {"arguments", m.arguments}});
  const hevapp::HintModifier* limits = h.find("limits");
  const hevapp::HintModifier* spin = h.find("spin");
  json range = nullptr;
  std::string range_text;
  if (limits && limits->arguments.size() == 2) {
    range = limits->arguments;
    range_text = hevapp::shortest(limits->arguments[0]) + " .. " + hevapp::shortest(limits->arguments[1]);
  }
  std::vector<std::string> options;
  for (const char* k : {"adv", "varying", "tex", "kelvin"})
    if (h.has(k)) options.push_back(k);
  const std::string unit = hevapp::parameter_unit(shader, p.name, h);
  return {{"name", p.name},
          {"type", hevr::type_name(p.type)},
          {"default", d.data},
          {"default_text", d.text},
          {"unit", unit.empty() ? json(nullptr) : json(unit)},
          {"range", range},
          {"range_text", range_text},
          {"spin", spin ? json(spin->arguments) : json(nullptr)},
          {"widget", widget_of(p.type, h)},
          {"label", h.has_label ? json(h.label) : json(nullptr)},
          {"advanced", h.has("adv")},
          {"varying", h.has("varying")},
          {"texture", h.has("tex")},
          {"kelvin", h.has("kelvin")},
          {"options", join(options, ",")},
          {"modifiers", modifiers},
          {"malformed_hint", h.malformed},
          {"hint", p.hint}};
}

std::string hex(uint32_t v) {
  std::ostringstream s;
  s << "0x" << std::hex << v;
  return s.str();
}

void print_text(const json& shaders) {
  // Columns sized to their widest entry over every shader, so all tables line up.
  const char* keys[] = {"name", "type", "default_text", "unit", "range_text", "widget", "options"};
  const char* heads[] = {"parameter", "type", "default", "unit", "range", "widget", "options"};
  constexpr size_t kColumns = sizeof(keys) / sizeof(keys[0]);
  auto cell = [](const json& p, const char* key) {
    if (std::string(key) == "name") return "\"" + p["name"].get<std::string>() + "\"";
    return p[key].is_string() ? p[key].get<std::string>() : std::string();
  };
  size_t width[kColumns];
  for (size_t c = 0; c < kColumns; ++c) width[c] = std::string(heads[c]).size();
  for (const auto& s : shaders)
    for (const auto& p : s["parameters"])
      for (size_t c = 0; c < kColumns; ++c) width[c] = std::max(width[c], cell(p, keys[c]).size());
  auto row = [&](const std::vector<std::string>& cells, const std::string& last) {
    std::string line = "  ";
    for (size_t c = 0; c < kColumns; ++c) line += cells[c] + std::string(width[c] - cells[c].size() + 2, ' ');
    line += last;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::cout << line << "\n";
  };
  bool first = true;
  for (const auto& s : shaders) {
    if (!first) std::cout << "\n";
    first = false;
    std::cout << s["name"].get<std::string>() << "  (block " << s["size"].get<uint32_t>()
              << " bytes, flags " << hex(s["flags"].get<uint32_t>()) << ")\n";
    row(std::vector<std::string>(heads, heads + kColumns), "label");
    for (const auto& p : s["parameters"]) {
      std::vector<std::string> cells;
      for (const char* k : keys) cells.push_back(cell(p, k));
      row(cells, p["label"].is_string() ? p["label"].get<std::string>() : std::string());
    }
  }
}

int run_lights(const std::string& module_option, bool json_output) {
  hevr::HostScene scene;
  std::string error;
  if (!scene.load_module(hevapp::module_path(module_option), &error)) {
    std::cerr << "hev lights: cannot load the light module: " << error << "\n";
    return 1;
  }
  json shaders = json::array();
  for (const auto& r : scene.registrations()) {
    hevr::ShaderBlock block(scene, *r.installer);
    json params = json::array();
    const hevParameter_declaration* t = r.installer->parameters();
    for (size_t i = 0; t[i].type != hevPARAM_END; ++i) params.push_back(describe(r.name, block, t[i]));
    shaders.push_back({{"name", r.name},
                       {"size", r.installer->size()},
                       {"flags", r.installer->flags()},
                       {"parameters", params}});
  }
  if (json_output) std::cout << json{{"shaders", shaders}}.dump(2) << "\n";
  else print_text(shaders);
  return 0;
}

hevapp::Registrar lights_command(
    "lights",
    "List the module's light shaders and their parameters: type, default, unit, range, widget "
    "and label",
    10, [](CLI::App& sub) -> std::function<int()> {
      auto module = std::make_shared<std::string>();
      auto json_flag = std::make_shared<bool>(false);
      sub.add_option("--module", *module, "Path of the light module (default: the build's)");
      sub.add_flag("--json", *json_flag,
                   "Print one JSON document: the parsed fields beside each raw hint");
      return [module, json_flag] { return run_lights(*module, *json_flag); };
    });

}  // namespace
