/* Stand-in for the kernel's ppdev interface, for tests on machines without a
 * parallel port. Preloaded into the real binary (LD_PRELOAD), it takes over
 * open, ioctl and close of the ppdev node and records every call, so a test
 * can see the exact sequence the tool sent to the port and can make any of
 * those calls fail.
 *
 * The node: every path under /dev/parport, or PPDEV_STANDIN_NODE. Each node
 * is an anonymous memory file made at its first open; every open of the same
 * path gives a new open file of that one inode, as opening a real node does,
 * so the descriptor is real, flock works between two opens of the same node,
 * and the nodes are private to the process.
 *
 * Environment:
 *   PPDEV_STANDIN_LOG          file that gets one line per call, appended:
 *                                open PATH [failed] | PPEXCL | PPCLAIM | PPSETMODE COMPAT
 *                                | PPDATADIR 0 | PPWDATA 0x08 | PPRSTATUS 0x78
 *                                | PPRDATA 0xAA | PPWCONTROL 0x0B
 *                                | PPRCONTROL 0x0C | PPRELEASE | close
 *   PPDEV_STANDIN_TIMES        when set, PPWDATA lines end in " @NS", the
 *                              monotonic clock in nanoseconds
 *   STANDIN_CLOCK=virtual      the process runs on a virtual clock, shared
 *                              with the socket's chip (tests/standins/standin_clock.c);
 *                              each ioctl of a node takes 1 us of it
 *   PPDEV_STANDIN_CONSOLE      when set, every write to standard output is
 *                              logged as "console TEXT" (line feeds as \n),
 *                              to show the order of port calls and texts
 *   PPDEV_STANDIN_STATUS       raw status register for PPRSTATUS (default 0x78)
 *   PPDEV_STANDIN_WIRING       when set, nAck (status bit 6) is wired as the
 *                              programmer wires it to a chip that is not in
 *                              program mode: it follows D0, or reads high
 *                              while D2 releases the data line to the pull-up
 *   PPDEV_STANDIN_OPEN_ERRNO   open fails with this error (ENOENT, EACCES, ...)
 *   PPDEV_STANDIN_CLAIM_ERRNO  PPCLAIM fails with this error (EBUSY, ENXIO)
 *   PPDEV_STANDIN_WDATA_FAIL_AFTER=N  every PPWDATA after the first N fails
 *                              with EIO
 *   PPDEV_STANDIN_RSTATUS_FAIL_AFTER=N  every PPRSTATUS after the first N
 *                              fails with EIO (the writes still go)
 *   PPDEV_STANDIN_FAIL_ERRNO   while set, every ioctl on a node fails with this
 *                              error, as when the port went away (logged as
 *                              "NAME failed")
 *   PPDEV_STANDIN_CHIP         the file of a simulated chip in the programmer's
 *                              socket (tests/standins/standin_socket.h): PPRSTATUS then
 *                              reads the chip through the wiring below
 *   PPDEV_STANDIN_PINS         how the socket is wired to DB-25 pins,
 *                              "data=2,clock=3,read=4,reset=5,power=6,input=10"
 *                              (the default), "~" where the circuit inverts,
 *                              "vpp=N" for a separate VPP switch (without
 *                              it, power switches VDD and VPP);
 *                              with PPDEV_STANDIN_WIRING and no chip, the
 *                              wired input pin carries nAck's wiring
 * The variables are read at each call, so a test running in the same process
 * can change them while a port is open (PPDEV_STANDIN_PINS: at the first call
 * that needs it).
 *
 * The port: data register on pins 2-9 (driven while the data direction is
 * forward); control register bits 0-3 on pins 1, 14, 16, 17, the port
 * inverting 1, 14 and 17 (at first every control pin high, as at boot; a
 * claim restores control 0x0C, pins 1, 14 and 16 high, as parport_pc does);
 * PPRDATA reads the data latch, or 0xFF while the data lines are reversed;
 * status register bits 3-7 from pins 15, 13, 12, 10, 11, the port inverting
 * 11. Unwired status pins float high; unwired outputs of the socket's circuit
 * are pulled down, so an undriven line reads 0.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include "standin_common.h"
#include "standin_socket.h"

#define MAX_NODES 8
/* What an ioctl of the port takes, on a virtual clock: about one ISA bus
 * access and the system call around it. */
#define DEVICE_CALL_NS 1000
#define MAX_OPEN 16

/* A node by its path: the memory file that is its inode, and its data
 * register. */
