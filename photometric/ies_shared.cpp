// Shared IES records: a list of reference-counted entries behind one lock, each holding
// the file's bytes (the key, with the light axis) and the record built from them.
#include "photometric/ies_shared.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>

#include "photometric/ies_reader.h"
#include "photometric/ies_tables.h"
#include "photometric/ldt_reader.h"

namespace hevl {
namespace {

struct Shared_record {
  hevIES_data data;      // first member: the lights hold &data
  Shared_record* next;   // next entry of the list
  unsigned char* bytes;  // the file's bytes, own hev_malloc block (null when empty)
  size_t size;           // byte count
  uint64_t hash;         // FNV-1a of the bytes
  uint32_t axis;         // light axis the orientation was made for
  uint32_t holders;      // references held
  bool eulumdat;         // read as EULUMDAT (the name's format), else IES LM-63
};
static_assert(std::is_standard_layout<Shared_record>::value &&
                  offsetof(Shared_record, data) == 0,
              "a record's address is its entry's address");

std::mutex& list_lock() {
  static std::mutex lock;
  return lock;
}
Shared_record* list_head = nullptr;  // guarded by list_lock()

inline Shared_record* entry_of(hevIES_data* record) {
  return reinterpret_cast<Shared_record*>(record);
}

// FNV-1a, 64 bits (Fowler, Noll, Vo): picks the candidates; the bytes decide.
uint64_t fnv1a(const unsigned char* bytes, size_t size) {
  uint64_t h = 14695981039346656037ull;
  for (size_t k = 0; k < size; ++k) {
    h ^= bytes[k];
    h *= 1099511628211ull;
  }
  return h;
}

// The whole stream as one hev_malloc block (null for an empty stream). False when it cannot
// be read or the block cannot be allocated (reported).
bool read_all(FILE* stream, const char* name, unsigned char*& bytes, size_t& size) {
  bytes = nullptr;
  size = 0;
  long end = -1;
  if (std::fseek(stream, 0, SEEK_END) == 0) end = std::ftell(stream);
  if (end < 0 || std::fseek(stream, 0, SEEK_SET) != 0) {
    hev_warning("Failed reading ies light source file \"%s\"\n", name);
    return false;
  }
  if (end == 0) return true;
  bytes = static_cast<unsigned char*>(hev_malloc(size_t(end)));
  if (bytes == nullptr) {
    hev_critical("Out of memory creating IES light \"%s\"\n", name);
    return false;
  }
  size = std::fread(bytes, 1, size_t(end), stream);
  if (size != size_t(end)) {
    hev_warning("Failed reading ies light source file \"%s\"\n", name);
    hev_free(bytes);
    bytes = nullptr;
    return false;
  }
  return true;
}

void free_entry(Shared_record* e) {
  release_contents(e->data);
  hev_free(e->bytes);
  hev_free(e);
}

// A new entry with one holder, its record read from the bytes and oriented by axis; the
// bytes pass to the entry. Null when the record cannot be built (reported; the bytes are
// freed).
Shared_record* build_entry(unsigned char* bytes, size_t size, uint64_t hash, uint32_t axis,
                           const char* name) {
  auto* e = static_cast<Shared_record*>(hev_malloc(sizeof(Shared_record)));
  if (e == nullptr) {
    hev_critical("Out of memory creating IES light \"%s\"\n", name);
    hev_free(bytes);
    return nullptr;
  }
  new (e) Shared_record{hevIES_data{}, nullptr, bytes, size, hash, axis, 1, is_eulumdat_name(name)};
  // A zero-length buffer is still a readable (empty) stream.
  static char empty = '\0';
  FILE* stream = fmemopen(size > 0 ? static_cast<void*>(bytes) : &empty, size, "rb");
  bool ok = stream != nullptr && read_luminaire_stream(e->data, stream, name);
  if (stream != nullptr) std::fclose(stream);
  if (ok && !(build_angle_tables(e->data) && build_importance_map(e->data))) {
    hev_critical("Out of memory creating IES light \"%s\"\n", name);
    ok = false;
  }
  if (!ok) {
    free_entry(e);
    return nullptr;
  }
  set_light_axis(e->data, axis);
  return e;
}

// The entry of these bytes, format and axis, or null. Caller holds list_lock().
Shared_record* find(const unsigned char* bytes, size_t size, uint64_t hash, bool eulumdat,
                    uint32_t axis) {
  for (Shared_record* e = list_head; e != nullptr; e = e->next)
    if (e->hash == hash && e->axis == axis && e->eulumdat == eulumdat && e->size == size &&
        (size == 0 || std::memcmp(e->bytes, bytes, size) == 0))
      return e;
  return nullptr;
}

// The entry of these bytes and axis with one more holder, or a new one; the bytes pass to
// the call (freed when an entry already holds the same). Caller holds list_lock().
Shared_record* find_or_build(unsigned char* bytes, size_t size, uint32_t axis,
                             const char* name) {
  const uint64_t hash = fnv1a(bytes, size);
  if (Shared_record* e = find(bytes, size, hash, is_eulumdat_name(name), axis)) {
    ++e->holders;
    hev_free(bytes);
    return e;
  }
  Shared_record* e = build_entry(bytes, size, hash, axis, name);
  if (e != nullptr) {
    e->next = list_head;
    list_head = e;
  }
  return e;
}

// Drops one holder; the last one unlinks and frees the entry. Caller holds list_lock().
void drop(Shared_record* e) {
  if (--e->holders > 0) return;
  for (Shared_record** p = &list_head; *p != nullptr; p = &(*p)->next) {
    if (*p == e) {
      *p = e->next;
      break;
    }
  }
  free_entry(e);
}

}  // namespace

hevIES_data* acquire_ies_record(const hevScene& scene, const char* file_name,
                                uint32_t light_axis) {
  const char* name = file_name != nullptr ? file_name : "";
  FILE* stream = open_luminaire_file(scene, name);
  if (stream == nullptr) return nullptr;
  unsigned char* bytes;
  size_t size;
  const bool read = read_all(stream, name, bytes, size);
  std::fclose(stream);
  if (!read) return nullptr;
  std::lock_guard<std::mutex> guard(list_lock());
  Shared_record* e = find_or_build(bytes, size, light_axis, name);
  return e != nullptr ? &e->data : nullptr;
}

hevIES_data* reorient_ies_record(hevIES_data* record, uint32_t light_axis,
                                 const char* file_name) {
  if (record == nullptr) return nullptr;
  Shared_record* e = entry_of(record);
  std::lock_guard<std::mutex> guard(list_lock());
  if (e->axis == light_axis) return record;
  if (Shared_record* turned = find(e->bytes, e->size, e->hash, e->eulumdat, light_axis)) {
    ++turned->holders;
    drop(e);
    return &turned->data;
  }
  if (e->holders == 1) {
    e->axis = light_axis;
    set_light_axis(e->data, light_axis);
    return record;
  }
  // Shared: the other holders keep their orientation; this holder takes the record of the
  // same bytes turned the new way.
  unsigned char* copy = nullptr;
  if (e->size > 0) {
    copy = static_cast<unsigned char*>(hev_malloc(e->size));
    if (copy == nullptr) {
      hev_critical("Out of memory creating IES light \"%s\"\n", file_name ? file_name : "");
      drop(e);
      return nullptr;
    }
    std::memcpy(copy, e->bytes, e->size);
  }
  const size_t size = e->size;
  drop(e);
  Shared_record* turned = find_or_build(copy, size, light_axis, file_name ? file_name : "");
  return turned != nullptr ? &turned->data : nullptr;
}

void release_ies_record(hevIES_data* record) {
  if (record == nullptr) return;
  std::lock_guard<std::mutex> guard(list_lock());
  drop(entry_of(record));
}

}  // namespace hevl
