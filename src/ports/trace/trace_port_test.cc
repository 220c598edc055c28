#include "ports/trace/trace_port.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "link/link.h"
#include "support/fake_port.h"
#include "support/run_tool.h"
#include "support/vcd.h"

namespace fernwick {
namespace {

using testing::parse_vcd;
using testing::read_file;
using testing::TempDir;
using testing::VcdTrace;

using testing::BatchingPort;
using testing::FakePort;

// A port with its own clock: every call takes `call_ns`.
std::unique_ptr<FakePort> clock_port(uint64_t start_ns, uint64_t call_ns) {
  return std::make_unique<FakePort>(FakePort::Options{.start_ns = start_ns, .call_ns = call_ns});
}

const std::string HEADER =
    "$version fernwick $end\n"
    "$timescale 1ns $end\n"
    "$scope module programmer $end\n"
    "$var wire 1 ! LINE_DATA $end\n"
    "$var wire 1 \" LINE_CLOCK $end\n"
    "$var wire 1 # LINE_READ $end\n"
    "$var wire 1 $ LINE_RESET $end\n"
    "$var wire 1 % LINE_POWER $end\n"
    "$var wire 1 & ACK $end\n"
    "$upscope $end\n"
    "$enddefinitions $end\n"
    "#0\n"
    "$dumpvars\n"
    "0!\n0\"\n0#\n0$\n0%\nx&\n"
    "$end\n";

// BIOS-form status bytes: nAck high reads with STATUS_ACK clear.
constexpr uint8_t NACK_HIGH = 0x88;
constexpr uint8_t NACK_LOW = 0xC8;

TEST(TracePort, RecordsOnlyChangesStampedByThePortClock) {
  TempDir dir;
  const std::string path = dir.file("run.vcd");
  // The clock of a real port does not start at 0: times count from the open.
  auto inner = clock_port(5000000, 1000);
  const FakePort& fake = *inner;
  inner->statuses = {NACK_HIGH, NACK_HIGH, NACK_LOW, NACK_LOW, NACK_HIGH};
  std::string error;
  auto port = open_trace_port(std::move(inner), path, {}, error);
  ASSERT_TRUE(port) << error;

  port->set_lines(0x08);  // 1000
  port->set_lines(0x08);  // 2000, no change
  port->set_lines(0x18);  // 3000
  port->wait_ms(10);
  port->set_lines(0x10);  // 10004000
  port->set_lines(0x16);  // 10005000: two lines at once
  port->read_status();    // 10006000: ACK 1
  port->read_status();    // 10007000: no change
  port->set_lines(0x15);  // 10008000: clock down, data up
  port->read_status();    // 10009000: ACK 0
  port->read_status();    // 10010000
  port->read_status();    // 10011000: ACK 1
  port->set_lines(0x00);  // 10012000
  port->wait_ms(1);
  port->close();
  EXPECT_EQ(fake.closes(), 1);

  EXPECT_EQ(read_file(path), HEADER +
                                 "#1000\n1$\n"
                                 "#3000\n1%\n"
                                 "#10004000\n0$\n"
                                 "#10005000\n1\"\n1#\n"
                                 "#10006000\n1&\n"
                                 "#10008000\n1!\n0\"\n"
                                 "#10009000\n0&\n"
                                 "#10011000\n1&\n"
                                 "#10012000\n0!\n0#\n0%\n"
                                 "#11012000\n");
}

// A port with a VPP line gets a wire for it, after the other lines, and the
// release's drop of VPP before VDD shows; without the line, the header above.
TEST(TracePort, VppLineHasAWireOfItsOwnAndDropsFirst) {
  TempDir dir;
  const std::string path = dir.file("run.vcd");
  auto inner = clock_port(0, 1000);
  inner->vpp_line = true;
  const FakePort& fake = *inner;
  std::string error;
  auto port = open_trace_port(std::move(inner), path, {}, error);
  ASSERT_TRUE(port) << error;
  EXPECT_TRUE(port->has_vpp_line());
  port->set_lines(0x08);  // 1000
  port->set_lines(0x20);  // 2000
  port->set_lines(0x30);  // 3000
  EXPECT_TRUE(port->release());
  port->close();
  std::string header = HEADER;
  header.replace(header.find("$var wire 1 & ACK"), 0, "$var wire 1 ' LINE_VPP $end\n");
  header.replace(header.find("x&\n"), 0, "0'\n");
  EXPECT_EQ(read_file(path), header +
                                 "#1000\n1$\n"
                                 "#2000\n0$\n1'\n"
                                 "#3000\n1%\n"
                                 "#4000\n1$\n0'\n"
                                 "#5000\n0$\n0%\n"
                                 "#6000\n");
  EXPECT_EQ(fake.patterns(), (std::vector<unsigned>{0x08, 0x20, 0x30, 0x18}));
}

TEST(TracePort, CallsAtTheSameClockReadingKeepTheirOrder) {
  TempDir dir;
  const std::string path = dir.file("run.vcd");
  std::string error;
  auto port = open_trace_port(clock_port(0, 0), path, {}, error);
  ASSERT_TRUE(port) << error;
  port->set_lines(0x02);
  port->set_lines(0x00);
  port->set_lines(0x02);
  port->close();
  EXPECT_EQ(read_file(path), HEADER + "#1\n1\"\n#2\n0\"\n#3\n1\"\n#1003\n");
}

TEST(TracePort, RunsOfABatchingPortAreStampedWhenTheyStand) {
  TempDir dir;
  const std::string path = dir.file("run.vcd");
  auto inner = std::make_unique<BatchingPort>();
  inner->statuses = {NACK_HIGH, NACK_LOW};
  BatchingPort* batching = inner.get();
  std::string error;
  auto port = open_trace_port(std::move(inner), path, {}, error);
  ASSERT_TRUE(port) << error;
  const PortStep steps[] = {PortStep::put(0x16), PortStep::put(0x14), PortStep::take(),
                            PortStep::put(0x16), PortStep::put(0x14), PortStep::take()};
  uint8_t samples[2] = {};
  port->run(steps, 6, samples);
  EXPECT_EQ(batching->held(), 6u);
  EXPECT_TRUE(batching->calls().empty()) << "the steps reach the port as steps of runs";
  port->collect();
  EXPECT_EQ(samples[0], NACK_HIGH);
  EXPECT_EQ(samples[1], NACK_LOW);
  port->close();
  EXPECT_EQ(read_file(path), HEADER +
                                 "#1000000\n1\"\n1#\n1%\n"
                                 "#1002000\n0\"\n"
                                 "#1004000\n1&\n"
                                 "#1006000\n1\"\n"
                                 "#1008000\n0\"\n"
                                 "#1010000\n0&\n"
                                 "#1011000\n");
}

// The trace is written as the run goes: a long pass of frames whose samples
// nobody collects (a program pass) reaches the file while it runs, and what
// the trace holds stays within what the port holds.
TEST(TracePort, WritesAsTheRunGoesWhileThePortHoldsItsSamples) {
  TempDir dir;
  const std::string path = dir.file("run.vcd");
  auto inner = std::make_unique<BatchingPort>(/*lag=*/200);
  BatchingPort* batching = inner.get();
  std::string error;
  auto port = open_trace_port(std::move(inner), path, {}, error);
  ASSERT_TRUE(port) << error;
  // A command frame as the link sends it: six clocks, two dropped samples.
  std::vector<PortStep> frame;
  for (int k = 0; k < 6; ++k) {
    frame.push_back(PortStep::put(0x13 - (k & 1)));
    frame.push_back(PortStep::put(0x10 | (k & 1)));
  }
  frame.push_back(PortStep::take());
  frame.push_back(PortStep::take());
  std::vector<off_t> sizes;
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 500; ++i) port->run(frame.data(), frame.size(), nullptr);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    sizes.push_back(st.st_size);
  }
  EXPECT_EQ(batching->runs, 20u * 500 * frame.size()) << "each step reached the port in a run";
  // The file grew in every round but the buffered first ones.
  for (size_t i = 2; i < sizes.size(); ++i) EXPECT_GT(sizes[i], sizes[i - 1]) << "round " << i;
  port->close();
  const VcdTrace trace = parse_vcd(read_file(path));
  ASSERT_TRUE(trace.ok);
  EXPECT_EQ(trace.patterns.size(), 1 + 20u * 500 * 12) << "the lines at time 0, then every step";
}

