#define _GNU_SOURCE
#include "standin_common.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int (*real_open)(const char*, int, ...);
int (*real_openat)(int, const char*, int, ...);
int (*real_ioctl)(int, unsigned long, ...);
int (*real_close)(int);
ssize_t (*real_write)(int, const void*, size_t);

void standin_resolve(void) {
  if (real_close) return;
  real_open = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
  real_openat = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat");
  real_ioctl = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
  real_write = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  real_close = (int (*)(int))dlsym(RTLD_NEXT, "close");
}

static int log_fd = -1;
static char log_path[512]; /* the file log_fd is open on */

void standin_vlog(const char* path, const char* format, va_list args) {
  if (path == NULL || *path == '\0') return;
  standin_resolve();
  if (log_fd >= 0 && strcmp(path, log_path) != 0) {
    real_close(log_fd);
    log_fd = -1;
  }
  if (log_fd < 0) {
    log_fd = real_open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log_fd < 0) return;
    snprintf(log_path, sizeof log_path, "%s", path);
  }
  char line[512];
  int n = vsnprintf(line, sizeof line - 1, format, args);
  if (n < 0) return;
  if (n > (int)sizeof line - 2) n = (int)sizeof line - 2;
  line[n++] = '\n';
  real_write(log_fd, line, (size_t)n);
}

void standin_log(const char* path, const char* format, ...) {
  va_list args;
  va_start(args, format);
  standin_vlog(path, format, args);
  va_end(args);
}

void standin_log_console(const char* path, const void* buffer, size_t size) {
  char text[400];
  size_t n = 0;
  const unsigned char* bytes = (const unsigned char*)buffer;
  for (size_t i = 0; i < size && n + 4 < sizeof text; ++i) {
    if (bytes[i] == '\n') {
      text[n++] = '\\';
      text[n++] = 'n';
    } else if (bytes[i] >= 0x20 && bytes[i] < 0x7F) {
      text[n++] = (char)bytes[i];
    } else {
      text[n++] = '.';
    }
  }
  text[n] = '\0';
  standin_log(path, "console %s", text);
}

static const struct {
  const char* name;
  int value;
} errno_names[] = {{"ENOENT", ENOENT}, {"EACCES", EACCES}, {"EPERM", EPERM}, {"EBUSY", EBUSY},
                   {"ENXIO", ENXIO},   {"ENODEV", ENODEV}, {"EIO", EIO},     {"ENOTTY", ENOTTY},
                   {"EINVAL", EINVAL}, {"EBADF", EBADF}};

int standin_errno_value(const char* name) {
  for (size_t i = 0; i < sizeof errno_names / sizeof errno_names[0]; ++i) {
    if (strcmp(name, errno_names[i].name) == 0) return errno_names[i].value;
  }
  return atoi(name);
}

const char* standin_errno_name(int value) {
  for (size_t i = 0; i < sizeof errno_names / sizeof errno_names[0]; ++i) {
    if (errno_names[i].value == value) return errno_names[i].name;
  }
  return "?";
}

mode_t standin_mode_argument(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

void standin_parse_wiring(const char* spec, int pin[W_LINES], int inverted[W_LINES]) {
  static const char* names[W_LINES] = {"data", "clock", "read", "reset", "power", "vpp", "input"};
  for (int i = 0; i < W_LINES; ++i) pin[i] = -1;
  while (spec != NULL && *spec) {
    size_t n = strcspn(spec, "=");
    for (int i = 0; i < W_LINES; ++i) {
      if (strlen(names[i]) == n && strncmp(spec, names[i], n) == 0 && spec[n] == '=') {
        const char* value = spec + n + 1;
        inverted[i] = *value == '~';
        if (inverted[i]) ++value;
        pin[i] = atoi(value);
      }
    }
    spec += strcspn(spec, ",");
    if (*spec == ',') ++spec;
  }
}

unsigned standin_gpio_pattern(uint64_t driven, uint64_t high, const int pin[W_LINES],
                              const int inverted[W_LINES]) {
  unsigned pattern = 0;
  for (int i = W_DATA; i <= W_VPP; ++i) {
    if (pin[i] < 0 || pin[i] > 63) continue;
    const int level = (driven & high) >> pin[i] & 1;
    if (level != inverted[i]) pattern |= 1u << i;
  }
  if (pin[W_DATA] < 0 || pin[W_DATA] > 63 || !(driven >> pin[W_DATA] & 1)) pattern |= 1u << W_READ;
  return pattern;
}
