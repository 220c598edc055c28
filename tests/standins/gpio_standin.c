/* Stand-in for the kernel's GPIO character device (uAPI v2 of linux/gpio.h),
 * for tests on machines without GPIO lines. Preloaded into the real binary
 * (LD_PRELOAD), it takes over open, ioctl and close of its chips' nodes and of
 * the line requests made on them, and the listing of /dev, so the backend's
 * real calls are answered. It refuses what the kernel would refuse, with the
 * kernel's error numbers, and logs each refusal: a malformed request or
 * configuration, an offset out of range, a line already requested, set-values
 * on an input, a call on a request that was closed.
 *
 * Chips: gpiochip0, labelled "pinctrl-bcm2711", 58 lines named GPIO0..GPIO57;
 * gpiochip1, labelled "raspberrypi-exp-gpio", 8 lines named EXP0..EXP7. Every
 * line of gpiochip0 has a pull-down: a line nobody drives reads low. The
 * programmer's socket is wired to gpiochip0.
 *
 * Environment:
 *   GPIO_STANDIN_LOG      file that gets one line per call, appended:
 *                           open PATH | CHIPINFO | LINEINFO 17
 *                           | GET_LINE r1 fernwick 27,22 output 0x1 | GET_LINE r2 fernwick 17 input
 *                           | SET_VALUES r1 0x3/0x3 | GET_VALUES r2 0x1 = 0x1
 *                           | SET_CONFIG r2 input | SET_CONFIG r2 output 0x1
 *                           | close r1 | close chip
 *                           | refused CALL: WHY (ERRNO)
 *   GPIO_STANDIN_CONSOLE  when set, every write to standard output is logged as
 *                         "console TEXT", to show the order of calls and texts
 *   GPIO_STANDIN_USED     lines of gpiochip0 held by someone else,
 *                         "OFFSET=CONSUMER,...": they show as used and a
 *                         request of them gets EBUSY
 *   GPIO_STANDIN_FAIL     "CALL:ERRNO[:AFTER]": every call of that kind after
 *                         the first AFTER (default 0) fails with ERRNO; CALL is
 *                         open, CHIPINFO, LINEINFO, GET_LINE, SET_VALUES,
 *                         GET_VALUES or SET_CONFIG
 *   GPIO_STANDIN_CHIP     the file of the simulated chip in the socket
 *                         (tests/standins/standin_socket.h); unset: an empty socket,
 *                         whose RB7 follows the data line, or its pull-up
 *                         while the data line is released
 *   GPIO_STANDIN_RELEASE  what a released line does: "keep" (the default) keeps
 *                         its direction and level, as most drivers do;
 *                         "input" makes it an input, as the Raspberry Pi's
 *                         pin controller does
 *   STANDIN_CLOCK=virtual the process runs on a virtual clock, shared with
 *                         the socket's chip (tests/standins/standin_clock.c); each
 *                         ioctl takes 2 us of it
 *   GPIO_STANDIN_PINS     how the socket is wired to gpiochip0's lines:
 *                         "data=17,clock=~27,read=22,reset=23,power=24,input=25",
 *                         offsets, "~" where the circuit inverts; input may be
 *                         data's line (one wire to RB7), read then left out;
 *                         "vpp=N" for a separate VPP switch (without it,
 *                         power switches VDD and VPP)
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "standin_common.h"
#include "standin_socket.h"

#define CHIPS 2
#define MAX_LINES 58
#define MAX_REQUESTS 16
#define MAX_FDS 16
/* What an ioctl of a chip or a line request takes, on a virtual clock. */
#define DEVICE_CALL_NS 2000

struct chip {
  const char* name;
  const char* label;
  const char* line_prefix;
  unsigned lines;
};
static const struct chip chips[CHIPS] = {
    {"gpiochip0", "pinctrl-bcm2711", "GPIO", 58},
    {"gpiochip1", "raspberrypi-exp-gpio", "EXP", 8},
};

