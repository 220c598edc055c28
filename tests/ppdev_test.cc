// The ppdev backend end to end: the real binary, its ppdev node replaced by
// the stand-in for the kernel's ppdev interface (tests/standins/ppdev_standin.c), which
// records every call and fails the ones a case asks for. No machine here has
// a parallel port. The runs are on the stand-in's virtual clock, which the
// chip in its socket shares, except where real time is what a case checks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_tool.h"
#include "support/socket_runs.h"
#include "support/texts.h"

namespace fernwick::testing {
namespace {

// The hint names the variable of the port that failed.
std::string module_hint(int port) {
  return "Hint: load the parport_pc and ppdev kernel modules, or set FERNWICK_LPT" +
         std::to_string(port) + "=sim:chip.hex for the simulated programmer.\n";
}

class Ppdev : public ::testing::Test {
 protected:
  // A run whose ports are all unset (ppdev on /dev/parportN), through the
  // stand-in, with `env` added; on the virtual clock unless `real_clock_`.
  ToolResult run(std::vector<std::string> args, std::vector<std::string> env,
                 const std::string& input = "\r") {
    ToolOptions options;
    options.env = {"FERNWICK_LPT1=",         "FERNWICK_LPT2=",  "FERNWICK_LPT3=",
                   "FERNWICK_LPT4=",         "FERNWICK_TRACE=", "PPDEV_STANDIN_LOG=" + log_path(),
                   "PPDEV_STANDIN_CONSOLE=1"};
    options.env.push_back(real_clock_ ? "STANDIN_CLOCK=" : "STANDIN_CLOCK=virtual");
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.input = input;
    options.preload = FERNWICK_PPDEV_STANDIN;
    return run_tool(args, options);
  }
  std::string log_path() const { return dir_.file("ppdev.log"); }
  std::vector<std::string> log() const { return lines_of(read_file(log_path())); }
  std::string file(const std::string& name) const { return dir_.file(name); }

