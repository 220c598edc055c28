/*
 * Checks how opening a ppdev port is refused, with no parallel port hardware needed. Each case
 * builds a setting from a path and its comma-led options, expects a null port, and compares the
 * texts left in PortOpenError. The tests follow the opener's own order: options and pin map first,
 * then opening the node, then the exclusive claim. The variable name passed in matters because the
 * hints quote it.
 */
#include "ports/ppdev/ppdev_port.h"

#include <gtest/gtest.h>

#include <string>

#include "support/port_setting.h"
#include "support/run_tool.h"

namespace fernwick {
namespace {

std::unique_ptr<Port> open_ppdev(const std::string& value, PortOpenError& error,
                                 const std::string& variable) {
  return testing::open_setting(open_ppdev_port, "a ppdev node", value, error, variable);
}

// These lists mirror the pin table of the port: pins on the data and control registers are
// outputs, those on the status register inputs. Moving or renaming a pin there changes the
// expected text here.
const std::string OUTPUTS =
    " (outputs: 1-9, 14, 16, 17, nStrobe, D0-D7, nAutoFeed, nInit, nSelectIn)";
const std::string INPUTS = " (inputs: 10-13, 15, nAck, Busy, PaperOut, Select, nError)";
// Starts in lower case to follow "Hint: " directly. Where a suggestion comes first, the rows swap
// the first letter, so "the options" becomes "The options" after the question mark.
const std::string KEYS =
    "the options for a ppdev node are delay=US, data=P, clock=P, read=P, reset=P, power=P, "
    "input=P and vpp=P.";

TEST(PpdevPort, MalformedOptionsAreRefusedBeforeTheNodeIsOpened) {
  // The node does not exist: a refusal that names the option proves the
  // options were checked first.
  const std::string node = "/nonexistent/parport9";
  // Rows worth knowing: 10001 is the first delay past the limit. A lone input=11 already displaces
  // the default map, so data is the first line found without a pin. With reset=~14 and power=14
  // the inversion does not make two pins of one. With data=2 and clock=D0 both mean pin 2, and the
  // message uses the spelling of the later line.
  const struct {
    std::string options;
    std::string reason;
    // Rows without a third string also assert that no hint is given.
    std::string hint = "";
  } cases[] = {
      {",xyz", "unknown option 'xyz'", "Hint: " + KEYS},
      {",", "unknown option ''", "Hint: " + KEYS},
      {",delay=5,fast", "unknown option 'fast'", "Hint: " + KEYS},
      {",Delay=5", "unknown option 'Delay=5'", "Hint: did you mean `delay=5`? T" + KEYS.substr(1)},
      {",dealy=5", "unknown option 'dealy=5'", "Hint: did you mean `delay=5`? T" + KEYS.substr(1)},
      {",delay=5,delay=6", "option 'delay' is given twice"},
      {",delay=", "invalid delay '' (microseconds, 0 to 10000)"},
      {",delay=-1", "invalid delay '-1' (microseconds, 0 to 10000)"},
      {",delay=5us", "invalid delay '5us' (microseconds, 0 to 10000)"},
      {",delay=20000", "invalid delay '20000' (microseconds, 0 to 10000)"},
      {",delay=10001", "invalid delay '10001' (microseconds, 0 to 10000)"},
      {",delay=1000000", "invalid delay '1000000' (microseconds, 0 to 10000)"},
      // Pin maps: DB-25 pins, outputs on the data and control registers,
      // inputs on the status register; all six lines or none.
      {",data=18,clock=3,read=4,reset=5,power=6,input=10",
       "pin 18 is not an output pin of a parallel port" + OUTPUTS},
      {",data=2,clock=10,read=4,reset=5,power=6,input=11",
       "pin 10 is not an output pin of a parallel port" + OUTPUTS},
      {",data=2,clock=3,read=4,reset=5,power=6,input=2",
       "pin 2 is not an input pin of a parallel port" + INPUTS},
      {",data=2,clock=3,read=4,reset=5,power=6,input=16",
       "pin 16 is not an input pin of a parallel port" + INPUTS},
      {",data=2,clock=3,read=4,reset=5,power=6,input=0",
       "pin 0 is not an input pin of a parallel port" + INPUTS},
      {",data=2,clock=2,read=4,reset=5,power=6,input=10", "lines data and clock share pin 2"},
      {",data=2,clock=3,read=4,reset=~14,power=14,input=10", "lines reset and power share pin 14"},
      {",data=2,clock=3,read=4,power=6,input=10", "no pin for line reset"},
      {",input=11", "no pin for line data"},
      {",delay=5,data=2,clock=3,read=4,reset=5,power=6,input=10,data=7",
       "option 'data' is given twice"},
      {",data=2,clock=3,read=4,reset=5,power=6,input=10,strobe=1", "unknown option 'strobe=1'",
       "Hint: " + KEYS},
      // The signal names, in any case, are the same pins.
      {",data=D0,clock=d1,read=D2,reset=D3,power=D4,input=D5",
       "pin D5 is not an input pin of a "
       "parallel port" +
           INPUTS},
      {",data=D0,clock=D0,read=D2,reset=D3,power=D4,input=nAck",
       "lines data and clock share pin D0"},
      {",data=2,clock=D0,read=D2,reset=D3,power=D4,input=nAck",
       "lines data and clock share pin D0"},
      {",data=D8,clock=D1,read=D2,reset=D3,power=D4,input=nAck",
       "pin D8 is not an output pin of a parallel port" + OUTPUTS},
      {",data=D0,clock=D1,read=D2,reset=D3,power=Busy,input=nAck",
       "pin Busy is not an output pin of a parallel port" + OUTPUTS},
      {",data=D0,clock=D1,read=D2,reset=D3,power=D4,input=nStrobe",
       "pin nStrobe is not an input pin of a parallel port" + INPUTS},
      {",delay= 5", "' 5' begins with a space"},
  };
  // EXPECT lets the loop go on after a mismatch, and the streamed options tell which row failed.
  for (const auto& c : cases) {
    PortOpenError error;
    EXPECT_EQ(open_ppdev(node + c.options, error, "FERNWICK_LPT1"), nullptr) << c.options;
    EXPECT_EQ(error.reason, c.reason) << c.options;
    EXPECT_EQ(error.hint, c.hint) << c.options;
  }
}

TEST(PpdevPort, MissingNodeGivesTheSystemTextAndTheModuleHint) {
  // The last path part, parport9, passes is_parport_name, so ENOENT leads to the modules hint;
  // another name would get the hint of a wrong node. The second form shows that a valid option is
  // taken off before the path is opened.
  for (const std::string spec : {"/nonexistent/parport9", "/nonexistent/parport9,delay=5"}) {
    PortOpenError error;
    EXPECT_EQ(open_ppdev(spec, error, "FERNWICK_LPT1"), nullptr);
    EXPECT_EQ(error.reason, "No such file or directory");
    EXPECT_EQ(error.hint,
              "Hint: load the parport_pc and ppdev kernel modules, or set "
              "FERNWICK_LPT1=sim:chip.hex for the simulated programmer.");
  }
}

// A terminal is no parallel port, whether it opens (PPEXCL refused) or not
// (no controlling terminal: ENXIO): never the kernel modules' hint.
TEST(PpdevPort, ATerminalGetsTheHintOfAnotherDevice) {
  PortOpenError error;
  EXPECT_EQ(open_ppdev("/dev/tty", error, "FERNWICK_LPT3"), nullptr);
  // Only the hint is compared, since the reason depends on which of the two ways the terminal
  // fails; it is printed if the hint differs.
  EXPECT_EQ(error.hint,
            "Hint: /dev/tty is not a ppdev parallel port node: set FERNWICK_LPT3 to one, such as "
            "/dev/parport0.")
      << error.reason;
}

TEST(PpdevPort, NodeThatIsNoParallelPortIsRefusedWithTheHint) {
  testing::TempDir dir;
  // Named like a real node on purpose: the hint must come from what the file is, not from its
  // name.
  const std::string file = dir.file("parport0");
  testing::write_file(file, "");
  // A plain file answers ENOTTY; a character device of another driver
  // answers as that driver likes (the random device: EINVAL).
  const struct {
    // The two nodes reach the hint by different conditions: the plain file by ENOTTY, the random
    // device by a major number other than that of ppdev, as EINVAL alone would not bring it.
    std::string node;
    std::string reason;
  } cases[] = {
      {file, "Inappropriate ioctl for device"},
      {"/dev/random", "Invalid argument"},
  };
  for (const auto& c : cases) {
    // The skip leaves the whole test, not just this row, so the plain file, which was just
    // written, stands first and is checked on every machine.
    if (!testing::file_exists(c.node)) GTEST_SKIP() << c.node << " is not on this machine";
    PortOpenError error;
    EXPECT_EQ(open_ppdev(c.node, error, "FERNWICK_LPT1"), nullptr) << c.node;
    EXPECT_EQ(error.reason, c.reason) << c.node;
    EXPECT_EQ(error.hint, "Hint: " + c.node +
                              " is not a ppdev parallel port node: set FERNWICK_LPT1 to one, such "
                              "as /dev/parport0.")
        << c.node;
  }
}

}  // namespace
}  // namespace fernwick
