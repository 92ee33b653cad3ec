// The ray and shading record, its per-thread context and the per-ray sampler arena.
#pragma once

#include "hev_scene.h"
#include "hev_types.h"

class hevInstance;
class hevTracer;

// Kind bits of a ray (see hev_ray_kinds.h for the meaning of each bit).
using hevRay_type = uint32_t;

// Random-number source of a rendering thread. Host object.
class HEV_HOST_API hevRandom {
 public:
  virtual float next_float() = 0;  // next uniform number in [0, 1)
  virtual ~hevRandom();
};

// One block of the per-ray arena: a 16-byte header followed by the data area.
struct hevArena_block {
  hevArena_block* next;  // block filled before this one, or null
  uint32_t used;         // bytes of the data area handed out
  uint32_t unused;       // padding, keeps the data area 16-byte aligned
  unsigned char* data() { return reinterpret_cast<unsigned char*>(this + 1); }
};
static_assert(sizeof(hevArena_block) == 16, "arena block header is 16 bytes");

// Per-ray arena from which samplers are carved. Owned and emptied by the host.
struct hevArena {
  hevArena_block* head;  // block currently filled; null before the first allocation
  uint32_t block_count;  // number of blocks in the chain
  uint32_t capacity;     // usable bytes of a standard block
};

// Context of one rendering thread. Everything in it belongs to that thread.
struct hevContext {
  hevRandom* rng;            // random-number source
  uint32_t pixel_x;          // key of the pixel being rendered (random-table fetch)
  uint32_t pixel_y;          // key of the pixel being rendered (random-table fetch)
  uint32_t sample_index;     // number of the current sample in the pixel
  uint32_t dimension;        // dimension counter of the random-table fetch
  uint64_t ray_stack;        // address of the next free 512-byte ray record of the stack
  hevArena arena;            // per-ray sampler arena
  uint8_t caustics_enabled;  // non-zero while caustic paths may see caustic emitters
  uint8_t reserved0[3];      // host
  uint32_t draw_mode;        // how the mesh light's sampler draws its random numbers
  uint32_t shadow_state;     // host value the sun light zeroes while tracing its shadow ray
  uint32_t reserved1;        // host
  hevTracer* tracer;         // host: answers trace_shadow and trace for this thread
  uint64_t ray_stack_base;   // host: first record of the ray stack
  uint64_t ray_stack_limit;  // host: one past the last record of the ray stack
};

// Size of one record of the thread's ray stack; a caller of new_ray gives its record back
// by lowering ctx->ray_stack by this many bytes.
constexpr uint64_t hevRAY_STACK_RECORD_BYTES = 512;

// The host's ray and shading record. Field order is the host's; every field a light reads
// or writes is named here with its unit.
struct HEV_HOST_API hevRay {
  hevVector3d origin;          // start point (scene units); lights write the point on the light
  double min_distance;         // hits nearer than this along the ray are ignored (scene units)
  hevVector3d direction;       // unit direction
  double distance;             // length of a shadow ray / distance to the hit (scene units)
  hevContext* ctx;             // the rendering thread's context
  hevScene* scene;             // the scene
  uint16_t bounce_count;       // diffuse bounces before this ray (0 for camera rays)
  uint16_t reserved0;          // host
  float importance;            // weight of the ray (1 for a camera ray)
  float throughput;            // factor handed on to rays spawned from the hit
  hevRay_type spawn_type;      // how the ray was made (hev_ray_kinds.h)
  hevRay_type ray_type;        // what the ray is (hev_ray_kinds.h)
  uint32_t reserved1;          // host
  uint64_t sample_flags;       // flags of the ray or of a sampled record (0x2: back-side hit)
  float cosine;                // |cos| between direction and normal at a sampled light point
  float carried_value;         // value inherited unchanged by spawned rays
  float alpha;                 // coverage of what the ray saw, written by shade
  float light_picks;           // host: how often the host asks this light at this vertex, the
                               // picks per vertex times their probability (hev_sampling::
                               // host_light_picks); 0: not given
  hevInstance* instance;       // the light's (or hit object's) instance
  const hevRender_options* render_options;  // options of this render
  hevVector3d position;        // shading point (hit point), scene units
  hevVector3d geometric_normal;  // geometric normal at the hit or at a sampled light point
  hevVector3d normal;          // shading normal at the hit
  const double* hit_transform;  // hit object's object-to-world matrix (16 doubles) or null
  float hit_uv[2];             // barycentric coordinates of a hit on a light-mesh triangle
  uint32_t hit_triangle;       // index of that triangle
  float bias;                  // offset of shadow-ray ends from the surface (0: none)
  uint64_t carried_state;      // copied from an incoming ray into a sampled record
  float direction_pdf;         // solid-angle density of a sampled direction (1/sr)
  float aux_pdf;               // second density (reverse or emission density)
  float area_pdf;              // area density of a sampled light point (1/scene unit^2)
  float position_pdf;          // fourth density, used as a weight (1 when unused)
  hevRay* parent;              // ray from whose hit this ray was spawned; null for a root
  // Host-private state: what the ray hit and how the integrator continues it.
  const void* hit_object;      // host: object that was hit, or null
  const void* hit_shader;      // host: light shader of the hit object, or null
  const void* hit_material;    // host: material of the hit object, or null
  uint64_t host_flags;         // host: integrator bits
  float host_values[4];        // host: integrator values

  // Traces this record as a shadow ray from origin along direction for distance. Answers
  // true when unblocked; emitters passed on the way may attenuate colour (3 floats).
  // `from` is the shading ray the light is lighting.
  hevBool trace_shadow(float* colour, const hevRay& from);
  // Takes a fresh record from the thread's ray stack, spawned from this one with the
  // given spawn type (parent = this, ctx and scene copied). Give it back by lowering
  // ctx->ray_stack by hevRAY_STACK_RECORD_BYTES.
  hevRay* new_ray(hevRay_type spawn);
  // Traces this record (a ray made by new_ray) into the scene; writes the colour seen
  // (3 floats) and answers whether it hit anything.
  hevBool trace(float* colour);
};
static_assert(sizeof(hevRay) <= hevRAY_STACK_RECORD_BYTES, "a ray record fits a stack slot");
