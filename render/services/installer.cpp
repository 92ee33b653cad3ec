// Default operations of the host's base classes.
#include <cfloat>

#include "host/hev_host.h"
#include "render/services/tracer.h"

// Supplies the behaviour a derived installer, sampler or handle class inherits when it overrides
// nothing. Most defaults are neutral answers such as zero or an unchanged block. The exception is
// the parameter offset, which is worked out by walking the table that the derived class returns
// from parameters().
hevInstaller::hevInstaller() : registered_name_("") {}
hevInstaller::~hevInstaller() = default;
int32_t hevInstaller::version() const { return 1; }
int32_t hevInstaller::return_type() const { return hevPARAM_COLOR; }
void* hevInstaller::build(hevScene*, void* block) const { return block; }
int32_t hevInstaller::parameter_offset(int32_t index) const {
  // The layout rule: start at 8, round up to each type's alignment, advance by its size.
  const hevParameter_declaration* t = parameters();
  // A 4-byte value aligned to 4, followed by one aligned to 16, lands at 8 and then at 16, since
  // 12 rounds up to 16.
  uint32_t offset = 8;
  for (int32_t i = 0; t && t[i].type != hevPARAM_END; ++i) {
    const uint32_t a = hev_parameter_alignment(t[i].type);
    // Stops before the rounding below would divide by zero.
    if (a == 0) return -1;
    offset = (offset + a - 1) / a * a;
    if (i == index) return static_cast<int32_t>(offset);
    offset += hev_parameter_size(t[i].type);
  }
  // Reached for a null table, a negative index or one at or past the end marker.
  return -1;
}
uint32_t hevInstaller::flags() const { return 0; }
uint32_t hevInstaller::availability() const { return 0; }
const char* hevInstaller::output_name(int32_t) const { return "result"; }
hevBool hevInstaller::update(void*) const { return 0; }
int32_t hevInstaller::base_node_type() const { return 0; }
const char* hevInstaller::get_name() const { return registered_name_; }

hevBool hevBSDF_sampler::sample_emitter(hevColor& power, hevRay&) const {
  power = hevColor{0.0f, 0.0f, 0.0f};
  return 0;
}

hevBool hevBSDF_sampler::emitter_stats(hevRay&, hevEmitter_stats& stats) const {
  for (int i = 0; i < 3; ++i) {
    // With no known extent, the box spans the whole float range.
    stats.box_min[i] = -FLT_MAX;
    stats.box_max[i] = FLT_MAX;
  }
  stats.power = weight;
  return 1;
}

hevBool hevBSDF_sampler::bake(hevRay&, hevBSDF_baked&) const { return 0; }

hevRandom::~hevRandom() = default;
hevInstance::~hevInstance() = default;
hevGeometry_node::~hevGeometry_node() = default;
hevTracer::~hevTracer() = default;
