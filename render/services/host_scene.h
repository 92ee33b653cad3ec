// Room render/services: what the module calls through host/ (messages, memory, contexts,
// samplers, images, registry, parameter blocks). Includes host/ and the standard library only.
//
// The host's scene: settings, render options, registry of installers, bounds, random
// tables, files and the test knobs of the loading checks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/hev_host.h"

namespace hevr {

struct Registration {
  std::string name;
  const hevInstaller* installer;
};

class HEV_HOST_API HostScene {
 public:
  HostScene();
  ~HostScene();
  HostScene(const HostScene&) = delete;
  HostScene& operator=(const HostScene&) = delete;

  static HostScene& from(const hevScene& scene);  // the host scene behind a handle

  hevScene& scene() { return scene_; }
  hevScene_settings& settings() { return settings_; }
  hevRender_options& render_options() { return render_options_; }

  // Installers in registration order (a name registered twice appears twice).
  const std::vector<Registration>& registrations() const { return registrations_; }
  // The last installer registered under name, or null.
  const hevInstaller* find_installer(const std::string& name) const;
  void add_registration(const char* name, const hevInstaller* installer);
  void clear_registrations() { registrations_.clear(); }

  // Loads a module with dlopen and runs its hev_initialize on this scene. False (with
  // error set) when the file cannot be loaded or has no entry point.
  bool load_module(const std::string& path, std::string* error = nullptr);

  // Scene bounds in scene units (box; the bounding sphere is derived from it).
  void set_bounds(const hevVector3d& min, const hevVector3d& max);
  hevVector3d bounds_min() const { return bounds_min_; }
  hevVector3d bounds_max() const { return bounds_max_; }

  // Folder against which relative file names are resolved.
  std::string base_dir;

  // The build signature the last loaded module presented ("" before any).
  std::string module_signature;

  // Loading-check knobs (tests): signature answer and the accepted interface version.
  bool accept_signature = true;
  int32_t api_version = hevAPI_VERSION;

  // Random tables of 128 x 4096 pairs (made on first use from a fixed seed).
  const float* random_tables();

  // Group items by id (objects that emitting lights may look up).
  void set_group_item(hev::GroupItemId id, int32_t kind, hevInstance* object);
  const hevGroup_item* group_item(hev::GroupItemId id) const;

  // Errors reported through hev_get_error_info.
  struct ErrorReport {
    uint32_t object_number;
    const hevShader* light;
    std::string geometry_type;
  };
  std::vector<ErrorReport> error_reports;
  hevError_info* error_info();

  void* renderer = nullptr;  // the renderer's scene, when a renderer owns this scene

 private:
  hevScene scene_;
  hevScene_settings settings_;
  hevRender_options render_options_;
  std::vector<Registration> registrations_;
  std::vector<void*> modules_;
  hevVector3d bounds_min_{-1, -1, -1}, bounds_max_{1, 1, 1};
  std::unique_ptr<float[]> random_tables_;
  struct Items;
  std::unique_ptr<Items> items_;
  struct ErrorSink;
  std::unique_ptr<ErrorSink> error_sink_;
};

}  // namespace hevr