  TempDir dir_;
  bool real_clock_ = false;
};

TEST_F(Ppdev, ReadJobClaimsTheNodeAndWritesOnlyTheDataLines) {
  const ToolResult r = run({"/1", "-r", file("out.hex")}, {});
  EXPECT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> log = this->log();
  ASSERT_GE(log.size(), 12u);
  const std::vector<std::string> opening(log.begin(), log.begin() + 8);
  EXPECT_EQ(opening, (std::vector<std::string>{
                         "console \\nBrackenfold v1.0\\n\\n", "open /dev/parport0", "PPEXCL",
                         "PPCLAIM", "PPSETMODE COMPAT", "PPDATADIR 0", "PPWDATA 0x08",
                         "console Pull PIC into the socket. Press ENTER when ready.\\n"}));
  const std::vector<std::string> closing(log.end() - 4, log.end());
  EXPECT_EQ(closing, (std::vector<std::string>{"PPWDATA 0x00",
                                               "console Now it is safe time to pull PIC out.\\n",
                                               "PPRELEASE", "close"}));
  // Between the claim and the release only data writes and status reads:
  // no control lines, no strobe.
  size_t writes = 0, reads = 0;
  for (size_t i = 6; i < log.size() - 2; ++i) {
    const std::string& line = log[i];
    if (line.rfind("PPWDATA ", 0) == 0) {
      ++writes;
    } else if (line.rfind("PPRSTATUS ", 0) == 0) {
      ++reads;
    } else {
      EXPECT_EQ(line.rfind("console ", 0), 0u) << "unexpected call: " << line;
    }
  }
  EXPECT_GT(writes, 1000u);
  EXPECT_GT(reads, 1000u);
}

TEST_F(Ppdev, StatusIsTakenInTheBiosFormWithAckInverted) {
  // Raw status bit 6 (nAck) is the only difference between the two runs; the
  // chip reads all ones with it high and all zeros with it low.
  const struct {
    const char* raw;
    const char* first_record;
  } cases[] = {
      {"0x78", ":10000000FF3FFF3FFF3FFF3FFF3FFF3FFF3FFF3F00"},
      {"0x38", ":1000000000000000000000000000000000000000F0"},
  };
  for (const auto& c : cases) {
    const std::string out = file(std::string("chip-") + c.raw + ".hex");
    const ToolResult r = run({"/1", "-r", out}, {std::string("PPDEV_STANDIN_STATUS=") + c.raw});
    EXPECT_EQ(r.status, 0) << c.raw;
    EXPECT_EQ(lines_of(read_file(out)).at(0), std::string(c.first_record) + "\r") << c.raw;
  }
}

// On the real clock: the delay is there for a slow port and cable, and what
// it must hold is real time.
TEST_F(Ppdev, PortVariableNamesTheNodeAndTheDelayHoldsEachPattern) {
  real_clock_ = true;
  const ToolResult r = run({"/2", "-r", file("out.hex")},
                           {"FERNWICK_LPT2=/dev/parport5,delay=20", "PPDEV_STANDIN_TIMES=1"});
  EXPECT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> log = this->log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[1], "open /dev/parport5");
  // Every pattern stood at least 20 us before the next one went out.
  long long last = -1;
  size_t checked = 0;
  for (const std::string& line : log) {
    const size_t at = line.find(" @");
    if (line.rfind("PPWDATA ", 0) != 0 || at == std::string::npos) continue;
    const long long now = std::atoll(line.c_str() + at + 2);
    if (last >= 0) {
      EXPECT_GE(now - last, 20000) << line;
      ++checked;
    }
    last = now;
  }
  EXPECT_GT(checked, 1000u);
}

TEST_F(Ppdev, OpeningErrorsEndTheRunBeforeThePrompt) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string message;  // after the banner
  } cases[] = {
      {"claimed by another run",
       {"/1", "-r", ""},
       {"PPDEV_STANDIN_CLAIM_ERRNO=EBUSY"},
       BEL + "Error: Cannot open LPT1 (/dev/parport0): in use by another run!\n"},
      {"no permission",
       {"/3", "-w", ""},
       {"PPDEV_STANDIN_OPEN_ERRNO=EACCES"},
       BEL + "Error: Cannot open LPT3 (/dev/parport2): Permission denied!\n" +
           "Hint: the user must be a member of the group that owns /dev/parport2 (usually lp): "
           "sudo "
           "usermod -aG lp $USER, then log in again.\n"},
      {"no node",
       {"/4", "-r", ""},
       {"PPDEV_STANDIN_OPEN_ERRNO=ENOENT"},
       BEL + "Error: Cannot open LPT4 (/dev/parport3): No such file or directory!\n" +
           module_hint(4)},
      {"unknown option, the value as given",
       {"/2", "-r", ""},
       {"FERNWICK_LPT2=/dev/parport1,fast"},
       BEL + "Error: Cannot open LPT2 (/dev/parport1,fast): unknown option 'fast'!\n" +
           "Hint: the options for a ppdev node are delay=US, data=P, clock=P, read=P, reset=P, "
           "power=P, input=P and vpp=P.\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string hex = dir.file("prog.hex");
    write_file(hex, ":00000001FF\n");
    std::vector<std::string> args = c.args;
    args[2] = hex;
    const ToolResult r = run(args, c.env);
    EXPECT_EQ(r.out, BANNER + c.message) << c.name;
    EXPECT_EQ(r.status, 2) << c.name;
    EXPECT_EQ(read_file(hex), ":00000001FF\n") << c.name;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1)
        << c.name << ": a temporary file was left";
    bool open = false;
    for (const std::string& line : log()) {
      EXPECT_NE(line.rfind("PPWDATA", 0), 0u) << c.name << ": the port was written";
      if (line.rfind("open ", 0) == 0) open = line.find(" failed") == std::string::npos;
      if (line == "close") open = false;
    }
    EXPECT_FALSE(open) << c.name << ": the node was left open";
    std::remove(log_path().c_str());
  }
}

TEST_F(Ppdev, MachineWithoutTheNodeGetsTheErrorAndTheHint) {
  struct stat st;
  if (stat("/dev/parport0", &st) == 0) GTEST_SKIP() << "this machine has /dev/parport0";
  const std::string hex = file("new.hex");
  ToolOptions options;  // no stand-in: the system's own answer
  options.env = {"FERNWICK_LPT1=", "FERNWICK_TRACE="};
  options.input = "\r";
  const ToolResult r = run_tool({"/1", "-r", hex}, options);
  EXPECT_EQ(r.out, BANNER + BEL + "Error: Cannot open LPT1 (/dev/parport0): No such file or " +
                       "directory!\n" + module_hint(1));
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(file_exists(hex)) << "the read job's new file must not appear";
}

