// User-interface hints of the lights' parameter tables, parsed the way an inspector shows
// them: label, widget, accepted range, spin-box settings and unit.
//
// Grammar: zero or more modifiers, each a keyword with optional comma-separated arguments
// between two hyphens and written back to back ("-spin,0,1000,1--limits,0,100000000-"),
// then optionally a colon and the label, which is not parsed further. A hint that starts
// with neither a hyphen nor a colon is the label alone; the empty hint has neither.
// A hyphen right after a comma is a minus sign, not the end of the modifier. A modifier
// left open makes the whole hint a plain label (marked malformed), so nothing is lost.
#pragma once

#include <charconv>
#include <cstdlib>
#include <string>
#include <vector>

namespace hevapp {

struct HintModifier {
  std::string keyword;             // "spin", "limits", "unit/meter", "tex", ...
  std::vector<double> arguments;   // numeric arguments, in order
  std::vector<std::string> raw;    // the arguments as written
};

struct ParsedHint {
  std::vector<HintModifier> modifiers;
  bool has_label = false;
  std::string label;
  bool malformed = false;  // a modifier was left open or had a non-numeric argument

  const HintModifier* find(const std::string& keyword) const {
    for (const HintModifier& m : modifiers)
      if (m.keyword == keyword) return &m;
    return nullptr;
  }
  bool has(const std::string& keyword) const { return find(keyword) != nullptr; }
};

inline bool parse_number(const std::string& text, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size();
}

inline ParsedHint parse_hint(const std::string& hint) {
  ParsedHint h;
  size_t pos = 0;
  while (pos < hint.size() && hint[pos] == '-') {
    // The closing hyphen: the next one that does not follow a comma.
    size_t close = std::string::npos;
    for (size_t k = pos + 1; k < hint.size(); ++k) {
      if (hint[k] == '-' && hint[k - 1] != ',') {
        close = k;
        break;
      }
    }
    if (close == std::string::npos || close == pos + 1) {
      h = ParsedHint{};
      h.has_label = true;
      h.label = hint;
      h.malformed = true;
      return h;
    }
    const std::string body = hint.substr(pos + 1, close - pos - 1);
    HintModifier m;
    size_t start = 0;
    for (size_t k = 0; k <= body.size(); ++k) {
      if (k != body.size() && body[k] != ',') continue;
      const std::string part = body.substr(start, k - start);
      if (start == 0) {
        m.keyword = part;
      } else {
        double v = 0;
        if (parse_number(part, v)) m.arguments.push_back(v);
        else h.malformed = true;
        m.raw.push_back(part);
      }
      start = k + 1;
    }
    h.modifiers.push_back(std::move(m));
    pos = close + 1;
  }
  if (pos < hint.size()) {
    h.has_label = true;
    // After modifiers the label follows a colon; a hint without modifiers may start with one.
    h.label = hint[pos] == ':' ? hint.substr(pos + 1) : hint.substr(pos);
    if (pos > 0 && hint[pos] != ':') h.malformed = true;
  }
  return h;
}

// The shortest text that reads back as the same value ("0.9" for the float 0.9, not
// 0.8999999761581421): plain digits while they stay short ("100000"), else exponent form.
template <class T>
std::string shortest(T v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed);
  if (r.ec == std::errc() && r.ptr - buf <= 10) return std::string(buf, r.ptr);
  r = std::to_chars(buf, buf + sizeof(buf), v);
  return std::string(buf, r.ptr);
}
// The double nearest to the float's shortest decimal form, for JSON output.
inline double as_written(float v) { return std::strtod(shortest(v).c_str(), nullptr); }

}  // namespace hevapp
