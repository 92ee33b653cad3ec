// Scene files: JSON read with nlohmann-json into the renderer's scene. Every value is
// checked where it is read; the first problem ends the load with one message that names
// the file and the key's path. Light parameters reach the blocks only by name, through
// ShaderBlock and the installers' tables.
#include "render/scene/scene_loader.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <new>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "render/scene/colour_temperature.h"
#include "render/scene/daylight.h"
#include "render/scene/daylight_weather.h"
#include "render/scene/gltf_loader.h"
#include "render/scene/luminaire_frame.h"
#include "render/scene/obj_materials.h"
#include "render/scene/scene_json.h"
#include "render/scene/time_zone.h"
#include "render/services/file_read.h"
#include "render/services/math.h"
#include "render/services/messages.h"

namespace hevr {

using nlohmann::json;

void compose_transform(const double* t, const double* r, const double* s, double* m) {
  identity16(m);
  if (s)
    for (int i = 0; i < 3; ++i) m[5 * i] = s[i];
  const double k = hev_constant::pi / 180.0;
  for (int axis = 0; axis < 3; ++axis) {
    if (!r || r[axis] == 0.0) continue;
    const double c = std::cos(r[axis] * k), sn = std::sin(r[axis] * k);
    double rot[16];
    identity16(rot);
    const int a = (axis + 1) % 3, b = (axis + 2) % 3;  // the plane turned: (y,z), (z,x), (x,y)
    // Row vectors: p' = p R, turning a toward b.
    rot[4 * a + a] = c;
    rot[4 * a + b] = sn;
    rot[4 * b + a] = -sn;
    rot[4 * b + b] = c;
    multiply16(m, rot, m);
  }
  if (t) {
    m[12] += t[0];
    m[13] += t[1];
    m[14] += t[2];
  }
}

namespace {

std::string join_path(const std::string& dir, const std::string& name) {
  if (name.empty() || name[0] == '/' || dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// A name from the scene (key, shader, material, file) in double quotes, escaped as JSON
// writes strings: a key may hold any character, and a message must stay one line.
std::string in_quotes(const std::string& s) {
  return json(s).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Text from elsewhere (a reader's error) folded into one line: line breaks and other control
// characters become spaces, trailing ones are dropped.
std::string one_line(std::string s) {
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A JSON type as the messages name it.
std::string kind_of(const json& j) {
  switch (j.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return "a number";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    default: return "an unsupported value";
  }
}

std::string member(const std::string& path, const std::string& key) {
  bool plain = !key.empty();
  for (char c : key)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) plain = false;
  const std::string k = plain ? key : in_quotes(key);
  return path.empty() ? k : path + "." + k;
}

std::string element(const std::string& path, size_t i) {
  return path + "[" + std::to_string(i) + "]";
}

class Loader {
 public:
  Loader(HostScene& host, const std::string& base_dir, const std::string& label)
      : host_(host), base_dir_(base_dir), label_(label) {}

  std::unique_ptr<Scene> load(const std::string& text);

  // ---- Failing and checked values (also used by the rows of "settings") ----
  [[noreturn]] void fail(const std::string& path, const std::string& what) const {
    throw SceneError(one_line(label_ + ": " + (path.empty() ? "" : path + ": ") + what));
  }

  void expect_object(const std::string& path, const json& j) const {
    if (!j.is_object()) fail(path, "expected an object, found " + kind_of(j));
  }
  void allow_keys(const std::string& path, const json& j,
                  std::initializer_list<const char*> keys) const {
    expect_object(path, j);
    for (auto it = j.begin(); it != j.end(); ++it) {
      bool known = false;
      for (const char* k : keys) known = known || it.key() == k;
      if (!known) {
        std::string list;
        for (const char* k : keys) list += (list.empty() ? "" : ", ") + in_quotes(k);
        fail(member(path, it.key()), "unknown key (expected one of " + list + ")");
      }
    }
  }
  double number(const std::string& path, const json& j) const {
    if (!j.is_number()) fail(path, "expected a number, found " + kind_of(j));
    const double v = j.get<double>();
    if (!std::isfinite(v)) fail(path, "not a finite number");
    return v;
  }
  float single(const std::string& path, const json& j) const {
    const double v = number(path, j);
    if (std::fabs(v) > double(std::numeric_limits<float>::max()))
      fail(path, "number out of the single-precision range");
    return float(v);
  }
  float unit_fraction(const std::string& path, const json& j) const {
    const double v = number(path, j);
    if (!(v >= 0 && v <= 1)) fail(path, "must lie between 0 and 1");
    return float(v);
  }
  double positive(const std::string& path, const json& j) const {
    const double v = number(path, j);
    if (!(v > 0)) fail(path, "must be greater than 0");
    return v;
  }
  int64_t integer(const std::string& path, const json& j, int64_t lo, int64_t hi) const {
    if (!j.is_number()) fail(path, "expected an integer, found " + kind_of(j));
    double d = j.get<double>();
    if (j.is_number_float() && (!std::isfinite(d) || std::floor(d) != d))
      fail(path, "expected an integer, found a fractional number");
    int64_t v;
    if (j.is_number_unsigned()) {
      const uint64_t u = j.get<uint64_t>();
      if (u > uint64_t(hi)) fail(path, "integer out of range [" + std::to_string(lo) + ", " + std::to_string(hi) + "]");
      v = int64_t(u);
    } else if (j.is_number_integer()) {
      v = j.get<int64_t>();
    } else {
      if (d < -9.2e18 || d > 9.2e18) fail(path, "integer out of range");
      v = int64_t(d);
    }
    if (v < lo || v > hi)
      fail(path, "integer out of range [" + std::to_string(lo) + ", " + std::to_string(hi) + "]");
    return v;
  }
  bool boolean(const std::string& path, const json& j) const {
    if (!j.is_boolean()) fail(path, "expected true or false, found " + kind_of(j));
    return j.get<bool>();
  }
  std::string string(const std::string& path, const json& j) const {
    if (!j.is_string()) fail(path, "expected a string, found " + kind_of(j));
    return j.get<std::string>();
  }
  void triple(const std::string& path, const json& j, double* out) const {
    if (!j.is_array() || j.size() != 3)
      fail(path, "expected an array of 3 numbers, found " +
                     (j.is_array() ? "an array of " + std::to_string(j.size()) : kind_of(j)));
    for (size_t i = 0; i < 3; ++i) out[i] = number(element(path, i), j[i]);
  }
  hevVector3d vector(const std::string& path, const json& j) const {
    double v[3];
    triple(path, j, v);
    return hevVector3d{v[0], v[1], v[2]};
  }
  hevColor colour(const std::string& path, const json& j) const {
    double v[3];
    triple(path, j, v);
    for (size_t i = 0; i < 3; ++i)
      if (std::fabs(v[i]) > double(std::numeric_limits<float>::max()))
        fail(element(path, i), "number out of the single-precision range");
    return hevColor{float(v[0]), float(v[1]), float(v[2])};
  }
  // A maintenance factor: the share of a light's initial output kept, in (0, 1].
  double maintenance(const std::string& path, const json& j) const {
    const double v = number(path, j);
    if (!(v > 0 && v <= 1)) fail(path, "a maintenance factor lies in (0, 1], found " + json(v).dump());
    return v;
  }
  // A file the scene names, resolved against the scene's folder; it must exist.
  std::string file(const std::string& path, const json& j) const {
    const std::string name = string(path, j);
    if (name.empty()) fail(path, "empty file name");
    const std::string resolved = join_path(base_dir_, name);
    struct stat st {};
    if (stat(resolved.c_str(), &st) != 0) fail(path, "file not found: " + in_quotes(resolved));
    // A device or pipe (/dev/zero) would be read without end.
    if (!S_ISREG(st.st_mode)) fail(path, in_quotes(resolved) + " is not a regular file");
    // Absolute, so that the host's file lookup (which resolves relative names against the
    // scene's folder itself) and messages see the same file.
    char* real = realpath(resolved.c_str(), nullptr);
    std::string absolute = resolved;
    if (real) absolute = real;
    std::free(real);
    note_file(name, absolute);
    return absolute;
  }
  void note_file(const std::string& name, const std::string& path) const {
    for (const Scene::NamedFile& f : files_)
      if (f.name == name && f.path == path) return;
    files_.push_back({name, path});
  }


 private:
  void transform(const std::string& path, const json& j, double* m) const;
  std::shared_ptr<SubShader> subshader(const std::string& path, const json& j) const;
  // The mesh of an OBJ file (an absolute path), read the first time an object names it and
  // shared by every object that names it again.
  std::shared_ptr<const MeshData> obj_mesh(const std::string& path, const std::string& file);
  std::unique_ptr<LightBlock> light_block(const std::string& path, const json& j,
                                          const char* shader_key_owner);
  void set_parameter(LightBlock& b, const std::string& path, const std::string& name,
                     const json& v);

  void read_settings(Scene& s, const std::string& path, const json& j);
  void read_render(Scene& s, const std::string& path, const json& j);
  void read_camera(Scene& s, const std::string& path, const json& j);
  void read_materials(Scene& s, const std::string& path, const json& j);
  void place_obj_parts(Scene& s, const std::string& path, const std::string& obj_file,
                       const SceneObject& whole, const ObjMaterials& materials);
  void read_objects(Scene& s, const std::string& path, const json& j);
  void read_lights(Scene& s, const std::string& path, const json& j);
  void read_daylight(Scene& s, const std::string& path, const json& j);
  void place_light(Scene& s, const std::string& path, const json& l, const std::string& label,
                   const double* m16, const json* factor);
  void apply_maintenance(Scene& s) const;

  HostScene& host_;
  std::string base_dir_;
  std::string label_;
  // Files read once per load, by absolute path: OBJ meshes and texture images.
  std::map<std::string, std::shared_ptr<const MeshData>> meshes_;
  mutable std::map<std::string, std::shared_ptr<SubShader>> textures_;
  std::vector<LightUse> object_lights_;  // emitters of objects, in object order
  std::set<const SceneObject*> own_maintenance_;  // instances that give their own factor
  mutable std::vector<Scene::NamedFile> files_;  // files named so far (file() notes them)
  std::map<std::string, LightBlock*> obj_emitters_;  // emissive shaders of OBJ materials (Ke)
};

void Loader::transform(const std::string& path, const json& j, double* m) const {
  if (j.is_array()) {
    if (j.size() != 16) fail(path, "a matrix has 16 numbers, found " + std::to_string(j.size()));
    for (size_t i = 0; i < 16; ++i) m[i] = single(element(path, i), j[i]);
    return;
  }
  allow_keys(path, j, {"translate", "rotate_degrees", "scale", "matrix"});
  if (j.contains("matrix")) {
    if (j.size() != 1) fail(path, "\"matrix\" cannot be combined with other keys");
    transform(member(path, "matrix"), j["matrix"], m);
    return;
  }
  double t[3] = {0, 0, 0}, r[3] = {0, 0, 0}, s[3] = {1, 1, 1};
  if (j.contains("translate")) triple(member(path, "translate"), j["translate"], t);
  if (j.contains("rotate_degrees")) triple(member(path, "rotate_degrees"), j["rotate_degrees"], r);
  if (j.contains("scale")) {
    const json& v = j["scale"];
    if (v.is_number()) {
      s[0] = s[1] = s[2] = number(member(path, "scale"), v);
    } else {
      triple(member(path, "scale"), v, s);
    }
  }
  compose_transform(t, r, s, m);
  // The lights and the tracer read transforms in single precision.
  for (int i = 0; i < 16; ++i)
    if (std::fabs(m[i]) > double(std::numeric_limits<float>::max()))
      fail(path, "the transform is out of the single-precision range");
}

std::shared_ptr<SubShader> Loader::subshader(const std::string& path, const json& j) const {
  if (j.size() != 1) fail(path, "a texture is { \"texture\": file } or { \"checker\": {...} }");
  allow_keys(path, j, {"texture", "checker"});
  if (j.contains("texture")) {
    const std::string p = member(path, "texture");
    const std::string resolved = file(p, j["texture"]);
    // Every use of one file shares the image read the first time.
    auto known = textures_.find(resolved);
    if (known != textures_.end()) return known->second;
    MessageCapture capture;  // the image reader's own message is folded into ours
    std::string why;
    auto sub = make_image_subshader(resolved, &why);
    if (!sub) fail(p, why.empty() ? "cannot read " + in_quotes(resolved) : why);
    textures_[resolved] = sub;
    return sub;
  }
  const std::string p = member(path, "checker");
  const json& c = j["checker"];
  allow_keys(p, c, {"scale", "a", "b"});
  const float scale = c.contains("scale") ? float(positive(member(p, "scale"), c["scale"])) : 1.0f;
  const hevColor a = c.contains("a") ? colour(member(p, "a"), c["a"]) : hevColor{1, 1, 1};
  const hevColor b = c.contains("b") ? colour(member(p, "b"), c["b"]) : hevColor{0, 0, 0};
  return make_checker_subshader(scale, a, b);
}

void Loader::set_parameter(LightBlock& b, const std::string& path, const std::string& name,
                           const json& v) {
  ShaderBlock& sb = *b.block;
  const int index = sb.index_of(name);
  if (index < 0) {
    std::string list;
    const hevParameter_declaration* t = sb.installer().parameters();
    for (size_t i = 0; t[i].type != hevPARAM_END; ++i)
      list += (list.empty() ? "" : ", ") + in_quotes(t[i].name);
    fail(path, "unknown parameter of " + in_quotes(b.shader) + " (its parameters: " + list + ")");
  }
  const hevParameter_declaration& decl = sb.installer().parameters()[index];
  switch (decl.type) {
    case hevPARAM_COLOR:
      if (v.is_object() && v.contains("cct")) {
        // A colour temperature in kelvin: the colour of the daylight or Planck locus at
        // unit luma (render/scene/colour_temperature.h).
        allow_keys(path, v, {"cct"});
        const double kelvin = number(member(path, "cct"), v["cct"]);
        if (!(kelvin >= kMinColourTemperatureK && kelvin <= kMaxColourTemperatureK))
          fail(member(path, "cct"), "a colour temperature lies between 1667 and 25000 K");
        sb.set_color(name, colour_of_temperature(kelvin));
      } else if (v.is_object()) {
        if (!std::strstr(decl.hint ? decl.hint : "", "-tex-"))
          fail(path, "parameter " + in_quotes(name) + " of " + in_quotes(b.shader) +
                         " takes a colour, not a texture");
        sb.connect(name, subshader(path, v));
      } else {
        sb.set_color(name, colour(path, v));
      }
      break;
    case hevPARAM_SCALAR: sb.set_scalar(name, single(path, v)); break;
    case hevPARAM_VECTOR: {
      const hevVector3d x = vector(path, v);
      sb.set_vector(name, x.x, x.y, x.z);
      break;
    }
    case hevPARAM_INTEGER:
      sb.set_integer(name, int32_t(integer(path, v, std::numeric_limits<int32_t>::min(),
                                           std::numeric_limits<int32_t>::max())));
      break;
    case hevPARAM_BOOLEAN: sb.set_boolean(name, boolean(path, v)); break;
    case hevPARAM_TRANSFORM: {
      double m[16];
      transform(path, v, m);
      sb.set_transform(name, m);
      break;
    }
    case hevPARAM_FILENAME: sb.set_file(name, file(path, v)); break;
    default:
      fail(path, "parameter " + in_quotes(name) + " has a type (" + std::to_string(decl.type) +
                     ") that scenes cannot set");
  }
}

// Parameters whose value in our host's scenes differs from the light's table default when
// the scene does not give them. The sky's "illuminance" (lux) defaults to 1 in its table, a
// sky of about 1 lx; our scenes keep the model's own zenith luminance instead (0).
struct HostDefault {
  const char* shader;
  const char* parameter;
  float value;
};
constexpr HostDefault kHostDefaults[] = {
    {"cie2003_sky", "illuminance", 0.0f},
};

}  // namespace

void apply_host_defaults(const std::string& shader, ShaderBlock& block) {
  for (const HostDefault& d : kHostDefaults)
    if (shader == d.shader) block.set_scalar(d.parameter, d.value);
}

namespace {

std::unique_ptr<LightBlock> Loader::light_block(const std::string& path, const json& j,
                                                const char*) {
  if (!j.contains("shader")) fail(path, "missing key \"shader\"");
  const std::string name = string(member(path, "shader"), j["shader"]);
  auto b = std::make_unique<LightBlock>();
  b->shader = name;
  b->where = path;
  b->block = std::make_unique<ShaderBlock>(host_, name);
  if (!b->block->valid()) {
    std::string list;
    for (const auto& r : host_.registrations()) list += (list.empty() ? "" : ", ") + in_quotes(r.name);
    fail(member(path, "shader"), "unknown shader " + in_quotes(name) +
                                     (list.empty() ? " (no shaders are registered)"
                                                   : " (registered: " + list + ")"));
  }
  const json* given = j.contains("parameters") ? &j["parameters"] : nullptr;
  apply_host_defaults(name, *b->block);  // the scene's own values, set next, replace them
  if (given) {
    const std::string p = member(path, "parameters");
    expect_object(p, j["parameters"]);
    for (auto it = j["parameters"].begin(); it != j["parameters"].end(); ++it)
      set_parameter(*b, member(p, it.key()), it.key(), it.value());
  }
  b->block->build();
  return b;
}

// The keys of "settings", one row each: where a scene's value goes (the host's settings,
// which the lights read, or the scene's render settings, which the integrator reads) and
// how it is checked. `v` is null when the scene does not give the key (most rows then keep
// the default).
struct SettingRow {
  const char* key;
  void (*read)(const Loader& l, const std::string& path, const json* v, hevScene_settings& host,
               RenderSettings& render);
};

// A boolean of the host's settings, set only when given.
template <uint8_t hevScene_settings::*Field>
void host_flag(const Loader& l, const std::string& path, const json* v, hevScene_settings& h,
               RenderSettings&) {
  if (v) h.*Field = l.boolean(path, *v) ? 1 : 0;
}

// Better light sampling of the area and mesh lights (hev_sampling bits): our host asks for
// each refinement unless the scene turns it off.
template <uint8_t Bit>
void sampling_bit(const Loader& l, const std::string& path, const json* v, hevScene_settings& h,
                  RenderSettings&) {
  const bool on = !v || l.boolean(path, *v);
  h.sampling_extensions = uint8_t(on ? (h.sampling_extensions | Bit) : (h.sampling_extensions & ~Bit));
}

const SettingRow kSettingRows[] = {
    {"caustic_emitters", host_flag<&hevScene_settings::caustic_emitters>},
    {"light_mis", host_flag<&hevScene_settings::light_mis>},
    {"ignore_v9", host_flag<&hevScene_settings::ignore_v9>},
    {"fade_weak_paths", host_flag<&hevScene_settings::fade_weak_paths>},
    {"no_sample_boost", host_flag<&hevScene_settings::no_sample_boost>},
    {"release_light_caches", host_flag<&hevScene_settings::release_light_caches>},
    {"release_scene_caches", host_flag<&hevScene_settings::release_scene_caches>},
    {"unit_scale",
     [](const Loader& l, const std::string& path, const json* v, hevScene_settings& h, RenderSettings&) {
       if (v) h.unit_scale = l.single(path, *v);
     }},
    {"version",
     [](const Loader& l, const std::string& path, const json* v, hevScene_settings& h, RenderSettings&) {
       if (v) h.version = uint32_t(l.integer(path, *v, 0, 0xffffffffLL));
     }},
    {"mis_counts_samples", sampling_bit<hev_sampling::mis_counts_samples>},
    {"bounce_samples", sampling_bit<hev_sampling::bounce_samples>},
    {"coherent_triangle_walk", sampling_bit<hev_sampling::coherent_triangle_walk>},
    {"host_light_picks", sampling_bit<hev_sampling::host_light_picks>},
    // The light choice of our integrator.
    {"light_sampling",
     [](const Loader& l, const std::string& path, const json* v, hevScene_settings&, RenderSettings& r) {
       if (!v) return;
       const std::string mode = l.string(path, *v);
       if (mode == "tree") r.light_sampling = LightSampling::tree;
       else if (mode == "all") r.light_sampling = LightSampling::all;
       else l.fail(path, "unknown mode " + in_quotes(mode) + " (choices: \"tree\", \"all\")");
     }},
    {"light_samples",
     [](const Loader& l, const std::string& path, const json* v, hevScene_settings&, RenderSettings& r) {
       if (v) r.light_samples = uint32_t(l.integer(path, *v, 1, 256));
     }},
    {"camera_importance",
     [](const Loader& l, const std::string& path, const json* v, hevScene_settings&, RenderSettings& r) {
       if (!v) return;
       const float x = l.single(path, *v);
       if (!(x >= 0.0f && x <= 1.0f)) l.fail(path, "must lie between 0 and 1");
       r.camera_importance = x;
     }},
    {"low_discrepancy",
     [](const Loader& l, const std::string& path, const json* v, hevScene_settings&, RenderSettings& r) {
       if (v) r.low_discrepancy = l.boolean(path, *v);
     }},
    // Maintained values: the factor of every light that does not give its own.
    {"maintenance_factor",
     [](const Loader& l, const std::string& path, const json* v, hevScene_settings&, RenderSettings& r) {
       if (v) r.maintenance_factor = l.maintenance(path, *v);
     }},
    {"emissive_lights",
     [](const Loader& l, const std::string& path, const json* v, hevScene_settings&, RenderSettings& r) {
       if (v) r.emissive_lights = l.boolean(path, *v);
     }},
};

void Loader::read_settings(Scene& scene, const std::string& path, const json& j) {
  expect_object(path, j);
  for (auto it = j.begin(); it != j.end(); ++it) {
    bool known = false;
    for (const SettingRow& row : kSettingRows) known = known || it.key() == row.key;
    if (!known) {
      std::string list;
      for (const SettingRow& row : kSettingRows) list += (list.empty() ? "" : ", ") + in_quotes(row.key);
      fail(member(path, it.key()), "unknown key (expected one of " + list + ")");
    }
  }
  for (const SettingRow& row : kSettingRows) {
    const auto it = j.find(row.key);
    row.read(*this, member(path, row.key), it == j.end() ? nullptr : &*it, host_.settings(), scene.render);
  }
}

void Loader::read_render(Scene& s, const std::string& path, const json& j) {
  allow_keys(path, j, {"width", "height", "spp", "max_bounces", "seed", "exposure", "scale_units"});
  RenderSettings& r = s.render;
  if (j.contains("width")) r.width = uint32_t(integer(member(path, "width"), j["width"], 1, 16384));
  if (j.contains("height")) r.height = uint32_t(integer(member(path, "height"), j["height"], 1, 16384));
  if (j.contains("spp")) r.spp = uint32_t(integer(member(path, "spp"), j["spp"], 1, 1 << 20));
  if (j.contains("max_bounces"))
    r.max_bounces = uint32_t(integer(member(path, "max_bounces"), j["max_bounces"], 0, 64));
  if (j.contains("seed"))
    r.seed = uint64_t(integer(member(path, "seed"), j["seed"], 0, std::numeric_limits<int64_t>::max()));
  if (j.contains("exposure")) {
    r.exposure = number(member(path, "exposure"), j["exposure"]);
    r.has_exposure = true;
  }
  if (j.contains("scale_units"))
    host_.render_options().scale_units = boolean(member(path, "scale_units"), j["scale_units"]) ? 1 : 0;
}

void Loader::read_camera(Scene& s, const std::string& path, const json& j) {
  allow_keys(path, j, {"eye", "target", "up", "fov_degrees"});
  Camera& c = s.camera;
  if (j.contains("eye")) c.eye = vector(member(path, "eye"), j["eye"]);
  if (j.contains("target")) c.target = vector(member(path, "target"), j["target"]);
  if (j.contains("up")) c.up = vector(member(path, "up"), j["up"]);
  if (j.contains("fov_degrees")) {
    c.fov_degrees = number(member(path, "fov_degrees"), j["fov_degrees"]);
    if (!(c.fov_degrees > 0 && c.fov_degrees < 180))
      fail(member(path, "fov_degrees"), "must lie between 0 and 180 degrees");
  }
  const double f[3] = {c.target.x - c.eye.x, c.target.y - c.eye.y, c.target.z - c.eye.z};
  const double fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
  if (!(fl > 0)) fail(path, "\"eye\" and \"target\" are the same point");
  const double* u = &c.up.x;
  const double x[3] = {f[1] * u[2] - f[2] * u[1], f[2] * u[0] - f[0] * u[2], f[0] * u[1] - f[1] * u[0]};
  const double ul = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  if (!(std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]) > 1e-9 * fl * ul))
    fail(member(path, "up"), "\"up\" is zero or parallel to the viewing direction");
}

void Loader::read_materials(Scene& s, const std::string& path, const json& j) {
  expect_object(path, j);
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string p = member(path, it.key());
    const json& m = it.value();
    expect_object(p, m);
    if (m.contains("shader")) {
      allow_keys(p, m, {"shader", "parameters"});
      auto b = light_block(p, m, "material");
      s.material_shaders[it.key()] = b.get();
      s.blocks.push_back(std::move(b));
      continue;
    }
    allow_keys(p, m, {"diffuse", "mirror", "glossy", "glass"});
    if (m.size() != 1)
      fail(p, "a material is { \"diffuse\": ... }, { \"mirror\": ... }, { \"glossy\": ... }, "
              "{ \"glass\": ... } or { \"shader\": ... }");
    auto mat = std::make_unique<Material>();
    mat->name = it.key();
    const std::string key = m.begin().key();
    const std::string kp = member(p, key);
    std::string colour_path = kp;
    if (key == "diffuse") {
      mat->kind = MaterialKind::diffuse;
      const json& c = m["diffuse"];
      if (c.is_object()) {
        mat->texture = subshader(kp, c);
        mat->colour = hevColor{1, 1, 1};
      } else {
        mat->colour = colour(kp, c);
      }
    } else if (key == "mirror") {
      mat->kind = MaterialKind::mirror;
      mat->colour = colour(kp, m["mirror"]);
    } else if (key == "glossy") {
      const json& g = m["glossy"];
      allow_keys(kp, g, {"base_colour", "metallic", "roughness"});
      mat->kind = MaterialKind::glossy;
      colour_path = member(kp, "base_colour");
      mat->colour = hevColor{1, 1, 1};
      if (g.contains("base_colour") && g["base_colour"].is_object())
        mat->texture = subshader(colour_path, g["base_colour"]);
      else if (g.contains("base_colour"))
        mat->colour = colour(colour_path, g["base_colour"]);
      mat->metallic = g.contains("metallic") ? unit_fraction(member(kp, "metallic"), g["metallic"]) : 0.0f;
      mat->roughness = g.contains("roughness") ? unit_fraction(member(kp, "roughness"), g["roughness"]) : 0.5f;
    } else {
      const json& g = m["glass"];
      allow_keys(kp, g, {"transmittance", "reflectance"});
      mat->kind = MaterialKind::glass;
      mat->colour = hevColor{1, 1, 1};
      if (!g.contains("transmittance")) fail(kp, "missing key \"transmittance\"");
      const std::string tp = member(kp, "transmittance");
      const double tau = number(tp, g["transmittance"]);
      if (!(tau > 0 && tau <= ThinGlass::kMaxTransmittance))
        fail(tp, "the normal-incidence transmittance of an uncoated pane lies in (0, " +
                     std::to_string(ThinGlass::kMaxTransmittance).substr(0, 5) + "]");
      double rho = -1;
      if (g.contains("reflectance")) {
        const std::string rp = member(kp, "reflectance");
        rho = number(rp, g["reflectance"]);
        if (!(rho >= 0 && rho + tau <= 1)) fail(rp, "a reflectance lies between 0 and 1 - transmittance");
      }
      mat->glass = ThinGlass(tau, rho);
    }
    const float* c = &mat->colour.r;
    for (int k = 0; k < 3; ++k)
      if (!(c[k] >= 0 && c[k] <= 1)) fail(element(colour_path, size_t(k)), "a reflectance lies between 0 and 1");
    s.materials[it.key()] = std::move(mat);
  }
}

std::shared_ptr<const MeshData> Loader::obj_mesh(const std::string& path,
                                                 const std::string& file) {
  auto known = meshes_.find(file);
  if (known != meshes_.end()) return known->second;
  auto mesh = std::make_shared<MeshData>();
  std::string why;
  if (!load_obj(file, *mesh, &why)) fail(path, "cannot read " + in_quotes(file) + ": " + why);
  meshes_[file] = mesh;
  return mesh;
}

void Loader::read_objects(Scene& s, const std::string& path, const json& j) {
  if (!j.is_array()) fail(path, "expected an array, found " + kind_of(j));
  for (size_t i = 0; i < j.size(); ++i) {
    const std::string p = element(path, i);
    const json& o = j[i];
    if (o.is_object() && o.contains("gltf")) {
      // A glTF file placed as a whole: its objects, lights and emitters join the scene's.
      allow_keys(p, o, {"gltf", "transform"});
      GltfPlacement g;
      g.where = member(p, "gltf");
      identity16(g.parent);
      if (o.contains("transform")) transform(member(p, "transform"), o["transform"], g.parent);
      for (const std::string& f : load_gltf(s, file(g.where, o["gltf"]), label_, g, object_lights_)) note_file(f, f);
      continue;
    }
    allow_keys(p, o, {"name", "mesh", "material", "light", "transform", "maintenance_factor", "gltf"});
    auto obj = std::make_unique<SceneObject>();
    obj->label = o.contains("name") ? string(member(p, "name"), o["name"]) : p;
    if (!o.contains("mesh")) fail(p, "missing key \"mesh\"");
    const std::string mp = member(p, "mesh");
    const json& mesh = o["mesh"];
    // An OBJ without "material" and "light" keys takes its materials from its own libraries.
    const bool file_materials = mesh.is_string() && !o.contains("material") && !o.contains("light");
    ObjMaterials obj_materials;
    std::string obj_file;
    if (mesh.is_string()) {
      const std::string f = file(mp, mesh);
      obj_file = f;
      if (file_materials) {
        // Read with its materials (split per material below): this object's own copy.
        auto own = std::make_shared<MeshData>();
        std::string why;
        if (!load_obj(f, *own, &why, &obj_materials)) fail(mp, "cannot read " + in_quotes(f) + ": " + why);
        obj->share_mesh(std::move(own));
      } else {
        obj->share_mesh(obj_mesh(mp, f));
      }
      obj->geometry_type = "obj";
      // The OBJ's material libraries and their textures are files the scene reads too.
      for (const std::string& library : obj_materials.files) note_file(library, library);
      for (const ObjMaterial& material : obj_materials.materials)
        if (!material.map_kd.empty()) note_file(material.map_kd, material.map_kd);
    } else {
      allow_keys(mp, mesh, {"quad", "box", "sphere"});
      if (mesh.size() != 1) fail(mp, "a mesh is a file name or one of \"quad\", \"box\", \"sphere\"");
      if (mesh.contains("quad")) {
        const json& q = mesh["quad"];
        const std::string qp = member(mp, "quad");
        if (!q.is_array() || q.size() != 2) fail(qp, "expected [width, height]");
        obj->set_mesh(make_quad(float(positive(element(qp, 0), q[0])), float(positive(element(qp, 1), q[1]))));
        obj->geometry_type = "quad";
      } else if (mesh.contains("box")) {
        double b[3];
        triple(member(mp, "box"), mesh["box"], b);
        for (size_t k = 0; k < 3; ++k)
          if (!(b[k] > 0)) fail(element(member(mp, "box"), k), "must be greater than 0");
        obj->set_mesh(make_box(float(b[0]), float(b[1]), float(b[2])));
        obj->geometry_type = "box";
      } else {
        obj->set_mesh(make_sphere(float(positive(member(mp, "sphere"), mesh["sphere"])), 4));
        obj->geometry_type = "sphere";
      }
    }
    for (float c : obj->mesh().xyz)
      if (!std::isfinite(c) || std::fabs(c) > 1e30f) fail(mp, "coordinates out of range");
    double m[16];
    identity16(m);
    if (o.contains("transform")) transform(member(p, "transform"), o["transform"], m);
    obj->set_object_to_world(m);
    obj->has_geometry = true;
    if (file_materials) {
      place_obj_parts(s, p, obj_file, *obj, obj_materials);
      continue;
    }

    LightBlock* emitter = nullptr;
    if (o.contains("material")) {
      const std::string name = string(member(p, "material"), o["material"]);
      auto mt = s.materials.find(name);
      auto ms = s.material_shaders.find(name);
      if (mt != s.materials.end()) {
        obj->material = mt->second.get();
      } else if (ms != s.material_shaders.end()) {
        emitter = ms->second;
      } else {
        fail(member(p, "material"), "unknown material " + in_quotes(name));
      }
    }
    if (o.contains("light")) {
      const std::string lp = member(p, "light");
      allow_keys(lp, o["light"], {"shader", "parameters"});
      if (emitter) fail(lp, "the object's material is already a light shader");
      auto b = light_block(lp, o["light"], "object");
      emitter = b.get();
      s.blocks.push_back(std::move(b));
    }
    if (!obj->material && !emitter) fail(p, "missing key \"material\"");
    obj->emitter = emitter;
    obj->update_world_vertices();  // the normals follow once all objects are known
    for (float c : obj->world_xyz)
      if (!std::isfinite(c) || std::fabs(c) > 1e30f)
        fail(o.contains("transform") ? member(p, "transform") : mp, "world coordinates out of range");
    if (o.contains("maintenance_factor")) {
      if (!emitter) fail(member(p, "maintenance_factor"), "the object emits no light");
      obj->maintenance_factor = maintenance(member(p, "maintenance_factor"), o["maintenance_factor"]);
      own_maintenance_.insert(obj.get());
    }
    SceneObject* placed = s.add_object(std::move(obj));
    if (emitter) {
      LightUse use;
      use.block = emitter;
      use.instance = placed;
      use.where = o.contains("light") ? member(p, "light") : member(p, "material");
      object_lights_.push_back(use);
    }
  }
}

// An OBJ object split by the materials its faces use: one placed object per material, with
// the scene's material of the same name where there is one, else the file's (and, where
// the file gives Ke, an emissive shader of colour Ke on the same surface).
void Loader::place_obj_parts(Scene& s, const std::string& p, const std::string& obj_file,
                             const SceneObject& whole, const ObjMaterials& fm) {
  std::map<int, std::vector<uint32_t>> by_material;  // material index -> triangles
  const uint32_t triangles = whole.mesh().triangle_count();
  for (uint32_t t = 0; t < triangles; ++t) {
    const int id = t < fm.triangle_material.size() ? fm.triangle_material[t] : -1;
    by_material[id >= 0 && size_t(id) < fm.materials.size() ? id : -1].push_back(t);
  }
  if (by_material.count(-1))
    fail(p, "faces without a material (no usemtl, or a name no material library defines) and no "
            "\"material\" key");
  for (const auto& [id, tris] : by_material) {
    const ObjMaterial& om = fm.materials[size_t(id)];
    auto part = std::make_unique<SceneObject>();
    part->label = whole.label + " [" + om.name + "]";
    part->geometry_type = "obj";
    const MeshData& all = whole.mesh();
    auto piece = std::make_shared<MeshData>();
    std::vector<uint32_t> remap(all.vertex_count(), UINT32_MAX);
    for (uint32_t t : tris)
      for (int c = 0; c < 3; ++c) {
        const uint32_t v = all.indices[3 * size_t(t) + size_t(c)];
        if (remap[v] == UINT32_MAX) {
          remap[v] = piece->vertex_count();
          piece->xyz.insert(piece->xyz.end(), &all.xyz[3 * size_t(v)], &all.xyz[3 * size_t(v)] + 3);
        }
        piece->indices.push_back(remap[v]);
      }
    part->share_mesh(std::move(piece));
    part->set_object_to_world(whole.object_to_world());
    part->has_geometry = true;
    LightBlock* emitter = nullptr;
    const std::string where = member(p, "mesh") + " (material " + in_quotes(om.name) + ")";
    auto mt = s.materials.find(om.name);
    auto ms = s.material_shaders.find(om.name);
    if (mt != s.materials.end()) {
      part->material = mt->second.get();
    } else if (ms != s.material_shaders.end()) {
      emitter = ms->second;
    } else {
      // The file's material, made once per file and name.
      const std::string key = obj_file + "#" + om.name;
      std::unique_ptr<Material>& slot = s.materials[key];
      if (!slot) slot = std::make_unique<Material>(material_from_obj(om, obj_file));
      part->material = slot.get();
      if (std::max(om.ke[0], std::max(om.ke[1], om.ke[2])) > 0) {
        LightBlock*& block = obj_emitters_[key];
        if (!block) {
          const json light = {{"shader", "hev_emissive"},
                              {"parameters", {{"color", {om.ke[0], om.ke[1], om.ke[2]}}, {"intensity", 1}}}};
          auto b = light_block(where, light, "material");
          block = b.get();
          s.blocks.push_back(std::move(b));
        }
        emitter = block;
      }
    }
    part->emitter = emitter;
    part->update_world();
    for (float c : part->world_xyz)
      if (!std::isfinite(c) || std::fabs(c) > 1e30f) fail(p, "world coordinates out of range");
    SceneObject* placed = s.add_object(std::move(part));
    if (emitter) {
      LightUse use;
      use.block = emitter;
      use.instance = placed;
      use.where = where;
      object_lights_.push_back(use);
    }
  }
}

// One light of a "lights" entry at the object-to-world matrix m16, named `label`.
void Loader::place_light(Scene& s, const std::string& path, const json& l, const std::string& label,
                         const double* m16, const json* factor) {
  auto b = light_block(path, l, "light");
  double m[16];
  std::memcpy(m, m16, sizeof(m));
  // A luminaire file's directions as photometry defines them (luminaire_frame.h).
  if (b->shader == "hev_ies_light") orient_luminaire(*b->block, m);
  SceneObject* inst = s.add_light(std::move(b), label, m, path);
  if (factor) {
    inst->maintenance_factor = maintenance(member(path, "maintenance_factor"), *factor);
    own_maintenance_.insert(inst);
  }
}

// Copies per row of an array or a line: enough for a hall, few enough that a typing slip
// (a million) is refused rather than swallowing the memory.
constexpr int64_t kMaxCopies = 10000;

void Loader::read_lights(Scene& s, const std::string& path, const json& j) {
  if (!j.is_array()) fail(path, "expected an array, found " + kind_of(j));
  for (size_t i = 0; i < j.size(); ++i) {
    const std::string p = element(path, i);
    const json& l = j[i];
    allow_keys(p, l, {"name", "shader", "parameters", "transform", "maintenance_factor", "array", "line"});
    const std::string label = l.contains("name") ? string(member(p, "name"), l["name"]) : p;
    double m[16];
    identity16(m);
    if (l.contains("transform")) transform(member(p, "transform"), l["transform"], m);
    const json* factor = l.contains("maintenance_factor") ? &l["maintenance_factor"] : nullptr;
    if (l.contains("array") && l.contains("line")) fail(p, "\"array\" and \"line\" cannot be combined");
    // Copies of the luminaire, centred on its transform: offsets (scene units) in world
    // coordinates added to the transform's translation, the luminaire's orientation kept.
    std::vector<std::pair<std::string, hevVector3d>> copies;
    if (l.contains("array")) {
      // A grid of nx x nz luminaires, spacing dx along world x and dz along world z.
      const std::string ap = member(p, "array");
      const json& a = l["array"];
      allow_keys(ap, a, {"counts", "spacing"});
      for (const char* key : {"counts", "spacing"})
        if (!a.contains(key)) fail(ap, std::string("missing key \"") + key + "\"");
      const std::string cp = member(ap, "counts"), sp = member(ap, "spacing");
      if (!a["counts"].is_array() || a["counts"].size() != 2) fail(cp, "expected [nx, nz]");
      if (!a["spacing"].is_array() || a["spacing"].size() != 2) fail(sp, "expected [dx, dz] (scene units)");
      const int64_t nx = integer(element(cp, 0), a["counts"][0], 1, kMaxCopies);
      const int64_t nz = integer(element(cp, 1), a["counts"][1], 1, kMaxCopies);
      if (nx * nz > kMaxCopies) fail(cp, "more than " + std::to_string(kMaxCopies) + " luminaires");
      const double dx = positive(element(sp, 0), a["spacing"][0]);
      const double dz = positive(element(sp, 1), a["spacing"][1]);
      for (int64_t ix = 0; ix < nx; ++ix)
        for (int64_t iz = 0; iz < nz; ++iz)
          copies.emplace_back("[" + std::to_string(ix) + "," + std::to_string(iz) + "]",
                              hevVector3d{(double(ix) - 0.5 * double(nx - 1)) * dx, 0,
                                          (double(iz) - 0.5 * double(nz - 1)) * dz});
    } else if (l.contains("line")) {
      // A continuous row: `count` luminaires end to end over `length` (scene units) along
      // `direction` (default world x), each centred in its share of the row.
      const std::string lp = member(p, "line");
      const json& r = l["line"];
      allow_keys(lp, r, {"count", "length", "direction"});
      for (const char* key : {"count", "length"})
        if (!r.contains(key)) fail(lp, std::string("missing key \"") + key + "\"");
      const int64_t n = integer(member(lp, "count"), r["count"], 1, kMaxCopies);
      const double length = positive(member(lp, "length"), r["length"]);
      hevVector3d d{1, 0, 0};
      if (r.contains("direction")) d = vector(member(lp, "direction"), r["direction"]);
      const double dl = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
      if (!(dl > 0)) fail(member(lp, "direction"), "a direction cannot be zero");
      const double step = length / double(n);
      for (int64_t k = 0; k < n; ++k) {
        const double t = (double(k) - 0.5 * double(n - 1)) * step / dl;
        copies.emplace_back("[" + std::to_string(k) + "]", hevVector3d{d.x * t, d.y * t, d.z * t});
      }
    }
    if (copies.empty()) {
      place_light(s, p, l, label, m, factor);
      continue;
    }
    for (const auto& c : copies) {
      double mc[16];
      std::memcpy(mc, m, sizeof(mc));
      mc[12] += c.second.x;
      mc[13] += c.second.y;
      mc[14] += c.second.z;
      for (int k = 12; k < 15; ++k)
        if (std::fabs(mc[k]) > double(std::numeric_limits<float>::max()))
          fail(p, "the array reaches out of the single-precision range");
      place_light(s, p + c.first, l, label + c.first, mc, factor);
    }
  }
}

// Every light instance without a factor of its own takes the scene's.
void Loader::apply_maintenance(Scene& s) const {
  for (const auto& o : s.objects)
    if (!own_maintenance_.count(o.get())) o->maintenance_factor = s.render.maintenance_factor;
}

// A sun and sky pair from a place, a date and a clock time (render/scene/daylight.h).
void Loader::read_daylight(Scene& s, const std::string& path, const json& j) {
  allow_keys(path, j, {"latitude", "longitude", "utc_offset", "timezone", "date", "time", "sky_type",
                       "north_degrees", "direct_normal_lux", "diffuse_horizontal_lux",
                       "ground_albedo", "weather", "sky_model", "maintenance_factor"});
  const bool weather = j.contains("weather");
  if (weather)
    for (const char* key : {"latitude", "longitude", "utc_offset", "direct_normal_lux", "diffuse_horizontal_lux"})
      if (j.contains(key)) fail(member(path, key), "comes from the weather file (\"weather\")");
  DaylightSettings d;
  auto ranged = [&](const char* key, double lo, double hi, double& out) {
    if (!j.contains(key)) return;
    out = number(member(path, key), j[key]);
    if (out < lo || out > hi)
      fail(member(path, key), "must lie between " + json(lo).dump() + " and " + json(hi).dump());
  };
  // A weather file gives the place; the date and time pick its hour.
  const char* const required[] = {"date", "time", "latitude", "longitude"};
  for (size_t k = 0; k < (weather ? 2u : 4u); ++k)
    if (!j.contains(required[k])) fail(path, std::string("missing key \"") + required[k] + "\"");
  ranged("latitude", -90, 90, d.latitude_deg);
  ranged("longitude", -180, 180, d.longitude_deg);
  ranged("utc_offset", -14, 14, d.time.utc_offset_hours);
  ranged("north_degrees", -360, 360, d.north_degrees);
  std::string why;
  const std::string date = string(member(path, "date"), j["date"]);
  if (!parse_date(date, d.time.year, d.time.month, d.time.day, &why))
    fail(member(path, "date"), why + ", found " + in_quotes(date));
  if (d.time.year < 1900 || d.time.year > 2100)
    fail(member(path, "date"), "the solar position is computed for the years 1900 to 2100");
  const std::string clock = string(member(path, "time"), j["time"]);
  if (!parse_clock(clock, d.time.hours, &why))
    fail(member(path, "time"), why + ", found " + in_quotes(clock));
  if (j.contains("timezone")) {
    if (j.contains("utc_offset")) fail(path, "\"timezone\" and \"utc_offset\" are two ways to set the clock; use one");
    const std::string zone = string(member(path, "timezone"), j["timezone"]);
    if (!zone_utc_offset(zone, d.time.year, d.time.month, d.time.day, d.time.hours, d.time.utc_offset_hours, &why))
      fail(member(path, "timezone"), why);
  }
  if (j.contains("sky_type")) d.sky_type = int(integer(member(path, "sky_type"), j["sky_type"], 1, 16));
  if (j.contains("direct_normal_lux")) {
    d.has_direct_normal = true;
    ranged("direct_normal_lux", 0, 2e5, d.direct_normal_lux);
  }
  if (j.contains("diffuse_horizontal_lux")) {
    d.has_diffuse_horizontal = true;
    ranged("diffuse_horizontal_lux", 0, 2e5, d.diffuse_horizontal_lux);
  }
  if (j.contains("ground_albedo")) {
    d.ground_albedo = colour(member(path, "ground_albedo"), j["ground_albedo"]);
    const float* c = &d.ground_albedo.r;
    for (int k = 0; k < 3; ++k)
      if (!(c[k] >= 0 && c[k] <= 1))
        fail(element(member(path, "ground_albedo"), size_t(k)), "an albedo lies between 0 and 1");
  }
  if (j.contains("sky_model")) {
    const std::string model = string(member(path, "sky_model"), j["sky_model"]);
    if (model != "cie" && model != "perez")
      fail(member(path, "sky_model"), "expected \"cie\" or \"perez\", found " + in_quotes(model));
    d.perez_sky = model == "perez";
  }
  if (weather) {
    const std::string epw = file(member(path, "weather"), j["weather"]);
    WeatherFile w;
    if (!read_epw(epw, w, &why)) fail(member(path, "weather"), why);
    if (!daylight_from_weather(w, d.time.month, d.time.day, d.time.hours, d, &why))
      fail(member(path, "weather"), why);
  }
  const size_t before = s.lights.size();
  if (!add_daylight(s, d, compute_daylight(d), path, &why)) fail(path, why);
  s.has_daylight = true;
  s.daylight = d;
  // The glazing's own maintenance factor (dirt on the panes) for the sun and the sky.
  if (j.contains("maintenance_factor")) {
    const double f = maintenance(member(path, "maintenance_factor"), j["maintenance_factor"]);
    for (size_t k = before; k < s.lights.size(); ++k) {
      s.lights[k].instance->maintenance_factor = f;
      own_maintenance_.insert(s.lights[k].instance);
    }
  }
}

std::unique_ptr<Scene> Loader::load(const std::string& text) {
  json root;
  try {
    root = parse_scene_json(text, label_);
  } catch (const json::parse_error& e) {
    std::string what = e.what();
    const std::string tag = "parse error ";
    const size_t k = what.find(tag);
    fail("", "not valid JSON: " + (k == std::string::npos ? what : what.substr(k)));
  }
  allow_keys("", root, {"description", "settings", "render", "camera", "materials", "objects", "lights",
                    "frames", "daylight"});
  if (root.contains("description")) string("description", root["description"]);

  // Settings first: the installers' build reads them (the scene version).
  host_.settings() = hevScene_settings{};
  host_.render_options() = hevRender_options{};
  host_.base_dir = base_dir_;
  auto scene = std::make_unique<Scene>(host_);
  scene->path = label_;
  static const json kNoSettings = json::object();
  read_settings(*scene, "settings", root.contains("settings") ? root["settings"] : kNoSettings);

  if (root.contains("render")) read_render(*scene, "render", root["render"]);
  if (root.contains("camera")) read_camera(*scene, "camera", root["camera"]);
  if (root.contains("materials")) read_materials(*scene, "materials", root["materials"]);
  if (root.contains("objects")) read_objects(*scene, "objects", root["objects"]);
  if (root.contains("lights")) read_lights(*scene, "lights", root["lights"]);
  if (root.contains("daylight")) read_daylight(*scene, "daylight", root["daylight"]);
  // The light table: the "lights" entries in order, then the emitting objects in order.
  for (const LightUse& u : object_lights_) scene->lights.push_back(u);
  scene->mark_instances();
  apply_maintenance(*scene);
  scene->files = std::move(files_);
  return scene;
}

std::string folder_of(const std::string& path) {
  const size_t k = path.find_last_of('/');
  if (k == std::string::npos) return ".";
  return k == 0 ? "/" : path.substr(0, k);
}

}  // namespace

std::unique_ptr<Scene> load_gltf_scene(HostScene& host, const std::string& path, const std::string& camera) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    throw SceneError(one_line(path + ": cannot open the scene file: not a regular file"));
  host.settings() = hevScene_settings{};
  host.render_options() = hevRender_options{};
  host.base_dir = folder_of(path);
  auto scene = std::make_unique<Scene>(host);
  scene->path = path;
  GltfPlacement g;
  identity16(g.parent);
  g.take_camera = true;
  g.camera_name = camera;
  std::vector<LightUse> emitters;
  const std::vector<std::string> read = load_gltf(*scene, path, path, g, emitters);
  for (const LightUse& u : emitters) scene->lights.push_back(u);
  scene->mark_instances();
  char* real = realpath(path.c_str(), nullptr);
  scene->files.push_back({path, real ? std::string(real) : path});
  std::free(real);
  for (const std::string& f : read) scene->files.push_back({f, f});
  return scene;
}

std::unique_ptr<Scene> load_scene_text(HostScene& host, const std::string& text,
                                       const std::string& base_dir, const std::string& label) {
  Loader loader(host, base_dir, label);
  try {
    return loader.load(text);
  } catch (const SceneError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;  // out of memory is not a fault of the scene: the caller reports it as such
  } catch (const std::exception& e) {
    // Anything the JSON library reports beyond parsing (e.g. a number it cannot convert).
    throw SceneError(one_line(label + ": " + e.what()));
  }
}

std::unique_ptr<Scene> load_scene(HostScene& host, const std::string& path) {
  if (is_gltf_name(path)) return load_gltf_scene(host, path, "");
  std::string text, why;
  if (!read_file_bounded(path, kMaxSceneFileBytes, &text, &why))
    throw SceneError(one_line(path + ": cannot open the scene file: " + why));
  return load_scene_text(host, text, folder_of(path), path);
}

}  // namespace hevr
