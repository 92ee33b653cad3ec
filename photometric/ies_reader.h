// Reader of IES LM-63 photometric files into the raw record hevIES_data.
//
// The reader fills the angle lists, the candela table (times the file's candela
// multiplier), the counts, the photometric type, the horizontal range and the opening's
// width and length in metres. It validates the file in one place and refuses, as an
// invalid file, counts outside 1 to 65535, tables far larger than the file can hold,
// angle lists that descend (a repeated angle is a step and is kept), values that overflow
// a float and a file that ends before its angle lists begin. A file that ends inside its
// angles or candela values has the missing values read as 0, with a warning that names
// how many were found and how many the counts call for.
// The lookup tables, the importance map and the orientation are built afterwards
// (ies_tables.h).
#pragma once

#include <cstdio>

#include "photometric/ies_data.h"

namespace hevl {

// Opens a luminaire file with hev_fopen against the scene, with the messages every reader
// gives: a warning when it cannot be found (null), a note when it is opened.
FILE* open_luminaire_file(const hevScene& scene, const char* name);

// Closes the stream when the reader returns.
struct Stream_closer {
  FILE* stream;
  ~Stream_closer() { std::fclose(stream); }
};

// Reads file_name (opened with hev_fopen against the scene) into data, whose pointers are
// null. True on success; on failure the caller releases the record (the candela block may
// already be allocated). Every message names the file.
bool read_ies_file(hevIES_data& data, const hevScene& scene, const char* file_name);

// read_ies_file on a stream already open (left open); file_name names it in messages.
bool read_ies_stream(hevIES_data& data, FILE* stream, const char* file_name);

// Token readers of the numeric part. Both return 0 when the stream ends before a number.
// Integer: skips to the first decimal digit (signs are not recognised), takes the digits
// and, when a decimal point follows, the fraction with it ("37.0" is one number, 37).
long read_ies_integer(FILE* stream);
// Real: skips to the first of "+-.E" or a digit, takes "+-.Ee" and digits, converts the
// longest valid prefix with strtod and narrows it to float ("1.5e3" is 1500).
float read_ies_real(FILE* stream);

}  // namespace hevl
