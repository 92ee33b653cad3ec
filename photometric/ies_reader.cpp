// IES LM-63 reader: header lines up to "TILT=", the optional tilt block, then the numeric
// part (lamp data, counts, type, units, opening, the angle lists and the candela table).
// All checks of the file's content are made here, once, before the record is used.
#include "photometric/ies_reader.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace hevl {
namespace {

// Tokens of at most this many characters (the 255th ends the token with a warning).
constexpr int kMaxToken = 255;
// fgets buffer: one read takes at most 254 characters of a line.
constexpr int kLineBuffer = 255;
// Fixed part of the export block; with 4 bytes per value the whole block must stay
// addressable in 32 bits (its size is reported as an unsigned 32-bit value).
constexpr uint64_t kExportFixedBytes = 138040;
// A file that ends early has its missing values read as 0. Up to this many angle and
// candela values (4 MiB) a table may be declared whatever the file's size; a larger one
// must be backed by the file's own bytes, so that a few bytes cannot claim gigabytes.
constexpr uint64_t kPaddedValuesMax = uint64_t(1) << 20;

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool starts_real(int c) { return is_digit(c) || c == '+' || c == '-' || c == '.' || c == 'E'; }
inline bool continues_real(int c) { return starts_real(c) || c == 'e'; }

// Reads the next token: characters are skipped until `starts` accepts one, then collected
// while `continues` accepts them. The character that ends the token is consumed and
// returned in `end` (EOF included); a token cut at kMaxToken characters ends on its last
// character. False when the stream ends before a token starts.
bool next_token(FILE* stream, bool (*starts)(int), bool (*continues)(int),
                char (&text)[kMaxToken + 1], int& end) {
  int c;
  do {
    c = std::getc(stream);
    if (c == EOF) return false;
  } while (!starts(c));
  int n = 0;
  for (;;) {
    text[n++] = static_cast<char>(c);
    if (n == kMaxToken) {
      hev_warning("Too many elements in integer??\n");
      break;
    }
    c = std::getc(stream);
    if (!continues(c)) break;
  }
  text[n] = '\0';
  end = c;
  return true;
}

// Integer token; false (value 0) when the stream ends before a digit.
bool next_integer(FILE* stream, long& value) {
  value = 0;
  char text[kMaxToken + 1];
  int c;
  if (!next_token(stream, is_digit, is_digit, text, c)) return false;
  // A count written with a fraction ("37.0"): the fraction belongs to this token.
  if (c == '.') {
    do c = std::getc(stream);
    while (is_digit(c));
  }
  value = std::strtol(text, nullptr, 10);
  return true;
}

// Real token; false (value 0) when the stream ends before a number starts.
bool next_real(FILE* stream, float& value) {
  value = 0.0f;
  char text[kMaxToken + 1];
  int c;
  if (!next_token(stream, starts_real, continues_real, text, c)) return false;
  value = static_cast<float>(std::strtod(text, nullptr));
  return true;
}

// The numeric part read token by token; `ended` records that the file ran out of numbers
// (every later read is 0 without touching the stream), `found` counts the numbers read.
struct Numbers {
  FILE* stream;
  bool ended = false;
  uint64_t found = 0;
  long integer() {
    long v = 0;
    if (!ended && !next_integer(stream, v)) ended = true;
    if (!ended) ++found;
    return v;
  }
  float real() {
    float v = 0.0f;
    if (!ended && !next_real(stream, v)) ended = true;
    if (!ended) ++found;
    return v;
  }
};

// Refuses the file: the reason as a warning, then the standard message.
bool invalid(const char* file_name, const char* reason) {
  if (reason) hev_warning("IES file \"%s\": %s\n", file_name, reason);
  hev_critical("Invalid IES file \"%s\"\n", file_name);
  return false;
}

// Bytes left in the stream from the current position, or -1 when it cannot tell.
long bytes_left(FILE* stream) {
  const long here = std::ftell(stream);
  if (here < 0 || std::fseek(stream, 0, SEEK_END) != 0) return -1;
  const long end = std::ftell(stream);
  if (std::fseek(stream, here, SEEK_SET) != 0) return -1;
  return end < here ? -1 : end - here;
}

// The TILT value without blanks and line end, compared without regard to case.
bool tilt_is(const char* value, const char* word) {
  size_t n = std::strlen(word);
  for (size_t i = 0; i < n; ++i) {
    const char a = value[i], b = word[i];
    if ((a >= 'a' && a <= 'z' ? a - 32 : a) != b) return false;
  }
  return value[n] == '\0';
}

void trim(char* s) {
  char* start = s;
  while (*start == ' ' || *start == '\t') ++start;
  size_t n = std::strlen(start);
  while (n > 0 && (start[n - 1] == ' ' || start[n - 1] == '\t' || start[n - 1] == '\r' ||
                   start[n - 1] == '\n'))
    --n;
  std::memmove(s, start, n);
  s[n] = '\0';
}

// Reads count values into out (times factor), false when one overflows a float.
bool read_values(Numbers& in, float* out, size_t count, float factor) {
  for (size_t k = 0; k < count; ++k) {
    const float v = in.real() * factor;
    if (!std::isfinite(v)) return false;
    out[k] = v;
  }
  return true;
}

// Angle lists may repeat a value (a step in the distribution: 0 45 45 90); a list that
// descends anywhere cannot be bracketed and is refused.
bool non_descending(const float* a, uint32_t n) {
  for (uint32_t k = 1; k < n; ++k)
    if (!(a[k] >= a[k - 1])) return false;
  return true;
}

}  // namespace

