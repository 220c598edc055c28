/* The socket of the stand-ins: the project's simulated PIC16F84 (the chip
 * model of src/ports/sim/chip.h), driven by the programmer's lines as a stand-in
 * works them out from the pins it was given, on the stand-in's clock
 * (tests/standins/standin_clock.c: the real monotonic clock, or a virtual one).
 * C, so the C stand-ins can use it; its C++ stays hidden inside the stand-in
 * so it cannot stand in for the tool's own copy.
 *
 * The chip is a PIC16F84, or the row of the table of chips that
 * STANDIN_SOCKET_CHIP names (src/chips/chips.h). Its memory is kept in a file
 * between runs, one cell a line, "AAAA VVVV" (device word address and value,
 * hexadecimal): program words from 0000, configuration words from 2000, data
 * bytes from 2100, as many as the chip has (0000-03FF, 2000-2007 and
 * 2100-213F for a PIC16F84). A missing file is a blank chip. A cycle that
 * completes and changes the chip is written to the file at once, so the
 * file shows what a real chip would hold however the process ends.
 *
 * STANDIN_SOCKET_RB7=high (or low) sticks the wire that reads RB7 at that
 * level whatever the chip or the programmer drives: a broken read line.
 */
#ifndef FERNWICK_STANDIN_SOCKET_H
#define FERNWICK_STANDIN_SOCKET_H

#ifdef __cplusplus
extern "C" {
#endif

/* The programmer switches VPP with a line of its own (LINE_VPP), LINE_POWER
 * being VDD alone; without, LINE_POWER switches both. Before the chip is
 * put into the socket. */
void standin_socket_vpp_line(int wired);
/* Puts the chip kept in `path` into the socket; 0, or -1 when the file is
 * malformed. Later calls do nothing. */
int standin_socket_open(const char* path);
/* The programmer's lines as the circuit drives them now (LINE_* bits of
 * src/ports/lines.h). */
void standin_socket_lines(unsigned lines);
/* The level of the wire that reads RB7: 1 high. */
int standin_socket_rb7(void);
/* Writes the chip's memory back to its file. */
void standin_socket_save(void);

/* Takes `lines` as the circuit drives them from now and hands them to the chip
 * kept in `path` (NULL: an empty socket); 0, or -1 when that file is
 * malformed. */
int standin_socket_drive(unsigned lines, const char* path);
/* The lines last driven, and since when they stand (the stand-in's clock, ns). */
unsigned standin_socket_pattern(void);
unsigned long long standin_socket_changed_ns(void);
/* The last patterns driven, oldest first, at most `max` of them into `out`;
 * how many. */
int standin_socket_history(unsigned* out, int max);
/* The level of the wire that reads RB7 with the chip kept in `path`. An empty
 * socket (NULL): it follows the data line, or the pull-up while the read line
 * releases the data line, as with a chip that is not in program mode. */
int standin_socket_input(const char* path);

#ifdef __cplusplus
}
#endif

#endif
