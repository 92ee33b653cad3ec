// Codes and flag bits that the lights and this host exchange: the light query codes of
// hevShader_class::query, the scene query codes of hev_query and hev_info, the bits of a
// record's sample_flags that carry a request or a fact between the host and a sampler, the
// sampler kind bit the host reads, and the flags a light passes with a textured parameter
// or a mesh. The ray kinds (ray_type, spawn_type) are in hev_ray_kinds.h.
//
// A light query returns 0 for a code the light does not know and then writes nothing.
// Codes marked "none" write nothing: the answer is the return value.
#pragma once

#include <cstdint>

namespace hev_query_code {
// Light queries (hevShader_class::query)
constexpr uint32_t intensity_toward = 2;      // float, cd: luminous intensity toward ray.direction
constexpr uint32_t eye_visibility = 6;        // float, 0 to 1: share of the emitter a ray of this kind sees
constexpr uint32_t photometric_export = 10;   // hevIES_export*: new flat copy of the photometric data (caller frees)
constexpr uint32_t triangle_sampler = 14;     // const hevAlias_sampler*: alias table over the emitting object's triangles
constexpr uint32_t emitting_area = 15;        // float, scene units^2: area of the emitting surface
constexpr uint32_t textured_colour = 17;      // none: registers the colour with the hevBake_info passed as result
constexpr uint32_t has_file = 4097;           // none: 1 when the file parameter is set
constexpr uint32_t file_name = 4098;          // const char*: the file parameter; returns 0 when it is unset
constexpr uint32_t passes_shadow_rays = 4099; // none: 1 when the emitter lets shadow rays through (shadow attenuates)
constexpr uint32_t direct = 4100;             // none: 1 when the light reaches surfaces through illuminate
constexpr uint32_t point_like = 4101;         // none: 1 for a light without a surface of its own
constexpr uint32_t reserved_4102 = 4102;      // none: held by the host; every light answers 0
constexpr uint32_t hidden_from_camera = 4103; // none: 1 when camera rays do not see the emitter
constexpr uint32_t power = 4104;              // float, W x (unit scale)^2: emitted power in scene units
constexpr uint32_t record_power = 4105;       // float: light-specific power (mesh light: its object record's power)
constexpr uint32_t visibility_setting = 4106; // none: a visibility switch (use_color_map_alpha, or as 4103)
constexpr uint32_t colour_subshader = 4119;   // hevShader*: sub-shader connected to the first parameter, or null
}  // namespace hev_query_code

// Scene queries (hev_query and hev_info of hev_services.h)
// Code 3 of hev_query: bounding sphere, four doubles (centre x, y, z, radius) in scene units.
constexpr int32_t hevQUERY_BOUNDING_SPHERE = 3;
// Code 0x200 of hev_info: bounding box, six doubles (min x, y, z, max x, y, z) in scene units.
constexpr int32_t hevINFO_BOUNDING_BOX = 0x200;

namespace hev_sample_flag {
// Bits of hevRay::sample_flags (64-bit) that the host and the samplers read
constexpr uint64_t back_side = 0x2;                   // the hit is on the back of a surface (host sets)
constexpr uint64_t light_seen = 0x800;                // a light's surface was seen, or a light ray aims at one
constexpr uint64_t emitter_request = 0x8000;          // add_samplers is asked for the emitter samplers
constexpr uint64_t uniform_area_point = 0x200000;     // the area light's emitter draws a uniform point
constexpr uint64_t drawn_from_light = 0x4000000;      // set by samplers that draw from a light
constexpr uint64_t hidden_in_reflections = 0x100000000ull;  // with light_seen: reflection rays miss the light
constexpr uint64_t drawn_on_sphere = 0x400000000ull;    // a light sample drawn on a sphere around the light
constexpr uint64_t refuse_light_sample = 0x1000000000ull;  // the sky's light sampler draws nothing
}  // namespace hev_sample_flag

namespace hev_sampler_flag {
// Bits of hevBSDF_sampler::flags that the host reads
constexpr uint32_t emitter = 0x80;  // a light's sampler: answers emitter_stats and sample_emitter
}  // namespace hev_sampler_flag

// Flag of hevBake_info::add_if_textured for a light's textured colour parameter.
constexpr uint32_t hevBAKE_TEXTURED_COLOUR = 0x200000;
// Flags of hevMesh_writer::set_flags for the triangles of a light's own visible shape.
constexpr uint32_t hevMESH_LIGHT_SHAPE = 0x10000000;