struct line {
  int request; /* index + 1 of the request holding it, 0 if free */
  int output;  /* direction while requested */
  int value;   /* output value */
};
static struct line lines[CHIPS][MAX_LINES];

struct request {
  int fd; /* -1 when closed */
  int chip;
  unsigned num_lines;
  unsigned offsets[GPIO_V2_LINES_MAX];
};
static struct request requests[MAX_REQUESTS];
static int request_count;

struct chip_fd {
  int fd;
  int chip;
};
static struct chip_fd chip_fds[MAX_FDS];
static int chip_fd_count;
static int closed_fds[64]; /* request fds closed, to spot a use after close */
static int closed_count;

static DIR* (*real_opendir_fn)(const char*);
static struct dirent* (*real_readdir_fn)(DIR*);
static struct dirent64* (*real_readdir64_fn)(DIR*);
static int (*real_closedir_fn)(DIR*);

static void resolve(void) {
  standin_resolve();
  if (real_closedir_fn) return;
  real_opendir_fn = (DIR * (*)(const char*)) dlsym(RTLD_NEXT, "opendir");
  real_readdir_fn = (struct dirent * (*)(DIR*)) dlsym(RTLD_NEXT, "readdir");
  real_readdir64_fn = (struct dirent64 * (*)(DIR*)) dlsym(RTLD_NEXT, "readdir64");
  real_closedir_fn = (int (*)(DIR*))dlsym(RTLD_NEXT, "closedir");
}

/* getenv once: the calls come by the hundred thousand. */
static const char* setting(int index) {
  static const char* names[] = {"GPIO_STANDIN_LOG", "GPIO_STANDIN_CHIP"};
  static const char* values[2];
  static int read[2];
  if (!read[index]) {
    values[index] = getenv(names[index]);
    if (values[index] != NULL && *values[index] == '\0') values[index] = NULL;
    read[index] = 1;
  }
  return values[index];
}
#define LOG_PATH setting(0)
#define CHIP_PATH setting(1)

static void log_line(const char* format, ...) {
  va_list args;
  va_start(args, format);
  standin_vlog(LOG_PATH, format, args);
  va_end(args);
}

/* A kernel refusal: logged, errno set. */
static int refuse(const char* call, int error, const char* why) {
  log_line("refused %s: %s (%s)", call, why, standin_errno_name(error));
  errno = error;
  return -1;
}

static int gone_errno;

/* GPIO_STANDIN_FAIL, or a device gone, asks this call to fail. */
static int injected(const char* call) {
  if (gone_errno != 0) {
    log_line("%s failed", call);
    errno = gone_errno;
    return gone_errno;
  }
  static long counts[8];
  static const char* calls[] = {"open",       "CHIPINFO",   "LINEINFO",  "GET_LINE",
                                "SET_VALUES", "GET_VALUES", "SET_CONFIG"};
  static const char* spec;
  static int read;
  if (!read) {
    spec = getenv("GPIO_STANDIN_FAIL");
    read = 1;
  }
  if (spec == NULL || *spec == '\0') return 0;
  size_t n = strcspn(spec, ":");
  if (strlen(call) != n || strncmp(spec, call, n) != 0 || spec[n] != ':') return 0;
  char name[16];
  size_t m = strcspn(spec + n + 1, ":");
  if (m >= sizeof name) return 0;
  memcpy(name, spec + n + 1, m);
  name[m] = '\0';
  long after = spec[n + 1 + m] == ':' ? atol(spec + n + 2 + m) : 0;
  int error = standin_errno_value(name);
  for (size_t i = 0; i < sizeof calls / sizeof calls[0]; ++i) {
    if (strcmp(calls[i], call) == 0 && counts[i]++ < after) return 0;
  }
  log_line("%s failed", call);
  errno = error;
  return error;
}