// A file the write job cannot take is refused before the chip is powered:
// no pattern with LINE_POWER (0x10) ever reaches the port, which keeps the
// insertion pattern, and no release message follows. A record line behind
// a blank is one of them: its words would never reach the chip.
TEST_F(Ppdev, FileThatCannotBeWrittenIsRefusedBeforeThePowerComesOn) {
  if (const std::string why = missing_program("gpasm", "gputils"); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const std::string blink = std::string(FERNWICK_SOURCE_DIR) + "/examples/blink.asm";
  ASSERT_EQ(
      shell("gpasm -p p16f84 -a inhx16 -o " + file("inhx16.hex") + " " + blink + " >/dev/null"), 0);
  write_file(file("empty.hex"), "");
  write_file(file("blank.hex"), ":020000003412B8\n :0604000034124523BC0A82\n:00000001FF\n");
  write_file(file("tab.hex"), ":020000003412B8\n\t:0604000034124523BC0A82\n:00000001FF\n");
  const std::string asm_lines = std::to_string(lines_of(read_file(blink)).size() + 1);
  // The line on standard error that names a file for what it is comes as
  // before (its texts: FileErrorLines).
  const struct {
    const char* what;
    std::string path;
    std::string error;  // after "Hex-file error! "
    bool named;         // standard error names the file for what it is
  } cases[] = {
      {"assembler source", blink, "Unexpected EOF in line " + asm_lines + ".", true},
      {"an empty file", file("empty.hex"), "Unexpected EOF in line 1.", true},
      {"gpasm's INHX16", file("inhx16.hex"), "Parity violation in line 1.", true},
      {"a record behind a blank", file("blank.hex"), "Illegal symbol in line 2.", false},
      {"a record behind a tab", file("tab.hex"), "Illegal symbol in line 2.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(log_path().c_str());
    const ToolResult r = run({"/1", "-w", c.path}, {}, "\ry");
    EXPECT_EQ(r.out, BANNER + PROMPT + QUESTION + BEL + "Hex-file error! " + c.error + "\n");
    if (c.named) {
      EXPECT_EQ(r.err.rfind(c.path + " is ", 0), 0u) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(r.status, 2);
    std::vector<std::string> patterns;
    for (const std::string& line : log()) {
      if (line.rfind("PPWDATA ", 0) == 0) patterns.push_back(line.substr(8, 4));
    }
    EXPECT_EQ(patterns, std::vector<std::string>{"0x08"}) << "the insertion pattern alone";
  }
}

TEST_F(Ppdev, PortThatStopsAnsweringEndsTheRunWithTheOldFileIntact) {
  const std::string hex = file("prog.hex");
  write_file(hex, "the user's file\n");
  const ToolResult r = run({"/1", "-r", hex}, {"PPDEV_STANDIN_WDATA_FAIL_AFTER=3"});
  EXPECT_EQ(r.out, BANNER + PROMPT + BEL + "Error: LPT1 stopped answering: Input/output error!\n" +
                       STILL_POWERED);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(read_file(hex), "the user's file\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                          std::filesystem::directory_iterator()),
            2)  // the file and the log
      << "a temporary file was left";
  const std::vector<std::string> log = this->log();
  std::vector<std::string> writes;
  for (const std::string& line : log) {
    if (line.rfind("PPWDATA", 0) == 0) writes.push_back(line);
  }
  ASSERT_EQ(writes.size(), 5u);
  EXPECT_EQ(writes[3].substr(writes[3].size() - 6), "failed");
  EXPECT_EQ(writes[4], "PPWDATA 0x00 failed") << "the lines are dropped on the way out";
}

// A break or signal before the port is open (here as the run starts) gives
// its texts and status, and no node is opened: the stand-in sees only the
// console.
TEST_F(Ppdev, BreakBeforeThePortIsOpenOpensNoNode) {
  if (const std::string why = missing_test_hooks(); !why.empty()) GTEST_SKIP() << why;
  const std::string hex = file("prog.hex");
  write_file(hex, ":020000003412B8\n:00000001FF\n");
  struct Case {
    std::string signal;
    std::vector<std::string> args;
    std::string text;
    std::string logged;  // as the stand-in logs it
    int status;
  } cases[] = {
      {"SIGINT",
       {"/1", "-r", file("out.hex")},
       BREAK,
       "console \\nCtrl+Break pressed. Program aborting...\\n\\n",
       0},
      {"SIGTERM",
       {"/2", "-w", hex},
       TERMINATED,
       "console \\nTerminated. Program aborting...\\n\\n",
       128 + SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    std::remove(log_path().c_str());
    const ToolResult r = run(c.args, {"FERNWICK_TEST_SIGNAL=" + c.signal + "@0"}, "\ry");
    EXPECT_EQ(r.out, c.text + RELEASE);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(log(), (std::vector<std::string>{c.logged,
                                               "console Now it is safe time to pull PIC out.\\n"}));
    EXPECT_FALSE(file_exists(file("out.hex")));
  }
}

// Every signal that would end the process, caught, releases the chip: the
// last data write is the release's 0x00, then the release message and the
// claim given back; the text names the signal, the status is 128 + N. The
// signal lands in the erase, with the chip powered.
TEST_F(Ppdev, EveryEndingSignalReleasesTheChip) {
  if (const std::string why = missing_test_hooks(); !why.empty()) GTEST_SKIP() << why;
  const std::string hex = file("prog.hex");
  write_file(hex, ":020000003412B8\n:00000001FF\n");
  for (const EndingSignal& c : ending_signals()) {
    SCOPED_TRACE(c.name);
    std::remove(log_path().c_str());
    const ToolResult r = run({"/1", "-w", hex}, {"FERNWICK_TEST_SIGNAL=" + c.name + "@300"}, "\ry");
    EXPECT_EQ(r.status, 128 + c.number);
    const std::string tail = "\n" + c.text + ". Program aborting...\n\n" + RELEASE;
    ASSERT_GE(r.out.size(), tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    const std::vector<std::string> log = this->log();
    ASSERT_GE(log.size(), 4u);
    const std::vector<std::string> closing(log.end() - 4, log.end());
    EXPECT_EQ(closing, (std::vector<std::string>{"PPWDATA 0x00",
                                                 "console Now it is safe time to pull PIC out.\\n",
                                                 "PPRELEASE", "close"}));
    EXPECT_GT(std::count(log.begin(), log.end(), "PPWDATA 0x10"), 0) << "the chip was powered";
  }
}

// The signals a fault raises: sent by another process, they release the
// chip as SIGTERM does; raised by the tool itself, the handler's one ioctl
// puts the every-line-off pattern on the port (the control register too,
// with a map that uses it) and the process dies of the signal, with no
// message and no claim given back. Both land in the erase, the chip powered.
TEST_F(Ppdev, SynchronousSignalsReleaseTheChipSentOrRaised) {
  if (const std::string why = missing_test_hooks(); !why.empty()) GTEST_SKIP() << why;
  const std::string hex = file("prog.hex");
  write_file(hex, ":020000003412B8\n:00000001FF\n");
  const std::string map =
      "FERNWICK_LPT1=/dev/parport0,data=2,clock=3,read=4,reset=14,power=~16,input=11";
  for (const EndingSignal& c : synchronous_signals()) {
    for (const bool mapped : {false, true}) {
      SCOPED_TRACE(c.name + (mapped ? ", a map on control pins" : ", the default map"));
      const size_t writes = mapped ? 2 : 1;  // a pattern's register writes
      std::vector<std::string> env = {"FERNWICK_TEST_SIGNAL=kill:" + c.name + "@300"};
      if (mapped) env.push_back(map);
      std::remove(log_path().c_str());
      ToolResult r = run({"/1", "-w", hex}, env, "\ry");
      EXPECT_EQ(r.status, 128 + c.number);
      const std::string tail = "\n" + c.text + ". Program aborting...\n\n" + RELEASE;
      ASSERT_GE(r.out.size(), tail.size()) << r.out;
      EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
      std::vector<std::string> log = this->log();
      ASSERT_GE(log.size(), writes + 3);
      const std::vector<std::string> release(log.end() - writes - 3, log.end() - 3);
      EXPECT_EQ(release.front(), "PPWDATA 0x00");
      EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
                (std::vector<std::string>{"console Now it is safe time to pull PIC out.\\n",
                                          "PPRELEASE", "close"}));

      // Raised as abort() raises SIGABRT; for SIGSEGV also a real fault.
      for (const std::string way : {"", "fault:"}) {
        if (!way.empty() && c.number != SIGSEGV) continue;
        SCOPED_TRACE(way.empty() ? "raised" : "a real fault");
        env.front() = "FERNWICK_TEST_SIGNAL=" + way + c.name + "@300";
        std::remove(log_path().c_str());
        r = run({"/1", "-w", hex}, env, "\ry");
        EXPECT_EQ(r.status, 128 + c.number);
        EXPECT_EQ(r.out.find("Program aborting"), std::string::npos) << r.out;
        log = this->log();
        if (!mapped) {
          EXPECT_GT(std::count(log.begin(), log.end(), "PPWDATA 0x10"), 0)
              << "the chip was powered";
        }
        ASSERT_GE(log.size(), writes);
        EXPECT_EQ(std::vector<std::string>(log.end() - writes, log.end()), release)
            << "the release's own register writes, and nothing after them";
      }
    }
  }
}

TEST_F(Ppdev, PinMapWithControlPinsAndTheInputOnBusyProgramsTheChip) {
  // Reset on nAutoFeed and power on nSelectIn, both inverted by the port, and
  // power by the circuit too; the chip's RB7 comes back on Busy, which the
  // port inverts. The socket is wired as the map says; the tool's map names
  // the same pins by their signal names.
  const std::string blink = std::string(FERNWICK_SOURCE_DIR) + "/examples/blink.hex";
  const std::string map = "data=7,clock=~3,read=4,reset=14,power=~17,input=11";
  const std::string named = "data=D5,clock=~d1,read=D2,reset=nAutoFeed,power=~nSelectIn,input=Busy";
  const std::vector<std::string> env = {"FERNWICK_LPT1=/dev/parport0," + named,
                                        "PPDEV_STANDIN_CHIP=" + file("socket.txt"),
                                        "PPDEV_STANDIN_PINS=" + map};
  const SimulatorRuns ref = simulator_runs(blink, dir_.path());
  const ToolResult w = run({"/1", "-w", blink}, env, "\ry");
  EXPECT_EQ(w.status, 0) << w.out;
  EXPECT_EQ(w.out, ref.write_out);
  const std::vector<std::string> log = this->log();
  std::remove(log_path().c_str());
  const ToolResult r = run({"/1", "-r", file("read.hex")}, env);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, ref.read_out);
  EXPECT_EQ(read_file(file("read.hex")), ref.read_file);

  // The claim puts control 0x0C back (pins 1, 14, 16 high, 17 low: here the
  // chip powered and held in reset); the very next call turns every line
  // off: pin 14 low, pin 17 high (power off through the circuit).
  const std::vector<std::string> claim(log.begin() + 3, log.begin() + 5);
  EXPECT_EQ(claim, (std::vector<std::string>{"PPCLAIM", "PPWCONTROL 0x03"}));
  // Each pattern is a data write and a control write; the control register
  // keeps the data lines forward and the interrupt off, unmapped pins low.
  // The insertion pattern (reset): pin 3 high (clock inverted), pin 14 high,
  // pin 17 high (power off through the circuit), pins 1 and 16 low.
  const std::vector<std::string> opening(log.begin() + 7, log.begin() + 9);
  EXPECT_EQ(opening, (std::vector<std::string>{"PPWDATA 0x02", "PPWCONTROL 0x01"}));
  const std::vector<std::string> closing(log.end() - 5, log.end());
  EXPECT_EQ(closing, (std::vector<std::string>{"PPWDATA 0x02", "PPWCONTROL 0x03",
                                               "console Now it is safe time to pull PIC out.\\n",
                                               "PPRELEASE", "close"}));
  size_t controls = 0;
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i].rfind("PPWCONTROL ", 0) != 0) continue;
    ++controls;
    EXPECT_EQ(std::strtoul(log[i].c_str() + 11, nullptr, 16) & 0x30, 0u) << log[i];
    if (i == 4) continue;  // the one right after the claim
    EXPECT_EQ(log[i - 1].rfind("PPWDATA ", 0), 0u) << "a control write without its data write";
  }
  EXPECT_GT(controls, 1000u);
  if (const std::string why = missing_socket_comparison(); !why.empty()) {
    GTEST_SKIP() << "the socket's chip is not compared with blink.hex: " << why;
  }
  EXPECT_TRUE(socket_holds(blink, file("socket.txt"), dir_.path()));
}

}  // namespace
}  // namespace fernwick::testing
