// IES header: keyword lines, the TILT line (and, for TILT=INCLUDE, its tilt table) and the
// lamp line.
#include "render/api/ies_header.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace hevapi {

namespace {

constexpr size_t kMaxHeaderBytes = size_t(1) << 20;

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

}  // namespace

IesHeader read_ies_header(const std::string& path) {
  IesHeader h;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return h;
  std::ifstream in(path, std::ios::binary);
  if (!in) return h;
  std::string text(std::min(size_t(st.st_size), kMaxHeaderBytes), '\0');
  in.read(&text[0], std::streamsize(text.size()));
  text.resize(size_t(in.gcount()));

  std::istringstream lines(text);
  std::string line;
  bool tilt_include = false;
  while (std::getline(lines, line)) {
    const std::string t = trim(line);
    if (t.rfind("TILT=", 0) == 0 || t.rfind("TILT =", 0) == 0) {
      tilt_include = t.find("INCLUDE") != std::string::npos;
      break;
    }
    if (t.size() < 2 || t[0] != '[') continue;
    const size_t close = t.find(']');
    if (close == std::string::npos) continue;
    const std::string key = t.substr(1, close - 1), value = trim(t.substr(close + 1));
    if (key == "MORE" && !h.keywords.empty())
      h.keywords.back().second += (h.keywords.back().second.empty() ? "" : " ") + value;
    else
      h.keywords.push_back({key, value});
  }
  // The numbers after TILT: with TILT=INCLUDE a geometry code, a count n and 2n values come
  // first; then the lamp line begins with the lamp count and lumens per lamp.
  std::vector<double> numbers;
  std::string token;
  size_t skip = tilt_include ? 2 : 0;  // numbers before the lamp line
  while (lines >> token && numbers.size() < 200000) {
    char* end = nullptr;
    const double v = std::strtod(token.c_str(), &end);
    if (end == token.c_str()) break;
    numbers.push_back(v);
    if (tilt_include) {
      if (numbers.size() < 2) continue;
      if (!(numbers[1] >= 0 && numbers[1] < 100000)) return h;
      skip = 2 + 2 * size_t(numbers[1]);
    }
    // The lamp line: lamps, lumens per lamp, multiplier, V, H, photometric type, ...
    if (numbers.size() >= skip + 6) break;
  }
  if (numbers.size() >= skip + 2) {
    h.has_lamps = true;
    h.lamps = numbers[skip];
    h.lumens_per_lamp = numbers[skip + 1];
  }
  if (numbers.size() >= skip + 6 && numbers[skip + 5] >= 1 && numbers[skip + 5] <= 3)
    h.photometric_type = int(numbers[skip + 5]);
  return h;
}

}  // namespace hevapi
