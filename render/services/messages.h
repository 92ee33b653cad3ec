// The host's message sink: every hev_info ... hev_critical call ends here. Tests capture
// messages with their level and text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/hev_types.h"

namespace hevr {

enum class Level { info, note, vnote, warning, error, critical };

struct Message {
  Level level;
  std::string text;  // the formatted text, newline included
};

// Receives each message (called under the sink's lock). Null sink: messages go to stderr
// (info and vnote only when verbose).
using Sink = void (*)(void* user, Level level, const char* text);
HEV_HOST_API void set_message_sink(Sink sink, void* user);
HEV_HOST_API void set_verbose(bool verbose);
HEV_HOST_API const char* level_name(Level level);

// Folding of repeated messages on stderr (a scene of 10000 lights on one IES file gives one
// "Opened ..." line, not 10000). While folding is on, messages bound for stderr are held;
// flush_messages prints each distinct one (same level and text) once, in the order of first
// appearance, with " (N times)" when it came more than once. At most 256 distinct messages
// are held: a full table is printed, then holding starts over. Turning folding off prints
// what is held. Messages to a sink set with set_message_sink are never folded.
HEV_HOST_API void set_message_folding(bool on);
HEV_HOST_API void flush_messages();

// The same folding for messages a tool collected itself (MessageCapture): each distinct
// message once, in the order of first appearance, with how often it came; and the line
// stderr shows for it ("error: Unknown gonio type (99) (361 times)", no newline).
struct FoldedMessage {
  Message message;
  uint64_t count;
};
HEV_HOST_API std::vector<FoldedMessage> fold_repeats(const std::vector<Message>& messages);
HEV_HOST_API std::string folded_line(Level level, const std::string& text, uint64_t count);

// Error and critical messages delivered since the process started (through any sink): the
// tools exit non-zero when the module or the host reported an error.
HEV_HOST_API uint64_t error_message_count();

// Collects the messages of the thread that made it while it lives, and of the threads a
// MessageRoute lends it to (the renderer's workers), so that captures on different threads
// never see each other's messages. Nesting on one thread: the innermost capture receives.
// A capture that forwards also hands every message on to the next capture out, or to the
// sink set with set_message_sink, or to stderr, as if it were not there. It must end on the
// thread that made it (it is meant to live on the stack).
class HEV_HOST_API MessageCapture {
 public:
  enum class Forward { no, yes };
  explicit MessageCapture(Forward forward = Forward::no);
  ~MessageCapture();
  MessageCapture(const MessageCapture&) = delete;
  MessageCapture& operator=(const MessageCapture&) = delete;

  std::vector<Message> messages() const;
  size_t count(Level level) const;
  size_t count(Level level, const std::string& text) const;  // exact text
  size_t errors() const;                                     // error and critical messages
  bool contains(const std::string& fragment) const;          // any level, substring
  void clear();

 private:
  friend void deliver_text(Level level, const std::string& text);
  void receive(Level level, const std::string& text);
  struct State;
  State* state_;
  MessageCapture* outer_;  // the capture this one hides on its thread, or null
  bool forward_;
};

// The capture receiving this thread's messages (null: none).
HEV_HOST_API MessageCapture* current_message_capture();

// While it lives, this thread's messages go to `capture` (null: to no capture): a worker
// thread lends itself to the capture of the thread that started the work.
class HEV_HOST_API MessageRoute {
 public:
  explicit MessageRoute(MessageCapture* capture);
  ~MessageRoute();
  MessageRoute(const MessageRoute&) = delete;
  MessageRoute& operator=(const MessageRoute&) = delete;

 private:
  MessageCapture* previous_;
};

}  // namespace hevr
