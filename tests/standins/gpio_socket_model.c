/* The programmer's circuit and the simulated PIC (tests/standins/standin_socket.h)
 * on the lines of the QEMU guest's GPIO chip (tests/standins/kernel/gpio_socket.c):
 * it takes every change of the lines from /dev/gpio-socket in order, hands
 * the chip the programmer's lines as the wiring makes them, on the times
 * the kernel gave the changes, and answers each read of the input line with
 * RB7 through the circuit. Runs in the guest, beside the tool.
 *
 *   gpio_socket_model model CHIP LOG PINS [signal=NAME@N] [pidfile=PATH]
 *   gpio_socket_model hold NODE OFFSET CONSUMER
 *
 * model    CHIP is the PIC's memory, one cell a line (a missing file is a
 *          blank chip), written back when the model ends (SIGTERM); PINS the
 *          wiring, "data=17,clock=~27,read=22,reset=23,power=24,input=25"
 *          (offsets, "~" where the circuit inverts; input may be data's
 *          line, read then left out). signal=NAME@N: after the Nth change
 *          of the lines, signal NAME (SIGINT, SIGTERM, SIGKILL) goes to the
 *          process whose number is in the pidfile.
 *          The log, a line each: "ready" (the device is open),
 *          "request OFFSET", "free OFFSET lines 0xLL", "signal NAME at N",
 *          "overrun N" (events the kernel lost), and at the end "end
 *          changes N samples N lines 0xLL" (the programmer's lines last
 *          handed to the chip, LINE_* bits).
 * hold     requests line OFFSET of the chip NODE as an input with the
 *          consumer name CONSUMER, writes "held" on standard output, and
 *          keeps it until it is killed.
 */
#include <errno.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "kernel/gpio_socket.h"
#include "standin_common.h"
#include "standin_socket.h"

/* The socket's chip runs on the times of the events. */
static uint64_t event_ns;
uint64_t standin_clock_ns(void) {
  return event_ns;
}

static volatile sig_atomic_t stopping;
static void stop(int signal) {
  (void)signal;
  stopping = 1;
}

static FILE* model_log;

static int signal_number(const char* name) {
  if (strcmp(name, "SIGINT") == 0) return SIGINT;
  if (strcmp(name, "SIGTERM") == 0) return SIGTERM;
  if (strcmp(name, "SIGKILL") == 0) return SIGKILL;
  return 0;
}

static void send_signal(const char* name, const char* pidfile, long changes) {
  long pid = 0;
  FILE* in = pidfile ? fopen(pidfile, "r") : NULL;
  if (in != NULL) {
    if (fscanf(in, "%ld", &pid) != 1) pid = 0;
    fclose(in);
  }
  if (pid <= 0 || kill((pid_t)pid, signal_number(name)) != 0) {
    fprintf(model_log, "signal %s not sent (pid %ld)\n", name, pid);
  } else {
    fprintf(model_log, "signal %s at %ld\n", name, changes);
  }
}

static int model(int argc, char** argv) {
  const char* chip = argv[2];
  model_log = fopen(argv[3], "w");
  if (model_log == NULL) return 2;
  setvbuf(model_log, NULL, _IOLBF, 0);
  int pin[W_LINES], inverted[W_LINES];
  standin_parse_wiring(argv[4], pin, inverted);
  standin_socket_vpp_line(pin[W_VPP] >= 0);
  const char* signal_name = NULL;
  const char* pidfile = NULL;
  long signal_at = -1;
  for (int i = 5; i < argc; ++i) {
    if (strncmp(argv[i], "signal=", 7) == 0) {
      static char name[16];
      if (sscanf(argv[i] + 7, "%15[A-Z]@%ld", name, &signal_at) == 2 && signal_number(name)) {
        signal_name = name;
      }
    } else if (strncmp(argv[i], "pidfile=", 8) == 0) {
      pidfile = argv[i] + 8;
    } else {
      fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }

  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = stop; /* no SA_RESTART: the read ends */
  sigaction(SIGTERM, &action, NULL);
  const int fd = open("/dev/gpio-socket", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    fprintf(model_log, "open /dev/gpio-socket: %s\n", strerror(errno));
    return 2;
  }
  fprintf(model_log, "ready\n");
  long changes = -1; /* the first event is the lines as they stood */
  long samples = 0;
  struct gpio_socket_event events[256];
  while (!stopping) {
    const ssize_t n = read(fd, events, sizeof events);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fprintf(model_log, "read: %s\n", n < 0 ? strerror(errno) : "end");
      break;
    }
    for (size_t i = 0; i < (size_t)n / sizeof events[0]; ++i) {
      const struct gpio_socket_event* e = &events[i];
      event_ns = e->ns;
      const unsigned lines = standin_gpio_pattern(e->outputs, e->levels, pin, inverted);
      if (standin_socket_drive(lines, chip) != 0) {
        fprintf(model_log, "malformed chip file %s\n", chip);
        return 2;
      }
      switch (e->kind) {
        case GPIO_SOCKET_CHANGE:
          if (++changes == signal_at && signal_name != NULL) {
            send_signal(signal_name, pidfile, changes);
          }
          break;
        case GPIO_SOCKET_SAMPLE: {
          ++samples;
          struct gpio_socket_answer answer = {e->seq, 0};
          if ((int)e->offset == pin[W_INPUT]) {
            answer.level = standin_socket_input(chip) != inverted[W_INPUT];
          }
          if (write(fd, &answer, sizeof answer) != (ssize_t)sizeof answer) {
            fprintf(model_log, "answer %u: %s\n", e->seq, strerror(errno));
          }
          break;
        }
        case GPIO_SOCKET_REQUEST:
          fprintf(model_log, "request %u\n", e->offset);
          break;
        case GPIO_SOCKET_FREE:
          fprintf(model_log, "free %u lines 0x%02X\n", e->offset, lines);
          break;
        case GPIO_SOCKET_OVERRUN:
          fprintf(model_log, "overrun %u\n", e->offset);
          break;
      }
    }
  }
  standin_socket_save();
  fprintf(model_log, "end changes %ld samples %ld lines 0x%02X\n", changes, samples,
          standin_socket_pattern());
  return 0;
}

static int hold(char** argv) {
  const int chip = open(argv[2], O_RDWR | O_CLOEXEC);
  if (chip < 0) {
    perror(argv[2]);
    return 2;
  }
  struct gpio_v2_line_request request;
  memset(&request, 0, sizeof request);
  request.offsets[0] = (unsigned)atoi(argv[3]);
  request.num_lines = 1;
  snprintf(request.consumer, sizeof request.consumer, "%s", argv[4]);
  request.config.flags = GPIO_V2_LINE_FLAG_INPUT;
  if (ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &request) != 0) {
    perror("GPIO_V2_GET_LINE_IOCTL");
    return 2;
  }
  printf("held\n");
  fflush(stdout);
  for (;;) pause();
}

int main(int argc, char** argv) {
  if (argc >= 5 && strcmp(argv[1], "model") == 0) return model(argc, argv);
  if (argc == 5 && strcmp(argv[1], "hold") == 0) return hold(argv);
  fprintf(stderr,
          "usage: %s model CHIP LOG PINS [signal=NAME@N] [pidfile=PATH]\n"
          "       %s hold NODE OFFSET CONSUMER\n",
          argv[0], argv[0]);
  return 2;
}
