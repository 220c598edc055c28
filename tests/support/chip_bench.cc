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

int intelhex_rewrite(const std::string& hex, const std::string& to) {
  return shell(
      "/usr/bin/python3 -c \"import intelhex\n"
      "intelhex.IntelHex('" +
      hex + "').write_hex_file('" + to + "')\"");
}

std::string zeros_file(const std::string& dir, unsigned program_words, unsigned data_bytes) {
  const std::string path = dir + "/zeros.hex";
  EXPECT_EQ(shell("/usr/bin/python3 -c \"import intelhex\n"
                  "h = intelhex.IntelHex()\n"
                  "for a in range(" +
                  std::to_string(2 * program_words) +
                  "): h[a] = 0\n"
                  "for i in range(" +
                  std::to_string(data_bytes) +
                  "): h[0x4200 + 2 * i] = 0; h[0x4201 + 2 * i] = 0\n"
                  "h.write_hex_file('" +
                  path + "')\""),
            0);
  return path;
}

void expect_holds(const std::string& source, const std::string& back, const std::string& dir) {
  const std::string crop =
      "'(' " + back + " -Intel -crop -within '(' " + source + " -Intel ')' ')'";
  EXPECT_EQ(shell("srec_cmp " + source + " -Intel -split 2 0 1 " + crop + " -split 2 0 1"), 0)
      << "low bytes of " << source;
  EXPECT_EQ(shell("srec_cmp " + source + " -Intel -crop 0 0x4200 -split 2 1 1 -and 0x3F " + crop +
                  " -crop 0 0x4200 -split 2 1 1"),
            0)
      << "bits 8-13 of " << source;
  // python3-intelhex reads both files; every word the source sets is on the
  // chip (14 bits, EEPROM bytes 8).
  std::string out;
  EXPECT_EQ(shell("/usr/bin/python3 -c \"import intelhex,sys\n"
                  "s = intelhex.IntelHex(sys.argv[1]); b = intelhex.IntelHex(sys.argv[2])\n"
                  "bad = [a for a in sorted(set(x // 2 for x in s.addresses()))\n"
                  "       if ((s[2*a] | s[2*a+1] << 8) ^ (b[2*a] | b[2*a+1] << 8))\n"
                  "          & (0xFF if a >= 0x2100 else 0x3FFF)]\n"
                  "print(' '.join('%04X' % a for a in bad)); sys.exit(1 if bad else 0)\" " +
                      source + " " + back + " 2>&1",
                  &out),
            0)
      << "words that differ: " << out;
  EXPECT_EQ(shell("srec_cat " + back + " -Intel -o /dev/null -Intel"), 0);
  (void)dir;
}

}  // namespace fernwick::testing
