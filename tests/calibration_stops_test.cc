// A write of a 12F629, 12F675, 16F630 or 16F676 stopped anywhere after its
// erase, on the simulated programmer and on ppdev through its stand-in:
// the chip's factory calibration (the RETLW at 0x3FF and the bandgap bits
// 13-12 of 0x2007) is never lost. Stopped by SIGINT, SIGTERM or SIGHUP the
// run itself gives it back, and a normal write then finds it whole; stopped
// where the run can do nothing more (the port stops answering, SIGKILL),
// standard error and the user's calibration record hold the values, and
// the next write with the FERNWICK_OSCCAL they give puts them back whole.
//
// The stops are placed by the test hooks: from the call right after the
// erase's last wait to the run's last call, 20 of them for each way.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/chip_bench.h"
#include "support/chip_file.h"
#include "support/run_tool.h"
#include "support/stop_points.h"
#include "support/texts.h"

namespace fernwick::testing {
namespace {

struct Row {
  const char* name;       // as FERNWICK_CHIP and chip= take it
  const char* processor;  // gpasm's
  unsigned osccal;        // the factory's
  unsigned bandgap;       // BG1:BG0
};

const Row ROWS[] = {
    {"12F629", "12f629", 0x3480, 2},
    {"12F675", "12f675", 0x3458, 1},
    {"16F630", "16f630", 0x34A4, 0},
    {"16F676", "16f676", 0x34FC, 3},
};

// How a run is stopped.
struct Way {
  const char* name;  // as the test hook takes it
  int status;
  bool run_gives_back;  // the run writes the calibration back itself
};

const Way WAYS[] = {
    {"SIGINT", 0, true},    {"SIGTERM", 128 + SIGTERM, true},  {"SIGHUP", 128 + SIGHUP, true},
    {"portfail", 2, false}, {"SIGKILL", 128 + SIGKILL, false},
};

constexpr int POINTS = 20;

std::string hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

// The values a run's standard error gives: "calibration 0x3480, bandgap 2".
bool values_in(const std::string& err, unsigned& word, unsigned& bandgap) {
  const size_t at = err.find("calibration 0x");
  return at != std::string::npos &&
         std::sscanf(err.c_str() + at, "calibration 0x%4x, bandgap %u", &word, &bandgap) == 2;
}

class CalibrationStops : public ::testing::TestWithParam<std::tuple<Row, Bench>> {
 protected:
  void SetUp() override {
    for (const std::string& why : {missing_program("gpasm", "gputils"), missing_test_hooks()}) {
      if (!why.empty()) GTEST_SKIP() << why;
    }
  }
  const Row& row() const { return std::get<0>(GetParam()); }
  const Bench& bench() const { return std::get<1>(GetParam()); }

  ToolResult write(const std::string& hex, std::vector<std::string> env) {
    ToolOptions options = bench_options(
        bench(), dir_, row().name,
        {"STANDIN_SOCKET_OSCCAL=" + hex4(row().osccal),
         "STANDIN_SOCKET_BANDGAP=" + std::to_string(row().bandgap)},
        ",osccal=" + hex4(row().osccal) + ",bandgap=" + std::to_string(row().bandgap));
    options.input = "\ry";
    options.env.push_back("FERNWICK_OSCCAL=");
    options.env.push_back("XDG_STATE_HOME=" + dir_.file("state"));
    options.env.insert(options.env.end(), env.begin(), env.end());
    return run_tool({"/1", "-w", hex}, options);
  }

  // 0x3FF and 0x2007 as the chip holds them now.
  void cells(unsigned& osccal, unsigned& config) {
    if (!bench().ppdev) {
      const memory_image image = load_chip_file(dir_.file("chip.hex"));
      osccal = image.program_memory[0x3FF];
      config = image.config_memory[7];
      return;
    }
    std::istringstream lines(read_file(dir_.file("socket.txt")));
    unsigned address = 0, value = 0;
    while (lines >> std::hex >> address >> value) {
      if (address == 0x3FF) osccal = value;
      if (address == 0x2007) config = value;
    }
  }

  // The last record of the user's calibration record.
  std::string last_record() {
    const std::vector<std::string> lines =
        lines_of(read_file(dir_.file("state/fernwick/calibration")));
    return lines.empty() ? "" : lines.back();
  }

