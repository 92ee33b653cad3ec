// Photometric records shared between the IES lights that read the same file with the same
// light axis.
//
// A record (the candela table, the per-degree angle tables, the importance map with its
// sampler and the orientation) depends only on the bytes of the file, the format they are
// read in (EULUMDAT for a ".ldt" name, else IES LM-63) and the light axis, so lights that
// agree on all three hold one record: ten thousand lights naming one file cost one record.
// Records are keyed by content, not by name: the file is read on every acquire and compared
// byte for byte with the records held, so a file changed on disk gives a new record and two
// names of one file give one. A record is read-only once shared and is freed when its last
// holder releases it. Every call takes one lock; they are made from the lights' init and
// destructor only, never while rendering.
#pragma once

#include <cstddef>
#include <cstdint>

#include "photometric/ies_data.h"

namespace hevl {

// The record of file_name (opened against the scene) oriented by light_axis, shared with
// every other holder of the same bytes and axis; the caller holds one reference. Null when
// the file cannot be read or the record cannot be built: the reasons have been reported.
hevIES_data* acquire_ies_record(const hevScene& scene, const char* file_name,
                                uint32_t light_axis);

// The held record turned to light_axis: the same record changed in place when the caller
// is its only holder, else the shared record of the same bytes with the new axis (the
// old reference is released). Null when the new record cannot be built (reported under
// file_name; the old reference is released all the same).
hevIES_data* reorient_ies_record(hevIES_data* record, uint32_t light_axis,
                                 const char* file_name);

// Gives back one reference; the last one frees the record. Null is allowed.
void release_ies_record(hevIES_data* record);

}  // namespace hevl
