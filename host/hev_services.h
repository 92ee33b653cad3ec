// Host services: loading checks, messages, memory, locks, scene queries, files, random
// tables and the zenith-luminance model.
#pragma once

#include <cstdio>

#include "hev_queries.h"
#include "hev_types.h"

struct hevScene;
struct hevRay;
class hevShader;

// ---- Loading -------------------------------------------------------------------------
// True when the module's build signature matches the host's build.
HEV_HOST_API hevBool hev_check_signature(hevScene& scene, const char* signature);
// True when the host speaks the given interface version (this host: 0x40001).
HEV_HOST_API hevBool hev_check_api_version(hevScene& scene, int32_t version);
constexpr int32_t hevAPI_VERSION = 0x40001;

// ---- Messages (printf-style formats ending in a newline) ------------------------------
HEV_HOST_API void hev_info(const char* format, ...) __attribute__((format(printf, 1, 2)));
HEV_HOST_API void hev_note(const char* format, ...) __attribute__((format(printf, 1, 2)));
HEV_HOST_API void hev_vnote(const char* format, ...) __attribute__((format(printf, 1, 2)));
HEV_HOST_API void hev_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
HEV_HOST_API void hev_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
HEV_HOST_API void hev_critical(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Error-information object of a scene (reports objects that cannot serve a light).
class HEV_HOST_API hevError_info {
 public:
  // Reports that an object (number from its host record, 0 when none) cannot give the
  // light shader `light` a triangle mesh; geometry_type names the object's geometry kind.
  virtual void report(uint32_t object_number, hevShader* light, const char* geometry_type);
 protected:
  ~hevError_info() = default;
};
HEV_HOST_API hevError_info* hev_get_error_info(const hevScene& scene);

// ---- Memory ---------------------------------------------------------------------------
HEV_HOST_API void* hev_malloc(size_t bytes);  // null when out of memory
HEV_HOST_API void hev_free(void* block);       // null allowed
HEV_HOST_API void* hev_malloc_aligned(size_t bytes, size_t alignment);
HEV_HOST_API void hev_free_aligned(void* block);  // null allowed

// ---- Locks (mutual exclusion) ---------------------------------------------------------
struct hevLock;
HEV_HOST_API hevLock* hev_lock_alloc();
HEV_HOST_API void hev_lock(hevLock* lock);
HEV_HOST_API void hev_unlock(hevLock* lock);
HEV_HOST_API void hev_lock_free(hevLock* lock);  // null allowed

// ---- Scene queries ---------------------------------------------------------------------
// Codes: hevQUERY_BOUNDING_SPHERE and hevINFO_BOUNDING_BOX of hev_queries.h.
HEV_HOST_API hevBool hev_query(const hevScene* scene, int32_t code, void* result);
HEV_HOST_API hevBool hev_info(const hevRay& ray, int32_t code, void* result);

// Opens a file the scene names (relative names resolve against the scene's folder).
HEV_HOST_API FILE* hev_fopen(const hevScene& scene, const char* name, const char* mode);

// Random tables: at least 128 x 4096 pairs of uniform floats in [0, 1), pair k at
// [2k], [2k + 1]. Valid for the life of the scene.
constexpr uint32_t hevRANDOM_TABLE_COUNT = 128;
constexpr uint32_t hevRANDOM_TABLE_PAIRS = 4096;
HEV_HOST_API const float* hev_get_random_tables(const hevScene& scene);

// ---- Photometry -------------------------------------------------------------------------
// Zenith luminance of the sky in kcd/m^2 for the sun's altitude in radians and the sky
// class k (1 overcast, 0.5 intermediate, 0 clear). Always positive.
HEV_HOST_API float hev_get_cie_sky_zenith_luminance_ies(float altitude_radians, float k);
