// hev lights: every registered shader of the module, in registration order, with its
// block size, flags and parameters.
#include <iomanip>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "apps/command.h"
#include "render/services/host_scene.h"
#include "render/services/shader_block.h"

namespace {

// The default a block holds for a parameter, as text and as JSON.
nlohmann::json default_value(const hevr::ShaderBlock& b, const hevParameter_declaration& p) {
  switch (p.type) {
    case hevPARAM_COLOR: {
      const hevColor c = b.get_color(p.name);
      return {c.r, c.g, c.b};
    }
    case hevPARAM_SCALAR: return b.get_scalar(p.name);
    case hevPARAM_VECTOR: {
      const hevVector3d v = b.get_vector(p.name);
      return {v.x, v.y, v.z};
    }
    case hevPARAM_INTEGER: return b.get_integer(p.name);
    case hevPARAM_BOOLEAN: return b.get_integer(p.name) != 0;
    case hevPARAM_TRANSFORM: {
      const double* m = b.get_transform(p.name);
      nlohmann::json a = nlohmann::json::array();
      for (int i = 0; i < 16; ++i) a.push_back(m ? m[i] : 0.0);
      return a;
    }
    case hevPARAM_FILENAME: {
      const char* f = b.get_file(p.name);
      return f ? nlohmann::json(f) : nlohmann::json(nullptr);
    }
    default: return nullptr;
  }
}

std::string hex(uint32_t v) {
  std::ostringstream s;
  s << "0x" << std::hex << v;
  return s.str();
}

int run_lights(const std::string& module_option, bool json) {
  hevr::HostScene scene;
  std::string error;
  if (!scene.load_module(hevapp::module_path(module_option), &error)) {
    std::cerr << "hev lights: cannot load the light module: " << error << "\n";
    return 1;
  }
  nlohmann::json shaders = nlohmann::json::array();
  for (const auto& r : scene.registrations()) {
    hevr::ShaderBlock block(scene, *r.installer);
    nlohmann::json s;
    s["name"] = r.name;
    s["size"] = r.installer->size();
    s["flags"] = r.installer->flags();
    nlohmann::json params = nlohmann::json::array();
    const hevParameter_declaration* t = r.installer->parameters();
    for (size_t i = 0; t[i].type != hevPARAM_END; ++i) {
      params.push_back({{"name", t[i].name},
                        {"type", hevr::type_name(t[i].type)},
                        {"default", default_value(block, t[i])},
                        {"hint", t[i].hint}});
    }
    s["parameters"] = params;
    shaders.push_back(s);
  }
  if (json) {
    std::cout << nlohmann::json{{"shaders", shaders}}.dump(2) << "\n";
    return 0;
  }
  for (const auto& s : shaders) {
    std::cout << s["name"].get<std::string>() << "  (block " << s["size"].get<uint32_t>()
              << " bytes, flags " << hex(s["flags"].get<uint32_t>()) << ")\n";
    for (const auto& p : s["parameters"]) {
      std::cout << "  " << std::left << std::setw(26) << ("\"" + p["name"].get<std::string>() + "\"")
                << std::setw(10) << p["type"].get<std::string>() << std::setw(27)
                << p["default"].dump() << ' ' << p["hint"].get<std::string>() << "\n";
    }
  }
  return 0;
}

hevapp::Registrar lights_command(
    "lights", "List the module's registered light shaders with their parameters", 10,
    [](CLI::App& sub) -> std::function<int()> {
      auto module = std::make_shared<std::string>();
      auto json = std::make_shared<bool>(false);
      sub.add_option("--module", *module, "Path of the light module (default: the build's)");
      sub.add_flag("--json", *json, "Print one JSON document");
      return [module, json] { return run_lights(*module, *json); };
    });

}  // namespace
