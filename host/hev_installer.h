// Installers and parameter declaration tables.
#pragma once

#include "hev_types.h"

struct hevScene;

// Parameter type codes and what each occupies in a parameter block.
enum hevParameter_type : uint32_t {
  hevPARAM_END = 0,        // terminating entry
  hevPARAM_COLOR = 1,      // hevColor: three floats, alignment 4
  hevPARAM_SCALAR = 3,     // one float, alignment 4
  hevPARAM_VECTOR = 5,     // three doubles, alignment 8
  hevPARAM_INTEGER = 6,    // one 32-bit integer, alignment 4
  hevPARAM_BOOLEAN = 7,    // one 32-bit integer 0 or 1, alignment 4
  hevPARAM_TRANSFORM = 9,  // 4 x 4 doubles, alignment 8
  hevPARAM_FILENAME = 10,  // pointer to a zero-terminated string or null, alignment 8
};

// One entry of a declaration table (40 bytes).
struct hevParameter_declaration {
  uint32_t type;        // type code; 0 in the terminating entry
  uint32_t padding0;    // 0
  const char* name;     // parameter name (lookup key); "" in the terminating entry
  const char* hint;     // user-interface hint and label; never null
  uint64_t reserved0;   // always 0
  uint32_t reserved1;   // always 0
  uint32_t padding1;    // 0
};
static_assert(sizeof(hevParameter_declaration) == 40, "declaration entry is 40 bytes");

// Storage size and alignment of a parameter type in a block; 0 for an unknown code.
constexpr uint32_t hev_parameter_size(uint32_t type) {
  return type == hevPARAM_COLOR ? 12
       : type == hevPARAM_SCALAR || type == hevPARAM_INTEGER || type == hevPARAM_BOOLEAN ? 4
       : type == hevPARAM_VECTOR ? 24
       : type == hevPARAM_TRANSFORM ? 128
       : type == hevPARAM_FILENAME ? 8
       : 0;
}
constexpr uint32_t hev_parameter_alignment(uint32_t type) {
  return type == hevPARAM_VECTOR || type == hevPARAM_TRANSFORM || type == hevPARAM_FILENAME ? 8
       : hev_parameter_size(type) ? 4
       : 0;
}

// Base class of the object that declares a light shader to the host.
class HEV_HOST_API hevInstaller {
 public:
  hevInstaller();
  virtual ~hevInstaller();
  virtual int32_t version() const;         // host default 1
  virtual int32_t return_type() const;     // host default: colour
  virtual uint32_t size() const = 0;       // byte size of the parameter block
  // Makes block (size() bytes, zero-filled by the host) a shader object with defaults.
  virtual void* defaults(hevScene& scene, void* block) const = 0;
  // Adjusts a filled block for old scenes; host default returns block unchanged.
  virtual void* build(hevScene* scene, void* block) const;
  virtual const hevParameter_declaration* parameters() const = 0;
  virtual int32_t parameter_offset(int32_t index) const;  // host default: the layout rule
  virtual uint32_t flags() const;          // host default 0
  virtual uint32_t availability() const;   // host default 0
  virtual const char* output_name(int32_t index) const;  // host default "result"
  virtual hevBool update(void* block) const;              // host default 0
  virtual int32_t base_node_type() const;                 // host default 0

  // Name under which the installer was registered last ("" before registration).
  const char* get_name() const;

 private:
  friend HEV_HOST_API hevBool hev_register_shader(hevScene*, const char*, const hevInstaller*);
  mutable const char* registered_name_;
};

// Registers an installer under a shader name. The name and the installer outlive the call.
HEV_HOST_API hevBool hev_register_shader(hevScene* scene, const char* name,
                                         const hevInstaller* installer);
