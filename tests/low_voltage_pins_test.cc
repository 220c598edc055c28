// The pin checker of the low-voltage tests, on the link's own entry and
// leaving, and on sequences that break each of its rules: it must find the
// fault it is there to find.
#include "support/low_voltage_pins.h"

#include <gtest/gtest.h>

#include <memory>

#include "link/link.h"
#include "ports/mclr_guard.h"
#include "support/fake_port.h"

namespace fernwick::testing {
namespace {

std::vector<PinChange> pins_of(const FakePort& port) {
  std::vector<PinChange> changes;
  for (const FakePort::Call& call : port.calls()) {
    if (call.step.kind == 'w') changes.push_back({call.ns, static_cast<uint8_t>(call.step.value)});
    if (call.step.kind == 'd') changes.push_back({call.ns, 0});
  }
  return changes;
}

// A job as the link and the guard make it: the key, a Bulk Erase, a read,
// out and in again, and the release.
TEST(LowVoltagePins, TheLinksEntryAndTheGuardsReleasePass) {
  auto fake = std::make_unique<FakePort>(FakePort::Options{.start_ns = 0, .call_ns = 1000});
  FakePort& raw = *fake;
  MclrGuard guard(std::move(fake));
  guard.hold_mclr_low();
  Link link(guard);
  ASSERT_TRUE(link.set_lines(INSERTION_PATTERN));
  ASSERT_TRUE(link.enter_low_voltage());
  ASSERT_TRUE(link.send_command(0x09));
  ASSERT_TRUE(link.send_command(CMD_READ_PROGRAM));
  link.read_data();
  ASSERT_TRUE(link.enter_low_voltage());
  ASSERT_TRUE(link.send_command(0x16));
  ASSERT_TRUE(guard.release());
  const LowVoltagePins pins = check_low_voltage(pins_of(raw));
  EXPECT_EQ(pins.faults, std::vector<std::string>{});
  EXPECT_EQ(pins.power_ups, 2u);
  EXPECT_EQ(pins.entries, 2u);
  EXPECT_EQ(pins.commands, (std::vector<unsigned>{0x09, 0x04, 0x16}));
  EXPECT_EQ(pins.first_erase(), 0);
  EXPECT_GE(pins.shortest_power_up, 10000000u);
  EXPECT_GE(pins.shortest_settle, 1000000u);
  EXPECT_GE(pins.shortest_power_down, 10000000u);
  EXPECT_FALSE(pins.ends_powered);
}

// Each breach, on a sequence built by hand: 0x08, 0x18, then `clocks`
// clocks of `key`, then `tail`.
TEST(LowVoltagePins, FindsEveryBreach) {
  auto sequence = [](uint64_t key, int clocks, std::vector<uint8_t> tail) {
    std::vector<PinChange> s;
    uint64_t ns = 0;
    auto put = [&](uint8_t p, uint64_t after) { s.push_back({ns += after, p}); };
    put(0x08, 0);
    put(0x18, 1000);
    for (int k = 0; k < clocks; ++k) {
      const uint8_t bit = (key >> k) & 1;
      put(static_cast<uint8_t>(0x1A | bit), k == 0 ? 20000000 : 1000);
      put(static_cast<uint8_t>(0x18 | bit), 1000);
    }
    for (uint8_t p : tail) put(p, p == 0x00 ? 20000000 : 2000000);
    return s;
  };
  const struct {
    const char* name;
    std::vector<PinChange> changes;
    std::string fault;  // the start of the first fault, empty: none
    size_t entries;
  } cases[] = {
      {"as specified", sequence(0x4D434850, 33, {0x08, 0x00}), "", 1},
      {"a wrong key", sequence(0x4D434851, 33, {0x08, 0x00}), "a key of 0x04D434851", 0},
      {"32 clocks", sequence(0x4D434850, 32, {0x08, 0x00}), "the key cut short", 0},
      {"the 33rd clock a 1", sequence(0x14D434850, 33, {0x08, 0x00}), "a key of", 0},
      {"VPP after the key", sequence(0x4D434850, 33, {0x10, 0x08, 0x00}), "VPP on MCLR", 1},
      {"a VPP line", sequence(0x4D434850, 33, {0x38, 0x08, 0x00}), "a line beyond", 1},
      {"VDD and MCLR dropped at once", sequence(0x4D434850, 33, {0x00}), "VDD off other", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LowVoltagePins pins = check_low_voltage(c.changes);
    if (c.fault.empty()) {
      EXPECT_EQ(pins.faults, std::vector<std::string>{});
    } else {
      ASSERT_FALSE(pins.faults.empty());
      EXPECT_EQ(pins.faults[0].substr(0, c.fault.size()), c.fault) << pins.faults[0];
    }
    EXPECT_EQ(pins.entries, c.entries);
  }
  // 0x08 that stands 2 ms before 0x00.
  std::vector<PinChange> quick = sequence(0x4D434850, 33, {0x08});
  quick.push_back({quick.back().ns + 2000000, 0x00});
  const LowVoltagePins pins = check_low_voltage(quick);
  ASSERT_EQ(pins.faults.size(), 1u);
  EXPECT_EQ(pins.faults[0].substr(0, 20), "0x08 stood too short");

  const std::vector<PinChange> logged = ppdev_log_patterns(
      "open /dev/parport0\nPPWDATA 0x08 @100\nPPWDATA 0x18 @200\nPPWDATA 0x1A failed\n"
      "PPRSTATUS 0x78\nPPWDATA 0x00 @300\n");
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[1].ns, 200u);
  EXPECT_EQ(logged[1].lines, 0x18);
}

}  // namespace
}  // namespace fernwick::testing
