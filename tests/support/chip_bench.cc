#include "support/chip_bench.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace fernwick::testing {

ToolOptions bench_options(const Bench& bench, const TempDir& dir, const std::string& chip,
                          const std::vector<std::string>& socket_env,
                          const std::string& sim_settings) {
  ToolOptions options;
  options.env = {"FERNWICK_TRACE=", "FERNWICK_CHIP="};
  if (bench.ppdev) {
    options.env.insert(options.env.end(),
                       {"FERNWICK_LPT1=", "PPDEV_STANDIN_CHIP=" + dir.file("socket.txt"),
                        "STANDIN_SOCKET_CHIP=" + chip});
    options.env.insert(options.env.end(), socket_env.begin(), socket_env.end());
    options.env.push_back("STANDIN_CLOCK=virtual");
    options.preload = FERNWICK_PPDEV_STANDIN;
  } else {
    options.env.push_back("FERNWICK_LPT1=sim:" + dir.file("chip.hex") + ",chip=" + chip +
                          sim_settings);
  }
  return options;
}

void forget_chip(const TempDir& dir) {
  std::remove(dir.file("chip.hex").c_str());
  std::remove(dir.file("socket.txt").c_str());
}

std::string assemble(const std::string& dir, const std::string& name, const std::string& source) {
  write_file(dir + "/" + name + ".asm", source);
  EXPECT_EQ(shell("cd " + dir + " && gpasm -a inhx8m -o " + name + ".hex " + name +
                  ".asm >/dev/null 2>&1"),
            0)
      << source;
  return dir + "/" + name + ".hex";
}

}  // namespace fernwick::testing
