// Repeated messages are folded into one line with a count, in the order of first appearance;
// the level is part of what makes a message distinct; a full table is printed, not dropped;
// errors are counted whatever the sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "host/hev_services.h"
#include "render/services/messages.h"

namespace {

TEST(MessageFolding, RepeatsBecomeOneLineWithTheirCountAndNothingIsLost) {
  const uint64_t errors_before = hevr::error_message_count();
  testing::internal::CaptureStderr();
  hevr::set_message_folding(true);
  for (int i = 0; i < 3; ++i) hev_note("Opened \"%s\"\n", "a.ies");
  hev_warning("Opened \"%s\"\n", "a.ies");
  hev_error("Unknown type (%d)\n", 99);
  hev_note("Opened \"%s\"\n", "a.ies");
  hev_error("Unknown type (%d)\n", 99);
  hevr::flush_messages();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "note: Opened \"a.ies\" (4 times)\n"
            "warning: Opened \"a.ies\"\n"
            "error: Unknown type (99) (2 times)\n");
  EXPECT_EQ(hevr::error_message_count() - errors_before, 2u);

  // More distinct messages than the table holds: all are printed, each once.
  testing::internal::CaptureStderr();
  for (int i = 0; i < 300; ++i) hev_warning("message %d\n", i);
  hevr::set_message_folding(false);
  const std::string out = testing::internal::GetCapturedStderr();
  for (int i = 0; i < 300; ++i) {
    const std::string line = "warning: message " + std::to_string(i) + "\n";
    ASSERT_NE(out.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 300);

  // Messages a tool collected itself fold the same way; a captured error still counts.
  hevr::MessageCapture capture;
  hev_critical("Invalid IES file \"%s\"\n", "x.ies");
  hev_critical("Invalid IES file \"%s\"\n", "x.ies");
  hev_note("done\n");
  const auto folded = hevr::fold_repeats(capture.messages());
  ASSERT_EQ(folded.size(), 2u);
  EXPECT_EQ(hevr::folded_line(folded[0].message.level, folded[0].message.text, folded[0].count),
            "critical: Invalid IES file \"x.ies\" (2 times)");
  EXPECT_EQ(folded[1].count, 1u);
  EXPECT_EQ(hevr::error_message_count() - errors_before, 4u);
}

}  // namespace
