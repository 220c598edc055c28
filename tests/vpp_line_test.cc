// A programmer with a separate switch for VPP (`vpp=` in the pin map, `vpp`
// on the simulator), end to end on each backend: the real binary, through
// the stand-ins of the kernel interfaces and of libusb, a simulated 16F628A
// or 16F690 in the socket. A chip set to its internal oscillator with MCLR off runs
// its program when VDD comes first, as the look at its ID that a job takes
// without a chip named does. With a VPP line the tool raises VPP before VDD
// for it and reads and writes it clean; without one the job takes it for a
// chip without ID, as always.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/chip_bench.h"
#include "support/run_tool.h"
#include "support/texts.h"

namespace fernwick::testing {
namespace {

// A chip, and a program that leaves it running at power-up: internal
// oscillator, MCLR pin off. Its file's length as the read job writes it,
// and what the jobs say of it on standard error.
struct RunningChip {
  const char* name;
  std::string source;
  size_t file_bytes;
  std::string write_err;
  std::string read_err;
};

std::string program(const char* processor, const char* config, const char* last_words) {
  return std::string("        processor ") + processor + "\n        include <p" + processor +
         ".inc>\n        __config " + config +
         "\n"
         "        __idlocs 0x1234\n"
         "        org 0\n"
         "main:   movlw 0x3F\n"
         "        goto main\n"
         "        org " +
         last_words +
         "\n"
         "        dt \"ab\"\n"
         "        org 0x2100\n"
         "        de 1, 2, 3, 4\n"
         "        end\n";
}

const std::string FOUND_628A = "Chip: PIC16F628A, revision 0 (device ID 0x1060).\n";
const std::string FOUND_690 = "Chip: PIC16F690, revision 0 (device ID 0x1400).\n";
// The 16F690's factory calibration word, as the simulated chips leave it:
// the write's line and the read's.
const std::string KEPT_690 = "calibration 0x2008 = 0x3480: kept\n";
const std::string READ_690 = "Note: the PIC16F690's calibration word at 0x2008 is 0x3480.\n";

const RunningChip CHIPS[] = {
    {"16F628A",
     program("16f628a", "_CP_OFF & _WDT_OFF & _LVP_OFF & _MCLRE_OFF & _INTOSC_OSC_NOCLKOUT",
             "0x7FE"),
     12298, FOUND_628A, FOUND_628A},
    {"16F690", program("16f690", "_CP_OFF & _WDT_OFF & _MCLRE_OFF & _INTOSCIO", "0xFFE"), 24555,
     FOUND_690 + KEPT_690, FOUND_690 + READ_690},
};

// One backend, with and without its VPP line.
struct VppBench {
  const char* name;
  // FERNWICK_LPT1 (with {dir} for the test's folder, {chip} for the chip), and the map's vpp.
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
      {"sim", "sim:{dir}/chip.hex,chip={chip}", ",vpp", nullptr, {}, "", "", ""},
      // VPP through an inverting driver on nInit, a control pin.
      {"ppdev",
       "/dev/parport0",
       ",vpp=~16",
       FERNWICK_PPDEV_STANDIN,
       {"PPDEV_STANDIN_CHIP={dir}/socket.txt", "STANDIN_SOCKET_CHIP={chip}",
        "STANDIN_CLOCK=virtual"},
       "PPDEV_STANDIN_PINS",
       "data=2,clock=3,read=4,reset=5,power=6,input=10",
       ",vpp=~16"},
      {"gpio",
       "gpio:gpiochip0,data=17,clock=27,read=22,reset=23,power=24,input=25",
       ",vpp=GPIO16",
       FERNWICK_GPIO_STANDIN,
       {"GPIO_STANDIN_CHIP={dir}/socket.txt", "STANDIN_SOCKET_CHIP={chip}",
        "STANDIN_CLOCK=virtual"},
       "GPIO_STANDIN_PINS",
       "data=17,clock=27,read=22,reset=23,power=24,input=25",
       ",vpp=16"},
  };
#if FERNWICK_HAVE_LIBFTDI
  // The FT232R wiring with a VPP line: reset on RTS (high while no program
  // has the serial port: MCLR held at 0 V), VPP on DCD.
  all.push_back({"ftdi",
                 "ftdi:,data=CTS,clock=DSR,read=TXD,reset=RTS,power=RI,input=RXD",
                 ",vpp=DCD",
                 FERNWICK_FTDI_STANDIN,
                 {"FTDI_STANDIN_CHIP={dir}/ftdi.chip", "FTDI_STANDIN_ROW={chip}",
                  "FTDI_STANDIN_MODE=instant"},
                 "FTDI_STANDIN_PINS",
                 "data=3,clock=5,read=0,reset=2,power=7,input=1",
                 ",vpp=6"});
#endif
  return all;
}

// `text` with {dir} for the test's folder and {chip} for the chip.
std::string placed(std::string text, const std::string& dir, const std::string& chip) {
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"{dir}", dir}, {"{chip}", chip}})
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  return text;
}

