/*
 * Each death test leaves a break pending, makes one get() or put() call, and passes only if the
 * child exits through the break action; reaching _exit(0) means the call ignored it.
 */
#include "hexfile/text_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "platform/signals.h"

namespace fernwick {
namespace {

// Reading and writing the hex file are where a Ctrl+Break is acted on.
void break_pending() {
  install_signal_handlers();
  set_break_action([](int signal_number) { _exit(40 + signal_number); });
  // The handlers must be in place by now: SIGINT's default action would kill the child by signal,
  // not exit with 42 (40 + 2).
  std::raise(SIGINT);
}

TEST(TextStreamDeathTest, BreakIsActedOnWhenReading) {
  EXPECT_EXIT(
      {
        char text[] = ":00000001FF\n";
        FILE* file = fmemopen(text, sizeof text - 1, "r");
        TextReader in(file);
        break_pending();
        in.get();
        _exit(0);
      },
      ::testing::ExitedWithCode(40 + SIGINT), "");
}

TEST(TextStreamDeathTest, BreakIsActedOnWhenWriting) {
  EXPECT_EXIT(
      {
        FILE* file = std::fopen("/dev/null", "w");
        TextWriter out(file);
        break_pending();
        out.put(":00000001FF\n");
        _exit(0);
      },
      ::testing::ExitedWithCode(40 + SIGINT), "");
}

}  // namespace
}  // namespace fernwick
