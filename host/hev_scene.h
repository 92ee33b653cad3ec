// Scene handle, scene settings and render options as the lights read them.
#pragma once

#include "hev_types.h"

// Settings of the loaded scene. Read-only while rendering.
struct hevScene_settings {
  uint8_t caustic_emitters;      // non-zero: emitters also serve caustic-type rays
  uint8_t light_mis;             // non-zero: area and mesh lights weight samples by MIS
  uint8_t ignore_v9;             // non-zero: skip the old-scene colour adjustment ("v9")
  uint8_t fade_weak_paths;       // non-zero: mesh lights fade emission seen along weak paths
  uint8_t no_sample_boost;       // zero: light sample counts are multiplied by 4
  uint8_t release_light_caches;  // non-zero: lights drop their per-object caches in exit
  uint8_t release_scene_caches;  // non-zero: the same, asked for by the scene
  uint8_t sampling_extensions;   // bits of hev_sampling below; 0: the lights' baseline sampling
  float unit_scale;              // scene units per metre; 0 or less: no scaling
  uint32_t version;              // version number of the loaded scene file
};

// Bits of hevScene_settings::sampling_extensions: better light sampling that a host may ask
// of the area and mesh lights. A host that leaves the byte 0 gets their baseline behaviour.
namespace hev_sampling {
// Multiple-importance weights count the light samples: the balance heuristic with n x p_light
// against p_bsdf in `illuminate`, and `shade` taking n from the vertex that spawned the ray.
constexpr uint8_t mis_counts_samples = 0x1;
// Vertices reached by the first diffuse bounce take the light's full sample count, not one.
constexpr uint8_t bounce_samples = 0x2;
// The mesh light's stratified walk runs over a spatially coherent order of the triangles.
constexpr uint8_t coherent_triangle_walk = 0x4;
// The host chooses among its lights and says how often it asks this one (hevRay::light_picks,
// on the shading ray given to `illuminate` and on the ray given to `shade`, for the vertex that
// ray left): the light-sample density of the multiple-importance weights is multiplied by it,
// so that the weights stay exact when the light is not asked at every vertex. A field of 0
// counts as 1 (asked at every vertex); a light the host never asks there has FLT_MIN.
constexpr uint8_t host_light_picks = 0x8;
}  // namespace hev_sampling

// Render options of one render. Read-only while rendering.
struct hevRender_options {
  uint32_t scale_units : 1;  // length parameters are metres, to be scaled by unit_scale
  uint32_t reserved : 31;    // host bits
};

// The host's scene handle. Its first member leads to the scene settings; everything after
// it belongs to the host.
struct hevScene {
  hevScene_settings* settings;  // never null for a scene handed to a light
  void* host;                   // host-private scene state
};
