// The host's scene: registry, loading checks, scene queries, files, random tables, group
// items and error reports.
#include "render/services/host_scene.h"
#include "render/services/pcg32.h"

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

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

namespace {

// Contents of the files the lights read, shared by every light of a scene that reads the
// same file (10000 IES lights on one file read it once). Kept per scene while it lives, the
// oldest dropped beyond 256 files or 256 MB.
struct FileContent {
  std::string path;
  FileIdentity identity;
  std::shared_ptr<const std::string> bytes;
};
struct FileCache {
  std::deque<FileContent> files;
  uint64_t total_bytes = 0;
};
constexpr size_t kMaxCachedFiles = 256;
constexpr uint64_t kMaxCachedBytes = 256ull << 20;

std::mutex g_file_cache_mutex;
std::unordered_map<const HostScene*, FileCache>& file_caches() {
  static auto* caches = new std::unordered_map<const HostScene*, FileCache>;
  return *caches;
}

// The content of `path` for reading: from the cache when the file has not changed since it
// was read. Null (with the reason) when it cannot be read.
std::shared_ptr<const std::string> light_file_content(const HostScene& scene,
                                                      const std::string& path, std::string* why) {
  FileIdentity now;
  {
    std::lock_guard<std::mutex> lock(g_file_cache_mutex);
    FileCache& cache = file_caches()[&scene];
    if (file_identity(path, &now))
      for (const FileContent& f : cache.files)
        if (f.path == path && f.identity == now) return f.bytes;
  }
  std::string bytes;
  FileIdentity read_as;
  if (!read_file_bounded(path, kMaxLightFileBytes, &bytes, why, &read_as)) return nullptr;
  auto shared = std::make_shared<const std::string>(std::move(bytes));
  std::lock_guard<std::mutex> lock(g_file_cache_mutex);
  FileCache& cache = file_caches()[&scene];
  cache.files.push_back(FileContent{path, read_as, shared});
  cache.total_bytes += shared->size();
  while (cache.files.size() > kMaxCachedFiles ||
         (cache.total_bytes > kMaxCachedBytes && cache.files.size() > 1)) {
    cache.total_bytes -= cache.files.front().bytes->size();
    cache.files.pop_front();
  }
  return shared;
}

// A read-only stream over shared bytes; the bytes live as long as the stream (its cookie).
struct SharedStream {
  std::shared_ptr<const std::string> bytes;
  size_t at = 0;
};
ssize_t shared_read(void* cookie, char* out, size_t n) {
  auto* s = static_cast<SharedStream*>(cookie);
  const size_t left = s->bytes->size() - s->at;
  const size_t k = n < left ? n : left;
  std::memcpy(out, s->bytes->data() + s->at, k);
  s->at += k;
  return ssize_t(k);
}
int shared_seek(void* cookie, off64_t* offset, int whence) {
  auto* s = static_cast<SharedStream*>(cookie);
  const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(s->at)
                                                                   : int64_t(s->bytes->size());
  const int64_t to = base + *offset;
  if (to < 0 || to > int64_t(s->bytes->size())) return -1;
  s->at = size_t(to);
  *offset = to;
  return 0;
}
int shared_close(void* cookie) {
  delete static_cast<SharedStream*>(cookie);
  return 0;
}

}  // namespace

HostScene::~HostScene() {
  {
    std::lock_guard<std::mutex> lock(g_file_cache_mutex);
    file_caches().erase(this);
  }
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
  // The entry point is a C++ function taking hevScene&.
  auto entry = reinterpret_cast<Entry>(dlsym(handle, "_Z14hev_initializeR8hevScene"));
  if (!entry) {
    if (error) *error = "no hev_initialize in " + path;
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
  return HostScene::from(scene).accept_signature && signature != nullptr;
}

hevBool hev_check_api_version(hevScene& scene, int32_t version) {
  return version == HostScene::from(scene).api_version;
}

hevBool hev_register_shader(hevScene* scene, const char* name, const hevInstaller* installer) {
  if (!scene || !name || !installer) return 0;
  installer->registered_name_ = name;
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
  // Files for reading are regular files within the size limit, read once per scene.
  std::string why;
  std::shared_ptr<const std::string> bytes = hevr::light_file_content(s, path, &why);
  if (!bytes) {
    hev_error("Cannot read \"%s\": %s\n", name, why.c_str());
    return nullptr;
  }
  cookie_io_functions_t io{};
  io.read = hevr::shared_read;
  io.seek = hevr::shared_seek;
  io.close = hevr::shared_close;
  auto* stream = new hevr::SharedStream{std::move(bytes), 0};
  FILE* f = fopencookie(stream, "r", io);
  if (!f) delete stream;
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
