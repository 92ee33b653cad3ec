// EULUMDAT reader: the fixed header lines, the lamp sets, the direct ratios, the angle
// lists and the intensity block stored by the symmetry indicator. See ldt_reader.h for the
// record it fills. Every check of the file's content is made here, before the record is
// filled, and every refusal names the line.
#include "photometric/ldt_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "photometric/ies_reader.h"

namespace hevl {
namespace {

// Lines longer than this are not EULUMDAT (its text fields hold at most 78 characters).
constexpr size_t kMaxLine = 4096;
// Counts a file may declare: whole-degree steps need 360 planes and 181 angles; finer
// grids up to a tenth of a degree are accepted.
constexpr long kMaxPlanes = 3600;
constexpr long kMaxGammas = 1801;
// Lamp sets a file may list (the format lets makers extend the list).
constexpr long kMaxLampSets = 1000;
// Angles closer than this (degrees) count as equal.
constexpr double kAngleTolerance = 1e-3;
// Direct ratios for the ten standard room indices.
constexpr int kDirectRatios = 10;

// Line-by-line input that knows the number of the line it last read.
class Lines {
 public:
  Lines(FILE* stream, const char* name) : stream_(stream), name_(name) {}

  // Reads the next line into text (without its line end). False at the end of the file
  // (reported with what the line should have held, unless `what` is null) or for an
  // over-long line.
  bool next(const char* what) {
    text.clear();
    int c = std::getc(stream_);
    if (c == EOF) {
      if (what != nullptr) fault_at(number_ + 1, std::string("the file ends before the ") + what);
      return false;
    }
    ++number_;
    while (c != EOF && c != '\n') {
      if (text.size() == kMaxLine) {
        fault(std::string("the line is longer than ") + std::to_string(kMaxLine) +
              " characters");
        return false;
      }
      text.push_back(static_cast<char>(c));
      c = std::getc(stream_);
    }
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return true;
  }

  // The next line as one number (a decimal comma is read as a point).
  bool real(const char* what, double& value) {
    if (!next(what)) return false;
    std::string s = text;
    for (char& ch : s)
      if (ch == ',') ch = '.';
    const char* begin = s.c_str();
    char* end = nullptr;
    value = std::strtod(begin, &end);
    if (end == begin) return fault(std::string("expected the ") + what + ", found \"" +
                                   printable() + "\"");
    while (*end == ' ' || *end == '\t') ++end;
    if (*end != '\0')
      return fault(std::string("expected one number, the ") + what + ", found \"" +
                   printable() + "\"");
    if (!std::isfinite(value)) return fault(std::string("the ") + what + " is not finite");
    return true;
  }

  // The next line as a whole number in [lo, hi] ("24" or "24.0").
  bool integer(const char* what, long lo, long hi, long& value) {
    double v;
    if (!real(what, v)) return false;
    if (v != std::floor(v) || v < double(lo) || v > double(hi))
      return fault(std::string("the ") + what + " must be a whole number from " +
                   std::to_string(lo) + " to " + std::to_string(hi) + ", found \"" +
                   printable() + "\"");
    value = static_cast<long>(v);
    return true;
  }

  // Skips n lines of text.
  bool skip(const char* what, long n = 1) {
    for (long k = 0; k < n; ++k)
      if (!next(what)) return false;
    return true;
  }

  // Reports the fault of the line last read.
  bool fault(const std::string& why) { return fault_at(number_, why); }
  bool fault_at(long line, const std::string& why) {
    hev_warning("EULUMDAT file \"%s\" line %ld: %s\n", name_, line, why.c_str());
    hev_critical("Invalid EULUMDAT file \"%s\"\n", name_);
    return false;
  }

  long number() const { return number_; }
  std::string text;

 private:
  // The line for a message: at most 40 characters, control characters as '?'.
  std::string printable() const {
    std::string s = text.substr(0, 40);
    for (char& ch : s)
      if (static_cast<unsigned char>(ch) < 32 || ch == 127) ch = '?';
    return s;
  }