// close() completes the trace file first, then closes the port inside, which
// may be the simulator saving its chip: the trace is whole by then.
TEST(TracePort, CloseCompletesTheFileThenClosesTheInnerPortOnce) {
  TempDir dir;
  const std::string path = dir.file("run.vcd");
  // Reads the trace as it stands when the trace closes the port inside.
  struct InnerPort : FakePort {
    explicit InnerPort(const std::string& path)
        : FakePort({.start_ns = 0, .call_ns = 1000}), path(path) {}
    bool close() override {
      FakePort::close();
      trace_at_close = read_file(path);
      return true;
    }
    std::string path;
    std::string trace_at_close;
  };
  auto inner = std::make_unique<InnerPort>(path);
  InnerPort* seen = inner.get();
  std::string error;
  auto port = open_trace_port(std::move(inner), path, {}, error);
  ASSERT_TRUE(port) << error;
  port->set_lines(0x08);
  port->wait_ms(1);
  port->close();
  const std::string whole = HEADER + "#1000\n1$\n#1001000\n";
  EXPECT_EQ(read_file(path), whole);
  EXPECT_EQ(seen->trace_at_close, whole);
  port->close();
  EXPECT_EQ(seen->closes(), 1);
  EXPECT_EQ(read_file(path), whole);
}

