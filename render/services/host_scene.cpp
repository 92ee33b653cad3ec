// The host's scene: registry, loading checks, scene queries, files, random tables, group
// items and error reports.
#include "render/services/host_scene.h"
#include "render/services/pcg32.h"

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include "render/services/file_read.h"
#include "render/services/messages.h"

namespace hevr {

struct HostScene::Items {
  std::map<hev::GroupItemId, hevGroup_item> items;
};

struct HostScene::ErrorSink final : public hevError_info {
  explicit ErrorSink(HostScene& s) : scene(s) {}
  void report(uint32_t object_number, hevShader* light, const char* geometry_type) override {
    std::lock_guard<std::mutex> lock(mutex);
    scene.error_reports.push_back(
        ErrorReport{object_number, light, geometry_type ? geometry_type : ""});
    hev_error("Object %u cannot serve as an emitter: geometry \"%s\" has no triangle mesh\n",
              object_number, geometry_type ? geometry_type : "unknown");
  }
  HostScene& scene;
  std::mutex mutex;
};

HostScene::HostScene()
    : settings_{}, render_options_{}, items_(new Items), error_sink_(new ErrorSink(*this)) {
  scene_.settings = &settings_;
  scene_.host = this;
}

HostScene::~HostScene() {
  // Modules stay loaded for the life of the process: installers registered with other
  // scenes and parameter blocks still alive may point into them.
}

HostScene& HostScene::from(const hevScene& scene) { return *static_cast<HostScene*>(scene.host); }

const hevInstaller* HostScene::find_installer(const std::string& name) const {
  for (auto it = registrations_.rbegin(); it != registrations_.rend(); ++it)
    if (it->name == name) return it->installer;
  return nullptr;
}

void HostScene::add_registration(const char* name, const hevInstaller* installer) {
  registrations_.push_back(Registration{name ? name : "", installer});
}

bool HostScene::load_module(const std::string& path, std::string* error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    if (error) *error = dlerror();
    return false;
  }
  using Entry = void (*)(hevScene&);
  // The entry point has C linkage: its symbol is the plain name.
  auto entry = reinterpret_cast<Entry>(dlsym(handle, "hev_initialize"));
  if (!entry) {
    if (error) *error = "no hev_initialize in " + path;
    dlclose(handle);  // not a module: nothing of it stays loaded
    return false;
  }
  modules_.push_back(handle);
  entry(scene_);
  return true;
}

void HostScene::set_bounds(const hevVector3d& min, const hevVector3d& max) {
  bounds_min_ = min;
  bounds_max_ = max;
}

const float* HostScene::random_tables() {
  static std::once_flag once;
  static std::unique_ptr<float[]> tables;
  // One set of tables for the process: a PCG32 stream from a fixed seed, so renders are
  // reproducible.
  std::call_once(once, [] {
    const size_t n = size_t(hevRANDOM_TABLE_COUNT) * hevRANDOM_TABLE_PAIRS * 2;
    tables.reset(new float[n]);
    Pcg32 pcg;  // the generator's default state and stream
    for (size_t i = 0; i < n; ++i) tables[i] = pcg.next_float();
  });
  return tables.get();
}

void HostScene::set_group_item(hev::GroupItemId id, int32_t kind, hevInstance* object) {
  items_->items[id] = hevGroup_item{kind, object};
}

const hevGroup_item* HostScene::group_item(hev::GroupItemId id) const {
  auto it = items_->items.find(id);
  return it == items_->items.end() ? nullptr : &it->second;
}

hevError_info* HostScene::error_info() { return error_sink_.get(); }

}  // namespace hevr

// ---- Host functions -------------------------------------------------------------------

using hevr::HostScene;

hevBool hev_check_signature(hevScene& scene, const char* signature) {
  if (signature) HostScene::from(scene).module_signature = signature;
  return HostScene::from(scene).accept_signature && signature != nullptr;
}

hevBool hev_check_api_version(hevScene& scene, int32_t version) {
  return version == HostScene::from(scene).api_version;
}

hevBool hev_register_shader(hevScene* scene, const char* name, const hevInstaller* installer) {
  if (!scene || !name || !installer) return 0;
  {
    // The module's installers are shared by every host that loads it, and hosts may load
    // it on several threads at once: the name is written under a lock, and only when it
    // changes, so that a host reading it never meets another's write.
    static std::mutex name_mutex;
    std::lock_guard<std::mutex> lock(name_mutex);
    if (!installer->registered_name_ || std::strcmp(installer->registered_name_, name) != 0)
      installer->registered_name_ = name;
  }
  HostScene::from(*scene).add_registration(name, installer);
  return 1;
}

hevBool hev_query(const hevScene* scene, int32_t code, void* result) {
  if (!scene || !result) return 0;
  if (code == hevQUERY_BOUNDING_SPHERE) {
    const HostScene& s = HostScene::from(*scene);
    const hevVector3d a = s.bounds_min(), b = s.bounds_max();
    double* out = static_cast<double*>(result);
    out[0] = 0.5 * (a.x + b.x);
    out[1] = 0.5 * (a.y + b.y);
    out[2] = 0.5 * (a.z + b.z);
    const double dx = b.x - out[0], dy = b.y - out[1], dz = b.z - out[2];
    out[3] = std::sqrt(dx * dx + dy * dy + dz * dz);
    return 1;
  }
  return 0;
}

hevBool hev_info(const hevRay& ray, int32_t code, void* result) {
  if (!ray.scene || !result) return 0;
  if (code == hevINFO_BOUNDING_BOX) {
    const HostScene& s = HostScene::from(*ray.scene);
    const hevVector3d a = s.bounds_min(), b = s.bounds_max();
    double* out = static_cast<double*>(result);
    out[0] = a.x, out[1] = a.y, out[2] = a.z;
    out[3] = b.x, out[4] = b.y, out[5] = b.z;
    return 1;
  }
  return 0;
}

FILE* hev_fopen(const hevScene& scene, const char* name, const char* mode) {
  if (!name || !*name || !mode) return nullptr;
  const HostScene& s = HostScene::from(scene);
  std::string path = name;
  if (path[0] != '/' && !s.base_dir.empty()) path = s.base_dir + "/" + path;
  const bool read_only = mode[0] == 'r' && std::strchr(mode, '+') == nullptr;
  if (!read_only) return std::fopen(path.c_str(), mode);
  // Files for reading are regular files within the size limit (a device or pipe would be
  // read without end), opened as ordinary streams: the system's page cache shares their
  // content between the lights that read the same file.
  std::string why;
  FILE* f = hevr::open_regular_file(path, hevr::kMaxLightFileBytes, &why);
  if (!f) hev_error("Cannot read \"%s\": %s\n", name, why.c_str());
  return f;
}

const float* hev_get_random_tables(const hevScene& scene) {
  return HostScene::from(scene).random_tables();
}

const hevGroup_item* hev_group_item_from_id(const hevScene& scene, hev::GroupItemId id) {
  return HostScene::from(scene).group_item(id);
}

hevError_info* hev_get_error_info(const hevScene& scene) {
  return HostScene::from(scene).error_info();
}

void hevError_info::report(uint32_t, hevShader*, const char*) {}
