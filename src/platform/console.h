// Console output on standard output, written at once (no buffering), also
// through a pipe, so texts without a line feed show while the chip is worked on.
//
// On a terminal a tab is written as blanks up to the next multiple of 8
// columns, counted from the last line feed or carriage return (a backspace
// steps back one), as the DOS console did: the write job's texts overwrite
// "Verifying..." with backspaces and tabs and rely on that. Through a pipe or
// into a file the bytes go out unchanged.
//
// Every call is a service point: while a break is pending (break_pending())
// the text is not written. The run is then on its way out and writes its own
// text once it has taken the break, as the break would have come before it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fernwick {

constexpr char BEL = 7;

void console_write(std::string_view text);
// printf-style, for the texts that carry numbers.
void console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Standard error, written as the console is, for the lines a run writes
// there on its way out: at once, and once a signal has come, only what the
// stream takes at once (a terminal paused with Ctrl+S holds no run up). Not a
// service point.
void error_write(std::string_view text);

// The bytes of text console_write has taken so far (as given, before tabs
// are laid out; a text dropped for a pending break does not count).
uint64_t console_bytes();

// Opens /dev/null on any of standard input, output and error that the
// process was started without, so that no file the run opens later takes
// their place (console text would otherwise land in the hex file).
void ensure_standard_streams();

// Tests send the console to a string instead of standard output; null
// restores standard output.
void console_capture(std::string* sink);

// True when standard output is shown on a terminal: texts that overwrite themselves may then be
// laid out for the eye.
bool console_is_terminal();

// A passing text after the cursor, on a terminal only (progress while a
// phase runs): it replaces the one shown before, and the next console_write
// erases it first (backspaces, blanks, backspaces), so that the screen ends
// up as if it had never been shown. Not shown where the line would wrap, nor
// while the terminal does not take output at once; empty erases it. Not a
// service point.
void console_status(std::string_view text);

// Expands tabs the way the DOS console shows them; `column` carries the
// cursor column from one call to the next.
std::string expand_tabs(std::string_view text, int& column);

}  // namespace fernwick
