// The module's only exported symbol: checks the host and registers the lights.
#include "module/install.h"

namespace hevl {
const char* const build_signature =
    "hevrender 0.1 (64-bit) hevlights built " __DATE__ " " __TIME__;
}

extern "C" __attribute__((visibility("default"))) void hev_initialize(hevScene& scene) {
  using namespace hevl;
  if (!hev_check_signature(scene, build_signature))
    hev_warning("Loading module \"%s\"with different version number\n", "hevlights.so");
  if (!hev_check_api_version(scene, hevAPI_VERSION)) {
    hev_critical("Cannot load module \"%s\" with an incompatible API\n", "hevlights.so");
    return;
  }
  hev_vnote("Installing hevlights.so\n");
  // Fixed install order.
  void (*const steps[])(hevScene&) = {install_sun_light,  install_spot_light, install_emissive,
                                      install_ies_light,  install_mesh_light, install_point_light,
                                      install_area_light, install_cie2003_sky, install_perez_sky};
  for (auto step : steps) step(scene);
}
