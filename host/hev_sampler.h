// Sampler interface, BSDF list, emitter statistics and baked lobes.
#pragma once

#include "hev_ray.h"
#include "hev_types.h"

// Bounds and power of an emitter, for the host's light selection.
struct hevEmitter_stats {
  float box_min[3];      // lower corner of the world-space bounding box (scene units)
  float box_max[3];      // upper corner (scene units)
  float power;           // scalar emitted power
  float normal_angle;    // half-angle of the cone of surface normals, radians (pi: all sides)
  float emission_angle;  // half-angle of emission around the normals, radians (pi/2: Lambert)
  float axis[3];         // axis of the normal cone (unit)
};
static_assert(sizeof(hevEmitter_stats) == 48, "hevEmitter_stats layout");

// Record a sampler's bake writes its lobe entries into.
struct hevBSDF_baked {
  hevArena* arena;          // arena the lobe entries are carved from
  void* entries[257];       // lobe entries in the order they were added
  uint32_t count;           // number of entries
};

// Baked lobe entries (32-bit fields, no padding).
struct hevBaked_emission_lobe {  // kind 4, 40 bytes
  uint32_t kind;                 // 4
  float scale;                   // 1.0
  float normal[3];               // geometric normal of the ray
  uint32_t reserved;             // 0
  float color[3];                // emitted colour
  uint32_t reserved1;            // (tail of the 40-byte slot; not written)
};
struct hevBaked_transmission_lobe {  // kind 3, 24 bytes
  uint32_t kind;                     // 3
  float weight;                      // largest component of the transmission
  float normal[3];                   // geometric normal of the ray
  uint32_t reserved;                 // 0
};
static_assert(sizeof(hevBaked_transmission_lobe) == 24, "transmission lobe is 24 bytes");
static_assert(sizeof(hevBaked_emission_lobe) == 40, "emission lobe is 40 bytes");

// Base class of samplers. A sampler is a plain object in the per-ray arena; it has no
// destructor and is never freed alone.
class HEV_HOST_API hevBSDF_sampler {
 public:
  // Draws a direction (and for lights with extent a point) for the shading point of ray;
  // writes out's direction/origin, densities and sample_flags, and the sample's weight.
  virtual hevBool sample(hevColor& weight_out, hevRay& ray, hevRay& out) const = 0;
  // Evaluates emission for directions the host has set; writes value and out's densities.
  virtual hevBool eval(hevColor& value, hevRay& at, hevRay& out) const = 0;
  // Draws a photon: out's origin, direction, densities, flags; power into power.
  // Host default: no photon (returns 0).
  virtual hevBool sample_emitter(hevColor& power, hevRay& out) const;
  // Fills stats. Host default: an unbounded box and the sampler's weight as power.
  virtual hevBool emitter_stats(hevRay& ray, hevEmitter_stats& stats) const;
  // Adds baked lobe entries. Host default: nothing (returns 0).
  virtual hevBool bake(hevRay& ray, hevBSDF_baked& baked) const;

  double normal[3];     // geometric normal of the creating ray (mesh and area samplers)
  hevColor albedo;      // colour the sampler carries
  float weight;         // largest component of albedo
  uint32_t flags;       // kind of sampler (host bits)
  uint32_t sample_count;  // samples the host is to take (mesh and area samplers)
  uint32_t host_reserved;  // host
  uint32_t host_reserved1;  // host (keeps the base 64 bytes with no tail padding, so a
                            // sampler's own fields always start at offset 64)

 protected:
  hevBSDF_sampler() = default;
  ~hevBSDF_sampler() = default;
};
static_assert(sizeof(hevBSDF_sampler) == 64, "sampler base layout");

// The per-ray list that add_samplers appends to.
constexpr uint32_t hevBSDF_LIST_CAPACITY = 255;
struct hevBSDF_list {
  uint32_t count;                                    // samplers in the list
  float total_weight;                                // sum of their weight
  hevBSDF_sampler* entries[hevBSDF_LIST_CAPACITY];   // in the order they were added
};
