// Progress of a long job on stderr: a bar redrawn in place with the rate when stderr is a
// terminal, plain lines at every tenth of the work otherwise.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "host/hev_types.h"
#include "render/integrate/integrator.h"

namespace hevr {

class HEV_HOST_API Progress final : public ProgressSink {
 public:
  // `total` units of work (e.g. camera samples) named `unit` in the rate ("samples/s").
  // out: the stream written to (stderr by default); `terminal` forces the mode (-1: ask
  // the stream).
  Progress(const std::string& label, uint64_t total, const std::string& unit = "samples",
           FILE* out = stderr, int terminal = -1);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Thread-safe: adds done work and redraws when it is time (never blocks on the lock).
  void add(uint64_t units) override;
  // Prints the final state once.
  void finish();

  uint64_t done() const { return done_.load(); }

 private:
  void draw(bool final);
  std::string label_, unit_;
  uint64_t total_;
  FILE* out_;
  bool terminal_;
  std::atomic<uint64_t> done_{0};
  std::mutex lock_;
  std::chrono::steady_clock::time_point start_, last_;
  int last_tenth_ = -1;
  bool finished_ = false;
};

}  // namespace hevr