/* Someone else's hold on line `offset` of gpiochip0, copied into `consumer`. */
static int held_elsewhere(int chip, unsigned offset, char* consumer, size_t size) {
  const char* used = getenv("GPIO_STANDIN_USED");
  if (chip != 0 || used == NULL) return 0;
  while (*used) {
    char* end;
    unsigned long o = strtoul(used, &end, 10);
    if (*end != '=') return 0;
    const char* name = end + 1;
    size_t n = strcspn(name, ",");
    if (o == offset) {
      if (consumer != NULL) {
        snprintf(consumer, size, "%.*s", (int)n, name);
      }
      return 1;
    }
    used = name + n;
    if (*used == ',') ++used;
  }
  return 0;
}

/* The socket's wiring: offset and inversion of each line, -1 unwired. */
static int wire_offset[W_LINES];
static int wire_inverted[W_LINES];
static int wired;

static void read_wiring(void) {
  if (wired) return;
  wired = 1;
  standin_parse_wiring(getenv("GPIO_STANDIN_PINS"), wire_offset, wire_inverted);
  standin_socket_vpp_line(wire_offset[W_VPP] >= 0);
}

/* Whether a line of gpiochip0 is driven: while it is an output (else it is
 * pulled down). Every line is an input at first. */
static int driven(int offset) {
  return offset >= 0 && lines[0][offset].output;
}

/* What the chip's driver does with a line whose request is released. */
static int release_to_input(void) {
  const char* release = getenv("GPIO_STANDIN_RELEASE");
  return release != NULL && strcmp(release, "input") == 0;
}

/* Hands the socket the lines as the wiring makes them of gpiochip0. */
static void update_socket(void) {
  read_wiring();
  uint64_t outputs = 0, high = 0;
  for (unsigned offset = 0; offset < chips[0].lines; ++offset) {
    if (driven((int)offset)) outputs |= 1ull << offset;
    if (lines[0][offset].value) high |= 1ull << offset;
  }
  const unsigned pattern = standin_gpio_pattern(outputs, high, wire_offset, wire_inverted);
  const char* chip = CHIP_PATH;
  if (standin_socket_drive(pattern, chip) != 0) {
    log_line("refused socket: malformed chip file %s (EIO)", chip);
  }
}

/* For a test that runs the port in its own process (the port contract): the
 * lines the socket sees, when they changed last, and a device that goes away
 * (every later call fails with `error`; 0 ends that). */
unsigned gpio_standin_lines(void) {
  return standin_socket_pattern();
}
unsigned long long gpio_standin_changed_ns(void) {
  return standin_socket_changed_ns();
}
int gpio_standin_history(unsigned* out, int max) {
  return standin_socket_history(out, max);
}
void gpio_standin_fail_from_now(int error) {
  gone_errno = error;
}

/* The level at a line that is read: RB7 through the circuit. */
static int input_level(int chip, unsigned offset) {
  read_wiring();
  if (chip != 0 || (int)offset != wire_offset[W_INPUT]) return 0;
  return standin_socket_input(CHIP_PATH) != wire_inverted[W_INPUT];
}

static int chip_of_path(const char* path) {
  if (path == NULL || strncmp(path, "/dev/", 5) != 0) return -1;
  for (int i = 0; i < CHIPS; ++i) {
    if (strcmp(path + 5, chips[i].name) == 0) return i;
  }
  return -1;
}

static int chip_of_fd(int fd) {
  for (int i = 0; i < chip_fd_count; ++i) {
    if (chip_fds[i].fd == fd) return chip_fds[i].chip;
  }
  return -1;
}

static struct request* request_of_fd(int fd) {
  for (int i = 0; i < request_count; ++i) {
    if (requests[i].fd == fd) return &requests[i];
  }
  return NULL;
}

static int open_chip(const char* path, int chip) {
  resolve();
  int error = injected("open");
  if (error != 0) return -1;
  log_line("open %s", path);
  if (chip_fd_count == MAX_FDS) {
    errno = EMFILE;
    return -1;
  }
  int fd = memfd_create("gpio-standin-chip", MFD_CLOEXEC);
  if (fd >= 0) chip_fds[chip_fd_count++] = (struct chip_fd){fd, chip};
  return fd;
}

