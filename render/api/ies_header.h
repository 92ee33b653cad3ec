// What an IES LM-63 file says about itself, read by the host beside the module's own
// reader (which keeps only the photometry): the keyword lines before TILT= ([MANUFAC],
// [LUMCAT], [LAMP], [TEST], ... with [MORE] continuing the previous one) and the lamp
// figures of the first numeric line (number of lamps, lumens per lamp, -1 for absolute
// photometry, and the photometric type).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace hevapi {

struct IesHeader {
  std::vector<std::pair<std::string, std::string>> keywords;  // in file order
  bool has_lamps = false;
  double lamps = 0;           // number of lamps
  double lumens_per_lamp = 0; // -1: absolute photometry (no rated lamp lumens)
  int photometric_type = 0;   // 1 type C, 2 type B, 3 type A; 0: the line ends before it
  // Rated lamp lumens (lamps x lumens per lamp), or a negative number when the file has
  // none (absolute photometry or no lamp line).
  double rated_lumens() const {
    return has_lamps && lumens_per_lamp > 0 && lamps > 0 ? lamps * lumens_per_lamp : -1;
  }
};

// Reads the header of `path`; the file is read up to the lamp line, at most 1 MB.
// Anything missing leaves the fields empty (the module reports what is wrong with a file).
IesHeader read_ies_header(const std::string& path);

}  // namespace hevapi
