// The two benches the end-to-end chip tests run a job on: the simulated
// programmer, or ppdev through its stand-in with the same chip in the socket.
// The chip's state is a file in the test's folder, chip.hex for the
// simulator and socket.txt for the stand-in; and the programs for it are
// built by gpasm.
#pragma once

#include <string>
#include <vector>

#include "support/run_tool.h"

namespace fernwick::testing {

struct Bench {
  const char* name;
  bool ppdev;
};
inline constexpr Bench BENCHES[] = {{"sim", false}, {"ppdev", true}};

// The options of a job on `bench` with the chip `chip` (as chip= takes it)
// whose state is in `dir`: no trace, no FERNWICK_CHIP, and the port's
// settings. `socket_env` adds to the stand-in's socket, `sim_settings`
// (",name=value...") to the simulator's setting.
ToolOptions bench_options(const Bench& bench, const TempDir& dir, const std::string& chip,
                          const std::vector<std::string>& socket_env = {},
                          const std::string& sim_settings = "");
// Takes the chip out of both sockets: the next job finds a new one.
void forget_chip(const TempDir& dir);

// Assembles `source` in `dir` as NAME.hex; its path.
std::string assemble(const std::string& dir, const std::string& name, const std::string& source);

// A file, as python3-intelhex writes one, that sets the first
// `program_words` program words and `data_bytes` EEPROM bytes (from hex byte
// 0x4200) to 0, as a chip that held another program: a chip written over it
// without an erase keeps zeros. Its path, zeros.hex in `dir`.
std::string zeros_file(const std::string& dir, unsigned program_words, unsigned data_bytes);

// `hex` as python3-intelhex writes it back, its records joined where they
// run on, as the file `to`; the shell's status.
int intelhex_rewrite(const std::string& hex, const std::string& to);

// One chip of the tests that program each row: the files `before` written
// to it first, then `file`, which it must verify clean and read back.
struct WriteCase {
  const char* chip;
  std::vector<std::string> before;
  std::string file;
};

// What srecord and python3-intelhex say of a read-back file `back` against
// its source: every word the source sets is on the chip (14 bits, EEPROM
// bytes 8), and srecord takes the file.
void expect_holds(const std::string& source, const std::string& back, const std::string& dir);

}  // namespace fernwick::testing