static int all_zero(const void* p, size_t size) {
  const unsigned char* bytes = p;
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return 0;
  }
  return 1;
}

static const uint64_t VALID_FLAGS =
    GPIO_V2_LINE_FLAG_ACTIVE_LOW | GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_OUTPUT |
    GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING | GPIO_V2_LINE_FLAG_OPEN_DRAIN |
    GPIO_V2_LINE_FLAG_OPEN_SOURCE | GPIO_V2_LINE_FLAG_BIAS_PULL_UP |
    GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN | GPIO_V2_LINE_FLAG_BIAS_DISABLED |
    GPIO_V2_LINE_FLAG_EVENT_CLOCK_REALTIME;

/* The kernel's checks of one line's flags; a reason, or NULL when valid. */
static const char* invalid_flags(uint64_t flags) {
  const uint64_t edge = GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING;
  const uint64_t drive = GPIO_V2_LINE_FLAG_OPEN_DRAIN | GPIO_V2_LINE_FLAG_OPEN_SOURCE;
  const uint64_t bias = GPIO_V2_LINE_FLAG_BIAS_PULL_UP | GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN |
                        GPIO_V2_LINE_FLAG_BIAS_DISABLED;
  const uint64_t direction = GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_OUTPUT;
  if (flags & ~VALID_FLAGS) return "unknown flag";
  if ((flags & direction) == direction) return "input and output at once";
  if ((flags & edge) && !(flags & GPIO_V2_LINE_FLAG_INPUT)) return "edge without input";
  if ((flags & drive) == drive) return "open drain and open source at once";
  if ((flags & drive) && !(flags & GPIO_V2_LINE_FLAG_OUTPUT)) return "drive without output";
  if ((flags & bias) && !(flags & direction)) return "bias without direction";
  if ((flags & bias) & ((flags & bias) - 1)) return "two biases";
  return NULL;
}

/* The kernel's checks of a configuration for `num_lines` lines. */
static const char* invalid_config(const struct gpio_v2_line_config* config, unsigned num_lines) {
  if (config->num_attrs > GPIO_V2_LINE_NUM_ATTRS_MAX) return "too many attributes";
  if (!all_zero(config->padding, sizeof config->padding)) return "padding not zero";
  for (unsigned i = 0; i < num_lines; ++i) {
    uint64_t flags = config->flags;
    for (unsigned a = 0; a < config->num_attrs; ++a) {
      if (config->attrs[a].attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS &&
          (config->attrs[a].mask & (1ull << i))) {
        flags = config->attrs[a].attr.flags;
        break;
      }
    }
    const char* why = invalid_flags(flags);
    if (why) return why;
  }
  return NULL;
}

static uint64_t config_flags(const struct gpio_v2_line_config* config, unsigned i) {
  for (unsigned a = 0; a < config->num_attrs; ++a) {
    if (config->attrs[a].attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS &&
        (config->attrs[a].mask & (1ull << i))) {
      return config->attrs[a].attr.flags;
    }
  }
  return config->flags;
}

static int config_value(const struct gpio_v2_line_config* config, unsigned i) {
  for (unsigned a = 0; a < config->num_attrs; ++a) {
    if (config->attrs[a].attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES &&
        (config->attrs[a].mask & (1ull << i))) {
      return (config->attrs[a].attr.values >> i) & 1;
    }
  }
  return 0;
}

/* Puts a line as `config` says: output at its value, input, or as it is. */
static void configure(struct request* r, const struct gpio_v2_line_config* config) {
  for (unsigned i = 0; i < r->num_lines; ++i) {
    struct line* l = &lines[r->chip][r->offsets[i]];
    uint64_t flags = config_flags(config, i);
    if (flags & GPIO_V2_LINE_FLAG_OUTPUT) {
      l->output = 1;
      l->value = config_value(config, i);
    } else if (flags & GPIO_V2_LINE_FLAG_INPUT) {
      l->output = 0;
    }
  }
}

