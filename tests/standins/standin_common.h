/* What the preloaded stand-ins share: the real functions they stand in front
 * of, the log of calls, the error numbers by name, the console's texts in the
 * log, and the socket's wiring read from its "data=2,clock=~3,..." text.
 *
 * Every stand-in library links its own hidden copy, so two stand-ins in one
 * process keep their own logs apart.
 */
#ifndef FERNWICK_STANDIN_COMMON_H
#define FERNWICK_STANDIN_COMMON_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(hidden)

/* The next definitions after the stand-in's own; set by standin_resolve. */
extern int (*real_open)(const char*, int, ...);
extern int (*real_openat)(int, const char*, int, ...);
extern int (*real_ioctl)(int, unsigned long, ...);
extern int (*real_close)(int);
extern ssize_t (*real_write)(int, const void*, size_t);
void standin_resolve(void);

/* Appends one line to the log file `path` (NULL or empty: no log); a later
 * call with another path closes the first file and opens the other. */
void standin_vlog(const char* path, const char* format, va_list args);
void standin_log(const char* path, const char* format, ...) __attribute__((format(printf, 2, 3)));
/* Logs `size` bytes written to the console as "console TEXT": line feeds as
 * \n, other control bytes as '.'. */
void standin_log_console(const char* path, const void* bytes, size_t size);

/* ENOENT, EIO, ... by name, else the number written out. */
int standin_errno_value(const char* name);
/* The name of an error number, "?" if none. */
const char* standin_errno_name(int value);

/* The mode argument of an open call with `flags`, 0 where it has none. */
mode_t standin_mode_argument(int flags, va_list args);

/* The lines of the socket, as src/ports/lines.h numbers them; W_VPP is
 * wired only on a programmer with a switch of its own for VPP. */
enum { W_DATA, W_CLOCK, W_READ, W_RESET, W_POWER, W_VPP, W_INPUT, W_LINES };
/* Reads "data=N,clock=~N,..." (NULL: nothing) into the pin and inversion of
 * each line; a line not named gets pin -1. */
void standin_parse_wiring(const char* spec, int pin[W_LINES], int inverted[W_LINES]);
/* The programmer's lines (LINE_* bits) as the circuit makes them of GPIO
 * lines: bit n of `driven` set where line n is an output, of `high` where it
 * drives high; an undriven line is pulled down. Where data's line is not
 * driven, the chip sees the data line released (LINE_READ). */
unsigned standin_gpio_pattern(uint64_t driven, uint64_t high, const int pin[W_LINES],
                              const int inverted[W_LINES]);

/* Defined by a stand-in linked with tests/standins/standin_open.c, which takes over
 * open and openat: whether `path` is one of the stand-in's nodes, and the
 * opening of such a node (a descriptor, or -1 with errno set). */
int standin_owns_path(const char* path);
int standin_open_owned(const char* path);

/* The process's monotonic clock as tests/standins/standin_clock.c keeps it (virtual
 * with STANDIN_CLOCK=virtual, else the real one), in ns; reading it here
 * costs nothing. standin_clock_spend lets `ns` pass on a virtual clock, as a
 * device call of the kernel takes its time. */
uint64_t standin_clock_ns(void);
void standin_clock_spend(uint64_t ns);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
