// The hev lights sub-command: every registered shader with its table, as text and JSON.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "apps/parameter_hint.h"
#include "render/services/host_scene.h"
#include "tests/support/module_fixture.h"

namespace {

std::string run(const std::string& args, int* status) {
  const std::string cmd = std::string(HEV_PROGRAM) + " " + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  const int rc = p ? pclose(p) : -1;
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

TEST(HevLights, JsonListsEveryShaderWithItsTableInRegistrationOrder) {
  int status = 0;
  const std::string out = run("lights --json --module " + hevtest::module_path(), &status);
  ASSERT_EQ(status, 0);
  const nlohmann::json doc = nlohmann::json::parse(out);
  hevr::HostScene scene;
  ASSERT_TRUE(scene.load_module(hevtest::module_path()));
  const auto& regs = scene.registrations();
  ASSERT_EQ(doc["shaders"].size(), regs.size());
  for (size_t i = 0; i < regs.size(); ++i) {
    const auto& s = doc["shaders"][i];
    EXPECT_EQ(s["name"], regs[i].name);
    EXPECT_EQ(s["size"], regs[i].installer->size());
    EXPECT_EQ(s["flags"], regs[i].installer->flags());
    const hevParameter_declaration* t = regs[i].installer->parameters();
    size_t n = 0;
    while (t[n].type) ++n;
    ASSERT_EQ(s["parameters"].size(), n);
    for (size_t k = 0; k < n; ++k) {
      EXPECT_EQ(s["parameters"][k]["name"], t[k].name);
      EXPECT_EQ(s["parameters"][k]["hint"], t[k].hint);
      EXPECT_TRUE(s["parameters"][k].contains("default"));
      EXPECT_TRUE(s["parameters"][k].contains("type"));
    }
  }
  // A default written by defaults() comes out: the point light's power is 1000.
  for (const auto& s : doc["shaders"]) {
    if (s["name"] == "hev_point_light") {
      EXPECT_EQ(s["parameters"][0]["default"], 1000.0);
    }
  }
}

TEST(HevLights, TextOutputNamesEveryShaderAndAMissingModuleFails) {
  int status = 0;
  const std::string out = run("lights --module " + hevtest::module_path(), &status);
  ASSERT_EQ(status, 0);
  for (const char* name : {"sun_light", "hev_spotlight", "hev_emissive", "hev_ies_light",
                           "hev_mesh_light", "hev_point_light", "hev_arealight", "cie2003_sky",
                           "perez_sky"})
    EXPECT_NE(out.find(name), std::string::npos) << name;
  run("lights --module /nonexistent/hevlights.so", &status);
  EXPECT_EQ(status, 1);
}

// The hint grammar: modifiers between hyphens, back to back, then a colon and the label.
TEST(HintGrammar, ModifiersLabelsAndMalformedHints) {
  struct Case {
    const char* hint;
    std::vector<std::string> keywords;
    std::vector<std::vector<double>> arguments;
    bool has_label;
    const char* label;
    bool malformed;
  };
  const Case cases[] = {
      {"", {}, {}, false, "", false},
      {"sun direction", {}, {}, true, "sun direction", false},
      {"-noshow-", {"noshow"}, {{}}, false, "", false},
      {"-hide-:", {"hide"}, {{}}, true, "", false},
      {"-tex--color--varying-:Light color", {"tex", "color", "varying"}, {{}, {}, {}}, true,
       "Light color", false},
      {"-spin,0,1000,1--limits,0,100000000-:Light source power", {"spin", "limits"},
       {{0, 1000, 1}, {0, 1e8}}, true, "Light source power", false},
      {"-spin,0,0.1,0.001--unit/meter-:Visibility checking radius", {"spin", "unit/meter"},
       {{0, 0.1, 0.001}, {}}, true, "Visibility checking radius", false},
      // The label is not parsed further: colons, commas and hyphens stay in it.
      {":0 for sphere (radius), 1 for rectangle, 2 for ies file shape", {}, {}, true,
       "0 for sphere (radius), 1 for rectangle, 2 for ies file shape", false},
      {"-adv-:a - b: c", {"adv"}, {{}}, true, "a - b: c", false},
      // A hyphen after a comma is a minus sign.
      {"-limits,-90,90-:tilt", {"limits"}, {{-90, 90}}, true, "tilt", false},
      // Broken hints keep their text as the label and are marked.
      {"-spin,0,1", {}, {}, true, "-spin,0,1", true},
      {"--", {}, {}, true, "--", true},
      {"-limits,a,1-:x", {"limits"}, {{1}}, true, "x", true},
      {"-adv-label", {"adv"}, {{}}, true, "label", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hint);
    const hevapp::ParsedHint h = hevapp::parse_hint(c.hint);
    ASSERT_EQ(h.modifiers.size(), c.keywords.size());
    for (size_t k = 0; k < c.keywords.size(); ++k) {
      EXPECT_EQ(h.modifiers[k].keyword, c.keywords[k]);
      EXPECT_EQ(h.modifiers[k].arguments, c.arguments[k]);
    }
    EXPECT_EQ(h.has_label, c.has_label);
    EXPECT_EQ(h.label, c.label);
    EXPECT_EQ(h.malformed, c.malformed);
  }
}

TEST(HintGrammar, ShortestFormReadsBackAsTheStoredValue) {
  for (float v : {0.9f, -10.8f, 20.15f, 1e-10f, 3.4028235e38f, 100000.0f, 0.1f, 1.0f / 3.0f}) {
    const std::string text = hevapp::shortest(v);
    EXPECT_EQ(std::strtof(text.c_str(), nullptr), v) << text;
    EXPECT_LE(text.size(), 14u) << text;
  }
  EXPECT_EQ(hevapp::shortest(0.9f), "0.9");
  EXPECT_EQ(hevapp::shortest(100000.0f), "100000");
  EXPECT_EQ(hevapp::shortest(1e-10f), "1e-10");
  EXPECT_EQ(hevapp::as_written(0.9f), 0.9);
}

// Parsed fields of the shipped tables, as hev lights --json reports them.
TEST(HevLights, JsonCarriesParsedHintFieldsBesideTheRawHint) {
  int status = 0;
  const nlohmann::json doc =
      nlohmann::json::parse(run("lights --json --module " + hevtest::module_path(), &status));
  ASSERT_EQ(status, 0);
  auto param = [&](const std::string& shader, const std::string& name) {
    for (const auto& s : doc["shaders"])
      if (s["name"] == shader)
        for (const auto& p : s["parameters"])
          if (p["name"] == name) return p;
    ADD_FAILURE() << shader << " " << name;
    return nlohmann::json();
  };
  using J = nlohmann::json;
  struct Case {
    const char* shader;
    const char* name;
    J label, widget, range, unit, default_value;
  };
  const Case cases[] = {
      {"hev_point_light", "power", "Light source power", "spin box", {0.0, 1e8}, "W or lm", 1000.0},
      {"hev_spotlight", "full_fraction", "fully lit fraction", "spin box", {0.0, 1.0}, nullptr, 0.9},
      {"hev_spotlight", "angle", "angle", "spin box", {0.0, 180.0}, "degrees", 60.0},
      {"hev_spotlight", "radius", "Visibility checking radius", "spin box", nullptr, "m", 0.0},
      {"hev_arealight", "width", "Light width", "spin box", {0.0, 1e8}, "m", 1.0},
      {"hev_arealight", "flags", nullptr, "hidden", nullptr, nullptr, 2},
      {"hev_mesh_light", "efficacy", "Lumens / Watt", "spin box", {0.0, 1e8}, "lm/W", 0.0},
      {"hev_mesh_light", "samples", "", "spin box", {1.0, 10000.0}, nullptr, 9},
      {"hev_ies_light", "shape", "0 for sphere (radius), 1 for rectangle, 2 for ies file shape",
       "field", nullptr, nullptr, 0},
      {"hev_ies_light", "file", "ies file", "file", nullptr, nullptr, nullptr},
      {"sun_light", "color", nullptr, "colour", nullptr, nullptr, {1.0, 1.0, 1.0}},
      {"sun_light", "emittance", nullptr, "field", nullptr, "W/m^2", 100000.0},
      {"cie2003_sky", "latitude", "latitude position on earth", "field", nullptr, "degrees", -10.8},
      {"cie2003_sky", "hour", "hour of day", "field", nullptr, "hours", 20.15},
      {"perez_sky", "diffuse_horizontal", "diffuse horizontal illuminance (lux)", "field", nullptr, "lx", 10000.0},
      {"perez_sky", "diffuse_horizontal_irradiance", "diffuse horizontal irradiance (W/m2), 0: estimated", "field",
       nullptr, "W/m^2", 0.0},
      {"hev_emissive", "visible to the eye", "Visible to the eye", "checkbox", nullptr, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.shader) + " " + c.name);
    const J p = param(c.shader, c.name);
    EXPECT_EQ(p["label"], c.label);
    EXPECT_EQ(p["widget"], c.widget);
    EXPECT_EQ(p["range"], c.range);
    EXPECT_EQ(p["unit"], c.unit);
    EXPECT_EQ(p["default"], c.default_value);
    EXPECT_FALSE(p["malformed_hint"].get<bool>());
  }
  // The modifiers come out in order with their arguments, and the raw hint stays beside them.
  const J power = param("hev_spotlight", "power");
  EXPECT_EQ(power["hint"], "-spin,0,1000,1--limits,0,100000000-:Light source power");
  EXPECT_EQ(power["spin"], J({0.0, 1000.0, 1.0}));
  EXPECT_EQ(power["modifiers"][1]["keyword"], "limits");
  const J colour = param("hev_spotlight", "color");
  EXPECT_TRUE(colour["texture"].get<bool>() && colour["kelvin"].get<bool>() &&
              colour["varying"].get<bool>());
  EXPECT_TRUE(param("hev_emissive", "twosided")["advanced"].get<bool>());
}

// Text output: the columns of every table start at the same places, whatever the length of
// a name or a default, and defaults are at their shortest.
TEST(HevLights, TextColumnsAlignToTheWidestEntry) {
  int status = 0;
  const std::string out = run("lights --module " + hevtest::module_path(), &status);
  ASSERT_EQ(status, 0);
  std::istringstream lines(out);
  std::string line;
  size_t type_column = std::string::npos, default_column = std::string::npos, rows = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("  parameter", 0) == 0) {
      if (type_column == std::string::npos) {
        type_column = line.find("type");
        default_column = line.find("default");
      }
      EXPECT_EQ(line.find("type"), type_column);
      continue;
    }
    if (line.rfind("  \"", 0) != 0) continue;
    ++rows;
    const size_t name_end = line.find('"', 3);
    ASSERT_NE(name_end, std::string::npos);
    EXPECT_LT(name_end + 1, type_column) << line;  // at least one blank after the name
    EXPECT_NE(line[type_column], ' ') << line;
    EXPECT_EQ(line[type_column - 1], ' ') << line;
    EXPECT_EQ(line[default_column - 1], ' ') << line;
  }
  EXPECT_GT(rows, 40u);
  EXPECT_NE(out.find("\"apply to front of geometry\"  "), std::string::npos);
  EXPECT_NE(out.find(" 0.9 "), std::string::npos);
  EXPECT_EQ(out.find("0.8999999"), std::string::npos);
  EXPECT_EQ(out.find("-spin,"), std::string::npos);  // raw hints only in --json
}

}  // namespace