struct node {
  char path[256];
  int inode_fd;
  unsigned char data;
  unsigned char control; /* bits 0-3 */
  int data_reverse;      /* the data lines are not driven */
};
static struct node nodes[MAX_NODES];
static int node_count;

/* The descriptors open on a node. */
static struct {
  int fd;
  struct node* node;
} open_fds[MAX_OPEN];
static int open_count;
static long wdata_count;
static long rstatus_count;

static int is_node_path(const char* path) {
  const char* node = getenv("PPDEV_STANDIN_NODE");
  if (path == NULL) return 0;
  if (node != NULL && *node != '\0' && strcmp(path, node) == 0) return 1;
  return strncmp(path, "/dev/parport", 12) == 0;
}

static struct node* node_of_fd(int fd) {
  for (int i = 0; i < open_count; ++i) {
    if (open_fds[i].fd == fd) return open_fds[i].node;
  }
  return NULL;
}

static void forget_node_fd(int fd) {
  for (int i = 0; i < open_count; ++i) {
    if (open_fds[i].fd == fd) {
      open_fds[i] = open_fds[--open_count];
      return;
    }
  }
}

/* The variables every call looks at, read again at each open of a node: a
 * job makes hundreds of thousands of calls, and a getenv of each at every
 * call was most of the stand-in's time. PPDEV_STANDIN_FAIL_ERRNO, which a
 * test may set while a port is open, is still read at every call. */
enum {
  E_LOG,
  E_CHIP,
  E_WDATA_FAIL_AFTER,
  E_RSTATUS_FAIL_AFTER,
  E_TIMES,
  E_STATUS,
  E_WIRING,
  E_PINS,
  E_COUNT
};
static const char* const env_names[E_COUNT] = {"PPDEV_STANDIN_LOG",
                                               "PPDEV_STANDIN_CHIP",
                                               "PPDEV_STANDIN_WDATA_FAIL_AFTER",
                                               "PPDEV_STANDIN_RSTATUS_FAIL_AFTER",
                                               "PPDEV_STANDIN_TIMES",
                                               "PPDEV_STANDIN_STATUS",
                                               "PPDEV_STANDIN_WIRING",
                                               "PPDEV_STANDIN_PINS"};
static const char* env_values[E_COUNT];
static int env_read;

static void read_env(void) {
  for (int i = 0; i < E_COUNT; ++i) env_values[i] = getenv(env_names[i]);
  env_read = 1;
}

static const char* env(int index) {
  if (!env_read) read_env();
  return env_values[index];
}

static void log_line(const char* format, ...) {
  va_list args;
  va_start(args, format);
  standin_vlog(env(E_LOG), format, args);
  va_end(args);
}

static int injected_errno(const char* variable) {
  const char* value = getenv(variable);
  if (value == NULL || *value == '\0') return 0;
  return standin_errno_value(value);
}

static int open_node(const char* path) {
  standin_resolve();
  read_env();
  int error = injected_errno("PPDEV_STANDIN_OPEN_ERRNO");
  if (error != 0) {
    log_line("open %s failed", path);
    errno = error;
    return -1;
  }
  log_line("open %s", path);
  struct node* node = NULL;
  for (int i = 0; i < node_count; ++i) {
    if (strcmp(nodes[i].path, path) == 0) node = &nodes[i];
  }
  if (node == NULL) {
    if (node_count == MAX_NODES || strlen(path) >= sizeof nodes[0].path) {
      errno = EMFILE;
      return -1;
    }
    int inode_fd = memfd_create("ppdev-standin", MFD_CLOEXEC);
    if (inode_fd < 0) return -1;
    node = &nodes[node_count++];
    strcpy(node->path, path);
    node->inode_fd = inode_fd;
    node->data = 0;
    node->control = 0x04;
    node->data_reverse = 0;
  }
  if (open_count == MAX_OPEN) {
    errno = EMFILE;
    return -1;
  }
  char name[64];
  snprintf(name, sizeof name, "/proc/self/fd/%d", node->inode_fd);
  int fd = real_open(name, O_RDWR | O_CLOEXEC);
  if (fd >= 0) {
    open_fds[open_count].fd = fd;
    open_fds[open_count].node = node;
    ++open_count;
  }
  return fd;
}

/* The socket's wiring: the DB-25 pin and inversion of each line. */
static int wire_pin[W_LINES] = {2, 3, 4, 5, 6, -1, 10};
static int wire_inverted[W_LINES];
static int wired;

