#include "control/release.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "support/fake_port.h"

namespace fernwick {
namespace {

using testing::FakePort;
const std::string RELEASE = "Now it is safe time to pull PIC out.\n";

// The port's calls and the console's texts in one log: the release stands
// before the message is written, and a release the port cannot confirm
// gets no message.
TEST(Release, LinesStandBeforeTheMessage) {
  struct Case {
    const char* name;
    bool failing;
    bool released;
    std::string console;
  } cases[] = {
      {"a working port", false, true, RELEASE},
      {"a port that fails", true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string console;
    console_capture(&console);
    FakePort port;
    port.console = &console;
    port.set_lines(0x10);
    if (c.failing) port.fail_from_now();
    const bool released = release_device(&port);
    console_capture(nullptr);
    EXPECT_EQ(released, c.released);
    EXPECT_EQ(console, c.console);
    ASSERT_EQ(port.calls().size(), 2u);
    EXPECT_EQ(port.calls()[1].step, (FakePort::Step{'d', 0}));
    EXPECT_EQ(port.calls()[1].console_before, 0u) << "the message came before the release";
    EXPECT_EQ(port.lines(), c.failing ? 0x10 : 0x00);
  }
}

TEST(Release, PortThatCannotBeHadIsPassedOver) {
  std::string console;
  console_capture(&console);
  EXPECT_TRUE(release_device(nullptr));
  console_capture(nullptr);
  EXPECT_EQ(console, RELEASE);
}

}  // namespace
}  // namespace fernwick
