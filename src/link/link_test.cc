#include "link/link.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "platform/signals.h"
#include "support/fake_port.h"

namespace fernwick {
namespace {

using testing::BatchingPort;
using testing::FakePort;
using Step = FakePort::Step;

std::vector<unsigned> repeat(std::vector<unsigned> pair, int times) {
  std::vector<unsigned> out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), pair.begin(), pair.end());
  return out;
}

std::vector<unsigned> cat(std::initializer_list<std::vector<unsigned>> parts) {
  std::vector<unsigned> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(LinkFrames, CommandAndDataPatterns) {
  struct Case {
    const char* name;
    bool command;
    uint16_t value;
    std::vector<unsigned> patterns;
  } cases[] = {
      {"read program",
       true,
       CMD_READ_PROGRAM,
       {0x12, 0x10, 0x12, 0x10, 0x13, 0x11, 0x12, 0x10, 0x12, 0x10, 0x12, 0x10}},
      {"begin programming",
       true,
       CMD_BEGIN_PROGRAMMING,
       {0x12, 0x10, 0x12, 0x10, 0x12, 0x10, 0x13, 0x11, 0x12, 0x10, 0x12, 0x10}},
      // Only the low six bits of a code are sent: 0x46 goes out as 6.
      {"code above 63",
       true,
       0x46,
       {0x12, 0x10, 0x13, 0x11, 0x13, 0x11, 0x12, 0x10, 0x12, 0x10, 0x12, 0x10}},
      {"data 0x3FFF", false, 0x3FFF, cat({{0x12, 0x10}, repeat({0x13, 0x11}, 14), {0x12, 0x10}})},
      {"data 0", false, 0, repeat({0x12, 0x10}, 16)},
      // Bit 14 is the stop bit on the line; bit 15 never reaches it.
      {"data bit 14", false, 0x4000, cat({repeat({0x12, 0x10}, 15), {0x13, 0x11}})},
      {"data bit 15", false, 0x8000, repeat({0x12, 0x10}, 16)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePort port;
    Link link(port);
    if (c.command) {
      link.send_command(c.value);
    } else {
      link.send_data(c.value);
    }
    EXPECT_EQ(port.patterns(), c.patterns);
    const std::vector<Step> steps = port.steps();
    ASSERT_GE(steps.size(), 2u);
    // Every frame ends with two status reads and nothing else.
    EXPECT_EQ(steps[steps.size() - 1].kind, 'r');
    EXPECT_EQ(steps[steps.size() - 2].kind, 'r');
    EXPECT_EQ(steps.size(), c.patterns.size() + 2);
  }
}

TEST(LinkFrames, ReadDataSamplesAfterEachFallingEdge) {
  static constexpr uint8_t SET = 0x80 | STATUS_ACK;  // the chip sends 0
  static constexpr uint8_t CLEAR = 0x80;             // the chip sends 1
  auto with_clear_at = [](std::initializer_list<int> clocks) {
    std::vector<uint8_t> s(16, SET);
    for (int c : clocks) s[c - 1] = CLEAR;
    return s;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> samples;
    uint16_t expected;
  } cases[] = {
      {"ack set throughout", std::vector<uint8_t>(16, SET), 0},
      {"ack clear throughout", std::vector<uint8_t>(16, CLEAR), 0x3FFF},
      {"start and stop bits dropped", with_clear_at({1, 16}), 0},
      {"second sample is bit 0", with_clear_at({2}), 1},
      {"fifteenth sample is bit 13", with_clear_at({15}), 0x2000},
      // Only bit 6 carries meaning.
      {"other status bits ignored", std::vector<uint8_t>(16, 0x3F), 0x3FFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePort port;
    port.statuses = c.samples;
    Link link(port);
    EXPECT_EQ(link.read_data(), c.expected);
    std::vector<Step> expected_steps;
    for (int i = 0; i < 16; ++i) {
      expected_steps.push_back({'w', 0x16});
      expected_steps.push_back({'w', 0x14});
      expected_steps.push_back({'r', c.samples[i]});
    }
    // The two closing reads come after the script: an idle port.
    expected_steps.push_back({'r', 0x80});
    expected_steps.push_back({'r', 0x80});
    EXPECT_EQ(port.steps(), expected_steps);
  }
}

// The batching port holds every run and answers its samples only when they
// land (here at collect()), as a USB port does: the link must not look at a
// sample before it has collected.
TEST(LinkRuns, ReadWordsMakesTheCallsOfThatManyReadsAndCollectsOnce) {
  // Bits 0..13 of each word in samples 2..15, ACK clear for a 1.
  const uint16_t values[] = {1, 0x3FFF, 0x2AAA};
  std::vector<uint8_t> statuses;
  for (uint16_t v : values) {
    for (int k = 0; k < 2; ++k) statuses.push_back(0xC0);  // command frame
    for (int s = 0; s < 18; ++s) {
      const bool one = s >= 1 && s <= 14 && ((v >> (s - 1)) & 1);
      statuses.push_back(one ? 0x80 : 0xC0);
    }
    for (int k = 0; k < 2; ++k) statuses.push_back(0xC0);  // increment frame
  }
  FakePort direct;
  direct.statuses = statuses;
  Link direct_link(direct);
  std::vector<uint16_t> one_by_one;
  for (int i = 0; i < 3; ++i) {
    direct_link.send_command(CMD_READ_DATA);
    one_by_one.push_back(direct_link.read_data());
    direct_link.send_command(CMD_INCREMENT_ADDRESS);
  }
  EXPECT_EQ(one_by_one, (std::vector<uint16_t>{1, 0x3FFF, 0x2AAA}));

  for (bool holding : {false, true}) {
    SCOPED_TRACE(holding ? "batching port" : "direct port");
    BatchingPort held;
    FakePort plain;
    FakePort& port = holding ? held : plain;
    port.statuses = statuses;
    Link link(port);
    uint16_t words[3] = {};
    link.read_words(CMD_READ_DATA, words, 3);
    EXPECT_EQ(std::vector<uint16_t>(words, words + 3), one_by_one);
    EXPECT_EQ(port.steps(), direct.steps());
    if (holding) {
      EXPECT_EQ(held.collects, 1);
    }
  }
}

// The entries, each from the insertion pattern and again from a powered
// chip; without a VPP line exactly as they always were.
TEST(LinkFrames, ModeEntry) {
  const std::vector<Step> vpp_first = {{'w', 0x20}, {'t', 1}, {'w', 0x30}, {'t', 1}};
  const struct {
    const char* name;
    bool vpp_line;
    Entry entry;
    std::vector<Step> steps;
  } cases[] = {
      {"VDD first", false, Entry::kVddFirst, {{'w', 0x18}, {'t', 10}, {'w', 0x10}}},
      {"together", false, Entry::kTogether, {{'w', 0x08}, {'t', 10}, {'w', 0x10}}},
      {"VDD first, VPP line", true, Entry::kVddFirst, {{'w', 0x18}, {'t', 10}, {'w', 0x30}}},
      {"VPP first, VPP line", true, Entry::kTogether, {{'w', 0x08}, {'t', 10}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePort port;
    port.vpp_line = c.vpp_line;
    Link link(port);
    EXPECT_EQ(link.has_vpp_line(), c.vpp_line);
    ASSERT_TRUE(link.set_lines(INSERTION_PATTERN));
    ASSERT_TRUE(link.enter_program_mode(c.entry));
    std::vector<Step> expected = {{'w', INSERTION_PATTERN}};
    expected.insert(expected.end(), c.steps.begin(), c.steps.end());
    if (c.vpp_line && c.entry == Entry::kTogether) {
      expected.insert(expected.end(), vpp_first.begin(), vpp_first.end());
    }
    EXPECT_EQ(port.steps(), expected);

    // Again from a powered chip: with VPP on, VPP goes first wherever VDD
    // falls.
    const size_t before = port.steps().size();
    ASSERT_TRUE(link.enter_program_mode(c.entry));
    const std::vector<Step> all = port.steps();
    const std::vector<Step> again(all.begin() + static_cast<long>(before), all.end());
    expected.assign(c.steps.begin(), c.steps.end());
    if (c.vpp_line && c.entry == Entry::kTogether) {
      expected.insert(expected.begin(), Step{'w', 0x18});
      expected.insert(expected.end(), vpp_first.begin(), vpp_first.end());
    }
    EXPECT_EQ(again, expected);
  }
}

// With a VPP line every powered pattern carries it, and VDD never falls
// under VPP.
TEST(LinkFrames, VppLineIsOnInEveryPoweredPattern) {
  FakePort port;
  port.vpp_line = true;
  Link link(port);
  ASSERT_TRUE(link.send_command(CMD_READ_PROGRAM));
  link.read_data();
  ASSERT_TRUE(link.set_lines(INSERTION_PATTERN));
  const std::vector<unsigned> expected = cat({
      {0x32, 0x30, 0x32, 0x30, 0x33, 0x31, 0x32, 0x30, 0x32, 0x30, 0x32, 0x30},
      repeat({0x36, 0x34}, 16),
      {0x18, 0x08},
  });
  EXPECT_EQ(port.patterns(), expected);
}

// The low-voltage entry: 0x18 (VDD on, MCLR held at 0 V) for the power-up,
// the key 0x4D434850 LSB first and one clock more, each clock two patterns
// with LINE_RESET kept, then the settle wait. A link that powered the chip
// before first lets VDD fall with MCLR still held.
TEST(LinkLowVoltage, EntryKeyAndFramesKeepReset) {
  std::vector<Step> key;
  for (int k = 0; k < 33; ++k) {
    const unsigned bit = k < 32 ? (0x4D434850u >> k) & 1 : 0;
    key.push_back({'w', 0x1A | bit});
    key.push_back({'w', 0x18 | bit});
  }
  key.push_back({'r', 0x80});
  key.push_back({'r', 0x80});
  auto entry = [&](std::vector<Step> before) {
    before.push_back({'w', 0x18});
    before.push_back({'t', 10});
    before.insert(before.end(), key.begin(), key.end());
    before.push_back({'t', 1});
    return before;
  };
  FakePort port;
  Link link(port);
  ASSERT_TRUE(link.enter_low_voltage());
  EXPECT_EQ(port.steps(), entry({}));
  EXPECT_TRUE(link.keeps_reset());
  // 0x4D434850 sent LSB first is 0x0A12C2B2 sent MSB first.
  unsigned msb_first = 0;
  for (int k = 0; k < 32; ++k) msb_first = msb_first << 1 | (port.patterns()[1 + 2 * k] & 1);
  EXPECT_EQ(msb_first, 0x0A12C2B2u);

  FakePort frames;
  Link held(frames);
  ASSERT_TRUE(held.enter_low_voltage());
  const size_t entered = frames.patterns().size();
  held.send_command(CMD_READ_PROGRAM);
  held.send_data(0x2001);
  held.read_data();
  const std::vector<unsigned> all = frames.patterns();
  const std::vector<unsigned> sent(all.begin() + static_cast<long>(entered), all.end());
  EXPECT_EQ(sent, cat({{0x1A, 0x18, 0x1A, 0x18, 0x1B, 0x19, 0x1A, 0x18, 0x1A, 0x18, 0x1A, 0x18},
                       {0x1A, 0x18, 0x1B, 0x19},
                       repeat({0x1A, 0x18}, 12),
                       {0x1B, 0x19, 0x1A, 0x18},
                       repeat({0x1E, 0x1C}, 16)}));

  // Entered again: VDD off first, MCLR still held, for 10 ms.
  ASSERT_TRUE(held.enter_low_voltage());
  const std::vector<Step> again = frames.steps();
  const std::vector<Step> tail(again.end() - static_cast<long>(entry({}).size() + 2), again.end());
  EXPECT_EQ(tail, entry({{'w', 0x08}, {'t', 10}}));
  ASSERT_TRUE(held.leave_low_voltage());
  EXPECT_EQ(frames.steps().back(), (Step{'t', 10}));
  EXPECT_EQ(frames.patterns().back(), 0x08u);

  // The high-voltage entry gives the frames back their old patterns.
  ASSERT_TRUE(held.enter_program_mode());
  EXPECT_FALSE(held.keeps_reset());
  held.send_command(CMD_INCREMENT_ADDRESS);
  EXPECT_EQ(frames.patterns().back(), 0x10u);
}

// The link stops between frames: at a pending break before the next frame
// or wait, at a port that failed in a frame right after it, at a wait that
// a break ended. From then on no step reaches the port.
TEST(LinkStops, AtAFailureAndMakesNoMoreCalls) {
  FakePort port;
  Link link(port);
  uint16_t words[4] = {};
  port.fail_from_now();
  EXPECT_FALSE(link.read_words(CMD_READ_PROGRAM, words, 4));
  EXPECT_EQ(link.stopped(), LinkStop::kFailed);
  EXPECT_EQ(port.steps().size(), 14u) << "the frame it failed in, and no other";
  EXPECT_FALSE(link.wait_ms(10));
  EXPECT_EQ(port.steps().size(), 14u);
}

// In a child: the break is taken there, and breaks stay disarmed after.
TEST(LinkStopsDeathTest, AtABreakBeforeTheNextFrame) {
  EXPECT_EXIT(
      {
        install_signal_handlers();
        FakePort port;
        Link link(port);
        const bool first = link.send_command(CMD_READ_DATA);
        std::raise(SIGINT);
        const bool second = link.send_command(CMD_READ_DATA);
        const bool stopped = link.stopped() == LinkStop::kBreak;
        const size_t calls = port.steps().size();  // one frame, and nothing of the second
        const bool taken = take_break() == SIGINT;
        const bool stays = !link.send_data(0) && port.steps().size() == calls;
        _exit(first && !second && stopped && calls == 14 && taken && stays ? 40 : 1);
      },
      ::testing::ExitedWithCode(40), "");
}

TEST(LinkFrames, BiosStatusForm) {
  // Low three bits masked, ACK (bit 6) and ERROR (bit 3) inverted.
  EXPECT_EQ(bios_status(0x00), 0x48);
  EXPECT_EQ(bios_status(0xFF), 0xB0);
  EXPECT_EQ(bios_status(0x80), 0xC8);  // idle port with the pull-up low: ACK set
  EXPECT_EQ(bios_status(0xC0), 0x88);  // nAck high: ACK clear, the chip sends 1
}

}  // namespace
}  // namespace fernwick
