// Meaning of the ray_type and spawn_type bits used by this host. The lights test these
// masks; the host's integrator sets them so that the lights' visibility rules and multiple
// importance weights pair up with its own sampling.
//
// | bit      | in ray_type (what the ray is)            | in spawn_type (how it was made)          |
// |----------|------------------------------------------|------------------------------------------|
// | 0x1      | camera ray                               | -                                        |
// | 0x2      | mirror reflection                        | -                                        |
// | 0x4      | -                                        | continues a mirror (delta) event         |
// | 0x8      | caustic path: mirror after a diffuse hit | cosine-sampled at a diffuse hit (the MIS |
// |          |                                          | partner of light sampling, pdf cos/pi)   |
// | 0x20     | diffuse bounce                           | diffuse sampling (the lights accept it;  |
// |          |                                          | this host marks diffuse bounces 0x8)     |
// | 0x40     | -                                        | a sampled event that a following delta   |
// |          |                                          | event carries the density of (accepted   |
// |          |                                          | by the lights, not made by this host)    |
// | 0x100    | -                                        | continuation through a see-through       |
// |          |                                          | emitter (hevRay::new_ray(0x100))         |
// | 0x1000   | shadow ray                               | record written by a light sampler        |
//
// Camera rays have spawn_type 0. bounce_count counts the diffuse bounces before the ray.
#pragma once

#include <cstdint>

namespace hev_ray_kind {
// ray_type bits
constexpr uint32_t camera = 0x1;            // primary ray from the camera
constexpr uint32_t mirror = 0x2;            // specular reflection
constexpr uint32_t caustic = 0x8;           // mirror event after a diffuse bounce
constexpr uint32_t diffuse = 0x20;          // diffuse bounce
constexpr uint32_t shadow = 0x1000;         // shadow-ray query
constexpr uint32_t camera_mask = 0x301;     // a camera-type ray has no bit outside this mask
constexpr uint32_t reflection_mask = 0x26;  // reflection-type rays
constexpr uint32_t caustic_mask = 0x48;     // rays the mesh light's render sampler restricts
constexpr uint32_t reflection_hide_mask = 0x326;  // rays a light hidden from reflections lets
                                                  // through on the first bounce

// spawn_type bits
constexpr uint32_t spawn_delta = 0x4;           // continues a mirror (delta) event
constexpr uint32_t spawn_cosine = 0x8;          // cosine-sampled at a diffuse hit
constexpr uint32_t spawn_diffuse = 0x20;        // diffuse sampling
constexpr uint32_t spawn_sampled = 0x40;        // sampled event whose density a delta event carries
constexpr uint32_t spawn_continuation = 0x100;  // made by hevRay::new_ray for see-through
constexpr uint32_t spawn_diffuse_mask = 0x28;   // diffuse or cosine sampling: the weak-path links
constexpr uint32_t spawn_weighted_mask = 0x68;  // sampled events whose direction_pdf weighs an
                                                // emitter hit against light sampling
constexpr uint32_t spawn_light = 0x1000;        // written by a light sampler
}  // namespace hev_ray_kind