TEST(TracePort, FileThatCannotBeCreated) {
  TempDir dir;
  std::string error;
  auto port = open_trace_port(clock_port(0, 1000), dir.file("no/run.vcd"), {}, error);
  EXPECT_FALSE(port);
  EXPECT_EQ(error, "No such file or directory");
}

// sigrok-cli reads the trace back sample by sample (1 ns each): every pattern
// and every nAck level must stand where the port put it.
TEST(TracePort, SigrokReadsTheTrace) {
  if (const std::string why = testing::missing_program("sigrok-cli", "sigrok-cli"); !why.empty())
    GTEST_SKIP() << why;
  TempDir dir;
  const std::string path = dir.file("run.vcd");
  auto inner = clock_port(0, 10);
  std::vector<uint8_t> statuses;
  for (int i = 0; i < 16; ++i) statuses.push_back(((0x2AC5 >> i) & 1) ? NACK_HIGH : NACK_LOW);
  inner->statuses = statuses;
  std::string error;
  auto port = open_trace_port(std::move(inner), path, {}, error);
  ASSERT_TRUE(port) << error;

  struct Expect {
    uint64_t time;
    uint8_t lines;
    int ack;  // -1: not read yet
  };
  std::vector<Expect> expected;
  uint64_t t = 0;
  uint8_t lines = 0;
  int ack = -1;
  auto mark = [&] { expected.push_back({t, lines, ack}); };
  for (uint8_t p : {0x08, 0x18, 0x10}) {
    port->set_lines(p);
    t += 10, lines = p, mark();
  }
  for (int clock = 0; clock < 16; ++clock) {
    for (uint8_t p : {0x16, 0x14}) {
      port->set_lines(p);
      t += 10, lines = p, mark();
    }
    ack = (port->read_status() & STATUS_ACK) ? 0 : 1;
    t += 10, mark();
  }
  port->set_lines(0x00);
  t += 10, lines = 0, mark();
  port->set_lines(0x00);  // no change: the trace ends 10 ns after the last one
  port->close();

  std::string csv;
  ASSERT_EQ(testing::shell("sigrok-cli -I vcd -i " + path + " -O csv 2>&1", &csv), 0) << csv;
  std::vector<std::string> rows;
  std::istringstream in(csv);
  for (std::string row; std::getline(in, row);) {
    if (row.empty() || row[0] == ';' || row.rfind("META", 0) == 0 || row.rfind("logic", 0) == 0)
      continue;
    rows.push_back(row);
  }
  ASSERT_GE(rows.size(), expected.back().time + 1) << csv.substr(0, 400);
  for (const Expect& e : expected) {
    SCOPED_TRACE(::testing::Message() << "t=" << e.time);
    std::string want;
    for (uint8_t bit : {LINE_DATA, LINE_CLOCK, LINE_READ, LINE_RESET, LINE_POWER}) {
      want += (e.lines & bit) ? "1," : "0,";
    }
    // sigrok shows a level that was never read (x) as 0.
    want += e.ack == 1 ? "1" : "0";
    EXPECT_EQ(rows[e.time], want);
  }
}

}  // namespace
}  // namespace fernwick
