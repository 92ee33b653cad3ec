// The see-through sampler shared by the emissive material, the mesh light and the area
// light, and the append of baked lobe entries.
#include "emissive/transmission_sampler.h"

#include <cstddef>
#include <type_traits>

#include "core/arena.h"

// Own fields in their order after the base fields.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(hevPure_transmission_sampler, position) >=
                  offsetof(hevBSDF_sampler, host_reserved) + sizeof(uint32_t),
              "own fields follow the base fields");
static_assert(offsetof(hevPure_transmission_sampler, direction) ==
                  offsetof(hevPure_transmission_sampler, position) + 24, "direction");
static_assert(offsetof(hevPure_transmission_sampler, carried_value) ==
                  offsetof(hevPure_transmission_sampler, direction) + 24, "carried_value");
static_assert(offsetof(hevPure_transmission_sampler, result) ==
                  offsetof(hevPure_transmission_sampler, carried_value) + 4, "result");
#pragma GCC diagnostic pop
static_assert(std::is_trivially_destructible<hevPure_transmission_sampler>::value,
              "samplers live in the arena and are never destroyed");

// The sampled ray continues straight on from the hit point; both densities are the
// transmission weight t (the probability with which the host picks this lobe).
hevBool hevPure_transmission_sampler::sample(hevColor& weight_out, hevRay& ray,
                                             hevRay& out) const {
  out.origin = position;
  out.direction = direction;
  out.spawn_type = ray.spawn_type;
  out.carried_state = ray.carried_state;
  out.carried_value = carried_value;
  out.direction_pdf = weight;
  out.aux_pdf = weight;
  out.sample_flags = 0x4200000000ull;
  weight_out = albedo;
  return static_cast<hevBool>(result);
}

// A delta lobe: no direction the host asks about can have a value.
hevBool hevPure_transmission_sampler::eval(hevColor& value, hevRay& at, hevRay& out) const {
  (void)value;
  (void)at;
  (void)out;
  return 0;
}

hevBool hevPure_transmission_sampler::bake(hevRay& ray, hevBSDF_baked& baked) const {
  auto* entry = static_cast<hevBaked_transmission_lobe*>(
      hevl::append_baked_entry(baked, sizeof(hevBaked_transmission_lobe)));
  entry->kind = 3;
  entry->weight = hevl::max_component(albedo);
  entry->normal[0] = static_cast<float>(ray.geometric_normal.x);
  entry->normal[1] = static_cast<float>(ray.geometric_normal.y);
  entry->normal[2] = static_cast<float>(ray.geometric_normal.z);
  entry->reserved = 0;
  return 1;
}

namespace hevl {

void add_transmission_sampler(hevBSDF_list& list, hevRay& ray, float t) {
  auto* s = arena_new<hevPure_transmission_sampler>(ray);
  s->albedo = hevColor{t, t, t};
  s->weight = t;
  s->flags = hevPure_transmission_sampler::kFlags;
  s->position = ray.position;
  s->direction = ray.direction;
  s->carried_value = ray.carried_value;
  s->result = 1;
  append_sampler(list, s);
}

// The host guarantees a baked record never receives more than 257 entries; the count is
// still checked so that a host breaking that promise loses the entry instead of writing
// past the array.
void* append_baked_entry(hevBSDF_baked& baked, uint32_t n) {
  void* entry = arena_allocate(*baked.arena, n);
  constexpr uint32_t capacity = sizeof(baked.entries) / sizeof(baked.entries[0]);
  if (baked.count < capacity) {
    baked.entries[baked.count] = entry;
    baked.count += 1;
  }
  return entry;
}

void append_emission_lobe(hevBSDF_baked& baked, const hevRay& ray, const hevColor& radiance) {
  auto* e = static_cast<hevBaked_emission_lobe*>(
      append_baked_entry(baked, sizeof(hevBaked_emission_lobe)));
  e->kind = 4;
  e->scale = 1.0f;
  e->normal[0] = static_cast<float>(ray.geometric_normal.x);
  e->normal[1] = static_cast<float>(ray.geometric_normal.y);
  e->normal[2] = static_cast<float>(ray.geometric_normal.z);
  e->reserved = 0;
  e->color[0] = radiance.r;
  e->color[1] = radiance.g;
  e->color[2] = radiance.b;
}

}  // namespace hevl