static char* list_offsets(char* text, size_t size, const struct request* r) {
  size_t n = 0;
  text[0] = '\0';
  for (unsigned i = 0; i < r->num_lines && n + 12 < size; ++i) {
    n += (size_t)snprintf(text + n, size - n, "%s%u", i ? "," : "", r->offsets[i]);
  }
  return text;
}

static int chip_ioctl(int chip, unsigned long request, void* arg) {
  if (request == GPIO_GET_CHIPINFO_IOCTL) {
    log_line("CHIPINFO");
    if (injected("CHIPINFO")) return -1;
    struct gpiochip_info* info = arg;
    memset(info, 0, sizeof *info);
    snprintf(info->name, sizeof info->name, "%s", chips[chip].name);
    snprintf(info->label, sizeof info->label, "%s", chips[chip].label);
    info->lines = chips[chip].lines;
    return 0;
  }
  if (request == GPIO_V2_GET_LINEINFO_IOCTL) {
    struct gpio_v2_line_info* info = arg;
    log_line("LINEINFO %u", info->offset);
    if (injected("LINEINFO")) return -1;
    if (!all_zero(info->padding, sizeof info->padding)) {
      return refuse("LINEINFO", EINVAL, "padding not zero");
    }
    if (info->offset >= chips[chip].lines) return refuse("LINEINFO", EINVAL, "no such line");
    const unsigned offset = info->offset;
    const struct line* l = &lines[chip][offset];
    memset(info, 0, sizeof *info);
    info->offset = offset;
    snprintf(info->name, sizeof info->name, "%s%u", chips[chip].line_prefix, offset);
    if (l->request) {
      snprintf(info->consumer, sizeof info->consumer, "fernwick");
      info->flags =
          GPIO_V2_LINE_FLAG_USED | (l->output ? GPIO_V2_LINE_FLAG_OUTPUT : GPIO_V2_LINE_FLAG_INPUT);
    } else if (held_elsewhere(chip, offset, info->consumer, sizeof info->consumer)) {
      info->flags = GPIO_V2_LINE_FLAG_USED | GPIO_V2_LINE_FLAG_INPUT;
    } else {
      info->flags = GPIO_V2_LINE_FLAG_INPUT;
    }
    return 0;
  }
  if (request == GPIO_V2_GET_LINE_IOCTL) {
    struct gpio_v2_line_request* req = arg;
    if (injected("GET_LINE")) return -1;
    if (req->num_lines == 0 || req->num_lines > GPIO_V2_LINES_MAX) {
      return refuse("GET_LINE", EINVAL, "number of lines");
    }
    if (!all_zero(req->padding, sizeof req->padding)) {
      return refuse("GET_LINE", EINVAL, "padding not zero");
    }
    const char* why = invalid_config(&req->config, req->num_lines);
    if (why) return refuse("GET_LINE", EINVAL, why);
    for (unsigned i = 0; i < req->num_lines; ++i) {
      if (req->offsets[i] >= chips[chip].lines) return refuse("GET_LINE", EINVAL, "no such line");
      for (unsigned j = 0; j < i; ++j) {
        if (req->offsets[j] == req->offsets[i]) return refuse("GET_LINE", EBUSY, "line twice");
      }
      if (lines[chip][req->offsets[i]].request || held_elsewhere(chip, req->offsets[i], NULL, 0)) {
        return refuse("GET_LINE", EBUSY, "line in use");
      }
    }
    if (request_count == MAX_REQUESTS) return refuse("GET_LINE", ENOMEM, "too many requests");
    int fd = memfd_create("gpio-standin-request", MFD_CLOEXEC);
    if (fd < 0) return -1;
    struct request* r = &requests[request_count++];
    r->fd = fd;
    r->chip = chip;
    r->num_lines = req->num_lines;
    memcpy(r->offsets, req->offsets, sizeof r->offsets);
    for (unsigned i = 0; i < r->num_lines; ++i) {
      lines[chip][r->offsets[i]].request = request_count;
    }
    configure(r, &req->config);
    char offsets[400];
    list_offsets(offsets, sizeof offsets, r);
    char consumer[GPIO_MAX_NAME_SIZE + 1];
    snprintf(consumer, sizeof consumer, "%.*s", GPIO_MAX_NAME_SIZE, req->consumer);
    if (req->config.flags & GPIO_V2_LINE_FLAG_OUTPUT) {
      uint64_t values = 0;
      for (unsigned i = 0; i < r->num_lines; ++i) {
        values |= (uint64_t)lines[chip][r->offsets[i]].value << i;
      }
      log_line("GET_LINE r%d %s %s output 0x%llx", request_count, consumer, offsets,
               (unsigned long long)values);
    } else {
      log_line("GET_LINE r%d %s %s %s", request_count, consumer, offsets,
               req->config.flags & GPIO_V2_LINE_FLAG_INPUT ? "input" : "as-is");
    }
    req->fd = fd;
    update_socket();
    return 0;
  }
  log_line("refused ioctl 0x%lx on a chip (ENOTTY)", request);
  errno = ENOTTY;
  return -1;
}

