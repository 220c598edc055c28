// For the end-to-end tests of a backend through its stand-in with the
// simulated chip in the socket (tests/standins/standin_socket.h): the same jobs on the
// simulator, whose console bytes and read-back file the backend's runs must
// match, and the socket's chip file as Intel HEX for an independent check.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace fernwick::testing {

struct SimulatorRuns {
  std::string write_out;  // the write job's console
  std::string read_out;   // the read job's console, right after
  std::string read_file;  // the file the read job wrote
};

// Writes `hex` to a blank simulated chip and reads it back, in `dir`.
SimulatorRuns simulator_runs(const std::string& hex, const std::string& dir);

// The socket's chip file ("AAAA VVVV" a cell) as Intel HEX, one word a record.
std::string socket_as_hex(const std::string& dump);

// Why the socket's chip cannot be compared with its source here (for
// GTEST_SKIP): tools/compare_hex.py needs python3. Empty when it can.
std::string missing_socket_comparison();

// Success when tools/compare_hex.py finds every word of `source` in the
// socket's chip file; a failure otherwise, and where python3 is missing.
::testing::AssertionResult socket_holds(const std::string& source, const std::string& socket_file,
                                        const std::string& dir);

}  // namespace fernwick::testing
