// The TZif reader (RFC 8536): the version 1 block is skipped for the 64-bit block of
// version 2 and later; instants after the last transition follow the footer's POSIX TZ rule
// ("GMT0BST,M3.5.0/1,M10.5.0"), which the file must then carry for dates up to 2100.
#include "render/scene/time_zone.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

namespace hevr {

namespace {

constexpr const char* kZoneDirectory = "/usr/share/zoneinfo/";
constexpr size_t kMaxZoneFileBytes = 1 << 20;

// Days from 1970-01-01 to a Gregorian date (Hinnant's days_from_civil).
int64_t days_from_civil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The Gregorian year of a day count from 1970-01-01 (Hinnant's civil_from_days).
int64_t year_of_days(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int m = int(mp < 10 ? mp + 3 : mp - 9);
  return yoe + era * 400 + (m <= 2);
}

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// A POSIX TZ rule: standard offset, and optionally a daylight-saving offset with the rules
// of its start and end (seconds east of UTC; rule times are local seconds after midnight).
struct PosixRule {
  struct Date {
    char kind = 'M';  // 'M' month.week.weekday, 'J' day 1-365 without 29 February, 'n' day 0-365
    int month = 0, week = 0, weekday = 0, day = 0;
    int64_t time = 7200;
  };
  int64_t std_offset = 0, dst_offset = 0;
  bool has_dst = false;
  Date start, end;
};

class RuleParser {
 public:
  explicit RuleParser(const std::string& s) : s_(s) {}

  bool parse(PosixRule& r) {
    if (!name()) return false;
    int64_t west;
    if (!offset(west)) return false;
    r.std_offset = -west;
    if (i_ == s_.size()) return true;
    if (!name()) return false;
    r.has_dst = true;
    r.dst_offset = r.std_offset + 3600;
    if (i_ < s_.size() && s_[i_] != ',') {
      if (!offset(west)) return false;
      r.dst_offset = -west;
    }
    if (i_ == s_.size() || s_[i_] != ',') return false;
    ++i_;
    if (!date(r.start) || i_ == s_.size() || s_[i_] != ',') return false;
    ++i_;
    return date(r.end) && i_ == s_.size();
  }

 private:
  bool name() {
    const size_t from = i_;
    if (i_ < s_.size() && s_[i_] == '<') {
      while (i_ < s_.size() && s_[i_] != '>') ++i_;
      if (i_ == s_.size()) return false;
      ++i_;
      return i_ - from >= 5;
    }
    while (i_ < s_.size() && ((s_[i_] >= 'A' && s_[i_] <= 'Z') || (s_[i_] >= 'a' && s_[i_] <= 'z'))) ++i_;
    return i_ - from >= 3;
  }
  bool number(int64_t& v, int max_digits) {
    const size_t from = i_;
    v = 0;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9' && i_ - from < size_t(max_digits))
      v = 10 * v + (s_[i_++] - '0');
    return i_ > from;
  }
  // [+-]hh[:mm[:ss]] in seconds (a POSIX offset counts west of UTC).
  bool offset(int64_t& seconds) {
    int64_t sign = 1;
    if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) sign = s_[i_++] == '-' ? -1 : 1;
    int64_t h, m = 0, sec = 0;
    if (!number(h, 3) || h > 167) return false;
    if (i_ < s_.size() && s_[i_] == ':') {
      ++i_;
      if (!number(m, 2) || m > 59) return false;
      if (i_ < s_.size() && s_[i_] == ':') {
        ++i_;
        if (!number(sec, 2) || sec > 59) return false;
      }
    }
    seconds = sign * (h * 3600 + m * 60 + sec);
    return true;
  }
  bool date(PosixRule::Date& d) {
    int64_t a, b, c;
    if (i_ < s_.size() && s_[i_] == 'M') {
      ++i_;
      d.kind = 'M';
      if (!number(a, 2) || i_ == s_.size() || s_[i_++] != '.' || !number(b, 1) || i_ == s_.size() ||
          s_[i_++] != '.' || !number(c, 1))
        return false;
      if (a < 1 || a > 12 || b < 1 || b > 5 || c > 6) return false;
      d.month = int(a), d.week = int(b), d.weekday = int(c);
    } else {
      d.kind = 'n';
      if (i_ < s_.size() && s_[i_] == 'J') d.kind = 'J', ++i_;
      if (!number(a, 3) || a > 365 || (d.kind == 'J' && a < 1)) return false;
      d.day = int(a);
    }
    d.time = 7200;
    if (i_ < s_.size() && s_[i_] == '/') {
      ++i_;
      if (!offset(d.time)) return false;
    }
    return true;
  }

  const std::string& s_;
  size_t i_ = 0;
};

// Local seconds from 1970 (the clock's reading taken as if it were UTC) at which a rule
// date falls in `year`.
int64_t rule_local_seconds(const PosixRule::Date& d, int64_t year) {
  int64_t day;
  if (d.kind == 'M') {
    const int64_t first = days_from_civil(year, d.month, 1);
    const int64_t first_weekday = ((first % 7) + 11) % 7;  // 1970-01-01 was a Thursday (4)
    int64_t mday = 1 + (d.weekday - first_weekday + 7) % 7 + 7 * (d.week - 1);
    static const int length[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int64_t month_days = length[d.month - 1] + (d.month == 2 && leap(year));
    while (mday > month_days) mday -= 7;
    day = first + mday - 1;
  } else if (d.kind == 'J') {
    day = days_from_civil(year, 1, 1) + d.day - 1 + (leap(year) && d.day >= 60);
  } else {
    day = days_from_civil(year, 1, 1) + d.day;
  }
  return day * 86400 + d.time;
}

int64_t rule_offset_at(const PosixRule& r, int64_t utc) {
  if (!r.has_dst) return r.std_offset;
  const int64_t year = year_of_days(floor_div(utc + r.std_offset, 86400));
  // The start is read on the standard clock, the end on the daylight-saving clock.
  const int64_t start = rule_local_seconds(r.start, year) - r.std_offset;
  const int64_t end = rule_local_seconds(r.end, year) - r.dst_offset;
  const bool dst = start < end ? (utc >= start && utc < end) : !(utc >= end && utc < start);
  return dst ? r.dst_offset : r.std_offset;
}

struct Zone {
  std::vector<int64_t> transitions;     // UTC seconds from 1970, increasing
  std::vector<uint8_t> transition_type;  // index into offsets, one per transition
  std::vector<int64_t> offsets;         // seconds east of UTC, per local time type
  bool has_rule = false;
  PosixRule rule;

  int64_t offset_at(int64_t utc) const {
    if (transitions.empty() || utc < transitions.front()) {
      if (transitions.empty() && has_rule) return rule_offset_at(rule, utc);
      return offsets.empty() ? 0 : offsets.front();
    }
    if (utc >= transitions.back() && has_rule) return rule_offset_at(rule, utc);
    size_t lo = 0, hi = transitions.size();  // last transition <= utc
    while (hi - lo > 1) {
      const size_t mid = (lo + hi) / 2;
      (transitions[mid] <= utc ? lo : hi) = mid;
    }
    return offsets[transition_type[lo]];
  }
};

class Bytes {
 public:
  explicit Bytes(const std::string& data) : d_(data) {}
  bool has(size_t n) const { return n <= d_.size() && at_ <= d_.size() - n; }
  int64_t be(int bytes) {
    uint64_t v = 0;
    for (int k = 0; k < bytes; ++k) v = (v << 8) | uint8_t(d_[at_++]);
    if (bytes == 4) return int64_t(int32_t(uint32_t(v)));
    return int64_t(v);
  }
  uint8_t byte() { return uint8_t(d_[at_++]); }
  void skip(size_t n) { at_ += n; }
  size_t at() const { return at_; }

 private:
  const std::string& d_;
  size_t at_ = 0;
};

bool parse_tzif(const std::string& data, Zone& z, std::string& why) {
  Bytes b(data);
  auto header = [&](uint64_t c[6], int& version) {
    if (!b.has(44) || data.compare(b.at(), 4, "TZif") != 0) return false;
    b.skip(4);
    const uint8_t v = b.byte();
    version = v == 0 ? 1 : v - '0';
    b.skip(15);
    for (int k = 0; k < 6; ++k) c[k] = uint64_t(uint32_t(b.be(4)));
    return true;
  };
  // Counts: isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt.
  uint64_t c[6];
  int version = 1;
  if (!header(c, version)) return why = "not a TZif file", false;
  int time_bytes = 4;
  if (version >= 2) {
    const uint64_t v1 = c[3] * 5 + c[4] * 6 + c[5] + c[2] * 8 + c[1] + c[0];
    if (!b.has(v1)) return why = "truncated", false;
    b.skip(v1);
    if (!header(c, version)) return why = "no 64-bit block", false;
    time_bytes = 8;
  }
  const uint64_t timecnt = c[3], typecnt = c[4];
  if (typecnt == 0 || typecnt > 256) return why = "no local time types", false;
  const uint64_t block = timecnt * (time_bytes + 1) + typecnt * 6 + c[5] + c[2] * (time_bytes + 4) + c[1] + c[0];
  if (timecnt > data.size() || !b.has(block)) return why = "truncated", false;
  for (uint64_t k = 0; k < timecnt; ++k) z.transitions.push_back(b.be(time_bytes));
  for (uint64_t k = 0; k < timecnt; ++k) {
    const uint8_t t = b.byte();
    if (t >= typecnt) return why = "a transition names no local time type", false;
    z.transition_type.push_back(t);
  }
  for (uint64_t k = 0; k < typecnt; ++k) {
    z.offsets.push_back(b.be(4));
    b.skip(2);  // isdst, abbreviation index
  }
  for (size_t k = 1; k < z.transitions.size(); ++k)
    if (z.transitions[k] <= z.transitions[k - 1]) return why = "transitions out of order", false;
  b.skip(block - timecnt * (time_bytes + 1) - typecnt * 6);
  if (version >= 2 && b.has(2) && data[b.at()] == '\n') {
    const size_t from = b.at() + 1, to = data.find('\n', from);
    if (to != std::string::npos && to > from) {
      const std::string footer = data.substr(from, to - from);
      if (!RuleParser(footer).parse(z.rule)) return why = "footer rule \"" + footer + "\" not understood", false;
      z.has_rule = true;
    }
  }
  return true;
}

}  // namespace

bool valid_zone_name(const std::string& name) {
  if (name.empty() || name.size() > 255) return false;
  size_t start = 0;
  while (start <= name.size()) {
    const size_t slash = std::min(name.find('/', start), name.size());
    const std::string part = name.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    for (char ch : part)
      if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' ||
            ch == '-' || ch == '+'))
        return false;
    start = slash + 1;
  }
  return true;
}

