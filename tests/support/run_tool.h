// Runs the real fernwick binary as a child process for end-to-end tests:
// given arguments, extra environment and the bytes of its standard input,
// returns everything it wrote to standard output and its exit status.
#pragma once

#include <string>
#include <vector>

namespace fernwick::testing {

struct ToolResult {
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error
  int status = -1;  // exit status, or 128 + signal when killed
};

struct ToolOptions {
  // "NAME=value", added to (or replacing) the environment; XDG_STATE_HOME
  // is a folder of the test binary's own unless named here.
  std::vector<std::string> env;
  std::string input;             // standard input (a pipe, closed after these bytes)
  bool keep_input_open = false;  // leave the pipe open after the bytes (no end of input)
  std::string cwd;               // working directory, empty for the current one
  // A library to preload (LD_PRELOAD), empty for none. In a sanitizer build
  // the sanitizer's runtime is preloaded before it, as it must come first.
  std::string preload;
  // Standard output is a pipe whose reader is gone before the run starts:
  // every write gets EPIPE (or SIGPIPE); `out` stays empty.
  bool stdout_closed = false;
  // A console that stops taking output: once this has appeared on standard
  // output, the test reads no more of it and (with `close_output`) closes
  // its end of the pipe; `out` ends there.
  std::string stop_reading_after;
  bool close_output = false;
  int stdout_pipe_size = 0;  // when > 0: the standard output pipe's capacity (F_SETPIPE_SZ)
  // When > 0: send this signal to the child once `signal_after` has appeared on its
  // standard output.
  int signal = 0;
  std::string signal_after;
  int signal_delay_ms = 0;  // and this long after that
  // With `stop_reading_after`: the delay counts from the moment the unread
  // standard output pipe is full, and the tool waits to write.
  bool signal_when_output_full = false;
  int then_signal = 0;           // when > 0: sent right after `signal`, back to back
  int user = -1;                 // when >= 0: run as this user and group ID (the tests run as root)
  std::vector<unsigned> groups;  // and with these supplementary groups
  int max_files = 0;             // when > 0: the child's limit of open files (ulimit -n)
  // A child that writes nothing for this long is taken as hung: killed, and
  // the test that ran it fails. A real-time write job is silent while it
  // programs the whole memory.
  int silence_limit_s = 20;
};

ToolResult run_tool(const std::vector<std::string>& args, const ToolOptions& options = {});
// The same for any program, e.g. this test binary itself (/proc/self/exe).
ToolResult run_program(const std::string& program, const std::vector<std::string>& args,
                       const ToolOptions& options = {});
// The LD_PRELOAD value that loads `library` into a program of this build.
std::string preload_value(const std::string& library);

// The banner every run starts with.
inline const std::string BANNER = "\nBrackenfold v1.0\n\n";

// A fresh temporary folder, removed with its contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
// The lines of `text`, without their line feeds.
std::vector<std::string> lines_of(const std::string& text);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);
// The names in a folder, sorted.
std::vector<std::string> names_in(const std::string& folder);
// Runs a shell command line; returns its exit status and fills `out` with stdout.
int shell(const std::string& command, std::string* out = nullptr);
// True when `program` is on PATH.
bool have_program(const std::string& program);
// Why a test that needs `program` (from the Debian package `package`) cannot
// run here, for GTEST_SKIP(); empty when it is on PATH.
std::string missing_program(const std::string& program, const std::string& package);
// The same for the intelhex module of /usr/bin/python3.
std::string missing_intelhex();
// The same for a test that drives the tool's test hooks (FERNWICK_TEST_SIGNAL,
// FERNWICK_TEST_WAIT_SIGNAL), which only a test build compiles in.
std::string missing_test_hooks();

// The user and group ID of nobody, for runs as an ordinary user.
constexpr int NOBODY = 65534;
// Whether nobody can run the binary from where it was built.
bool nobody_can_run_the_tool();

}  // namespace fernwick::testing