static int request_ioctl(struct request* r, unsigned long request, void* arg) {
  const int id = (int)(r - requests) + 1;
  if (request == GPIO_V2_LINE_SET_VALUES_IOCTL) {
    struct gpio_v2_line_values* v = arg;
    log_line("SET_VALUES r%d 0x%llx/0x%llx", id, (unsigned long long)v->bits,
             (unsigned long long)v->mask);
    if (injected("SET_VALUES")) return -1;
    unsigned set = 0;
    for (unsigned i = 0; i < r->num_lines; ++i) {
      if (!(v->mask & (1ull << i))) continue;
      if (!lines[r->chip][r->offsets[i]].output) {
        return refuse("SET_VALUES", EPERM, "line is an input");
      }
      ++set;
    }
    if (set == 0) return refuse("SET_VALUES", EINVAL, "no line in the mask");
    for (unsigned i = 0; i < r->num_lines; ++i) {
      if (v->mask & (1ull << i)) lines[r->chip][r->offsets[i]].value = (v->bits >> i) & 1;
    }
    update_socket();
    return 0;
  }
  if (request == GPIO_V2_LINE_GET_VALUES_IOCTL) {
    struct gpio_v2_line_values* v = arg;
    if (injected("GET_VALUES")) return -1;
    uint64_t bits = 0;
    unsigned got = 0;
    for (unsigned i = 0; i < r->num_lines; ++i) {
      if (!(v->mask & (1ull << i))) continue;
      const struct line* l = &lines[r->chip][r->offsets[i]];
      const int value = l->output ? l->value : input_level(r->chip, r->offsets[i]);
      bits |= (uint64_t)value << i;
      ++got;
    }
    if (got == 0) return refuse("GET_VALUES", EINVAL, "no line in the mask");
    log_line("GET_VALUES r%d 0x%llx = 0x%llx", id, (unsigned long long)v->mask,
             (unsigned long long)bits);
    v->bits = bits;
    return 0;
  }
  if (request == GPIO_V2_LINE_SET_CONFIG_IOCTL) {
    struct gpio_v2_line_config* config = arg;
    if (injected("SET_CONFIG")) return -1;
    const char* why = invalid_config(config, r->num_lines);
    if (why) return refuse("SET_CONFIG", EINVAL, why);
    configure(r, config);
    if (config->flags & GPIO_V2_LINE_FLAG_OUTPUT) {
      uint64_t values = 0;
      for (unsigned i = 0; i < r->num_lines; ++i) {
        values |= (uint64_t)lines[r->chip][r->offsets[i]].value << i;
      }
      log_line("SET_CONFIG r%d output 0x%llx", id, (unsigned long long)values);
    } else {
      log_line("SET_CONFIG r%d %s", id,
               config->flags & GPIO_V2_LINE_FLAG_INPUT ? "input" : "as-is");
    }
    update_socket();
    return 0;
  }
  log_line("refused ioctl 0x%lx on a line request (ENOTTY)", request);
  errno = ENOTTY;
  return -1;
}