bool zone_utc_offset(const std::string& zone, int year, int month, int day, double hours, double& offset_hours,
                     std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (!valid_zone_name(zone))
    return fail("\"" + zone + "\" is not a time zone name (letters, digits, '_', '-', '+' and '/', as \"Europe/London\")");
  const std::string path = kZoneDirectory + zone;
  struct stat st {};
  std::ifstream in;
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) in.open(path, std::ios::binary);
  if (!in.is_open()) return fail("no time zone \"" + zone + "\" in the tz database (" + path + "; Debian package tzdata)");
  std::string data;
  data.resize(kMaxZoneFileBytes + 1);
  in.read(data.data(), std::streamsize(data.size()));
  data.resize(size_t(in.gcount()));
  if (data.size() > kMaxZoneFileBytes) return fail(path + ": larger than a time zone file");
  Zone z;
  std::string why;
  if (!parse_tzif(data, z, why)) return fail(path + ": " + why);

  // The local reading as if it were UTC, then the offsets in force a day either side (any
  // one change of the clocks lies between them): an offset fits when the instant it gives
  // has that offset.
  const int64_t local = days_from_civil(year, month, day) * 86400 + int64_t(std::llround(hours * 3600.0));
  const int64_t before = z.offset_at(local - 86400), after = z.offset_at(local + 86400);
  const bool before_fits = z.offset_at(local - before) == before;
  const bool after_fits = z.offset_at(local - after) == after;
  int64_t offset = before;
  if (before_fits && after_fits) offset = std::max(before, after);  // a repeated hour: the earlier instant
  else if (after_fits) offset = after;
  offset_hours = double(offset) / 3600.0;
  return true;
}

}  // namespace hevr
