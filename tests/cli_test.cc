// The command line and the early ends of a run, through the real binary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_tool.h"
#include "support/texts.h"

namespace fernwick::testing {
namespace {

// Runs the tool with chosen arguments and FERNWICK_ variables and holds its text and exit status
// against fixed expectations. The tests follow a run through its early stages: the argument rules,
// then the job's file, then the port named for the LPT number, then the trace file. The table
// tests compare the whole output, banner first, so an extra or missing line fails a row. Each test
// works in a TempDir of its own, which also lets it check that a refused run left no files behind.
// The text constants here are exact copies of what the tool prints, so a change of wording there
// has to be made here too.
const std::string USAGE = "Incorrect usage. Run FERNWICK -h for help.\n";
// Expected only for -h or -H as the sole argument, and with status 1 rather than the 2 of a usage
// error.
const std::string HELP =
    "This program is intended for use with programmer for 16x8x PIC family.\n\n"
    "Run \"fernwick /<port> -<option> <file>\", where:\n"
    "<port>   is 1 for LPT1, 2 for LPT2, 3 for LPT3, 4 for LPT4;\n"
    "<option> is r for reading PIC memory, w for writing;\n"
    "<file>   is Intel hex-format file with program, data & configuration.\n\n"
    "WARNING: Pull PIC in & out only when appropriate message will appear!\n"
    "         Don't touch PIC when LED indicator is on!\n";

// The rows pin down how loosely each argument is read. The port is a slash and a digit from 1 to
// 4, and what follows the digit is ignored, so /3abc passes. The option needs its dash and counts
// by its first letter in either case, so -write is taken as -w. Help is stricter: -help, or -h
// with anything after it, is a usage error. A job takes exactly three arguments.
TEST(CommandLine, RulesTable) {
  TempDir dir;
  // Never created, so a -w row that names it passes the argument rules and then ends at the file.
  // The rows with dir.path() do the same by naming a folder, which can be opened neither as input
  // nor as output.
  const std::string missing = dir.file("missing.hex");
  struct Case {
    std::vector<std::string> args;
    std::string out;  // after the banner
    int status;
  } cases[] = {
      {{}, USAGE, 2},
      {{"-h"}, HELP, 1},
      {{"-H"}, HELP, 1},
      {{"-help"}, USAGE, 2},
      {{"/h"}, USAGE, 2},
      {{"h"}, USAGE, 2},
      {{"-h", "x"}, USAGE, 2},
      {{"-h", "-r", "f"}, USAGE, 2},
      {{"/1", "-r"}, USAGE, 2},
      {{"/1", "-r", "f", "g"}, USAGE, 2},
      {{"/0", "-r", "f"}, USAGE, 2},
      {{"/5", "-r", "f"}, USAGE, 2},
      {{"/", "-r", "f"}, USAGE, 2},
      {{"1", "-r", "f"}, USAGE, 2},
      {{"", "-r", "f"}, USAGE, 2},
      {{"/1", "r", "f"}, USAGE, 2},
      {{"/1", "-x", "f"}, USAGE, 2},
      {{"/1", "-", "f"}, USAGE, 2},
      {{"/1", "", "f"}, USAGE, 2},
      // Accepted command lines get as far as the file: a missing input file.
      {{"/1", "-w", missing}, BEL + "Error: Cannot open input file!\n", 2},
      {{"/4", "-W", missing}, BEL + "Error: Cannot open input file!\n", 2},
      {{"/3abc", "-write", missing}, BEL + "Error: Cannot open input file!\n", 2},
      {{"/2", "-r", dir.file("no/such/folder.hex")}, BEL + "Error: Cannot open output file!\n", 2},
      {{"/1", "-R", dir.path()}, BEL + "Error: Cannot open output file!\n", 2},
      {{"/1", "-w", dir.path()}, BEL + "Error: Cannot open input file!\n", 2},
  };
  for (const auto& c : cases) {
    // Brackets keep an empty argument visible in a failure message: the row with an empty option
    // shows as [/1] [] [f].
    std::string joined;
    for (const auto& a : c.args) joined += "[" + a + "] ";
    SCOPED_TRACE(joined);
    // A port that is never written: an open attempt would fail loudly.
    ToolResult r = run_tool(
        c.args, {.env = {"FERNWICK_LPT1=/nonexistent/lpt1", "FERNWICK_LPT2=/nonexistent/lpt2",
                         "FERNWICK_LPT4=/nonexistent/lpt4"}});
    EXPECT_EQ(r.out, BANNER + c.out);
    EXPECT_EQ(r.status, c.status);
  }
}

// Without a parallel port the run stops after opening the file, before the
// insertion prompt, and names the node, the reason and what to do.
TEST(CommandLine, NoParallelPort) {
  TempDir dir;
  const std::string out = dir.file("out.hex");
  ToolResult r = run_tool({"/1", "-r", out}, {.env = {"FERNWICK_LPT1=/dev/parport77"}});
  EXPECT_EQ(r.status, 2);
  // Ends with the system's reason for the failed open; what follows it is the hint, which is
  // checked by keywords instead of word for word.
  const std::string head =
      BANNER + BEL + "Error: Cannot open LPT1 (/dev/parport77): No such file or directory!\n";
  // Has to be an ASSERT: if the output were shorter than head, the substr on the next line would
  // throw instead of reporting a failed check.
  ASSERT_EQ(r.out.substr(0, head.size()), head);
  const std::string hint = r.out.substr(head.size());
  EXPECT_NE(hint.find("ppdev"), std::string::npos) << hint;
  EXPECT_NE(hint.find("sim:"), std::string::npos) << hint;
  // The bell belongs to the error line alone, and the hint after it must not ring again.
  EXPECT_EQ(hint.find('\a'), std::string::npos);
  // Exactly one line feed means that the hint is a single line and that nothing is printed after
  // it.
  EXPECT_EQ(std::count(hint.begin(), hint.end(), '\n'), 1) << hint;
  EXPECT_EQ(r.out.find("Pull PIC"), std::string::npos);
  // The job's file is opened before the port, so this checks that a run which fails at the port
  // leaves no output file.
  EXPECT_FALSE(file_exists(out));

  // The default for LPT3 is /dev/parport2.
  TempDir dir2;
  // Holds just the end-of-file record, enough for the input file to open so that the run gets as
  // far as the port.
  write_file(dir2.file("in.hex"), ":00000001FF\n");
  r = run_tool({"/3", "-w", dir2.file("in.hex")}, {.env = {"FERNWICK_LPT3="}});
  EXPECT_EQ(r.status, 2);
  // Finding the error at BANNER.size() means it comes directly after the banner. The text stops
  // before the reason, because why the node cannot be opened depends on the machine.
  EXPECT_EQ(r.out.find(BEL + "Error: Cannot open LPT3 (/dev/parport2): "), BANNER.size()) << r.out;
}

// Has no closing punctuation, since the expected line adds the exclamation mark after every
// reason.
const std::string KINDS =
    "unknown kind of port (a ppdev node such as /dev/parport0, sim:FILE, gpio:CHIP,PINS or "
    "ftdi:[DEVICE])";

// Starts in lower case because it can follow "Hint: " directly. The test of mistyped options cuts
// off the first three letters to start a sentence with it, so the text must keep beginning with
// "the".
const std::string SIM_KEYS =
    "the options for sim: are absent, realtime, vpp, bad=ADDR, chip=NAME, id=HEX, tprog=MS, "
    "osccal=HEX and bandgap=N.";

// A value that is no kind of port and no node gets an error of its own, with
// the nearest kind; a value with a blank, and every mistake a map shows on
// its own, are named before any device is looked for. What the user set is
// echoed with its control bytes escaped.
TEST(CommandLine, MistypedPortsAreNamedBeforeAnyDevice) {
  TempDir dir;
  // Only a name: no row may bring this file into being, which the check for an empty folder at the
  // end of the loop relies on.
  const std::string chip = dir.file("chip.hex");
  // Five of the six lines, with data left out, so that a row can put data=GPIO17 where the path
  // belongs, or behind a wrong separator. The leading comma lets it be appended to any value.
  const std::string gpio_map = ",clock=GPIO27,read=GPIO22,reset=GPIO23,power=GPIO24,input=GPIO25";
  // value and shown differ only in rows with control bytes: an escape byte in value is the four
  // characters \x1b in shown, and a carriage return is \r. Reasons and hints are written in the
  // escaped form too. The literal that starts with \x9b is split in two because a hex escape would
  // otherwise swallow the digits 31 after it.
  const struct {
    std::string value;  // of FERNWICK_LPT2
    std::string shown;  // the value as the error echoes it
    std::string reason;
    std::string hint;  // without its line feed; empty: none
  } cases[] = {
      {"ftdi", "ftdi", KINDS, "Hint: did you mean `ftdi:`? (FERNWICK_LPT2=ftdi:)"},
      {"fdti:,rate=1000", "fdti:,rate=1000", KINDS,
       "Hint: did you mean `ftdi:,rate=1000`? (FERNWICK_LPT2=ftdi:,rate=1000)"},
      {"sim", "sim", KINDS, "Hint: did you mean `sim:chip.hex`? (FERNWICK_LPT2=sim:chip.hex)"},
      {"sin:" + chip, "sin:" + chip, KINDS,
       "Hint: did you mean `sim:" + chip + "`? (FERNWICK_LPT2=sim:" + chip + ")"},
      {"gpio", "gpio", KINDS,
       "Hint: did you mean `gpio:CHIP,PINS`? (FERNWICK_LPT2=gpio:CHIP,PINS)"},
      {"parport0", "parport0", KINDS,
       "Hint: did you mean `/dev/parport0`? (FERNWICK_LPT2=/dev/parport0)"},
      {"lpt2", "lpt2", KINDS, "Hint: did you mean `/dev/parport1`? (FERNWICK_LPT2=/dev/parport1)"},
      {"/dev/parport0;delay=5", "/dev/parport0;delay=5", KINDS,
       "Hint: did you mean `/dev/parport0,delay=5`? (FERNWICK_LPT2=/dev/parport0,delay=5)"},
      {"0x378", "0x378", KINDS,
       "Hint: name one of these in FERNWICK_LPT2, or set FERNWICK_LPT2=sim:chip.hex for the "
       "simulated programmer."},
      {"/dev/fernwick-no-such-node", "/dev/fernwick-no-such-node", KINDS,
       "Hint: name one of these in FERNWICK_LPT2, or set FERNWICK_LPT2=sim:chip.hex for the "
       "simulated programmer."},
      {"/dev/parport0 ", "/dev/parport0 ", "'/dev/parport0 ' ends with a space",
       "Hint: remove it from FERNWICK_LPT2."},
      {" sim:" + chip, " sim:" + chip, "' sim:" + chip + "' begins with a space",
       "Hint: remove it from FERNWICK_LPT2."},
      {"sim: " + chip, "sim: " + chip, "' " + chip + "' begins with a space",
       "Hint: remove it from FERNWICK_LPT2."},
      {"sim:" + chip + ",tprog= 4", "sim:" + chip + ",tprog= 4", "' 4' begins with a space",
       "Hint: remove it from FERNWICK_LPT2."},
      // Kinds in any case; the map's own mistakes on a machine without GPIO.
      {"GPIO:gpiochip0,data=17,clock=17,read=22,reset=23,power=24,input=25",
       "GPIO:gpiochip0,data=17,clock=17,read=22,reset=23,power=24,input=25",
       "lines data and clock share pin 17", ""},
      // A path that is an option, or holds options after a mistyped separator.
      {"gpio:data=GPIO17" + gpio_map, "gpio:data=GPIO17" + gpio_map,
       "the path 'data=GPIO17' is an option",
       "Hint: the path comes first, then the options: gpio:PATH,data=GPIO17" + gpio_map + "."},
      {"gpio:gpiochip0;data=GPIO17" + gpio_map, "gpio:gpiochip0;data=GPIO17" + gpio_map,
       "the path 'gpiochip0;data=GPIO17' holds an option after ';'",
       "Hint: options are separated by commas: did you mean `gpio:gpiochip0,data=GPIO17" +
           gpio_map + "`? (FERNWICK_LPT2=gpio:gpiochip0,data=GPIO17" + gpio_map + ")"},
      {"sim:" + chip + ";chip=16F628A", "sim:" + chip + ";chip=16F628A",
       "the path '" + chip + ";chip=16F628A' holds an option after ';'",
       "Hint: options are separated by commas: did you mean `sim:" + chip +
           ",chip=16F628A`? (FERNWICK_LPT2=sim:" + chip + ",chip=16F628A)"},
      {"SIM:" + chip + ":chp=16F628A;Realtime,bad=3", "SIM:" + chip + ":chp=16F628A;Realtime,bad=3",
       "the path '" + chip + ":chp=16F628A;Realtime' holds an option after ':'",
       "Hint: options are separated by commas: did you mean `sim:" + chip +
           ",chip=16F628A,realtime,bad=3`? (FERNWICK_LPT2=sim:" + chip +
           ",chip=16F628A,realtime,bad=3)"},
      {"sim:" + chip + " absent", "sim:" + chip + " absent",
       "the path '" + chip + " absent' holds an option after ' '",
       "Hint: options are separated by commas: did you mean `sim:" + chip +
           ",absent`? (FERNWICK_LPT2=sim:" + chip + ",absent)"},
      {"sim:chip=16F628A", "sim:chip=16F628A", "the path 'chip=16F628A' is an option",
       "Hint: the path comes first, then the options: sim:PATH,chip=16F628A."},
      {"ftdi:rate=5000", "ftdi:rate=5000", "the path 'rate=5000' is an option",
       "Hint: the path comes first, then the options: ftdi:PATH,rate=5000."},
      {"Sim:" + chip + ",tprog=0", "Sim:" + chip + ",tprog=0",
       "invalid tprog '0' (milliseconds, 1 to 60000)", ""},
      {"sim:" + chip + ",bad=4000", "sim:" + chip + ",bad=4000",
       "invalid bad '4000' (a word address in hexadecimal, 0-3FF, 2000-2007 or 2100-213F)", ""},
      {"/dev/parport0,data=D0,clock=D1,read=D2,reset=D3,power=D4,input=D5",
       "/dev/parport0,data=D0,clock=D1,read=D2,reset=D3,power=D4,input=D5",
       "pin D5 is not an input pin of a parallel port (inputs: 10-13, 15, nAck, Busy, PaperOut, "
       "Select, nError)",
       ""},
      // Control bytes never reach the terminal as they are.
      {"/dev/parport0\x1b[2J\r", "/dev/parport0\\x1b[2J\\r",
       "'/dev/parport0\\x1b[2J\\r' ends with "
       "a line break",
       "Hint: remove it from FERNWICK_LPT2."},
      {"sim:" + chip + ",\x1b]0;x\a", "sim:" + chip + ",\\x1b]0;x\\x07",
       "unknown option '\\x1b]0;x\\x07'", "Hint: " + SIM_KEYS},
      {"\x9b"
       "31m",
       "\\x9b31m", KINDS,
       "Hint: name one of these in FERNWICK_LPT2, or set FERNWICK_LPT2=sim:chip.hex for the "
       "simulated programmer."},
  };
  for (const auto& c : cases) {
    // Labels the row by its escaped form, so a failing row does not send its control bytes to the
    // terminal that shows the test log.
    SCOPED_TRACE(c.shown);
    const ToolResult r =
        run_tool({"/2", "-r", dir.file("out.hex")}, {.env = {"FERNWICK_LPT2=" + c.value}});
    // For the value ftdi this gives the banner, the bell, "Error: Cannot open LPT2 (ftdi): ",
    // KINDS, an exclamation mark and then the hint on its own line. A row without a hint expects
    // nothing after the error line.
    EXPECT_EQ(r.out, BANNER + BEL + "Error: Cannot open LPT2 (" + c.shown + "): " + c.reason +
                         "!\n" + (c.hint.empty() ? "" : c.hint + "\n"));
    EXPECT_EQ(r.status, 2);
    // The folder is shared by all rows, so a file left by one row makes the later rows fail as
    // well; look at the first failure.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{}) << "no chip file, no output";
  }
}

// An option that no backend takes gets the nearest key of its kind, with the
// value as given, and the list of that kind's keys; an option given twice is
// named. All before any device or file is touched.
TEST(CommandLine, MistypedOptionsGetTheNearestKeyAndTheListOfKeys) {
  TempDir dir;
  const std::string chip = dir.file("chip.hex");
  // The key lists lack their first letter because its case depends on the row: "T" after a
  // suggestion, which ends in a question mark, and "t" directly after "Hint: ".
  const std::string PPDEV_KEYS =
      "he options for a ppdev node are delay=US, data=P, clock=P, read=P, reset=P, power=P, "
      "input=P and vpp=P.";
  const std::string GPIO_KEYS =
      "he options for gpio: are delay=US, data=P, clock=P, read=P, reset=P, power=P, input=P and "
      "vpp=P.";
  const std::string FTDI_KEYS =
      "he options for ftdi: are interface=A-D, rate=HZ, data=P, clock=P, read=P, reset=P, "
      "power=P, input=P and vpp=P.";
  // Dropping three characters from "the options" leaves " options", and "he" in front brings it to
  // the same form as the other lists.
  const std::string SIM = "he" + SIM_KEYS.substr(3);
  // A complete map with six different pins, so that dealy=5 is the only mistake in the row that
  // uses it.
  const std::string map = ",data=17,clock=27,read=22,reset=23,power=24,input=25";
  // Unlike kinds, option names are case-sensitive: Absent is unknown and gets absent as its
  // suggestion. A bare bad has no value to carry over, so the hint shows bad=ADDR. A word near no
  // key, such as speed=5, gets only the list. A repeated option is refused even when both values
  // agree, as in delay=1,delay=1, and has no hint.
  const struct {
    std::string value;  // of FERNWICK_LPT2
    std::string reason;
    std::string hint;  // without its line feed; empty: none
  } cases[] = {
      {"/dev/parport0,dealy=5", "unknown option 'dealy=5'",
       "Hint: did you mean `delay=5`? T" + PPDEV_KEYS},
      {"/dev/parport0,delay=5,dat=2", "unknown option 'dat=2'",
       "Hint: did you mean `data=2`? T" + PPDEV_KEYS},
      {"/dev/parport0,speed=5", "unknown option 'speed=5'", "Hint: t" + PPDEV_KEYS},
      {"sim:" + chip + ",realtme", "unknown option 'realtme'",
       "Hint: did you mean `realtime`? T" + SIM},
      {"sim:" + chip + ",tporg=4", "unknown option 'tporg=4'",
       "Hint: did you mean `tprog=4`? T" + SIM},
      {"sim:" + chip + ",Absent", "unknown option 'Absent'",
       "Hint: did you mean `absent`? T" + SIM},
      {"sim:" + chip + ",bad", "unknown option 'bad'", "Hint: did you mean `bad=ADDR`? T" + SIM},
      {"gpio:gpiochip0" + map + ",dealy=5", "unknown option 'dealy=5'",
       "Hint: did you mean `delay=5`? T" + GPIO_KEYS},
      {"ftdi:,rat=5000", "unknown option 'rat=5000'",
       "Hint: did you mean `rate=5000`? T" + FTDI_KEYS},
      {"ftdi:,intreface=B", "unknown option 'intreface=B'",
       "Hint: did you mean `interface=B`? T" + FTDI_KEYS},
      {"ftdi:,rate=5000,rate=6000", "option 'rate' is given twice", ""},
      {"sim:" + chip + ",realtime,realtime", "option 'realtime' is given twice", ""},
      {"/dev/parport0,delay=1,delay=1", "option 'delay' is given twice", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const ToolResult r =
        run_tool({"/2", "-r", dir.file("out.hex")}, {.env = {"FERNWICK_LPT2=" + c.value}});
    // The value is expected back unchanged, which holds because no row here contains a control
    // byte.
    EXPECT_EQ(r.out, BANNER + BEL + "Error: Cannot open LPT2 (" + c.value + "): " + c.reason +
                         "!\n" + (c.hint.empty() ? "" : c.hint + "\n"));
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(file_exists(chip));
    EXPECT_FALSE(file_exists(dir.file("out.hex")));
  }
}

// The kind in capitals is the same kind, and a trace's name is echoed with
// its control bytes escaped.
TEST(CommandLine, KindsInAnyCaseAndEscapedTraceNames) {
  TempDir dir;
  const std::string chip = dir.file("chip.hex");
  // No chip file exists yet, and the read job still has to succeed on the simulated chip. The
  // carriage return in input answers the insertion prompt.
  ToolResult r = run_tool({"/1", "-r", dir.file("out.hex")},
                          {.env = {"FERNWICK_LPT1=SIM:" + chip}, .input = "\r"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(file_exists(dir.file("out.hex")));
  // The trace cannot be created because its folder no does not exist; the escape byte in the name
  // is there to test the echo.
  r = run_tool(
      {"/1", "-r", dir.file("out2.hex")},
      {.env = {"FERNWICK_LPT1=sim:" + chip, "FERNWICK_TRACE=" + dir.file("no/\x1b[2J.vcd")},
       .input = "\r"});
  // Expects the escape byte as the four characters \x1b. Since this is the whole output, it also
  // shows that the run ends before the insertion prompt.
  EXPECT_EQ(r.out, BANNER + BEL + "Error: Cannot open trace file (" + dir.file("no/\\x1b[2J.vcd") +
                       "): No such file or directory!\n");
  EXPECT_EQ(r.status, 2);
}

}  // namespace
}  // namespace fernwick::testing