  FILE* stream_;
  const char* name_;
  long number_ = 0;
};

bool near(double a, double b) { return std::fabs(a - b) < kAngleTolerance; }

// Reads n angles, one a line, ascending (repeats allowed) and inside [lo, hi] degrees.
bool read_angles(Lines& in, const char* what, long n, double lo, double hi,
                 std::vector<double>& out) {
  out.resize(size_t(n));
  for (long k = 0; k < n; ++k) {
    if (!in.real(what, out[size_t(k)])) return false;
    const double a = out[size_t(k)];
    if (a < lo - kAngleTolerance || a > hi + kAngleTolerance)
      return in.fault(std::string("the ") + what + " " + std::to_string(a) +
                      " lies outside " + std::to_string(int(lo)) + " to " +
                      std::to_string(int(hi)) + " degrees");
    if (k > 0 && a < out[size_t(k) - 1])
      return in.fault(std::string("the ") + what + "s are not in ascending order");
  }
  return true;
}

}  // namespace

bool is_eulumdat_name(const char* file_name) {
  if (file_name == nullptr) return false;
  const size_t n = std::strlen(file_name);
  if (n < 4) return false;
  const char* e = file_name + n - 4;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
  return e[0] == '.' && lower(e[1]) == 'l' && lower(e[2]) == 'd' && lower(e[3]) == 't';
}

bool read_luminaire_file(hevIES_data& data, const hevScene& scene, const char* file_name) {
  return is_eulumdat_name(file_name) ? read_ldt_file(data, scene, file_name)
                                     : read_ies_file(data, scene, file_name);
}

bool read_luminaire_stream(hevIES_data& data, FILE* stream, const char* file_name) {
  return is_eulumdat_name(file_name) ? read_ldt_stream(data, stream, file_name)
                                     : read_ies_stream(data, stream, file_name);
}

bool read_ldt_file(hevIES_data& data, const hevScene& scene, const char* file_name) {
  const char* name = file_name ? file_name : "";
  FILE* stream = open_luminaire_file(scene, name);
  if (!stream) return false;
  Stream_closer closer{stream};
  return read_ldt_stream(data, stream, name);
}

bool read_ldt_stream(hevIES_data& data, FILE* stream, const char* file_name) {
  const char* name = file_name ? file_name : "";
  Lines in(stream, name);

  // Identification, type and symmetry indicators, plane and angle counts and steps. The
  // fields the record does not use are taken as text: a file is not refused for them.
  long symmetry = 0, planes = 0, gammas = 0;
  if (!in.skip("identification line") || !in.skip("type indicator") ||
      !in.integer("symmetry indicator", 0, 4, symmetry) ||
      !in.integer("number of C planes", symmetry == 1 ? 0 : 1, kMaxPlanes, planes) ||
      !in.skip("distance between C planes") ||
      !in.integer("number of gamma angles", 1, kMaxGammas, gammas) ||
      !in.skip("distance between gamma angles"))
    return false;
  const long planes_line = 4;
  if ((symmetry == 2 || symmetry == 3) && planes % 2 != 0)
    return in.fault_at(planes_line, "symmetry " + std::to_string(symmetry) +
                                        " stores half the C planes: their number must be even");
  if (symmetry == 4 && planes % 4 != 0)
    return in.fault_at(planes_line,
                       "symmetry 4 stores a quarter of the C planes: their number must be a "
                       "multiple of 4");

  // Report number, luminaire name and number, file name, date and user.
  if (!in.skip("luminaire text lines", 5)) return false;

  // Dimensions (mm): luminaire length, width, height; luminous area length or diameter,
  // width (0: round), heights toward C0, C90, C180 and C270.
  double area_length = 0.0, area_width = 0.0;
  if (!in.skip("luminaire dimensions", 3) ||
      !in.real("length or diameter of the luminous area", area_length))
    return false;
  if (area_length < 0.0) return in.fault("the luminous area's length is negative");
  if (!in.real("width of the luminous area", area_width)) return false;
  if (area_width < 0.0) return in.fault("the luminous area's width is negative");
  if (!in.skip("heights of the luminous area", 4)) return false;

  // Downward flux fraction, light output ratio (%), intensity conversion factor, tilt.
  double conversion = 1.0;
  if (!in.skip("flux fractions", 2) ||
      !in.real("conversion factor for luminous intensities", conversion))
    return false;
  if (!(conversion > 0.0)) return in.fault("the conversion factor must be greater than 0");
  if (!in.skip("tilt of the luminaire")) return false;

  // Lamp sets: the number of sets, then for each field one line per set (number of
  // lamps, type, total flux in lumens, colour temperature, colour rendering, watts).
  long sets = 0;
  if (!in.integer("number of lamp sets", 1, kMaxLampSets, sets)) return false;
  // The number of lamps is negative for absolute photometry; the flux is used either way.
  if (!in.skip("number of lamps", sets) || !in.skip("lamp type", sets)) return false;
  double flux = 0.0;
  long flux_line = 0;
  for (long k = 0; k < sets; ++k) {
    double f;
    if (!in.real("total luminous flux of the lamps", f)) return false;
    if (k == 0) {
      flux = f;
      flux_line = in.number();
    }
  }
  if (!(flux > 0.0))
    return in.fault_at(flux_line, "the first lamp set's luminous flux must be greater than 0");
  if (!in.skip("colour temperature", sets) || !in.skip("colour rendering index", sets) ||
      !in.skip("wattage including ballast", sets) || !in.skip("direct ratios", kDirectRatios))
    return false;

  std::vector<double> c_angles, g_angles;
  const long c_first_line = in.number() + 1;
  if (!read_angles(in, "C angle", planes, 0.0, 360.0, c_angles)) return false;
  if (!read_angles(in, "gamma angle", gammas, 0.0, 180.0, g_angles)) return false;

  // The planes the intensity block holds, by symmetry: index of the first C angle and
  // their number.
  long first = 0, stored = 0;
  switch (symmetry) {
    case 0: stored = planes; break;
    case 1: stored = 1; break;
    case 2: stored = planes / 2 + 1; break;
    case 3: first = planes / 4; stored = planes / 2 + 1; break;
    default: stored = planes / 4 + 1; break;
  }
  if (symmetry != 1) {
    // The planes must start and end where the symmetry says.
    const double start = symmetry == 3 ? 90.0 : 0.0;
    const double end = symmetry == 2 || symmetry == 3 ? start + 180.0 : 90.0;
    if (!near(c_angles[size_t(first)], start))
      return in.fault_at(c_first_line + first,
                         "symmetry " + std::to_string(symmetry) + " stores planes from C" +
                             std::to_string(int(start)) + ", and this C angle is " +
                             std::to_string(c_angles[size_t(first)]));
    if (symmetry != 0 && (first + stored > planes ||
                          !near(c_angles[size_t(first + stored - 1)], end)))
      return in.fault_at(c_first_line + std::min(first + stored - 1, planes - 1),
                         "symmetry " + std::to_string(symmetry) + " stores planes up to C" +
                             std::to_string(int(end)) + ", and this C angle is " +
                             std::to_string(c_angles[size_t(
                                 std::min(first + stored - 1, planes - 1))]));
    if (symmetry == 0 && c_angles.back() > 360.0 - kAngleTolerance)
      return in.fault_at(c_first_line + planes - 1,
                         "without symmetry the planes end before C360 (C0 closes the circle)");
  }
  for (long k = first + 1; k < first + stored; ++k)
    if (near(c_angles[size_t(k)], c_angles[size_t(k - 1)]))
      return in.fault_at(c_first_line + k, "two stored C planes have the same angle");

  // Intensities in cd/klm, plane by plane, gamma angles in order within a plane.
  const double to_candela = flux / 1000.0 * conversion;
  const bool closed = symmetry == 0;  // C0 repeated at 360 closes the circle
  const size_t V = size_t(gammas);
  const size_t H = size_t(stored) + (closed ? 1 : 0);
  std::vector<float> candela(V * H);
  bool negative_seen = false;
  for (size_t k = 0; k < size_t(stored); ++k)
    for (size_t j = 0; j < V; ++j) {
      double cd_klm;
      if (!in.real("luminous intensity", cd_klm)) return false;
      if (cd_klm < 0.0) {  // measurement noise below a dark direction
        if (!negative_seen)
          hev_warning("EULUMDAT file \"%s\" line %ld: a negative luminous intensity (%g) "
                      "reads as 0\n", name, in.number(), cd_klm);
        negative_seen = true;
        cd_klm = 0.0;
      }
      const double cd = cd_klm * to_candela;
      if (!(cd <= 3.0e38)) return in.fault("a luminous intensity times the flux overflows a float");
      candela[k * V + j] = static_cast<float>(cd);
    }
  if (closed)
    for (size_t j = 0; j < V; ++j) candela[(H - 1) * V + j] = candela[j];

  // Lines after the intensity block are allowed only when blank.
  while (in.next(nullptr)) {
    if (in.text.find_first_not_of(" \t\x1a") != std::string::npos)
      return in.fault("the intensity block ends before this line: the counts or the "
                      "symmetry do not match the file");
  }

  float* block = static_cast<float*>(hev_malloc((V * H + V + H) * sizeof(float)));
  if (!block) {
    hev_critical("Out of memory creating IES light \"%s\"\n", name);
    return false;
  }
  data.candela = block;
  data.vertical_angles = block + V * H;
  data.horizontal_angles = data.vertical_angles + V;
  std::memcpy(block, candela.data(), V * H * sizeof(float));
  for (size_t j = 0; j < V; ++j) data.vertical_angles[j] = static_cast<float>(g_angles[j]);
  for (size_t k = 0; k < size_t(stored); ++k)
    data.horizontal_angles[k] = symmetry == 1 ? 0.0f : static_cast<float>(c_angles[first + k]);
  if (closed) data.horizontal_angles[H - 1] = data.horizontal_angles[0] + 360.0f;

  data.vertical_count = static_cast<uint32_t>(V);
  data.horizontal_count = static_cast<uint32_t>(H);
  data.photometric_type = hevIES_TYPE_C;
  data.horizontal_range = data.horizontal_angles[H - 1] - data.horizontal_angles[0];
  if (area_width > 0.0) {
    data.width = static_cast<float>(area_width / 1000.0);
    data.length = static_cast<float>(area_length / 1000.0);
  } else {  // round: both negative, the diameter
    data.width = data.length = static_cast<float>(-area_length / 1000.0);
  }
  return true;
}

}  // namespace hevl
