// A console that goes away or stops taking output in the middle of a job:
// the job is never held with the chip powered. Its lines go low, the chip
// file is saved, and the run ends with the status its end calls for.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "image/memory_image.h"
#include "support/chip_file.h"
#include "support/run_tool.h"
#include "support/texts.h"
#include "support/vcd.h"

namespace fernwick::testing {
namespace {

// Every program word i holds i with bit 14 set: the chip keeps the low 14
// bits, so each word is programmed and then fails its verify, one error line
// each, far more than a small pipe holds.
std::string program_with_bit_14() {
  std::string hex;
  char line[64];
  for (unsigned address = 0; address < 1024; ++address) {
    const unsigned word = 0x4000 | address;
    const unsigned byte_address = 2 * address;
    const unsigned sum =
        2 + (byte_address >> 8) + (byte_address & 0xFF) + (word & 0xFF) + (word >> 8);
    std::snprintf(line, sizeof line, ":02%04X00%02X%02X%02X\n", byte_address, word & 0xFF,
                  word >> 8, (0x100 - sum % 256) % 256);
    hex += line;
  }
  return hex + ":00000001FF\n";
}

class ConsoleAway : public ::testing::Test {
 protected:
  std::string file(const std::string& name) const { return dir_.file(name); }
  ToolResult write_job(const std::string& hex, ToolOptions options) {
    write_file(file("in.hex"), hex);
    options.env.push_back("FERNWICK_LPT1=sim:" + file("chip.hex"));
    options.env.push_back("FERNWICK_TRACE=" + file("run.vcd"));
    options.input = "\ry";
    return run_tool({"/1", "-w", file("in.hex")}, options);
  }
  unsigned last_pattern() const {
    const VcdTrace t = parse_vcd(read_file(file("run.vcd")));
    EXPECT_TRUE(t.ok);
    return t.patterns.empty() ? 0xFF : t.patterns.back().second;
  }
  // The saved chip's program memory.
  memory_image chip() const { return load_chip_file(file("chip.hex")); }
  TempDir dir_;
};

// The reader closes its end after "Erasing": the job runs to its end and
// releases the chip; the text is lost, nothing else.
TEST_F(ConsoleAway, ReaderGoesAwayMidJob) {
  const std::string blink = read_file(std::string(FERNWICK_SOURCE_DIR) + "/examples/blink.hex");
  ToolResult r =
      write_job(blink, {.stop_reading_after = "Erasing PIC memory... ", .close_output = true});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(last_pattern(), 0x00u);
  // Every word of the file is on the chip.
  std::string compared;
  EXPECT_EQ(
      shell("printf '\\r' | FERNWICK_LPT1=sim:" + file("chip.hex") + " " + FERNWICK_BIN +
                " /1 -r " + file("back.hex") + " >/dev/null && python3 " + FERNWICK_SOURCE_DIR +
                "/tools/compare_hex.py " + file("in.hex") + " " + file("back.hex") + " 2>&1",
            &compared),
      0)
      << compared;
}

// Standard output is a pipe nobody reads, small enough (two pages) for the
// verify's error lines to fill it, and SIGTERM comes while the tool waits to
// write: the text that cannot go out is dropped and the run ends as a
// SIGTERM does, the lines low and the chip, programmed, saved. The signal
// comes once the pipe is full (the program pass is over then, and the
// verify waits to write its lines), however busy the machine.
TEST_F(ConsoleAway, FullPipeAndSigterm) {
  ToolResult r = write_job(program_with_bit_14(), {.stop_reading_after = "Erasing PIC memory... ",
                                                   .stdout_pipe_size = 8192,
                                                   .signal = SIGTERM,
                                                   .signal_after = "Erasing PIC memory... ",
                                                   .signal_delay_ms = 300,
                                                   .signal_when_output_full = true});
  EXPECT_EQ(r.status, 128 + SIGTERM);
  EXPECT_EQ(last_pattern(), 0x00u);
  const memory_image image = chip();
  EXPECT_EQ(image.program_memory[0], 0x0000);
  EXPECT_EQ(image.program_memory[1023], 0x03FF);
}

}  // namespace
}  // namespace fernwick::testing
