// Text from files and scenes (light names, IES keywords, file names) made safe for where it
// goes: a terminal (no control characters that move the cursor or change colours), SVG
// (markup characters as entities), CSV (quoted fields).
#pragma once

#include <cstdio>
#include <string>

namespace hevapp {

// Control characters as escapes: C0 and DEL as \xNN, C1 (U+0080-U+009F, which some
// terminals obey like ESC) as \u00NN, bytes that are not UTF-8 as \xNN; all other text,
// valid UTF-8 included, unchanged.
inline std::string terminal_safe(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  auto hex = [&](const char* format, unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, format, v);
    out += buf;
  };
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7f) hex("\\x%02x", c);
      else out += char(c);
      ++i;
      continue;
    }
    // Length and smallest code point of a UTF-8 sequence led by c.
    const size_t n = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? (c < 0xf0 ? 3 : 0) : c >= 0xc2 ? 2 : 0;
    unsigned cp = n == 2 ? c & 0x1f : n == 3 ? c & 0x0f : c & 0x07;
    bool ok = n > 0 && i + n <= s.size();
    for (size_t k = 1; ok && k < n; ++k) {
      const unsigned char t = static_cast<unsigned char>(s[i + k]);
      ok = (t & 0xc0) == 0x80;
      cp = (cp << 6) | (t & 0x3f);
    }
    const unsigned least = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
    ok = ok && cp >= least && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff);
    if (!ok) {
      hex("\\x%02x", c);
      ++i;
    } else if (cp <= 0x9f) {
      hex("\\u%04x", cp);
      i += n;
    } else {
      out.append(s, i, n);
      i += n;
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