class VppLine : public ::testing::TestWithParam<std::tuple<VppBench, RunningChip>> {
 protected:
  void SetUp() override {
    for (const std::string& why : {missing_program("gpasm", "gputils"), missing_intelhex(),
                                   missing_program("srec_cmp", "srecord")}) {
      if (!why.empty()) GTEST_SKIP() << why;
    }
    const VppBench& b = std::get<0>(GetParam());
    if (b.preload && std::string(b.preload).empty()) {
      GTEST_SKIP() << "the stand-in is not built with the sanitizers (a preload and ASan clash)";
    }
  }

  // A job on the bench, its VPP line wired and named or neither.
  ToolResult run(bool vpp, std::vector<std::string> args, const std::string& keys) {
    const auto& [b, chip] = GetParam();
    ToolOptions options;
    options.env = {
        "FERNWICK_TRACE=", "FERNWICK_CHIP=",
        "FERNWICK_LPT1=" + placed(b.setting, dir_.path(), chip.name) + (vpp ? b.vpp_option : "")};
    for (const std::string& e : b.env) options.env.push_back(placed(e, dir_.path(), chip.name));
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
  const RunningChip& chip = std::get<1>(GetParam());
  const std::string hex = assemble(dir_.path(), "runs", chip.source);
  const std::string back = dir_.file("back.hex");
  // A blank chip enters either way; once it holds the program it runs.
  ToolResult w = run(false, {"/1", "-w", hex}, "\ry");
  ASSERT_EQ(w.status, 0) << w.out << w.err;
  // Without a VPP switch the write is warned of; with one it is not.
  EXPECT_EQ(without_configuration(w.err), chip.write_err + runs_warning(chip.name));

  w = run(false, {"/1", "-w", hex}, "\ry");
  EXPECT_EQ(w.status, 2) << w.out;
  EXPECT_EQ(w.err.substr(0, NO_ID_LINE.size()), NO_ID_LINE) << w.err;
  // The read job's second look, VDD and VPP rising together, gets in.
  ToolResult r = run(false, {"/1", "-r", back}, "\r");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(back).size(), chip.file_bytes) << "read as the chip it is";

  w = run(true, {"/1", "-w", hex}, "\ry");
  EXPECT_EQ(w.status, 0) << w.out << w.err;
  EXPECT_EQ(w.out, BANNER + PROMPT + QUESTION + WRITE_TEXT + RELEASE);
  EXPECT_EQ(without_configuration(w.err), chip.write_err);
  r = run(true, {"/1", "-r", back}, "\r");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, BANNER + PROMPT + READ_TEXT + RELEASE);
  EXPECT_EQ(without_configuration(r.err), chip.read_err);
  EXPECT_EQ(read_file(back).size(), chip.file_bytes);
  expect_holds(hex, back, dir_.path());
}

INSTANTIATE_TEST_SUITE_P(Backends, VppLine,
                         ::testing::Combine(::testing::ValuesIn(benches()),
                                            ::testing::ValuesIn(CHIPS)),
                         [](const ::testing::TestParamInfo<VppLine::ParamType>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name;
                         });

// A named chip that wants VPP first and shows no ID (here: no chip in the
// socket) gets one line on a programmer without a VPP line; with one, or a
// chip that wants VDD first, or no chip named, none.
TEST(VppHint, ANamedVppFirstChipWithoutIdMayBeRunningItsProgram) {
  TempDir dir;
  const std::string hint =
      "Hint: a PIC16F690 set to its internal oscillator with MCLR off may start its program when "
      "VDD and VPP rise together, and then show no ID; a programmer with a switch of its own for "
      "VPP, its pin given as vpp= in FERNWICK_LPT1, raises VPP first.\n";
  const struct {
    const char* named;
    const char* options;
    bool hint;
  } cases[] = {
      {"16F690", "", true},
      {"16F690", ",vpp", false},
      {"16F84", "", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.named) + c.options);
    std::remove(dir.file("chip.hex").c_str());
    const ToolResult r =
        run_tool({"/1", "-r", dir.file("out.hex")},
                 {.env = {"FERNWICK_LPT1=sim:" + dir.file("chip.hex") + ",absent" + c.options,
                          "FERNWICK_TRACE=", std::string("FERNWICK_CHIP=") + c.named},
                  .input = "\r"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.find(hint) != std::string::npos, c.hint) << r.err;
    EXPECT_EQ(r.err.find("Hint:") != std::string::npos, c.hint) << r.err;
  }
}

}  // namespace
}  // namespace fernwick::testing
