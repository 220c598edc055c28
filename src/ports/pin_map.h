// A pin map: which pin of a backend carries each of the programmer's lines,
// and at which level. The options are one a line,
//
//   data=P  clock=P  read=P  reset=P  power=P  input=P  [vpp=P]
//
// where P is a pin as the backend's users name it (a DB-25 pin number, a
// GPIO line offset or name, an FTDI bit number or signal name) and `~P`
// inverts the line, for a circuit whose driver inverts: the pin is low while
// the line is set. `vpp` is the one line a map may leave out: a programmer
// with a separate switch for VPP onto MCLR names its pin, and LINE_POWER is
// then VDD alone (ports/lines.h). The backend supplies its pins through a
// PinResolver; this module knows nothing of any particular port.
//
// Reading a map takes two steps, so every option can be checked before the
// port is touched even where the pins' names are only known once the device
// is open: take_pin_options() checks the text of each option, resolve_pin_map()
// then checks the pins against the backend. A map once resolved has a pin for
// every output line but `vpp` and the input, no two lines on one pin except the input on
// data's pin where that pin can be switched in direction (the data line is
// then the one bidirectional wire to RB7, and `read` may be left out).
//
// Errors are short texts for the opening error: "unknown option 'xyz'",
// "pin 18 is not an output pin of a parallel port (outputs: 1-9, ...)", with
// every pin the backend accepts, "lines data and clock share pin 3", "no
// pin for line reset" (with what stood where that pin was looked for, when
// the setting holds one in the wrong place).
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ports/lines.h"
#include "ports/options.h"

namespace fernwick {

// The map's lines. MAP_DATA .. MAP_VPP are the output lines, numbered as
// the bits of a pattern (ports/lines.h); MAP_INPUT is the input to RB7.
enum MapLine : unsigned { MAP_DATA, MAP_CLOCK, MAP_READ, MAP_RESET, MAP_POWER, MAP_VPP, MAP_INPUT };
constexpr unsigned MAP_OUTPUTS = 6;
constexpr unsigned MAP_LINES = 7;

// A line the map may leave out whatever the backend: `vpp`.
constexpr bool map_line_optional(unsigned line) {
  return line == MAP_VPP;
}

// "data", "clock", "read", "reset", "power", "vpp", "input".
const char* map_line_name(unsigned line);

// One pin of a backend, as its resolver reports it.
struct Pin {
  unsigned index = 0;          // the backend's own number: DB-25 pin, line offset, bit
  bool output = false;         // can drive a line
  bool input = false;          // can be sampled
  bool bidirectional = false;  // can be data and input at once, switched around each read
};

// What a backend knows of its pins.
class PinResolver {
 public:
  virtual ~PinResolver() = default;
  // The pin that `text` names ("2", "GPIO17", "TXD"), or nothing.
  virtual std::optional<Pin> find(std::string_view text) const = 0;
  // The device, for "pin 18 is not an output pin of OWNER": "a parallel
  // port", "gpiochip0", ...
  virtual std::string owner() const = 0;
  // The pins it takes for an output or for the input, for the same error:
  // "outputs: 1-9, 14, 16, 17, D0-D7, nStrobe, ...".
  virtual std::string accepted(bool input) const = 0;
};

// A pin given by its number: decimal digits only, at most 9 of them.
std::optional<unsigned> pin_number(std::string_view text);

// A resolver from a fixed table: a pin is named by its index in decimal or
// by any of its names, in any case.
struct PinTableEntry {
  unsigned index;
  std::vector<std::string> names;  // "D0", "ADBUS0", "TXD"; may be empty
  bool output;
  bool input;
  bool bidirectional;
};

class PinTable : public PinResolver {
 public:
  PinTable(std::vector<PinTableEntry> entries, std::string owner)
      : entries_(std::move(entries)), owner_(std::move(owner)) {}
  std::optional<Pin> find(std::string_view text) const override;
  std::string owner() const override { return owner_; }
  // The numbers, then each name column, runs written as "2-9" and "D0-D7".
  std::string accepted(bool input) const override;

 private:
  std::vector<PinTableEntry> entries_;
  std::string owner_;
};

// The options of a map as written, not yet checked against a backend.
struct PinOptions {
  struct Choice {
    bool given = false;
    bool inverted = false;
    std::string pin;  // as written, without the "~"
  };
  std::array<Choice, MAP_LINES> lines;
  // The whole setting, its device (node, chip) first, and what the device
  // is called ("node", "chip"): a missing line is looked for in them.
  std::vector<std::string> fields;
  std::string device_word = "device";

  bool any() const;
};

// "no pin for line data", and where the setting holds that line's option in
// a place it is not read from: in the device's place ("'data=GPIO17' stands
// where the chip belongs"), or inside another field ("'gpiochip0;data=1'
// holds it: options are separated by commas").
std::string no_pin_error(unsigned line, const PinOptions& options);

// The checks that need no device: two lines given the same pin text, except
// the input on data's pin where `input_may_share_data`. For a backend that
// can only tell its pins once the device is open.
bool check_pin_texts(const PinOptions& options, bool input_may_share_data, std::string& error);

// Takes the map's options from `setting` ("data=P" ... "input=P", `~P`
// inverted), each at most once. False with `error` set for one given twice
// or without a pin.
bool take_pin_options(PortSetting& setting, PinOptions& options, std::string& error);

// Reads a whole map from "data=2,clock=3,..." alone, for a backend's default
// map; false with `error` set for an option that is none of the map's.
bool parse_pin_options(std::string_view text, PinOptions& options, std::string& error);

// A backend with a default map takes it when the setting names none of the
// six lines; `vpp` may stand alone with it ("/dev/parport0,vpp=7"). The
// default's lines go into `options`, whose `vpp` stays as given.
bool default_unless_mapped(std::string_view default_map, PinOptions& options, std::string& error);

// One line on its pin.
struct MappedPin {
  Pin pin;
  bool inverted = false;
  std::string text;  // the pin as the user wrote it, for messages
};

class PinMap {
 public:
  // The pin of output line `line` (MAP_DATA .. MAP_VPP), or nothing: `vpp`
  // may be unmapped, and `read` when the input shares data's pin.
  const std::optional<MappedPin>& output(unsigned line) const { return outputs_[line]; }
  // The programmer switches VPP with a line of its own.
  bool has_vpp() const { return outputs_[MAP_VPP].has_value(); }
  const MappedPin& input() const { return input_; }
  // The input is data's pin: one bidirectional line to RB7.
  bool input_on_data() const { return input_on_data_; }

  // The electrical level of output line `line`'s pin under `pattern`.
  // REQUIRES: output(line) is mapped.
  bool level(unsigned line, uint8_t pattern) const {
    return (((pattern >> line) & 1) != 0) != outputs_[line]->inverted;
  }
  // The status byte, in the BIOS form of ports/lines.h, for the electrical
  // level of the input pin: a parallel port's status register with the level
  // on nAck and the printer not busy, as the simulated programmer gives it.
  uint8_t status(bool input_level) const { return nack_status(input_level != input_.inverted); }

 private:
  friend std::optional<PinMap> resolve_pin_map(const PinOptions&, const PinResolver&, std::string&);
  std::array<std::optional<MappedPin>, MAP_OUTPUTS> outputs_;
  MappedPin input_;
  bool input_on_data_ = false;
};

// Checks `options` against the backend's pins: each pin exists and can do
// what its line needs, every line but `vpp` has a pin, no two lines share one.
std::optional<PinMap> resolve_pin_map(const PinOptions& options, const PinResolver& pins,
                                      std::string& error);

}  // namespace fernwick
