// Message functions of the host: format, then hand to the sink (stderr by default).
#include "render/services/messages.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/hev_services.h"

namespace hevr {
namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}
Sink g_sink = nullptr;
void* g_user = nullptr;
bool g_verbose = false;
thread_local MessageCapture* t_capture = nullptr;  // innermost capture of this thread
std::atomic<uint64_t> g_errors{0};

// Messages held while folding is on (under sink_mutex).
constexpr size_t kMaxHeld = 256;
struct Held {
  Level level;
  std::string text;
  uint64_t count;
};
bool g_folding = false;
std::vector<Held> g_held;
std::unordered_map<std::string, size_t> g_held_index;  // level byte + text -> g_held entry

void print(Level level, const std::string& text, uint64_t count) {
  std::fprintf(stderr, "%s\n", folded_line(level, text, count).c_str());
}

void print_held() {
  for (const Held& h : g_held) print(h.level, h.text, h.count);
  g_held.clear();
  g_held_index.clear();
}

void hold(Level level, const std::string& text) {
  const std::string key = char('0' + int(level)) + text;
  auto it = g_held_index.find(key);
  if (it != g_held_index.end()) {
    ++g_held[it->second].count;
    return;
  }
  if (g_held.size() >= kMaxHeld) print_held();
  g_held_index.emplace(key, g_held.size());
  g_held.push_back(Held{level, text, 1});
}

}  // namespace

void deliver(Level level, const char* format, va_list args);
void deliver_text(Level level, const std::string& text);
void deliver(Level level, const char* format, va_list args) {
  char small[512];
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(small, sizeof(small), format, copy);
  va_end(copy);
  std::string text;
  if (n < 0) {
    text = format;
  } else if (static_cast<size_t>(n) < sizeof(small)) {
    text.assign(small, static_cast<size_t>(n));
  } else {
    text.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(&text[0], text.size(), format, args);
    text.resize(static_cast<size_t>(n));
  }
  deliver_text(level, text);
}

void deliver_text(Level level, const std::string& text) {
  if (level == Level::error || level == Level::critical) g_errors.fetch_add(1);
  for (MessageCapture* c = t_capture; c; c = c->outer_) {
    c->receive(level, text);
    if (!c->forward_) return;
  }
  std::lock_guard<std::mutex> lock(sink_mutex());
  if (g_sink) {
    g_sink(g_user, level, text.c_str());
    return;
  }
  if ((level == Level::info || level == Level::vnote) && !g_verbose) return;
  if (g_folding)
    hold(level, text);
  else
    print(level, text, 1);
}

void set_message_folding(bool on) {
  std::lock_guard<std::mutex> lock(sink_mutex());
  if (!on) print_held();
  g_folding = on;
}

void flush_messages() {
  std::lock_guard<std::mutex> lock(sink_mutex());
  print_held();
  std::fflush(stderr);
}

uint64_t error_message_count() { return g_errors.load(); }

std::string folded_line(Level level, const std::string& text, uint64_t count) {
  std::string line = text;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  if (count > 1) line += " (" + std::to_string(count) + " times)";
  return std::string(level_name(level)) + ": " + line;
}

std::vector<FoldedMessage> fold_repeats(const std::vector<Message>& messages) {
  std::vector<FoldedMessage> out;
  std::unordered_map<std::string, size_t> index;
  for (const Message& m : messages) {
    const std::string key = char('0' + int(m.level)) + m.text;
    auto it = index.find(key);
    if (it != index.end()) {
      ++out[it->second].count;
      continue;
    }
    index.emplace(key, out.size());
    out.push_back(FoldedMessage{m, 1});
  }
  return out;
}

void set_message_sink(Sink sink, void* user) {
  std::lock_guard<std::mutex> lock(sink_mutex());
  g_sink = sink;
  g_user = user;
}

void set_verbose(bool verbose) {
  std::lock_guard<std::mutex> lock(sink_mutex());
  g_verbose = verbose;
}

const char* level_name(Level level) {
  switch (level) {
    case Level::info: return "info";
    case Level::note: return "note";
    case Level::vnote: return "note";
    case Level::warning: return "warning";
    case Level::error: return "error";
    case Level::critical: return "critical";
  }
  return "message";
}

struct MessageCapture::State {
  mutable std::mutex mutex;
  std::vector<Message> messages;
  size_t errors = 0;
};

MessageCapture::MessageCapture(Forward forward)
    : state_(new State), outer_(t_capture), forward_(forward == Forward::yes) {
  t_capture = this;
}

MessageCapture::~MessageCapture() {
  // Ends on its own thread, innermost first (a stack object); a route that still lends a
  // thread to it has ended too, as routes live inside the work they serve.
  if (t_capture == this) t_capture = outer_;
  delete state_;
}

void MessageCapture::receive(Level level, const std::string& text) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->messages.push_back(Message{level, text});
  if (level == Level::error || level == Level::critical) ++state_->errors;
}

size_t MessageCapture::errors() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->errors;
}

MessageCapture* current_message_capture() { return t_capture; }

MessageRoute::MessageRoute(MessageCapture* capture) : previous_(t_capture) { t_capture = capture; }
MessageRoute::~MessageRoute() { t_capture = previous_; }

std::vector<Message> MessageCapture::messages() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->messages;
}

size_t MessageCapture::count(Level level) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  size_t n = 0;
  for (const auto& m : state_->messages) n += (m.level == level);
  return n;
}

size_t MessageCapture::count(Level level, const std::string& text) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  size_t n = 0;
  for (const auto& m : state_->messages) n += (m.level == level && m.text == text);
  return n;
}

bool MessageCapture::contains(const std::string& fragment) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  for (const auto& m : state_->messages)
    if (m.text.find(fragment) != std::string::npos) return true;
  return false;
}

void MessageCapture::clear() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->messages.clear();
  state_->errors = 0;
}

}  // namespace hevr

#define HEV_MESSAGE_FUNCTION(fn, level)   \
  void fn(const char* format, ...) {      \
    va_list args;                         \
    va_start(args, format);               \
    hevr::deliver(level, format, args);   \
    va_end(args);                         \
  }

HEV_MESSAGE_FUNCTION(hev_info, hevr::Level::info)
HEV_MESSAGE_FUNCTION(hev_note, hevr::Level::note)
HEV_MESSAGE_FUNCTION(hev_vnote, hevr::Level::vnote)
HEV_MESSAGE_FUNCTION(hev_warning, hevr::Level::warning)
HEV_MESSAGE_FUNCTION(hev_error, hevr::Level::error)
HEV_MESSAGE_FUNCTION(hev_critical, hevr::Level::critical)
