// A port's setting, read once. The factory splits the value of FERNWICK_LPTn
// after its kind ("sim:", "gpio:", "ftdi:", or nothing for a ppdev node)
// into its fields, separated by commas: the path (a node, a GPIO chip, a USB
// device, a chip file), then the options, each "key=value" or a bare "key":
//
//   /dev/parport0,delay=5,data=2,...     chip.hex,bad=10,tprog=4,realtime
//
// A field that begins or ends with a blank is refused, never trimmed: a
// file named " chip.hex" is the user's typo, not a file to make. Each
// backend then takes the options it knows, by name; what no backend took is
// an "unknown option 'xyz'", with the nearest key it may have meant and the
// keys its kind has. A key given twice is an error that names it, unless the
// backend takes it as a list (`bad=` of the simulated chip). Every value out
// of its range is worded the same: "invalid delay '20000' (microseconds, 0
// to 10000)".
//
// The other texts the backends share are made here too, so that they read
// the same on each: "in use by another run" and the hint that points to the
// simulated programmer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fernwick {

// The reason for a port that another run of this tool holds.
inline constexpr const char* PORT_IN_USE = "in use by another run";

// One option after the path, as written: "delay=5" has the key "delay" and
// the value "5"; "realtime" has the key "realtime" and no value.
struct PortOption {
  std::string text;
  std::string key;
  std::optional<std::string> value;
  bool taken = false;
};

// What one port was set to, split once, and the options its backend has
// taken so far.
class PortSetting {
 public:
  // Reads `value`, the setting after its kind. `kind` names the backend's
  // kind in the list of its keys ("a ppdev node", "sim:"). False with
  // `error` set when a field, or the value after an "=", begins or ends with
  // a blank: "' chip.hex' begins with a space".
  static bool read(std::string variable, std::string kind, std::string_view value,
                   PortSetting& setting, std::string& error);

  // "FERNWICK_LPT2": the hints name it.
  const std::string& variable() const { return variable_; }
  // The field before the first comma (of a setting that has been read).
  const std::string& path() const { return fields_.front(); }
  // Every field as written, the path first: a pin map that misses a line
  // looks for it where it does not belong.
  const std::vector<std::string>& fields() const { return fields_; }

  // Takes the bare option `key` ("realtime"): `given` says whether it is
  // there. Two of it are an error.
  bool take_flag(std::string_view key, bool& given, std::string& error);
  // Takes the option "key=VALUE" given at most once. `form` is how the list
  // of keys shows it ("delay=US").
  bool take_value(std::string_view key, std::string_view form, std::optional<std::string>& value,
                  std::string& error);
  // Takes every "key=VALUE" there is, in their order: a key that may be
  // given for several things.
  std::vector<std::string> take_values(std::string_view key, std::string_view form);
  // Takes "key=N": decimal digits only, `min` to `max` in `unit`
  // ("microseconds"); "invalid KEY 'N' (UNIT, MIN to MAX)" otherwise.
  bool take_decimal(std::string_view key, std::string_view form, std::string_view unit,
                    uint64_t min, uint64_t max, std::optional<uint64_t>& number,
                    std::string& error);

  // After the backend has taken every key it knows: true when nothing is
  // left; otherwise false with "unknown option 'xyz'" in `reason` and in
  // `hint` the nearest key (when one is close) and every key of the kind.
  // False too for a path that holds options of the kind, as a mistyped
  // separator leaves them ("t.hex;chip=16F628A", "t.hex:absent"), or that
  // is one ("chip=16F628A"): a file of that name would be made and the
  // option lost. The hint gives the setting as it was probably meant.
  bool nothing_left(std::string& reason, std::string& hint) const;

 private:
  PortOption* find(std::string_view key, bool with_value, std::string_view form,
                   std::string& error);
  void know(std::string_view form);
  // The keys known so far, as the options are written: "delay", "realtime".
  std::vector<std::string_view> keys() const;
  std::optional<std::string> as_option(std::string_view text) const;
  bool path_is_plain(std::string& reason, std::string& hint) const;

  std::string variable_;
  std::string kind_;
  std::vector<std::string> fields_;
  std::vector<PortOption> options_;
  std::vector<std::string> forms_;  // the keys taken so far, as the list shows them
};

// The fields of `text` between its commas: "a,b," is "a", "b" and "".
std::vector<std::string_view> split_fields(std::string_view text);

// Why `text` may not be used as it is: "' chip.hex' begins with a space",
// "'gpiochip0\t' ends with a tab"; empty when it neither begins nor ends
// with a blank (space, tab, line break).
std::string blank_error(std::string_view text);

// Decimal digits only, `min` to `max`.
bool read_decimal(std::string_view text, uint64_t min, uint64_t max, uint64_t& value);
// Hexadecimal digits, with or without 0x, either case; at most `max`, and
// no more digits than `max` has.
bool read_hex(std::string_view text, uint64_t max, uint64_t& value);

// "invalid delay '20000' (microseconds, 0 to 10000)": a value outside its
// range, with the unit and the range, as every option words it.
std::string invalid_value(std::string_view key, std::string_view value, std::string_view range);

// Edits that turn `a` into `b`: insert, remove or replace one character, or
// swap two neighbours. For "did you mean".
size_t edit_distance(std::string_view a, std::string_view b);

// Which of `names` the user probably meant by `word`: the nearest, in any
// case, within one edit of a short name (4 characters or fewer) and
// `long_edits` of a longer one; of those as near, the one nearest in length,
// then the first. None for an empty word, or when no name is so near.
std::optional<size_t> nearest_name(std::string_view word,
                                   const std::vector<std::string_view>& names,
                                   size_t long_edits = 2);

// "set FERNWICK_LPT2=sim:chip.hex for the simulated programmer", the end of
// every hint that offers the simulator.
std::string sim_hint(const std::string& variable);

}  // namespace fernwick
