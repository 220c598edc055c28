#include "ports/pin_map.h"

#include <gtest/gtest.h>

namespace fernwick {
namespace {

// A small port: outputs 1-9, inputs 10-13, and two lines that can be either,
// 20 (bidirectional, named IO20) and 21 (named IO21, not switchable).
PinTable test_pins() {
  std::vector<PinTableEntry> entries;
  for (unsigned pin = 1; pin <= 9; ++pin) entries.push_back({pin, {}, true, false, false});
  for (unsigned pin = 10; pin <= 13; ++pin) entries.push_back({pin, {}, false, true, false});
  entries.push_back({20, {"IO20"}, true, true, true});
  entries.push_back({21, {"IO21"}, true, true, false});
  return PinTable(entries, "a test port");
}

// The map of `text`, or the error of the first step that refuses it.
std::optional<PinMap> map_of(const std::string& text, std::string& error) {
  PinOptions options;
  if (!parse_pin_options(text, options, error)) return std::nullopt;
  return resolve_pin_map(options, test_pins(), error);
}

TEST(PinMap, ErrorsNameTheProblem) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"data=1,clock=2,read=3,reset=4,power=5,input=10,speed=9", "unknown option 'speed=9'"},
      {"data=1,clock=2,read=3,reset=4,power=5,input=10,", "unknown option ''"},
      {"Data=1", "unknown option 'Data=1'"},
      {"data", "unknown option 'data'"},
      {"data=1,data=2", "option 'data' is given twice"},
      {"data=1,clock=", "no pin for line clock"},
      {"data=~", "no pin for line data"},
      {"data=1,clock=2,read=3,power=5,input=10", "no pin for line reset"},
      {"data=1,clock=2,read=3,reset=4,power=5", "no pin for line input"},
      {"data=1,clock=2,reset=4,power=5,input=10", "no pin for line read"},
      {"data=18,clock=2,read=3,reset=4,power=5,input=10",
       "pin 18 is not an output pin of a test port (outputs: 1-9, 20, 21, IO20, IO21)"},
      {"data=1,clock=10,read=3,reset=4,power=5,input=10",
       "pin 10 is not an output pin of a test port (outputs: 1-9, 20, 21, IO20, IO21)"},
      {"data=1,clock=2,read=3,reset=~x,power=5,input=10",
       "pin x is not an output pin of a test port (outputs: 1-9, 20, 21, IO20, IO21)"},
      {"data=1,clock=2,read=3,reset=4,power=5,input=2",
       "pin 2 is not an input pin of a test port (inputs: 10-13, 20, 21, IO20, IO21)"},
      {"data=1,clock=2,read=3,reset=4,power=5,input=~~10",
       "pin ~10 is not an input pin of a test port (inputs: 10-13, 20, 21, IO20, IO21)"},
      {"data=1,clock=3,read=3,reset=4,power=5,input=10", "lines clock and read share pin 3"},
      {"power=1,reset=5,read=3,clock=2,data=5,input=10", "lines data and reset share pin 5"},
      {"data=IO20,clock=2,read=3,reset=4,power=20,input=10", "lines data and power share pin 20"},
      {"data=1,clock=2,read=3,reset=4,power=IO20,input=~io20",
       "lines power and input share pin io20"},
      // VPP's own line is optional, and checked as any other when given.
      {"data=1,clock=2,read=3,reset=4,power=5,input=10,vpp=", "no pin for line vpp"},
      {"data=1,clock=2,read=3,reset=4,power=5,input=10,vpp=11",
       "pin 11 is not an output pin of a test port (outputs: 1-9, 20, 21, IO20, IO21)"},
      {"data=1,clock=2,read=3,reset=4,power=5,input=10,vpp=~5", "lines power and vpp share pin 5"},
      {"vpp=6,data=1,clock=2,read=3,power=5,input=10", "no pin for line reset"},
      // The input on data's pin needs a pin that can switch direction.
      {"data=IO21,clock=2,read=3,reset=4,power=5,input=IO21",
       "lines data and input share pin IO21"},
      {"data=IO21,clock=2,reset=4,power=5,input=IO21", "no pin for line read"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(map_of(c.text, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(PinMap, PatternsGoToTheirPinsAtTheMappedLevels) {
  std::string error;
  const auto map = map_of("power=~9,reset=1,read=io20,clock=~3,data=7,input=~12,vpp=~8", error);
  ASSERT_TRUE(map) << error;
  EXPECT_FALSE(map->input_on_data());
  EXPECT_TRUE(map->has_vpp());
  const unsigned pins[MAP_OUTPUTS] = {7, 3, 20, 1, 9, 8};
  const bool inverted[MAP_OUTPUTS] = {false, true, false, false, true, true};
  for (unsigned line = 0; line < MAP_OUTPUTS; ++line) {
    ASSERT_TRUE(map->output(line)) << map_line_name(line);
    EXPECT_EQ(map->output(line)->pin.index, pins[line]) << map_line_name(line);
    for (unsigned pattern = 0; pattern < LINE_PATTERNS; ++pattern) {
      const bool set = (pattern >> line) & 1;
      EXPECT_EQ(map->level(line, static_cast<uint8_t>(pattern)), set != inverted[line])
          << map_line_name(line) << " pattern " << pattern;
    }
  }
  EXPECT_EQ(map->input().pin.index, 12u);
  // An inverted input: a low pin is nAck high, the chip sending a 1 (ACK clear).
  EXPECT_EQ(map->status(false), 0x88);
  EXPECT_EQ(map->status(true), 0xC8);
}

TEST(PinMap, StatusOfAPlainInputIsNackOfTheStandardWiring) {
  std::string error;
  const auto map = map_of("data=1,clock=2,read=3,reset=4,power=5,input=10", error);
  ASSERT_TRUE(map) << error;
  EXPECT_FALSE(map->has_vpp());
  EXPECT_FALSE(map->output(MAP_VPP));
  // Pin high: the chip sends 1, the BIOS form shows ACK clear; as a parallel
  // port's nAck would read.
  // The BIOS form of a status register reading 0x80 (not busy) with nAck
  // high (0xC0) and low (0x80), as the simulated programmer gives it.
  EXPECT_EQ(map->status(true), 0x88);
  EXPECT_EQ(map->status(false), 0xC8);
  EXPECT_EQ(map->status(true) & STATUS_ACK, 0);
}

TEST(PinMap, InputOnDataOfABidirectionalPinLeavesReadOptional) {
  for (const char* text : {"data=IO20,clock=2,reset=4,power=5,input=20",
                           "data=20,clock=2,read=3,reset=4,power=5,input=~IO20"}) {
    std::string error;
    const auto map = map_of(text, error);
    ASSERT_TRUE(map) << text << ": " << error;
    EXPECT_TRUE(map->input_on_data()) << text;
    EXPECT_EQ(map->input().pin.index, 20u) << text;
    EXPECT_EQ(map->output(MAP_DATA)->pin.index, 20u) << text;
  }
  std::string error;
  const auto without_read = map_of("data=IO20,clock=2,reset=4,power=5,input=20", error);
  ASSERT_TRUE(without_read);
  EXPECT_FALSE(without_read->output(MAP_READ));
}

TEST(PinMap, OptionsAreTakenBesideTheBackendsOwn) {
  PortSetting setting;
  std::string error, hint;
  ASSERT_TRUE(PortSetting::read("FERNWICK_LPT1", "a test port",
                                "dev,delay=5,reset=~4,datax=1,rate=1000,input=", setting, error));
  PinOptions options;
  EXPECT_FALSE(options.any());
  EXPECT_FALSE(take_pin_options(setting, options, error));
  EXPECT_EQ(error, "no pin for line input");
  ASSERT_TRUE(PortSetting::read("FERNWICK_LPT1", "a test port", "dev,delay=5,reset=~4,datax=1",
                                setting, error));
  ASSERT_TRUE(take_pin_options(setting, options, error)) << error;
  EXPECT_TRUE(options.any());
  EXPECT_TRUE(options.lines[MAP_RESET].inverted);
  EXPECT_EQ(options.lines[MAP_RESET].pin, "4");
  EXPECT_FALSE(options.lines[MAP_DATA].given);
  EXPECT_EQ(options.fields, (std::vector<std::string>{"dev", "delay=5", "reset=~4", "datax=1"}));
  // What the map did not take is left for the backend, and then unknown.
  EXPECT_FALSE(setting.nothing_left(error, hint));
  EXPECT_EQ(error, "unknown option 'delay=5'");
  EXPECT_EQ(hint,
            "Hint: the options for a test port are data=P, clock=P, read=P, reset=P, power=P, "
            "input=P and vpp=P.");
}

// A backend's default map stands unless one of its six lines is given; VPP's
// line may be added to it.
TEST(PinMap, TheDefaultMapTakesVppBesideIt) {
  const char* const DEFAULT = "data=1,clock=2,read=3,reset=4,power=5,input=10";
  const struct {
    const char* given;
    const char* error;  // empty: resolved
    int vpp;            // its pin, -1 none
    unsigned data;
  } cases[] = {
      {"", "", -1, 1},
      {"vpp=~6", "", 6, 1},
      {"data=7,clock=2,read=3,reset=4,power=5,input=10,vpp=6", "", 6, 7},
      {"data=7,vpp=6", "no pin for line clock", -1, 0},
      {"vpp=5", "lines power and vpp share pin 5", -1, 0},
  };
  for (const auto& c : cases) {
    PinOptions options;
    std::string error;
    if (*c.given) {
      ASSERT_TRUE(parse_pin_options(c.given, options, error)) << c.given << error;
    }
    ASSERT_TRUE(default_unless_mapped(DEFAULT, options, error)) << error;
    const auto map = resolve_pin_map(options, test_pins(), error);
    EXPECT_EQ(error, c.error) << c.given;
    if (!map) continue;
    EXPECT_EQ(map->output(MAP_DATA)->pin.index, c.data) << c.given;
    EXPECT_EQ(map->has_vpp(), c.vpp >= 0) << c.given;
    if (c.vpp >= 0) {
      EXPECT_EQ(map->output(MAP_VPP)->pin.index, static_cast<unsigned>(c.vpp));
    }
  }
}

TEST(PinTable, PinsAreNamedByNumberOrByAnyOfTheirNamesInAnyCase) {
  const PinTable pins({{0, {"D0", "TXD"}, true, true, true}, {7, {"D7", "RI"}, true, true, true}},
                      "an FTDI chip");
  EXPECT_EQ(pins.find("0")->index, 0u);
  EXPECT_EQ(pins.find("txd")->index, 0u);
  EXPECT_EQ(pins.find("d0")->index, 0u);
  EXPECT_EQ(pins.find("RI")->index, 7u);
  EXPECT_EQ(pins.find("D7")->index, 7u);
  EXPECT_EQ(pins.find("007")->index, 7u);
  for (const char* text : {"1", "TX", "-0", "+7", " 7", "RI ", "0x7", "D1", "D"}) {
    EXPECT_FALSE(pins.find(text)) << text;
  }
}

TEST(PinTable, AcceptedListsNumbersThenEachColumnOfNamesWithRuns) {
  std::vector<PinTableEntry> entries;
  for (unsigned bit = 0; bit < 8; ++bit) {
    entries.push_back(
        {bit,
         {"D" + std::to_string(bit), bit == 0 ? "TXD" : "X" + std::to_string(bit * 2)},
         true,
         bit < 2,
         false});
  }
  entries.push_back({10, {"nAck"}, false, true, false});
  const PinTable pins(entries, "a port");
  EXPECT_EQ(pins.accepted(false), "outputs: 0-7, D0-D7, TXD, X2, X4, X6, X8, X10, X12, X14");
  EXPECT_EQ(pins.accepted(true), "inputs: 0, 1, 10, D0, D1, nAck, TXD, X2");
}

// Where a line's pin was given in a place it is not read from, the error says
// what stood there.
TEST(PinMap, AMissingLineSaysWhereItsOptionStood) {
  const struct {
    std::vector<std::string> fields;
    unsigned line;
    const char* error;
  } cases[] = {
      {{"gpiochip0", "clock=2"}, MAP_DATA, "no pin for line data"},
      {{"data=GPIO17", "clock=2"},
       MAP_DATA,
       "no pin for line data ('data=GPIO17' stands where the chip belongs)"},
      {{"gpiochip0;data=GPIO17;clock=2"},
       MAP_CLOCK,
       "no pin for line clock ('gpiochip0;data=GPIO17;clock=2' holds it: options are separated by "
       "commas)"},
      {{"gpiochip0", "data=1;clock=2"},
       MAP_CLOCK,
       "no pin for line clock ('data=1;clock=2' holds it: options are separated by commas)"},
      // Another line's name that ends in this one's is not it.
      {{"gpiochip0", "xdata=1"}, MAP_DATA, "no pin for line data"},
  };
  for (const auto& c : cases) {
    PinOptions options;
    options.fields = c.fields;
    options.device_word = "chip";
    EXPECT_EQ(no_pin_error(c.line, options), c.error) << c.fields[0];
  }
}

TEST(PinMap, SharedPinTextsAreFoundWithoutTheDevice) {
  const struct {
    const char* text;
    bool input_may_share_data;
    const char* error;  // empty: accepted
  } cases[] = {
      {"data=17,clock=27,read=22,reset=23,power=24,input=25", true, ""},
      {"data=17,clock=17,read=22,reset=23,power=24,input=25", true,
       "lines data and clock share pin 17"},
      {"data=GPIO17,clock=2,read=3,reset=4,power=~GPIO17,input=25", true,
       "lines data and power share pin GPIO17"},
      {"data=017,clock=2,read=3,reset=4,power=5,input=6,read=17", true,
       "option 'read' is given twice"},
      {"data=017,clock=2,read=17,reset=4,power=5,input=6", true,
       "lines data and read share pin 17"},
      {"data=17,clock=2,reset=4,power=5,input=17", true, ""},
      {"data=17,clock=2,reset=4,power=5,input=17", false, "lines data and input share pin 17"},
      // Names are the chip's own, told apart by case.
      {"data=GPIO17,clock=gpio17,read=3,reset=4,power=5,input=6", true, ""},
  };
  for (const auto& c : cases) {
    PinOptions options;
    std::string error;
    const bool parsed = parse_pin_options(c.text, options, error);
    if (parsed) check_pin_texts(options, c.input_may_share_data, error);
    EXPECT_EQ(error, c.error) << c.text;
  }
}

}  // namespace
}  // namespace fernwick