static void read_wiring(void) {
  if (wired) return;
  wired = 1;
  const char* spec = getenv("PPDEV_STANDIN_PINS");
  if (spec != NULL && *spec != '\0') standin_parse_wiring(spec, wire_pin, wire_inverted);
  standin_socket_vpp_line(wire_pin[W_VPP] >= 0);
}

/* Electrical level of an output pin; -1 when the port does not drive it. */
static int pin_level(const struct node* node, int pin) {
  if (pin >= 2 && pin <= 9) return node->data_reverse ? -1 : (node->data >> (pin - 2)) & 1;
  switch (pin) {
    case 1:
      return !(node->control & 0x01);
    case 14:
      return !(node->control & 0x02);
    case 16:
      return (node->control & 0x04) != 0;
    case 17:
      return !(node->control & 0x08);
    default:
      return -1;
  }
}

static const char* socket_file(void) {
  const char* path = env(E_CHIP);
  return path != NULL && *path != '\0' ? path : NULL;
}

static void update_socket(const struct node* node) {
  read_wiring();
  unsigned pattern = 0;
  for (int i = W_DATA; i <= W_VPP; ++i) {
    if (i == W_VPP && wire_pin[i] < 0) continue;
    const int level = wire_pin[i] < 0 ? -1 : pin_level(node, wire_pin[i]);
    if ((level > 0) != wire_inverted[i]) pattern |= 1u << i; /* undriven: pulled down */
  }
  if (wire_pin[W_DATA] < 0 || pin_level(node, wire_pin[W_DATA]) < 0) pattern |= 1u << W_READ;
  const char* path = socket_file();
  if (standin_socket_drive(pattern, path) != 0) log_line("socket: malformed chip file %s", path);
}

/* For a test that runs the port in its own process (the port contract): the
 * lines the socket's wiring sees, and when they changed last. */
unsigned ppdev_standin_lines(void) {
  return standin_socket_pattern();
}
unsigned long long ppdev_standin_changed_ns(void) {
  return standin_socket_changed_ns();
}
int ppdev_standin_history(unsigned* out, int max) {
  return standin_socket_history(out, max);
}

/* The status register with the socket's RB7 on the wired input pin. */
static unsigned socket_status(void) {
  static const struct {
    int pin, bit, inverted;
  } status_pins[] = {{15, 3, 0}, {13, 4, 0}, {12, 5, 0}, {10, 6, 0}, {11, 7, 1}};
  read_wiring();
  unsigned raw = 0;
  for (size_t i = 0; i < sizeof status_pins / sizeof status_pins[0]; ++i) {
    int level = 1;
    if (status_pins[i].pin == wire_pin[W_INPUT]) {
      /* Without a chip: RB7 as PPDEV_STANDIN_WIRING wires it. */
      level = standin_socket_input(socket_file()) != wire_inverted[W_INPUT];
    }
    if (level != status_pins[i].inverted) raw |= 1u << status_pins[i].bit;
  }
  return raw;
}

static const char* request_name(unsigned long request) {
  if (request == (unsigned long)PPEXCL) return "PPEXCL";
  if (request == (unsigned long)PPCLAIM) return "PPCLAIM";
  if (request == (unsigned long)PPRELEASE) return "PPRELEASE";
  if (request == (unsigned long)PPSETMODE) return "PPSETMODE";
  if (request == (unsigned long)PPDATADIR) return "PPDATADIR";
  if (request == (unsigned long)PPWDATA) return "PPWDATA";
  if (request == (unsigned long)PPRSTATUS) return "PPRSTATUS";
  if (request == (unsigned long)PPWCONTROL) return "PPWCONTROL";
  if (request == (unsigned long)PPRCONTROL) return "PPRCONTROL";
  if (request == (unsigned long)PPRDATA) return "PPRDATA";
  return "ioctl";
}

