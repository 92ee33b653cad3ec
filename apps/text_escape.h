// Text from files and scenes (light names, IES keywords, file names) made safe for where it
// goes: a terminal (no control characters that move the cursor or change colours), SVG
// (markup characters as entities), CSV (quoted fields).
#pragma once

#include <cstdio>
#include <string>

namespace hevapp {

// Control characters (C0, DEL) as \xNN; everything else, UTF-8 included, unchanged.
inline std::string terminal_safe(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out;
}

// Text content or attribute value for XML/SVG: & < > " ' as entities; control characters
// other than tab and line breaks (not allowed in XML 1.0) dropped.
inline std::string xml_escape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') break;
        if (c == 0x7f) break;
        out += char(c);
    }
  }
  return out;
}

// A CSV field (RFC 4180): quoted when it holds a comma, quote or line break, quotes doubled;
// other control characters as in terminal_safe.
inline std::string csv_field(const std::string& s) {
  const std::string t = terminal_safe(s);
  if (t.find_first_of(",\"") == std::string::npos) return t;
  std::string out = "\"";
  for (char c : t) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace hevapp
