// Reader of EULUMDAT luminaire files (.ldt) into the same raw photometric record the IES
// reader fills (hevIES_data), so that one normaliser (ies_tables.h) serves both formats.
//
// EULUMDAT is line based: one field per line, in a fixed order (identification, type and
// symmetry indicators, the C-plane and gamma-angle counts and steps, five text lines, the
// luminaire and luminous-area dimensions in millimetres, flux fractions, the intensity
// conversion factor, the tilt, the lamp sets, ten direct ratios, the C angles, the gamma
// angles and the intensities in cd/klm). The record is always type C; its vertical angles
// are the gamma angles and its horizontal angles the C planes the file stores, by its
// symmetry indicator:
//   0  no symmetry: all Mc planes C0 .. C(360 - Dc); the record closes the circle with a
//      copy of C0 at 360 degrees,
//   1  rotational symmetry: one plane,
//   2  symmetric to the C0-C180 plane: Mc/2 + 1 planes C0 .. C180,
//   3  symmetric to the C90-C270 plane: Mc/2 + 1 planes C90 .. C270,
//   4  symmetric to both: Mc/4 + 1 planes C0 .. C90.
// The normaliser's horizontal-range rules (360 full, 180 bilateral about the first plane,
// 90 quadrant, one plane rotational) fold every direction onto these planes.
// Candela = intensity (cd/klm) x the first lamp set's total flux (lm) / 1000 x the
// conversion factor. The luminous area becomes the opening: length = its length or
// diameter, width = its width, in metres; a round area (width 0) is stored as the IES
// format stores one, both values negative, their magnitude the diameter.
// Only the fields the record uses must be numbers (symmetry, counts, luminous area,
// conversion factor, lamp sets and first flux, angles, intensities); decimal commas are
// read as points; a negative intensity reads as 0 with one warning. Every refusal names
// the file and the line (1-based) that is at fault.
#pragma once

#include <cstdio>

#include "photometric/ies_data.h"

namespace hevl {

// True when the file name ends in ".ldt" (any case).
bool is_eulumdat_name(const char* file_name);

// Reads an EULUMDAT file (opened with hev_fopen against the scene) into data, whose
// pointers are null. True on success; on failure the caller releases the record.
bool read_ldt_file(hevIES_data& data, const hevScene& scene, const char* file_name);

// The luminaire file in the format its name gives: EULUMDAT for ".ldt", IES LM-63
// otherwise.
bool read_luminaire_file(hevIES_data& data, const hevScene& scene, const char* file_name);

// The same readers on a stream already open (left open); file_name gives the format and
// names the file in messages.
bool read_ldt_stream(hevIES_data& data, FILE* stream, const char* file_name);
bool read_luminaire_stream(hevIES_data& data, FILE* stream, const char* file_name);

}  // namespace hevl
