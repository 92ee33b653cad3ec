// One install step per light: creates the light's installer once (a function-local
// static) and registers it with the host under the light's shader name.
#pragma once

#include "host/hev_host.h"

namespace hevl {

void install_sun_light(hevScene& scene);       // "sun_light"        sky/sun_light.cpp
void install_spot_light(hevScene& scene);      // "hev_spotlight"    photometric/spot_light.cpp
void install_emissive(hevScene& scene);        // "hev_emissive"     emissive/emissive.cpp
void install_ies_light(hevScene& scene);       // "hev_ies_light"    photometric/ies_light.cpp
void install_mesh_light(hevScene& scene);      // "hev_mesh_light"   emissive/mesh_light.cpp
void install_point_light(hevScene& scene);     // "hev_point_light"  photometric/point_light.cpp
void install_area_light(hevScene& scene);      // "hev_arealight"    area/area_light.cpp
void install_cie2003_sky(hevScene& scene);     // "cie2003_sky"      sky/cie2003_sky.cpp
void install_perez_sky(hevScene& scene);       // "perez_sky"        sky/perez_sky.cpp

}  // namespace hevl

// The module entry point, exported from hevlights.so under exactly this plain name: C
// linkage keeps the symbol free of C++ name mangling, so any host finds it with
// dlsym(handle, "hev_initialize"). The scene is still passed by reference (an address at
// the ABI level, the same as a pointer).
extern "C" void hev_initialize(hevScene& scene);

namespace hevl {

// Build signature compared by the host: build, version, word size and date.
extern const char* const build_signature;

}  // namespace hevl
