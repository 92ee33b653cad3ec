// Progress output on stderr.
#include "render/output/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace hevr {

namespace {

std::string rate_text(double per_second, const std::string& unit) {
  char buf[64];
  if (per_second >= 1e6)
    std::snprintf(buf, sizeof(buf), "%.2f M%s/s", per_second * 1e-6, unit.c_str());
  else if (per_second >= 1e3)
    std::snprintf(buf, sizeof(buf), "%.1f k%s/s", per_second * 1e-3, unit.c_str());
  else
    std::snprintf(buf, sizeof(buf), "%.0f %s/s", per_second, unit.c_str());
  return buf;
}

}  // namespace

Progress::Progress(const std::string& label, uint64_t total, const std::string& unit, FILE* out,
                   int terminal)
    : label_(label), unit_(unit), total_(std::max<uint64_t>(1, total)), out_(out ? out : stderr) {
  terminal_ = terminal >= 0 ? terminal != 0 : isatty(fileno(out_)) != 0;
  start_ = last_ = std::chrono::steady_clock::now();
}

Progress::~Progress() { finish(); }

void Progress::add(uint64_t units) {
  done_.fetch_add(units);
  std::unique_lock<std::mutex> guard(lock_, std::try_to_lock);
  if (!guard.owns_lock() || finished_) return;
  draw(false);
}

void Progress::finish() {
  std::lock_guard<std::mutex> guard(lock_);
  if (finished_) return;
  draw(true);
  finished_ = true;
}

void Progress::draw(bool final) {
  const auto now = std::chrono::steady_clock::now();
  const uint64_t done = std::min(done_.load(), total_);
  const double fraction = double(done) / double(total_);
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double rate = seconds > 0 ? double(done) / seconds : 0.0;
  if (terminal_) {
    if (!final && std::chrono::duration<double>(now - last_).count() < 0.1) return;
    last_ = now;
    const int width = 30;
    const int filled = int(std::lround(fraction * width));
    std::string bar(size_t(filled), '=');
    bar.resize(size_t(width), ' ');
    const double left = rate > 0 ? double(total_ - done) / rate : 0.0;
    std::fprintf(out_, "\r%s [%s] %3.0f%%  %s  %.0f s left ", label_.c_str(), bar.c_str(),
                 100.0 * fraction, rate_text(rate, unit_).c_str(), final ? 0.0 : left);
    if (final) std::fprintf(out_, "\n");
    std::fflush(out_);
    return;
  }
  const int tenth = int(fraction * 10.0);
  if (!final && tenth <= last_tenth_) return;
  if (final && last_tenth_ >= 10) return;
  last_tenth_ = final ? 10 : tenth;
  std::fprintf(out_, "%s: %3.0f%% (%llu/%llu %s, %s, %.1f s)\n", label_.c_str(), 100.0 * fraction,
               static_cast<unsigned long long>(done), static_cast<unsigned long long>(total_),
               unit_.c_str(), rate_text(rate, unit_).c_str(), seconds);
  std::fflush(out_);
}

}  // namespace hevr
