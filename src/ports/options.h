// Reading a port's setting, the same way for every backend. A setting is
// the value of FERNWICK_LPTn after its kind ("sim:", "gpio:", "ftdi:", or
// nothing for a ppdev node): a device or file, then options, all separated
// by commas:
//
//   /dev/parport0,delay=5,data=2,...     chip.hex,bad=10,tprog=4
//
// A field that begins or ends with a blank is refused, never trimmed: a
// file named " chip.hex" is the user's typo, not a file to make. Every error
// and hint text the backends share is made here, so that it reads the same
// on each: "unknown option 'xyz'", "in use by another run", the numbers'
// ranges, the hint that points to the simulated programmer, the permission
// hint. Every text that echoes what the user set passes through printable()
// before it reaches the terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fernwick {

// The reason for a port that another run of this tool holds.
inline constexpr const char* PORT_IN_USE = "in use by another run";

// A file that a port keeps for its own, which no other file of the run may
// be: "the chip file".
struct KeptFile {
  std::string path;
  std::string what;
};

// What one port was set to.
struct PortSpec {
  std::string variable;  // "FERNWICK_LPT2": the hints name it
  std::string value;     // the setting after its kind: "/dev/parport1,delay=5"
};

// The fields of `text` between its commas: "a,b," is "a", "b" and "".
std::vector<std::string_view> split_fields(std::string_view text);

// Why `text` may not be used as it is: "' chip.hex' begins with a space",
// "'gpiochip0\t' ends with a tab"; empty when it neither begins nor ends
// with a blank (space, tab, line break).
std::string blank_error(std::string_view text);

// Splits `text` and checks every field, and the value after each "=", with
// blank_error(). False with `error` set at the first field that is wrong.
bool split_options(std::string_view text, std::vector<std::string_view>& fields,
                   std::string& error);

// The value of a "key=value" option: true with `value` set when `option`
// is `key` followed by "=". Keys are matched exactly.
bool option_value(std::string_view option, std::string_view key, std::string_view& value);

// Decimal digits only, `min` to `max`.
bool read_decimal(std::string_view text, uint64_t min, uint64_t max, uint64_t& value);
// Hexadecimal digits, with or without 0x, either case; at most `max`, and
// no more digits than `max` has.
bool read_hex(std::string_view text, uint64_t max, uint64_t& value);

// "unknown option 'xyz'".
std::string unknown_option(std::string_view option);
// "invalid delay '20000' (microseconds, 0 to 10000)": a value outside its
// range, with what the range is.
std::string invalid_value(std::string_view what, std::string_view value, std::string_view range);

// "set FERNWICK_LPT2=sim:chip.hex for the simulated programmer", the end of
// every hint that offers the simulator.
std::string sim_hint(const std::string& variable);

// ioctl(), made again while a signal interrupts it. Its result: 0 or more,
// or -1 with errno set.
int ioctl_retry(int fd, unsigned long request, void* arg);

// `text` as it may be shown on a terminal: a control byte, DEL, a C1
// control character and a byte that is not part of valid UTF-8 are written
// as an escape (\n, \t, \r, \x1b, \x9b), and a backslash as \\; everything
// else, UTF-8 included, is left as it is.
std::string printable(std::string_view text);

}  // namespace fernwick
