#include "control/run.h"

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <memory>

#include "control/command_line.h"
#include "ports/factory.h"
#include "device/read_device.h"
#include "device/write_device.h"
#include "hexfile/hex_reader.h"
#include "hexfile/hex_writer.h"
#include "image/memory_image.h"
#include "link/link.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/output_file.h"
#include "platform/shutdown.h"
#include "platform/signals.h"

namespace fernwick {

namespace {

constexpr int EXIT_DONE = 0;
constexpr int EXIT_HELP = 1;
constexpr int EXIT_FAILED = 2;

// What the break action and the port failure handler need to reach. Written
// by the run as it goes; the port stays null until it has been opened.
struct RunState {
  int port_index = 0;
  std::string file;
  std::unique_ptr<Port> port;
  std::unique_ptr<Link> link;
};
RunState g_run;

// Closes the port last of all, after the other hooks: the simulator saves its
// chip here.
class PortCloser : public ExitHook {
 public:
  void at_exit() override {
    if (g_run.port) g_run.port->close();
  }
};
PortCloser g_port_closer;

void attach_port(std::unique_ptr<Port> port) {
  g_run.port = std::move(port);
  g_run.link = std::make_unique<Link>(*g_run.port);
}

// All lines low on the port that port_index names, then the release message.
// A port that cannot be had at this moment is passed over silently.
void release_device() {
  if (!g_run.link) {
    PortChoice choice = open_port(g_run.port_index, g_run.file);
    if (choice.port) attach_port(std::move(choice.port));
  }
  if (g_run.link) {
    g_run.link->release_device();
  } else {
    console_write(RELEASE_MESSAGE);
  }
}

void on_ctrl_break(int signal_number) {
  if (signal_number == SIGINT || signal_number == SIGQUIT) {
    console_write("\nCtrl+Break pressed. Program aborting...\n\n");
    release_device();
    end_process(EXIT_DONE);
  }
  release_device();
  end_process(128 + signal_number);
}

void on_port_failure(const std::string& reason) {
  static bool failing = false;
  disarm_breaks();
  if (!failing) {
    failing = true;
    console_printf("%cError: LPT%d stopped answering: %s!\n", BEL, g_run.port_index + 1,
                   reason.c_str());
    if (g_run.port) g_run.port->set_lines(0x00);  // a second failure lands below
  }
  end_process(EXIT_FAILED);
}

void print_help() {
  console_write("This program is intended for use with programmer ");
  console_write("for 16x8x PIC family.\n\n");
  console_write("Run \"fernwick /<port> -<option> <file>\", where:\n");
  console_write("<port>   is 1 for LPT1, 2 for LPT2, 3 for LPT3, 4 for LPT4;\n");
  console_write("<option> is r for reading PIC memory, w for writing;\n");
  console_write("<file>   is Intel hex-format file with program, data & configuration.\n\n");
  console_write("WARNING: Pull PIC in & out only when appropriate message will appear!\n");
  console_write("         Don't touch PIC when LED indicator is on!\n");
}

bool is_folder(FILE* f) {
  struct stat st;
  return fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode);
}

// Opens the port and puts it into the insertion pattern; on failure prints
// the error and its hint. The caller then ends the run.
bool open_port_for_insertion() {
  PortChoice choice = open_port(g_run.port_index, g_run.file);
  if (!choice.port) {
    console_write(choice.message);
    if (!choice.hint.empty()) console_write(choice.hint + "\n");
    return false;
  }
  attach_port(std::move(choice.port));
  g_run.link->set_lines(INSERTION_PATTERN);
  return true;
}

// The insertion prompt; false when the input ended before ENTER.
bool wait_for_insertion() {
  console_write("Pull PIC into the socket. Press ENTER when ready.\n");
  keyboard_begin_session();
  for (;;) {
    const int key = read_key();
    if (key == KEY_ENTER) return true;
    if (key == KEY_END_OF_INPUT) return false;
  }
}

[[noreturn]] void finish(int status) {
  disarm_breaks();
  end_process(status);
}

// Released on the normal way out: from here on a break changes nothing.
void release_at_end() {
  disarm_breaks();
  release_device();
}

int read_job() {
  static OutputFile out;  // outlives the run: the shutdown path may still need it
  if (!out.open(g_run.file)) {
    console_printf("%cError: Cannot open output file!\n", BEL);
    return EXIT_FAILED;
  }
  register_exit_hook(&out);
  if (!open_port_for_insertion()) return EXIT_FAILED;
  if (!wait_for_insertion()) {
    console_write("Operation aborted.\n");
    return EXIT_FAILED;
  }
  static memory_image image;
  read_device(*g_run.link, image);
  TextWriter writer(out.stream());
  bool written = write_hex_file(writer, image);
  if (written && !out.commit()) {
    print_writing_error();
    written = false;
  }
  release_at_end();
  out.abandon();
  return written ? EXIT_DONE : EXIT_FAILED;
}

int write_job() {
  FILE* in = std::fopen(g_run.file.c_str(), "r");
  if (in && is_folder(in)) {
    std::fclose(in);
    in = nullptr;
  }
  if (!in) {
    console_printf("%cError: Cannot open input file!\n", BEL);
    return EXIT_FAILED;
  }
  if (!open_port_for_insertion()) {
    std::fclose(in);
    return EXIT_FAILED;
  }
  if (!wait_for_insertion()) {
    console_write("Operation aborted.\n");
    std::fclose(in);
    return EXIT_FAILED;
  }
  console_write("All PIC data will be lost. Continue (Y/N)?\n\n");
  const int answer = read_key();
  if (answer != 'y' && answer != 'Y') {
    console_write("Operation aborted.\n");
    std::fclose(in);
    return EXIT_FAILED;
  }
  static memory_image image;
  static record_buffer buffer;
  fill_blank(image);
  TextReader reader(in);
  const HexLoad loaded = read_hex_file(reader, image, buffer);
  if (loaded.records < 0) {
    std::fclose(in);
    return EXIT_FAILED;
  }
  if (loaded.records == 0) {
    console_printf("%cHex-file empty! Nothing to do.\n", BEL);
    std::fclose(in);
    return EXIT_FAILED;
  }
  if (loaded.outside > 0) {
    std::fprintf(stderr,
                 "Warning: %lu records of %s lie outside the chip's memory and are not written.\n",
                 static_cast<unsigned long>(loaded.outside), g_run.file.c_str());
  }
  const bool verified = write_device(*g_run.link, image);
  release_at_end();
  std::fclose(in);
  return verified ? EXIT_DONE : EXIT_FAILED;
}

}  // namespace

int run(int argc, char** argv) {
  install_signal_handlers();
  ensure_standard_streams();
  set_break_action(on_ctrl_break);
  set_port_failure_handler(on_port_failure);
  register_exit_hook(&g_port_closer);

  console_write("\nBrackenfold v1.0\n\n");
  const CommandLine cl = parse_command_line(argc - 1, argv + 1, g_run.port_index);
  switch (cl.job) {
    case Job::kHelp:
      print_help();
      finish(EXIT_HELP);
    case Job::kUsage:
      console_write("Incorrect usage. Run FERNWICK -h for help.\n");
      finish(EXIT_FAILED);
    case Job::kRead:
      g_run.file = cl.file;
      finish(read_job());
    case Job::kWrite:
      g_run.file = cl.file;
      finish(write_job());
  }
  finish(EXIT_FAILED);
}

}  // namespace fernwick