static int node_ioctl(struct node* node, unsigned long request, void* arg) {
  int gone = injected_errno("PPDEV_STANDIN_FAIL_ERRNO");
  if (gone != 0) {
    log_line("%s failed", request_name(request));
    errno = gone;
    return -1;
  }
  if (request == (unsigned long)PPEXCL) {
    log_line("PPEXCL");
  } else if (request == (unsigned long)PPCLAIM) {
    log_line("PPCLAIM");
    int error = injected_errno("PPDEV_STANDIN_CLAIM_ERRNO");
    if (error != 0) {
      errno = error;
      return -1;
    }
    /* As parport_pc's claim: the new claimant's initial control state. */
    node->control = 0x0C;
    update_socket(node);
  } else if (request == (unsigned long)PPRELEASE) {
    log_line("PPRELEASE");
  } else if (request == (unsigned long)PPSETMODE) {
    int mode = *(int*)arg;
    if (mode == IEEE1284_MODE_COMPAT) {
      log_line("PPSETMODE COMPAT");
    } else {
      log_line("PPSETMODE 0x%x", mode);
    }
  } else if (request == (unsigned long)PPDATADIR) {
    log_line("PPDATADIR %d", *(int*)arg);
    node->data_reverse = *(int*)arg != 0;
    update_socket(node);
  } else if (request == (unsigned long)PPWCONTROL) {
    /* As the kernel's parport_pc: bit 5 turns the data lines around, bit 4
     * and above are not control pins. */
    const unsigned char value = *(unsigned char*)arg;
    if (value & 0x20) node->data_reverse = 1;
    node->control = value & 0x0F;
    log_line("PPWCONTROL 0x%02X", value);
    update_socket(node);
  } else if (request == (unsigned long)PPRCONTROL) {
    *(unsigned char*)arg = node->control;
    log_line("PPRCONTROL 0x%02X", node->control);
  } else if (request == (unsigned long)PPRDATA) {
    /* The data latch, or with the lines turned around nothing driving them:
     * they float high. */
    *(unsigned char*)arg = node->data_reverse ? 0xFF : node->data;
    log_line("PPRDATA 0x%02X", *(unsigned char*)arg);
  } else if (request == (unsigned long)PPWDATA) {
    unsigned value = *(unsigned char*)arg;
    const char* limit = env(E_WDATA_FAIL_AFTER);
    if (limit != NULL && *limit != '\0' && wdata_count >= atol(limit)) {
      log_line("PPWDATA 0x%02X failed", value);
      errno = EIO;
      return -1;
    }
    ++wdata_count;
    node->data = (unsigned char)value;
    update_socket(node);
    if (env(E_TIMES) != NULL) {
      log_line("PPWDATA 0x%02X @%llu", value, (unsigned long long)standin_clock_ns());
    } else {
      log_line("PPWDATA 0x%02X", value);
    }
  } else if (request == (unsigned long)PPRSTATUS) {
    const char* rlimit = env(E_RSTATUS_FAIL_AFTER);
    if (rlimit != NULL && *rlimit != '\0' && rstatus_count >= atol(rlimit)) {
      log_line("PPRSTATUS failed");
      errno = EIO;
      return -1;
    }
    ++rstatus_count;
    const char* status = env(E_STATUS);
    unsigned value = status != NULL && *status != '\0' ? (unsigned)strtoul(status, NULL, 0) : 0x78;
    if (env(E_WIRING) != NULL) {
      int rb7 = (node->data & 0x04) != 0 || (node->data & 0x01) != 0;
      value = (value & ~0x40u) | (rb7 ? 0x40u : 0);
    }
    const char* pins = env(E_PINS);
    if (socket_file() != NULL || (env(E_WIRING) != NULL && pins != NULL && *pins != '\0')) {
      value = socket_status();
    }
    *(unsigned char*)arg = (unsigned char)value;
    log_line("PPRSTATUS 0x%02X", value & 0xFF);
  } else {
    log_line("ioctl 0x%lx", request);
    errno = ENOTTY;
    return -1;
  }
  return 0;
}

int standin_owns_path(const char* path) {
  return is_node_path(path);
}

int standin_open_owned(const char* path) {
  return open_node(path);
}

int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  standin_resolve();
  struct node* node = node_of_fd(fd);
  if (node != NULL) {
    standin_clock_spend(DEVICE_CALL_NS);
    return node_ioctl(node, request, arg);
  }
  return real_ioctl(fd, request, arg);
}

int close(int fd) {
  standin_resolve();
  if (node_of_fd(fd) != NULL) {
    forget_node_fd(fd);
    log_line("close");
    standin_socket_save();
  }
  return real_close(fd);
}

ssize_t write(int fd, const void* buffer, size_t size) {
  standin_resolve();
  if (fd == STDOUT_FILENO && getenv("PPDEV_STANDIN_CONSOLE") != NULL) {
    standin_log_console(env(E_LOG), buffer, size);
  }
  return real_write(fd, buffer, size);
}