long read_ies_integer(FILE* stream) {
  long v;
  next_integer(stream, v);
  return v;
}

float read_ies_real(FILE* stream) {
  float v;
  next_real(stream, v);
  return v;
}

FILE* open_luminaire_file(const hevScene& scene, const char* name) {
  FILE* stream = hev_fopen(scene, name, "rb");
  if (!stream) {
    hev_warning("Cannot find ies light source file \"%s\"\n", name);
    return nullptr;
  }
  hev_note("Opened ies light source file \"%s\"\n", name);
  return stream;
}

bool read_ies_file(hevIES_data& data, const hevScene& scene, const char* file_name) {
  const char* name = file_name ? file_name : "";
  FILE* stream = open_luminaire_file(scene, name);
  if (!stream) return false;
  Stream_closer closer{stream};
  return read_ies_stream(data, stream, name);
}

bool read_ies_stream(hevIES_data& data, FILE* stream, const char* file_name) {
  const char* name = file_name ? file_name : "";
  // Header: every line up to the one that begins with "TILT=" is skipped.
  char line[kLineBuffer];
  if (!std::fgets(line, sizeof line, stream)) {
    hev_warning("Failed reading ies light source file \"%s\"\n", name);
    return false;
  }
  while (std::strncmp(line, "TILT=", 5) != 0) {
    if (!std::fgets(line, sizeof line, stream)) return invalid(name, "no TILT= line");
  }
  // The rest of a TILT line longer than the buffer is not numeric data.
  if (!std::strchr(line, '\n')) {
    int c;
    do c = std::getc(stream);
    while (c != EOF && c != '\n');
  }

  Numbers in{stream};
  char* tilt = line + 5;
  trim(tilt);
  if (tilt_is(tilt, "INCLUDE")) {
    // Tilt block: lamp-to-luminaire geometry, the number of angle / factor pairs, the
    // angles and the factors. The light does not tilt; the block is read past so that the
    // photometric data is taken from where it starts.
    in.integer();
    const long pairs = in.integer();
    for (long k = 0; k < pairs && !in.ended; ++k) in.real();
    for (long k = 0; k < pairs && !in.ended; ++k) in.real();
    if (in.ended) return invalid(name, "the file ends inside its tilt data");
  } else if (tilt[0] != '\0' && !tilt_is(tilt, "NONE")) {
    hev_warning("IES file \"%s\" names the tilt file \"%s\"; tilt data is ignored\n", name,
                tilt);
  }

  // Lamp and luminaire data.
  in.integer();                       // number of lamps (not used)
  in.real();                          // lumens per lamp (not used)
  const float multiplier = in.real();  // candela multiplier
  const long vertical = in.integer();
  const long horizontal = in.integer();
  const long type = in.integer();
  const long units = in.integer();
  const float unit_factor = units == 1 ? 0.3048f : 1.0f;  // feet or metres
  const float width = in.real() * unit_factor;
  const float length = in.real() * unit_factor;
  for (int k = 0; k < 4; ++k) in.real();  // height, ballast factor, ballast-lamp factor, watts
  if (in.ended) return invalid(name, "the file ends inside its luminaire data");

  if (vertical < 1 || vertical > long(hevIES_MAX_COUNT))
    return invalid(name, "the number of vertical angles is not between 1 and 65535");
  if (horizontal < 1 || horizontal > long(hevIES_MAX_COUNT))
    return invalid(name, "the number of horizontal angles is not between 1 and 65535");
  if (!std::isfinite(multiplier) || !std::isfinite(width) || !std::isfinite(length))
    return invalid(name, "a value overflows a float");

  const uint32_t V = static_cast<uint32_t>(vertical);
  const uint32_t H = static_cast<uint32_t>(horizontal);
  data.vertical_count = V;
  data.horizontal_count = H;
  data.photometric_type = static_cast<int32_t>(type);
  data.width = width;
  data.length = length;

  // Every angle and candela value takes at least one character and one separator, so a
  // file shorter than that cannot hold the table: beyond the small tables whose missing
  // values read as 0, such a table is refused before anything is allocated. The export
  // block must stay within 32-bit sizes.
  const uint64_t values = uint64_t(V) * H + V + H;
  const long left = bytes_left(stream);
  if (kExportFixedBytes + 4 * values > UINT32_MAX ||
      (values > kPaddedValuesMax && left >= 0 && uint64_t(left) + 1 < 2 * values))
    return invalid(name, "its candela table does not fit");

  float* block = static_cast<float*>(hev_malloc(values * sizeof(float)));
  if (!block) {
    hev_critical("Out of memory creating IES light \"%s\"\n", name);
    return false;
  }
  data.candela = block;
  data.vertical_angles = block + size_t(V) * H;
  data.horizontal_angles = data.vertical_angles + V;

  const uint64_t before_table = in.found;
  if (!read_values(in, data.vertical_angles, V, 1.0f) ||
      !read_values(in, data.horizontal_angles, H, 1.0f) ||
      !read_values(in, data.candela, size_t(V) * H, multiplier))
    return invalid(name, "a value overflows a float");
  if (in.ended) {
    // Stored scenes keep lights whose files were cut short: the table is kept with its
    // missing values as 0 rather than the light going dark.
    hev_warning("IES file \"%s\" ends early: %llu of %llu angle and candela values found, "
                "the missing ones read as 0\n",
                name, static_cast<unsigned long long>(in.found - before_table),
                static_cast<unsigned long long>(values));
  }
  if (!non_descending(data.vertical_angles, V))
    return invalid(name, "the vertical angles are not in ascending order");
  if (!non_descending(data.horizontal_angles, H))
    return invalid(name, "the horizontal angles are not in ascending order");
  if (multiplier < 0.0f) {
    hev_warning("IES file \"%s\" has a negative candela multiplier (%g): its candela values "
                "are negative and read as 0\n",
                name, double(multiplier));
  }

  data.horizontal_range = data.horizontal_angles[H - 1] - data.horizontal_angles[0];

  if (data.photometric_type == hevIES_TYPE_B || data.photometric_type == hevIES_TYPE_A) {
    float& h0 = data.horizontal_angles[0];
    if (std::fabs(h0) < 0.00001f) {
      h0 = 0.0f;
    } else if (std::fabs(h0 + 90.0f) < 0.00001f) {
      h0 = -90.0f;
    } else {
      hev_critical("IES light \"%s\" type %d has first horizontal angle at %g (not allowed)\n",
                   name, data.photometric_type, double(h0));
    }
  }
  return true;
}

}  // namespace hevl
