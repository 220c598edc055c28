#include "ports/mclr_guard.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "link/link.h"
#include "support/fake_port.h"

namespace fernwick {
namespace {

using testing::FakePort;
using Step = FakePort::Step;

struct Guarded {
  FakePort* fake;
  std::unique_ptr<MclrGuard> guard;
};

Guarded guarded(FakePort::Options options = {}) {
  auto fake = std::make_unique<FakePort>(options);
  FakePort* raw = fake.get();
  return {raw, std::make_unique<MclrGuard>(std::move(fake))};
}

TEST(MclrGuard, AllowsOnlyPatternsThatHoldMclrLowWhilePowered) {
  const struct {
    uint8_t pattern;
    bool allowed;
  } cases[] = {
      {0x00, true},  {0x08, true},  {0x18, true},  {0x19, true},  {0x1A, true},
      {0x1B, true},  {0x1C, true},  {0x1E, true},  {0x10, false},  // VPP on MCLR
      {0x12, false}, {0x16, false}, {0x14, false}, {0x38, false},  // a separate VPP line
      {0x28, false}, {0x20, false}, {0x98, false}, {0x48, false}, {0x01, true},  // unpowered: the
                                                                                 // data line alone
                                                                                 // harms nothing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MclrGuard::allowed(c.pattern), c.allowed) << std::hex << unsigned(c.pattern);
  }
}

// Until it is told, the guard passes the seed's frames on unchanged; the
// release is the port's own.
TEST(MclrGuard, PassesEverythingOnUntilToldToHoldMclrLow) {
  Guarded g = guarded();
  Link link(*g.guard);
  ASSERT_TRUE(link.enter_program_mode());
  ASSERT_TRUE(link.send_command(CMD_INCREMENT_ADDRESS));
  EXPECT_TRUE(g.guard->release());
  EXPECT_EQ(g.fake->patterns().front(), 0x18u);
  EXPECT_EQ(g.fake->patterns()[1], 0x10u);
  EXPECT_EQ(g.fake->steps().back(), (Step{'d', 0}));
  EXPECT_TRUE(g.guard->failure().empty());
}

// Held, a pattern with VPP on MCLR never reaches the pins, alone or inside a
// run, and nothing after it does but the release: the link stops at the
// guard's failure.
TEST(MclrGuard, RefusesVppAndEverythingAfterIt) {
  for (bool entry : {true, false}) {
    SCOPED_TRACE(entry ? "the high-voltage entry" : "a frame without LINE_RESET");
    Guarded g = guarded();
    g.guard->hold_mclr_low();
    Link link(*g.guard);
    if (entry) {
      EXPECT_FALSE(link.enter_program_mode());
    } else {
      ASSERT_TRUE(g.guard->wait_ms(1));
      const PortStep frame[] = {PortStep::put(0x18), PortStep::put(0x12), PortStep::take()};
      uint8_t sample = 0;
      g.guard->run(frame, 3, &sample);
      EXPECT_EQ(sample, nack_status(true));
      EXPECT_FALSE(link.send_command(CMD_INCREMENT_ADDRESS));
    }
    EXPECT_EQ(link.stopped(), LinkStop::kFailed);
    EXPECT_EQ(g.guard->failure(), REFUSED_VPP);
    for (unsigned p : g.fake->patterns()) EXPECT_TRUE(MclrGuard::allowed(p)) << p;
    EXPECT_FALSE(g.guard->wait_ms(5));
    EXPECT_TRUE(g.guard->release());
    EXPECT_EQ(g.fake->steps().back(), (Step{'d', 0}));
  }
}

// The release steps down: 0x08 until it has stood 10 ms since VDD went off,
// then 0x00, all of it the port's release (which puts 0x08 once more for
// the rest of the hold); a chip already unpowered long enough goes to 0x00
// at once.
TEST(MclrGuard, ReleaseLetsVddFallFirstWithMclrHeld) {
  const struct {
    const char* name;
    bool put_08;       // the job leaves the chip in 0x08 itself
    unsigned wait_ms;  // and waits this long
    std::vector<Step> release;
  } cases[] = {
      {"from a frame", false, 0, {{'w', 0x08}, {'t', 10}, {'d', 0}}},
      {"0x08 just put", true, 0, {{'w', 0x08}, {'t', 10}, {'d', 0}}},
      {"0x08 with 4 ms of it waited", true, 4, {{'w', 0x08}, {'t', 6}, {'d', 0}}},
      {"0x08 stood 10 ms", true, 10, {{'d', 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Guarded g = guarded({.start_ns = 5000000, .call_ns = 0});
    g.guard->hold_mclr_low();
    Link link(*g.guard);
    ASSERT_TRUE(link.enter_low_voltage());
    ASSERT_TRUE(link.send_command(CMD_READ_PROGRAM));
    if (c.put_08) link.set_lines(0x08);
    if (c.wait_ms) link.wait_ms(c.wait_ms);
    const size_t before = g.fake->steps().size();
    ASSERT_TRUE(g.guard->release());
    const std::vector<Step> all = g.fake->steps();
    EXPECT_EQ(std::vector<Step>(all.begin() + static_cast<long>(before), all.end()), c.release);
  }
}

// A guard that never saw the chip powered releases at once, as the port
// would; a port that has failed and cannot step down (this one writes
// nothing more) gets only its last attempt.
TEST(MclrGuard, ReleaseOfAnUnpoweredChipOrAFailedPortIsThePortsOwn) {
  Guarded idle = guarded();
  idle.guard->hold_mclr_low();
  idle.guard->set_lines(0x08);
  EXPECT_TRUE(idle.guard->release());
  EXPECT_EQ(idle.fake->steps(), (std::vector<Step>{{'w', 0x08}, {'d', 0}}));

  Guarded failed = guarded();
  failed.guard->hold_mclr_low();
  Link link(*failed.guard);
  ASSERT_TRUE(link.enter_low_voltage());
  failed.fake->fail_from_now();
  EXPECT_FALSE(link.send_command(CMD_READ_PROGRAM));
  const size_t before = failed.fake->calls().size();
  failed.guard->release();
  ASSERT_EQ(failed.fake->calls().size(), before + 1);
  EXPECT_EQ(failed.fake->calls().back().step, (Step{'d', 0}));
}

}  // namespace
}  // namespace fernwick
