// The write job: the sequence on the wire, and end to end on the simulated
// chip with clean runs, verify errors, timing, protection and real files.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "device/write_device.h"
#include "image/memory_image.h"
#include "link/link.h"
#include "platform/console.h"
#include "support/fake_port.h"
#include "support/frame_decoder.h"
#include "support/run_tool.h"
#include "support/texts.h"

namespace fernwick {
namespace {

using testing::BANNER;
using testing::BEL;
using testing::PROMPT;
using testing::QUESTION;
using testing::read_file;
using testing::RELEASE;
using testing::run_tool;
using testing::TempDir;
using testing::ToolResult;
using testing::write_file;

// The host's frames decoded from the patterns alone: mode entries, commands,
// data frames out and in, and waits. It knows which commands carry a frame.
struct WireTotals {
  std::map<unsigned, int> commands;
  int frames_out = 0, frames_in = 0, mode_entries = 0;
  std::map<unsigned, int> waits;  // ms -> count
  bool confused = false;
};

WireTotals decode_wire(const testing::FakePort& port) {
  using Event = testing::FrameDecoder::Event;
  WireTotals t;
  testing::FrameDecoder frames;
  for (const testing::FakePort::Call& call : port.calls()) {
    if (call.step.kind == 't') ++t.waits[call.step.value];
    if (call.step.kind != 'w') continue;
    switch (frames.next(static_cast<uint8_t>(call.step.value))) {
      case Event::kModeEntry:
        ++t.mode_entries;
        break;
      case Event::kCommand:
        ++t.commands[frames.code()];
        break;
      case Event::kFrameOut:
        ++t.frames_out;
        break;
      case Event::kFrameIn:
        ++t.frames_in;
        break;
      case Event::kNone:
        break;
    }
  }
  t.confused = frames.confused();
  return t;
}

TEST(WriteSequence, WireTotals) {
  testing::FakePort port;
  Link link(port);
  memory_image image;
  fill_blank(image);
  std::string console;
  console_capture(&console);
  write_device(link, image, chip_without_id());
  console_capture(nullptr);
  const WireTotals wire = decode_wire(port);
  EXPECT_FALSE(wire.confused);
  const std::map<unsigned, int> expected = {
      {CMD_LOAD_CONFIGURATION, 3},
      {CMD_CHIP_ERASE_1, 2},
      {CMD_LOAD_PROGRAM, 1024 + 8},
      {CMD_LOAD_DATA, 64},
      {CMD_READ_PROGRAM, 1024 + 8 + 8},
      {CMD_READ_DATA, 64},
      {CMD_INCREMENT_ADDRESS, 7 + 2 * 1024 + 2 * 64 + 2 * 8},
      {CMD_CHIP_ERASE_7, 2},
      {CMD_BEGIN_PROGRAMMING, 1 + 1024 + 64 + 8},
  };
  EXPECT_EQ(wire.commands, expected);
  EXPECT_EQ(wire.frames_out, 3 + 1024 + 64 + 8);
  EXPECT_EQ(wire.frames_in, 1024 + 64 + 8 + 8);
  EXPECT_EQ(wire.mode_entries, 6);
  EXPECT_EQ(wire.waits, (std::map<unsigned, int>{{10, 6}, {15, 1 + 1024 + 64 + 8}}));
}

const std::string BACK = "\b\b\b\b\b\b\b\b\b\b\b\b";

// The console text of a write job whose verify passes printed `program`,
// `data` and `config` (error lines, each starting with a line feed).
std::string write_text(const std::string& program = "", const std::string& data = "",
                       const std::string& config = "") {
  return "Erasing PIC memory... Done.\n"
         "Writing PIC program memory... Verifying..." +
         program + BACK + "Done.       \n" + "Writing PIC data memory... Verifying..." + data +
         BACK + "Done.\t\t\t \n" + "Writing PIC configuration memory... Verifying..." + config +
         BACK + "Done.\t\t\t \n\n";
}
std::string error_line(const char* text) {
  return "\n" + BEL + "Error! Word at address " + text;
}

class WriteJob : public ::testing::Test {
 protected:
  ToolResult write(const std::string& hex, const std::string& sim_options = "") {
    write_file(dir_.file("in.hex"), hex);
    return run_tool(
        {"/1", "-w", dir_.file("in.hex")},
        {.env = {"FERNWICK_LPT1=sim:" + dir_.file("chip.hex") + sim_options}, .input = "\ry"});
  }
  ToolResult read() {
    return run_tool({"/1", "-r", dir_.file("out.hex")},
                    {.env = {"FERNWICK_LPT1=sim:" + dir_.file("chip.hex")}, .input = "\r"});
  }
  TempDir dir_;
};

TEST_F(WriteJob, CleanRunTranscript) {
  ToolResult r = write(":0400000034123F3F38\n:00000001FF\n");
  EXPECT_EQ(r.out, BANNER + PROMPT + QUESTION + write_text() + RELEASE);
  EXPECT_EQ(r.status, 0);
}

TEST_F(WriteJob, VerifyErrors) {
  struct Case {
    const char* name;
    std::string hex;
    std::string options;
    std::string program, data, config;
    int status;
    bool exact = true;  // the whole transcript is known
  } cases[] = {
      {"bad program cell", ":020010003412A8\n:00000001FF\n", ",bad=8",
       error_line("8h bad (3FFFh)."), "", "", 2},
      {"bad data cell", ":02420200550065\n:00000001FF\n", ",bad=0x2101", "",
       error_line("2101h bad (FFh)."), "", 2},
      {"bad configuration word", ":02400E00F13F80\n:00000001FF\n", ",bad=2007", "", "",
       error_line("2007h bad (3FFFh)."), 2},
      {"bad ID word", ":024000000000BE\n:00000001FF\n", ",bad=2000", "", "",
       error_line("2000h bad (3FFFh)."), 2},
      // The reserved words 0x2004-0x2006 are shown but do not fail the run.
      {"reserved word 0x2004", ":02400800341270\n:00000001FF\n", ",bad=2004", "", "",
       error_line("2004h bad (3FFFh)."), 0},
      // Bits 14 and 15 never reach the chip but are compared.
      {"bits 14 and 15", ":04000000004000803C\n:00000001FF\n", "",
       error_line("0h bad (   0h).") + error_line("1h bad (   0h)."), "", "", 2},
      // Only the low byte of a data word is programmed and compared.
      {"data high byte", ":024200005AA5BD\n:00000001FF\n", "", "", "", "", 0},
      // A chip slower than the 15 ms wait loses what arrives while it is busy.
      {"slow chip", ":080000000100020003000400EE\n:00000001FF\n", ",tprog=20", "", "", "", 2,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(dir_.file("chip.hex").c_str());
    ToolResult r = write(c.hex, c.options);
    if (!c.exact) {
      EXPECT_NE(r.out.find(BEL + "Error! Word at address"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find(RELEASE), std::string::npos);
    } else {
      EXPECT_EQ(r.out,
                BANNER + PROMPT + QUESTION + write_text(c.program, c.data, c.config) + RELEASE);
    }
    EXPECT_EQ(r.status, c.status);
  }
}

}  // namespace
}  // namespace fernwick

namespace fernwick {
namespace {

const std::string BLINK = std::string(FERNWICK_SOURCE_DIR) + "/examples/blink.hex";

// 0x2006 of a PIC16F84A is its read-only device ID, which no source file
// carries: verify leaves it alone, whatever revision the chip has. On a chip
// whose 0x2006 is an ordinary cell it is still compared (and, being reserved,
// shown without failing the run).
TEST_F(WriteJob, Pic16F84ADeviceIdIsNotCompared) {
  if (const std::string why = testing::missing_program("gpasm", "gputils"); !why.empty())
    GTEST_SKIP() << why;
  write_file(dir_.file("a.asm"),
             "        processor 16f84a\n"
             "        include <p16f84a.inc>\n"
             "        __config _XT_OSC & _WDT_OFF & _CP_OFF\n"
             "        org 0\n"
             "        goto 0\n"
             "        org 0x2100\n"
             "        de 0x42\n"
             "        end\n");
  ASSERT_EQ(testing::shell("cd " + dir_.path() + " && gpasm -a inhx8m -o a.hex a.asm >/dev/null"),
            0);
  const std::string hex = read_file(dir_.file("a.hex"));
  for (const char* id : {",id=0561", ",id=0x0560", ",id=057F"}) {
    SCOPED_TRACE(id);
    std::remove(dir_.file("chip.hex").c_str());
    ToolResult r = write(hex, id);
    EXPECT_EQ(r.out, BANNER + PROMPT + QUESTION + write_text() + RELEASE);
    EXPECT_EQ(r.status, 0);
  }
  // A PIC16F84, whose 0x2006 is an ordinary cell, stuck at another value.
  std::remove(dir_.file("chip.hex").c_str());
  ToolResult r = write(hex.substr(0, hex.rfind(":00000001FF")) + ":02400C0034126C\n:00000001FF\n",
                       ",bad=2006");
  EXPECT_EQ(r.out, BANNER + PROMPT + QUESTION +
                       write_text("", "", error_line("2006h bad (3FFFh).")) + RELEASE);
  EXPECT_EQ(r.status, 0);
}

TEST_F(WriteJob, ProtectedChipProgramsReadsAsZerosAndErasesAgain) {
  // Configuration word 0x3F6F: bits 4 and 7 clear, program and data protected.
  ToolResult r = write(":020000003412B8\n:02420000A50017\n:02400E006F3F02\n:00000001FF\n");
  EXPECT_EQ(r.out, BANNER + PROMPT + QUESTION + write_text() + RELEASE);
  EXPECT_EQ(r.status, 0);

  r = read();
  EXPECT_EQ(r.out, BANNER + PROMPT + "\nReading PIC memory... Done.\n\n" + BEL +
                       "Warning: Program & Data are protected!\n\n" + RELEASE);
  const std::string out = read_file(dir_.file("out.hex"));
  EXPECT_NE(out.find(":1000000000000000000000000000000000000000F0\r\n"), std::string::npos);
  EXPECT_NE(out.find(":1042000000000000000000000000000000000000AE\r\n"), std::string::npos);
  EXPECT_NE(out.find(":10400000FF3FFF3FFF3FFF3FFF3FFF3FFF3F6F3F50\r\n"), std::string::npos) << out;

  // The next write job's chip erase lifts the protection.
  r = write(":020000003412B8\n:00000001FF\n");
  EXPECT_EQ(r.out, BANNER + PROMPT + QUESTION + write_text() + RELEASE);
  EXPECT_EQ(r.status, 0);
  r = read();
  EXPECT_EQ(r.out, BANNER + PROMPT + "\nReading PIC memory... Done.\n\n" + RELEASE);
}

}  // namespace
}  // namespace fernwick

namespace fernwick {
namespace {

// Words the chip has no place for are named on standard error, before the
// chip is erased; standard output and the status are those of a clean run.
TEST_F(WriteJob, RecordsOutsideTheChipAreNamed) {
  struct Case {
    const char* name;
    std::string hex;
    std::string warning;  // the count, or empty for none
  } cases[] = {
      {"all inside", ":020000003412B8\n:00000001FF\n", ""},
      {"one past program memory", ":020000003412B8\n:020800001111D4\n:00000001FF\n", "1"},
      // Behind an offset, then back: the record after the zero offset lands.
      {"behind an offset and between the windows",
       ":020000040001F9\n:020000003412B8\n:020000040000FA\n:0240100011118C\n"
       ":020002003412B6\n:00000001FF\n",
       "2"},
      {"a record of no words loses nothing", ":00080000F8\n:020000003412B8\n:00000001FF\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(dir_.file("chip.hex").c_str());
    ToolResult r = write(c.hex);
    EXPECT_EQ(r.out, BANNER + PROMPT + QUESTION + write_text() + RELEASE);
    EXPECT_EQ(r.status, 0);
    const std::string warning =
        c.warning.empty()
            ? ""
            : testing::BEL + "Warning: " + c.warning +
                  (c.warning == "1" ? " record of " : " records of ") + dir_.file("in.hex") +
                  (c.warning == "1" ? " lies outside the chip's memory and is not written.\n"
                                    : " lie outside the chip's memory and are not written.\n");
    EXPECT_EQ(testing::without_configuration(r.err), testing::NO_ID_LINE + warning);
    if (warning.empty()) continue;
    // On one stream the warning stands between the question and the erase.
    std::string both;
    testing::shell("printf '\\ry' | FERNWICK_LPT1=sim:" + dir_.file("chip2.hex") + " " +
                       FERNWICK_BIN + " /1 -w " + dir_.file("in.hex") + " 2>&1",
                   &both);
    EXPECT_NE(testing::without_configuration(both).find(QUESTION + testing::NO_ID_LINE + warning +
                                                        "Erasing PIC memory... "),
              std::string::npos)
        << both;
  }
}

// The file's name as the warning echoes it: control bytes escaped.
TEST_F(WriteJob, TheWarningEchoesTheFileNamePrintable) {
  const std::string name = dir_.file("in\x1b[2J\n.hex");
  write_file(name, ":020800001111D4\n:00000001FF\n");
  const ToolResult r = run_tool(
      {"/1", "-w", name}, {.env = {"FERNWICK_LPT1=sim:" + dir_.file("chip.hex")}, .input = "\ry"});
  EXPECT_EQ(r.status, 0);
  // All it places is blank, too.
  EXPECT_EQ(testing::without_configuration(r.err),
            testing::NO_ID_LINE + testing::BEL + "Warning: 1 record of " +
                dir_.file("in\\x1b[2J\\n.hex") +
                " lies outside the chip's memory and is not written.\n" +
                testing::blank_file_line(dir_.file("in\\x1b[2J\\n.hex")));
}

}  // namespace
}  // namespace fernwick