  TempDir dir_;
};

TEST_P(CalibrationStops, NoWayOutAfterTheEraseLosesTheCalibration) {
  const std::string hex = assemble(
      dir_.path(), "prog",
      "        processor " + std::string(row().processor) + "\n        include <p" +
          row().processor +
          ".inc>\n        __config _WDT_OFF & _INTRC_OSC_NOCLKOUT & _MCLRE_ON & _CP_OFF\n"
          "        org 0\n        call 0x3FF\n        bsf STATUS, RP0\n        movwf OSCCAL\n"
          "        goto $\n        org 0x200\n        dw 1, 2, 3\n"
          "        org 0x2100\n        de 1, 2, 3\n        end\n");
  // The stretch of the run from its erase on, measured once on a new chip:
  // the calls after "Erasing PIC memory... ", and in the call log the
  // erase's two waits, after which the stops begin.
  const StopPoints erasing(BANNER + PROMPT + QUESTION + "Erasing PIC memory... ");
  forget_chip(dir_);
  const ToolResult measured = write(hex, {"FERNWICK_TEST_SIGNAL=" + erasing.count_only(),
                                          "FERNWICK_TEST_PORT_LOG=" + dir_.file("port.log")});
  ASSERT_EQ(measured.status, 0) << measured.out << measured.err;
  StopPoints stretch = erasing;
  ASSERT_TRUE(stretch.measure(measured)) << measured.err;
  const std::vector<std::string> log = lines_of(read_file(dir_.file("port.log")));
  const long before = static_cast<long>(log.size()) - stretch.calls_after();
  // Calls after the text up to the erase's last wait (its two bulk
  // erases'), and up to the last wait of the calibration's write-back (the
  // mode entry's, the word's and 0x2007's) that follows at once.
  long erased = 0, restored = 0;
  for (long i = before, waits = 0; i < static_cast<long>(log.size()) && waits < 5; ++i) {
    if (log[static_cast<size_t>(i)][0] == 'W') ++waits;
    (waits <= 2 && restored == 0 ? erased : restored) = i - before + 1;
  }
  ASSERT_GT(erased, 0);
  ASSERT_LT(erased, restored);
  ASSERT_LT(restored, stretch.calls_after());
  const std::string setting =
      "FERNWICK_OSCCAL=" + hex4(row().osccal) + ",bg=" + std::to_string(row().bandgap);
  const std::string values =
      "calibration 0x" + hex4(row().osccal) + ", bandgap " + std::to_string(row().bandgap);

  for (const Way& way : WAYS) {
    int points_at_risk = 0;
    for (int point = 0; point < POINTS; ++point) {
      // Up to the call before the release of a normal end, which no signal
      // changes any more.
      const long n = erased + 1 + (stretch.calls_after() - erased - 2) * point / (POINTS - 1);
      const std::string stop = stretch.at(way.name, n);
      SCOPED_TRACE(stop);
      forget_chip(dir_);
      const ToolResult stopped = write(hex, {"FERNWICK_TEST_SIGNAL=" + stop});
      ASSERT_EQ(stopped.status, way.status) << stopped.out << stopped.err;
      // Cut short before the write-back was through, the run says what
      // became of the calibration.
      const bool at_risk = n <= restored;
      points_at_risk += at_risk;
      const bool given_back = stopped.err.find(values + ": written back\n") != std::string::npos;
      const bool told = stopped.err.find("The PIC" + std::string(row().name) + "'s " + values +
                                         " was erased and could not be written back: write the "
                                         "chip again with " +
                                         setting + " to give it back.\n") != std::string::npos;
      EXPECT_EQ(given_back, at_risk && way.run_gives_back) << stopped.err;
      EXPECT_EQ(told, at_risk && std::string(way.name) == "portfail") << stopped.err;
      std::vector<std::string> env;
      if (!way.run_gives_back) {
        unsigned word = 0, bandgap = 0;
        ASSERT_TRUE(values_in(stopped.err, word, bandgap)) << stopped.err;
        EXPECT_EQ(word, row().osccal);
        EXPECT_EQ(bandgap, row().bandgap);
        EXPECT_NE(
            last_record().find("PIC" + std::string(row().name) + " calibration 0x" +
                               hex4(row().osccal) + ", bandgap " + std::to_string(row().bandgap)),
            std::string::npos)
            << last_record();
        env.push_back("FERNWICK_OSCCAL=" + hex4(word) + ",bg=" + std::to_string(bandgap));
      }
      const ToolResult next = write(hex, env);
      EXPECT_EQ(next.status, 0) << next.out << next.err;
      unsigned osccal = 0, config = 0;
      cells(osccal, config);
      EXPECT_EQ(osccal, row().osccal);
      EXPECT_EQ(config & 0x3000, row().bandgap << 12);
      if (HasFailure()) return;
    }
    EXPECT_GT(points_at_risk, 1) << "stops between the erase and the write-back";
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, CalibrationStops,
                         ::testing::Combine(::testing::ValuesIn(ROWS),
                                            ::testing::ValuesIn(BENCHES)),
                         [](const ::testing::TestParamInfo<std::tuple<Row, Bench>>& info) {
                           return std::string(std::get<1>(info.param).name) + "_" +
                                  std::get<0>(info.param).name;
                         });

}  // namespace
}  // namespace fernwick::testing