int standin_owns_path(const char* path) {
  return chip_of_path(path) >= 0;
}

int standin_open_owned(const char* path) {
  return open_chip(path, chip_of_path(path));
}

static int is_gpio_request_code(unsigned long request) {
  return _IOC_TYPE(request) == 0xB4;
}

int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  resolve();
  const int chip = chip_of_fd(fd);
  if (chip >= 0) {
    standin_clock_spend(DEVICE_CALL_NS);
    return chip_ioctl(chip, request, arg);
  }
  struct request* r = request_of_fd(fd);
  if (r != NULL) {
    standin_clock_spend(DEVICE_CALL_NS);
    return request_ioctl(r, request, arg);
  }
  if (is_gpio_request_code(request)) {
    for (int i = 0; i < closed_count; ++i) {
      if (closed_fds[i] == fd) log_line("refused ioctl on a closed descriptor");
    }
  }
  return real_ioctl(fd, request, arg);
}

int close(int fd) {
  resolve();
  for (int i = 0; i < chip_fd_count; ++i) {
    if (chip_fds[i].fd == fd) {
      chip_fds[i] = chip_fds[--chip_fd_count];
      log_line("close chip");
    }
  }
  struct request* r = request_of_fd(fd);
  if (r != NULL) {
    for (unsigned i = 0; i < r->num_lines; ++i) {
      struct line* l = &lines[r->chip][r->offsets[i]];
      l->request = 0;
      if (release_to_input()) l->output = 0;
    }
    log_line("close r%d", (int)(r - requests) + 1);
    r->fd = -1;
    if (closed_count < (int)(sizeof closed_fds / sizeof closed_fds[0])) {
      closed_fds[closed_count++] = fd;
    }
    update_socket();
    standin_socket_save();
  }
  return real_close(fd);
}

/* The listing of /dev shows the stand-in's chips (and nothing else). */
struct listing {
  int magic;
  int next;
  struct dirent entry;
  struct dirent64 entry64;
};
static const int LISTING_MAGIC = 0x6770696f;

DIR* opendir(const char* path) {
  resolve();
  if (strcmp(path, "/dev") != 0) return real_opendir_fn(path);
  struct listing* l = calloc(1, sizeof *l);
  if (l == NULL) return NULL;
  l->magic = LISTING_MAGIC;
  return (DIR*)l;
}

static struct listing* listing_of(DIR* dir) {
  struct listing* l = (struct listing*)dir;
  /* A real DIR starts with a descriptor, never this value. */
  return l != NULL && l->magic == LISTING_MAGIC ? l : NULL;
}

struct dirent* readdir(DIR* dir) {
  resolve();
  struct listing* l = listing_of(dir);
  if (l == NULL) return real_readdir_fn(dir);
  if (l->next >= CHIPS) return NULL;
  memset(&l->entry, 0, sizeof l->entry);
  snprintf(l->entry.d_name, sizeof l->entry.d_name, "%s", chips[l->next++].name);
  l->entry.d_type = DT_CHR;
  return &l->entry;
}

struct dirent64* readdir64(DIR* dir) {
  resolve();
  struct listing* l = listing_of(dir);
  if (l == NULL) return real_readdir64_fn(dir);
  if (l->next >= CHIPS) return NULL;
  memset(&l->entry64, 0, sizeof l->entry64);
  snprintf(l->entry64.d_name, sizeof l->entry64.d_name, "%s", chips[l->next++].name);
  l->entry64.d_type = DT_CHR;
  return &l->entry64;
}

int closedir(DIR* dir) {
  resolve();
  struct listing* l = listing_of(dir);
  if (l == NULL) return real_closedir_fn(dir);
  free(l);
  return 0;
}

ssize_t write(int fd, const void* buffer, size_t size) {
  resolve();
  if (fd == STDOUT_FILENO && getenv("GPIO_STANDIN_CONSOLE") != NULL) {
    standin_log_console(LOG_PATH, buffer, size);
  }
  return real_write(fd, buffer, size);
}
