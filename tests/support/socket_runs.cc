#include "support/socket_runs.h"

#include <cstdio>
#include <sstream>

#include "support/run_tool.h"

namespace fernwick::testing {

SimulatorRuns simulator_runs(const std::string& hex, const std::string& dir) {
  SimulatorRuns runs;
  ToolOptions options;
  options.env = {"FERNWICK_LPT1=sim:" + dir + "/sim-chip.hex", "FERNWICK_TRACE="};
  options.input = "\ry";
  runs.write_out = run_tool({"/1", "-w", hex}, options).out;
  options.input.pop_back();  // ENTER alone: the read job asks nothing more
  runs.read_out = run_tool({"/1", "-r", dir + "/sim-read.hex"}, options).out;
  runs.read_file = read_file(dir + "/sim-read.hex");
  return runs;
}

std::string socket_as_hex(const std::string& dump) {
  std::string hex;
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line);) {
    unsigned address = 0, value = 0;
    if (std::sscanf(line.c_str(), "%4x %4x", &address, &value) != 2) continue;
    const unsigned byte_address = address * 2;
    const unsigned bytes[] = {
        2, (byte_address >> 8) & 0xFF, byte_address & 0xFF, 0, value & 0xFF, value >> 8};
    unsigned sum = 0;
    char record[32];
    int n = std::snprintf(record, sizeof record, ":");
    for (unsigned b : bytes) {
      sum += b;
      n += std::snprintf(record + n, sizeof record - n, "%02X", b);
    }
    std::snprintf(record + n, sizeof record - n, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    hex += record;
  }
  return hex + ":00000001FF\n";
}

std::string missing_socket_comparison() {
  return missing_program("python3", "python3");
}

::testing::AssertionResult socket_holds(const std::string& source, const std::string& socket_file,
                                        const std::string& dir) {
  if (const std::string why = missing_socket_comparison(); !why.empty()) {
    return ::testing::AssertionFailure() << "the socket's chip cannot be compared: " << why;
  }
  const std::string hex = dir + "/socket.hex";
  write_file(hex, socket_as_hex(read_file(socket_file)));
  std::string differences;
  if (shell("python3 " + std::string(FERNWICK_SOURCE_DIR) + "/tools/compare_hex.py " + source +
                " " + hex + " 2>&1",
            &differences) == 0) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "the chip in the socket does not hold " << source << ":\n"
                                       << differences;
}

}  // namespace fernwick::testing
