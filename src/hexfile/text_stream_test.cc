#include "hexfile/text_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "platform/signals.h"

namespace fernwick {
namespace {

// While a Ctrl+Break is pending, reading the hex file ends and writing it
// fails, so the job returns at once and the run takes the break.
TEST(TextStreamDeathTest, BreakEndsReadingAndFailsWriting) {
  EXPECT_EXIT(
      {
        char text[] = ":00000001FF\n";
        FILE* file = fmemopen(text, sizeof text - 1, "r");
        TextReader in(file);
        FILE* sink = std::fopen("/dev/null", "w");
        TextWriter out(sink);
        const bool before = in.get() == ':' && out.put(":00000001FF\n");
        install_signal_handlers();
        std::raise(SIGINT);
        const bool ended = in.get() == EOF && !out.put(":00000001FF\n") && out.failed();
        _exit(before && ended && take_break() == SIGINT ? 40 : 1);
      },
      ::testing::ExitedWithCode(40), "");
}

}  // namespace
}  // namespace fernwick
