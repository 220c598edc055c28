// One key at a time from standard input, without echo, as DOS direct
// character input gives it.
//
// On a terminal each read puts the terminal into raw mode for that read only:
// no echo, no line editing, CR not translated (ENTER is 13), Ctrl+C and Ctrl+Z
// arrive as the codes 3 and 26, while Ctrl+\ still breaks. A function or
// cursor key (an escape sequence) is returned as one key, KEY_EXTENDED, and
// none of its bytes is left for the next read.
//
// Not a terminal: bytes come from standard input; CR, LF and CR LF each read
// as one ENTER (13).
#pragma once

namespace fernwick {

constexpr int KEY_ENTER = 13;
constexpr int KEY_EXTENDED = 0;  // a function or cursor key
constexpr int KEY_END_OF_INPUT = -1;
constexpr int KEY_BREAK = -2;  // a break is pending: the run is to take it

// From the first prompt to the end of the run the terminal does not echo:
// begin saves the terminal's settings and turns echo off, end puts the saved
// settings back (the way out of the run calls it on every path). Either does
// nothing off a terminal; end does nothing without a session.
void keyboard_begin_session();
void keyboard_end_session();

// Waits for one key. A service point: a break that is pending, or comes
// while it waits, ends the wait with KEY_BREAK, the terminal as it was
// before the read.
int read_key();

}  // namespace fernwick
