// The host's messages folded while a command runs: identical messages (same level and
// text) are kept once with a count, so a light that repeats one warning for every lookup or
// ten thousand lights that each note the same file give one line. Printed on stderr at the
// end with "(N times)"; the command's exit status reflects whether any was an error.
#pragma once

#include <cstddef>
#include <iostream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "apps/text_escape.h"
#include "render/services/messages.h"

namespace hevapp {

class FoldedMessages {
 public:
  FoldedMessages() { hevr::set_message_sink(&FoldedMessages::receive, this); }
  ~FoldedMessages() { hevr::set_message_sink(nullptr, nullptr); }
  FoldedMessages(const FoldedMessages&) = delete;
  FoldedMessages& operator=(const FoldedMessages&) = delete;

  // True when an error or critical message arrived.
  bool had_error() const { return errors_ > 0; }

  // Prints the folded messages at `least` and above (by default what the host prints
  // without the verbose switch: notes, warnings, errors), in the order they first came, and
  // forgets them.
  void print(hevr::Level least = hevr::Level::note) {
    for (const Entry& e : entries_) {
      if (e.level < least || e.level == hevr::Level::vnote) continue;
      std::string text = e.text;
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      std::cerr << hevr::level_name(e.level) << ": " << terminal_safe(text);
      if (e.count > 1) std::cerr << " (" << e.count << " times)";
      std::cerr << "\n";
    }
    if (dropped_) std::cerr << "note: " << dropped_ << " further messages of other texts were left out\n";
    entries_.clear();
    index_.clear();
    dropped_ = 0;
  }

 private:
  struct Entry {
    hevr::Level level;
    std::string text;
    size_t count;
  };
  static constexpr size_t kMaxDistinct = 1000;  // distinct texts kept; the rest only counted

  // Called under the host's sink lock.
  static void receive(void* user, hevr::Level level, const char* text) {
    auto* self = static_cast<FoldedMessages*>(user);
    if (level >= hevr::Level::error) ++self->errors_;
    const auto key = std::make_pair(int(level), std::string(text ? text : ""));
    auto it = self->index_.find(key);
    if (it != self->index_.end()) {
      ++self->entries_[it->second].count;
    } else if (self->entries_.size() < kMaxDistinct) {
      self->index_.emplace(key, self->entries_.size());
      self->entries_.push_back(Entry{level, key.second, 1});
    } else {
      ++self->dropped_;
    }
  }

  std::vector<Entry> entries_;
  std::map<std::pair<int, std::string>, size_t> index_;
  size_t errors_ = 0;
  size_t dropped_ = 0;
};

}  // namespace hevapp
