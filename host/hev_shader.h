// The light shader interface and the host objects its cold operations talk to.
#pragma once

#include "hev_queries.h"
#include "hev_ray.h"
#include "hev_sampler.h"
#include "hev_types.h"

class hevShader;  // host node of a shader in the scene: its block and connected sub-shaders

// The flat record that light_description fills.
struct hevLight_description {
  uint64_t reserved;     // 0
  const void* data;      // the light's flat description data
  uint32_t field0;       // mesh and area lights write 0
  uint32_t size;         // byte size of data
  uint32_t field1;       // host
  uint32_t field2;       // the spot light writes 0
};
static_assert(sizeof(hevLight_description) == 32, "hevLight_description layout");

// Writer through which a light hands the host a mesh in its object space.
class HEV_HOST_API hevMesh_writer {
 public:
  virtual hevScene& scene() = 0;                    // the scene of the object
  virtual void object_scale(float* xyz) = 0;        // x, y, z scale of the object
  virtual void begin(const char* kind) = 0;         // starts a mesh ("triangles")
  virtual void set_value(const char* name, uint32_t type, const void* value) = 0;
  virtual void set_flags(uint32_t flags) = 0;       // host mesh flags
  virtual void begin_array(const char* name) = 0;   // "vertices", "uv_tex", "triangles"
  virtual void add_value(uint32_t type, const void* value) = 0;  // one element
  virtual void end_array() = 0;                     // closes the open array
  virtual void prepare(int32_t mode) = 0;           // called first
  virtual void finish() = 0;                        // closes the mesh
 protected:
  ~hevMesh_writer() = default;
};

namespace hev {

// Parameter numbers of an emissive bake that may carry a texture.
enum Bake_parameters_texturable : int32_t {
  bake_emissive_intensity = 18,
  bake_emissive_color = 19,
};

// Host builder that records a light's texturable inputs for baking.
class HEV_HOST_API BakeBuilder {
 public:
  void* record;  // the bake record (light values at byte offset 196: 683 I, r, g, b)
  // The sub-shader connected to the named parameter of shader, or null.
  hevShader* get_sub_shader(const void* shader, const char* parameter) const;
  // Clones sub (null allowed) into the bake as the given texturable parameter.
  void clone_subshader(const hevScene& scene, hevShader* sub, int32_t parameter) const;
  void* host;    // host-private
};

}  // namespace hev

// Host record that collects textured parameters (query hev_query_code::textured_colour).
class HEV_HOST_API hevBake_info {
 public:
  // Registers the parameter at address `parameter` of shader with the given flag when it
  // is driven by a sub-shader.
  void add_if_textured(const hevRay& ray, const void* shader, const void* parameter,
                       uint32_t flag);
  void* host;  // host-private
};

// The light shader interface. The object is the parameter block itself: the class header
// (virtual table pointer), then the parameters in declaration order, then private state.
template <class Color>
class hevShader_class {
 public:
  // Radiance of the light itself seen along ray.direction, for a ray that reached it.
  virtual void shade(Color& out, hevRay& ray) const = 0;
  // Direct light at ray.position through one or more shadow rays; accumulates into result.
  virtual void illuminate(Color& result, hevRay& ray, hevRay& light_ray) const = 0;
  virtual void spare_color(Color& out) const { out = Color{0.0f, 0.0f, 0.0f}; }
  // Attenuation of a shadow ray passing the emitter (default: opaque).
  virtual void shadow(Color& transmitted, hevRay& ray) const {
    (void)ray;
    transmitted = Color{0.0f, 0.0f, 0.0f};
  }
  // Prepares the light for a render; `unused` is not read.
  virtual void init(void* unused, hevRay& ray) = 0;
  // Releases what init prepared.
  virtual void exit(hevScene& scene) { (void)scene; }
  // Answers a numeric query code (hev_query of hev_queries.h); 0 (nothing written) for an
  // unknown code.
  virtual hevBool query(hevRay& ray, uint32_t code, void* result) = 0;
  virtual int32_t spare_flag() const { return 0; }
  // Appends the light's samplers for this ray; returns how many it tried to append.
  virtual uint32_t add_samplers(hevBSDF_list& list, hevRay& ray) const = 0;
  // Fills out and returns 1 when the light has a description record.
  virtual hevBool light_description(hevLight_description& out) {
    (void)out;
    return 0;
  }
  // Hands texturable inputs to the bake builder.
  virtual hevBool bake(const hevScene& scene, const hev::BakeBuilder& builder) const {
    (void)scene;
    (void)builder;
    return 0;
  }
  // Writes the light's visible geometry through the host's mesh writer.
  virtual hevBool geometry(hevMesh_writer& mesh_writer) const {
    (void)mesh_writer;
    return 0;
  }
  // Destroys the object; the deleting form releases the block with the global sized
  // deallocation function (blocks are made with the global allocation function).
  virtual ~hevShader_class() = default;
};

using hevLight_shader = hevShader_class<hevColor>;

// Host calls on shaders and sub-shaders.
HEV_HOST_API hevShader* hev_shader_get(const void* shader_block);
// 0 when the parameter at `parameter` of shader is a plain value, else its sub-shader
// number plus one.
HEV_HOST_API int32_t hev_parameter_is_subshader(const hevRay& ray, const void* shader,
                                                const void* parameter);
HEV_HOST_API hevShader* hev_get_subshader(hevShader* shader, int32_t index);
// The sub-shader connected to parameter number `parameter` (0-based), or null.
HEV_HOST_API hevShader* hev_shader_parameter_get_subshader(hevShader* shader,
                                                           int32_t parameter);
// Evaluates a sub-shader at ray; writes four floats (red, green, blue, alpha).
HEV_HOST_API hevBool hev_call_shader(float* out, hevRay& ray, hevShader* shader);
