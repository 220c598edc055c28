#include "ports/ppdev/ppdev_port.h"

#include <gtest/gtest.h>

#include <string>

#include "support/run_tool.h"

namespace fernwick {
namespace {

TEST(PpdevPort, MalformedOptionsAreRefusedBeforeTheNodeIsOpened) {
  // The node does not exist: a refusal that names the option proves the
  // options were checked first.
  const std::string node = "/nonexistent/parport9";
  const struct {
    std::string options;
    std::string reason;
  } cases[] = {
      {",xyz", "unknown option 'xyz'"},
      {",", "unknown option ''"},
      {",delay=5,fast", "unknown option 'fast'"},
      {",Delay=5", "unknown option 'Delay=5'"},
      {",delay=", "invalid delay '' (microseconds, 0 to 1000000)"},
      {",delay=-1", "invalid delay '-1' (microseconds, 0 to 1000000)"},
      {",delay=5us", "invalid delay '5us' (microseconds, 0 to 1000000)"},
      {",delay=1000001", "invalid delay '1000001' (microseconds, 0 to 1000000)"},
  };
  for (const auto& c : cases) {
    PortOpenError error;
    EXPECT_EQ(open_ppdev_port(node + c.options, error), nullptr) << c.options;
    EXPECT_EQ(error.reason, c.reason) << c.options;
    EXPECT_EQ(error.hint, "") << c.options;
  }
}

TEST(PpdevPort, MissingNodeGivesTheSystemTextAndTheModuleHint) {
  for (const std::string spec : {"/nonexistent/parport9", "/nonexistent/parport9,delay=5"}) {
    PortOpenError error;
    EXPECT_EQ(open_ppdev_port(spec, error), nullptr);
    EXPECT_EQ(error.reason, "No such file or directory");
    EXPECT_EQ(error.hint,
              "Hint: load the parport_pc and ppdev kernel modules, or set "
              "FERNWICK_LPTn=sim:chip.hex for the simulated programmer.");
  }
}

TEST(PpdevPort, NodeThatIsNoParallelPortIsRefused) {
  testing::TempDir dir;
  const std::string file = dir.file("parport0");
  testing::write_file(file, "");
  PortOpenError error;
  EXPECT_EQ(open_ppdev_port(file, error), nullptr);
  EXPECT_EQ(error.reason, "Inappropriate ioctl for device");
  EXPECT_EQ(error.hint, "Hint: " + file + " is not a ppdev parallel port node.");
}

}  // namespace
}  // namespace fernwick
