// A programmer with a separate switch for VPP (`vpp=` in the pin map, `vpp`
// on the simulator), end to end on each backend: the real binary, through
// the stand-ins of the kernel interfaces and of libusb, a simulated 16F628A
// in the socket. A chip set to its internal oscillator with MCLR off runs
// its program when VDD comes first, as the look at its ID that a job takes
// without a chip named does. With a VPP line the tool raises VPP before VDD
// for it and reads and writes it clean; without one the job takes it for a
// chip without ID, as always.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/chip_bench.h"
#include "support/run_tool.h"
#include "support/texts.h"

namespace fernwick::testing {
namespace {

// The chip, its file's length as the read job writes it.
constexpr const char* CHIP = "16F628A";
constexpr size_t FILE_BYTES = 12298;
const std::string FOUND = "Chip: PIC16F628A, revision 0 (device ID 0x1060).\n";

// A program that leaves the chip running at power-up: internal oscillator,
// MCLR pin off.
const std::string SOURCE =
    "        processor 16f628a\n"
    "        include <p16f628a.inc>\n"
    "        __config _CP_OFF & _WDT_OFF & _LVP_OFF & _MCLRE_OFF & _INTOSC_OSC_NOCLKOUT\n"
    "        __idlocs 0x1234\n"
    "        org 0\n"
    "main:   movlw 0x3F\n"
    "        goto main\n"
    "        org 0x7FE\n"
    "        dt \"ab\"\n"
    "        org 0x2100\n"
    "        de 1, 2, 3, 4\n"
    "        end\n";

// One backend, with and without its VPP line.
struct VppBench {
  const char* name;
  // FERNWICK_LPT1 (with `DIR` for the test's folder), and the map's vpp.
  std::string setting;
  std::string vpp_option;
  // The stand-in to preload, and its variables: `wiring` names its wiring
  // variable, whose value is `socket_pins` and `socket_vpp` with the line.
  const char* preload;
  std::vector<std::string> env;
  std::string wiring;
  std::string socket_pins;
  std::string socket_vpp;
};

std::vector<VppBench> benches() {
  std::vector<VppBench> all = {
      {"sim", "sim:DIR/chip.hex,chip=16F628A", ",vpp", nullptr, {}, "", "", ""},
      // VPP through an inverting driver on nInit, a control pin.
      {"ppdev",
       "/dev/parport0",
       ",vpp=~16",
       FERNWICK_PPDEV_STANDIN,
       {"PPDEV_STANDIN_CHIP=DIR/socket.txt", "STANDIN_SOCKET_CHIP=16F628A",
        "STANDIN_CLOCK=virtual"},
       "PPDEV_STANDIN_PINS",
       "data=2,clock=3,read=4,reset=5,power=6,input=10",
       ",vpp=~16"},
      {"gpio",
       "gpio:gpiochip0,data=17,clock=27,read=22,reset=23,power=24,input=25",
       ",vpp=GPIO16",
       FERNWICK_GPIO_STANDIN,
       {"GPIO_STANDIN_CHIP=DIR/socket.txt", "STANDIN_SOCKET_CHIP=16F628A", "STANDIN_CLOCK=virtual"},
       "GPIO_STANDIN_PINS",
       "data=17,clock=27,read=22,reset=23,power=24,input=25",
       ",vpp=16"},
  };
#if FERNWICK_HAVE_LIBFTDI
  // The FT232R wiring with a VPP line: reset on RTS (high while no program
  // has the serial port: MCLR held at 0 V), VPP on DCD.
  all.push_back(
      {"ftdi",
       "ftdi:,data=CTS,clock=DSR,read=TXD,reset=RTS,power=RI,input=RXD",
       ",vpp=DCD",
       FERNWICK_FTDI_STANDIN,
       {"FTDI_STANDIN_CHIP=DIR/ftdi.chip", "FTDI_STANDIN_ROW=16F628A", "FTDI_STANDIN_MODE=instant"},
       "FTDI_STANDIN_PINS",
       "data=3,clock=5,read=0,reset=2,power=7,input=1",
       ",vpp=6"});
#endif
  return all;
}

std::string in_dir(std::string text, const std::string& dir) {
  for (size_t at = text.find("DIR"); at != std::string::npos; at = text.find("DIR", at))
    text.replace(at, 3, dir);
  return text;
}

class VppLine : public ::testing::TestWithParam<VppBench> {
 protected:
  void SetUp() override {
    for (const std::string& why : {missing_program("gpasm", "gputils"), missing_intelhex(),
                                   missing_program("srec_cmp", "srecord")}) {
      if (!why.empty()) GTEST_SKIP() << why;
    }
    const VppBench& b = GetParam();
    if (b.preload && std::string(b.preload).empty()) {
      GTEST_SKIP() << "the stand-in is not built with the sanitizers (a preload and ASan clash)";
    }
  }

  // A job on the bench, its VPP line wired and named or neither.
  ToolResult run(bool vpp, std::vector<std::string> args, const std::string& keys) {
    const VppBench& b = GetParam();
    ToolOptions options;
    options.env = {"FERNWICK_TRACE=", "FERNWICK_CHIP=",
                   "FERNWICK_LPT1=" + in_dir(b.setting, dir_.path()) + (vpp ? b.vpp_option : "")};
    for (const std::string& e : b.env) options.env.push_back(in_dir(e, dir_.path()));
    if (!b.wiring.empty()) {
      options.env.push_back(b.wiring + "=" + b.socket_pins + (vpp ? b.socket_vpp : ""));
    }
    if (b.preload) options.preload = b.preload;
    options.input = keys;
    return run_tool(args, options);
  }

  TempDir dir_;
};

TEST_P(VppLine, AChipThatRunsItsProgramEntersWhenVppComesFirst) {
  const std::string hex = assemble(dir_.path(), "runs", SOURCE);
  const std::string back = dir_.file("back.hex");
  // A blank chip enters either way; once it holds the program it runs.
  ToolResult w = run(false, {"/1", "-w", hex}, "\ry");
  ASSERT_EQ(w.status, 0) << w.out << w.err;
  EXPECT_EQ(w.err, FOUND);

  w = run(false, {"/1", "-w", hex}, "\ry");
  EXPECT_EQ(w.status, 2) << w.out;
  EXPECT_EQ(w.err.substr(0, NO_ID_LINE.size()), NO_ID_LINE) << w.err;
  // The read job's second look, VDD and VPP rising together, gets in.
  ToolResult r = run(false, {"/1", "-r", back}, "\r");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(back).size(), FILE_BYTES) << "read as the 16F628A it is";

  w = run(true, {"/1", "-w", hex}, "\ry");
  EXPECT_EQ(w.status, 0) << w.out << w.err;
  EXPECT_EQ(w.out, BANNER + PROMPT + QUESTION + WRITE_TEXT + RELEASE);
  EXPECT_EQ(w.err, FOUND);
  r = run(true, {"/1", "-r", back}, "\r");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, BANNER + PROMPT + READ_TEXT + RELEASE);
  EXPECT_EQ(read_file(back).size(), FILE_BYTES);
  expect_holds(hex, back, dir_.path());
}

INSTANTIATE_TEST_SUITE_P(Backends, VppLine, ::testing::ValuesIn(benches()),
                         [](const ::testing::TestParamInfo<VppBench>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace fernwick::testing
