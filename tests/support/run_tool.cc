#include "support/run_tool.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace fernwick::testing {

std::string preload_value(const std::string& library) {
  const std::string runtime = FERNWICK_SANITIZER_RUNTIME;
  return runtime.empty() ? library : runtime + " " + library;
}

ToolResult run_tool(const std::vector<std::string>& args, const ToolOptions& options) {
  return run_program(FERNWICK_BIN, args, options);
}

ToolResult run_program(const std::string& program, const std::vector<std::string>& args,
                       const ToolOptions& options) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return {};
  if (options.stdout_pipe_size > 0) fcntl(out_pipe[0], F_SETPIPE_SZ, options.stdout_pipe_size);
  // The runs keep their calibration records in a folder of the tests' own,
  // never in the user's (an option may name another).
  static const TempDir state_home;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    int gone[2];
    if (options.stdout_closed) {
      if (pipe(gone) != 0) _exit(126);
      close(gone[0]);
      dup2(gone[1], 1);
      close(gone[1]);
    }
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      close(fd);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    if (options.user >= 0) {
      const std::vector<gid_t> groups(options.groups.begin(), options.groups.end());
      if (setgroups(groups.size(), groups.data()) != 0 || setgid(options.user) != 0 ||
          setuid(options.user) != 0)
        _exit(126);
    }
    // A run that dies of a fault leaves no core file in the tests' folder.
    const rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (options.max_files > 0) {
      const rlimit limit = {static_cast<rlim_t>(options.max_files),
                            static_cast<rlim_t>(options.max_files)};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
    }
    setenv("XDG_STATE_HOME", state_home.path().c_str(), 1);
    for (const auto& kv : options.env) putenv(const_cast<char*>(kv.c_str()));
    if (!options.preload.empty()) setenv("LD_PRELOAD", preload_value(options.preload).c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    signal(SIGPIPE, SIG_DFL);
    execve(program.c_str(), argv.data(), environ);
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // Feed the input, then close it, while reading both outputs.
  signal(SIGPIPE, SIG_IGN);
  size_t fed = 0;
  int in_fd = in_pipe[1];
  int held_fd = -1;  // the input pipe, kept open without end of input
  if (options.input.empty()) {
    if (options.keep_input_open)
      held_fd = in_fd;
    else
      close(in_fd);
    in_fd = -1;
  } else {
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  ToolResult result;
  bool signalled = false;
  using Clock = std::chrono::steady_clock;
  Clock::time_point seen{};
  bool armed = false;
  bool full = false;  // the parked standard output pipe was found full
  const Clock::time_point give_up = Clock::now() + std::chrono::seconds(120);
  int open_outputs = 2;
  int parked_out = -1;  // standard output, no longer read
  while (open_outputs > 0) {
    pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
    int nfds = in_fd >= 0 ? 3 : 2;
    const bool waiting = options.signal && !signalled;
    int ready = poll(fds, nfds, waiting ? 1 : options.silence_limit_s * 1000);
    // A hung child is killed and fails the test that ran it.
    if (ready < 0 || (ready == 0 && !waiting) || Clock::now() > give_up) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        (i == 0 ? out_pipe[0] : err_pipe[0]) = -1;
        --open_outputs;
        continue;
      }
      (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
    }
    if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(in_fd, options.input.data() + fed, options.input.size() - fed);
      if (n > 0) fed += static_cast<size_t>(n);
      if (n < 0 || fed == options.input.size()) {
        if (options.keep_input_open)
          held_fd = in_fd;
        else
          close(in_fd);
        in_fd = -1;
      }
    }
    if (!options.stop_reading_after.empty() && out_pipe[0] >= 0 &&
        result.out.find(options.stop_reading_after) != std::string::npos) {
      if (options.close_output)
        close(out_pipe[0]);
      else
        parked_out = out_pipe[0];
      out_pipe[0] = -1;
      --open_outputs;
    }
    if (options.signal && !signalled && !armed &&
        result.out.find(options.signal_after) != std::string::npos) {
      armed = true;
      seen = Clock::now();
    }
    // The delay counts from the moment the parked output pipe is full, when
    // asked: the tool then waits to write.
    if (armed && options.signal_when_output_full && !full) {
      int buffered = 0;
      // A pipe takes writes a page at a time: once its last page is in use
      // it is not writable, and the tool waits.
      const int page = static_cast<int>(sysconf(_SC_PAGESIZE));
      if (parked_out >= 0 && ioctl(parked_out, FIONREAD, &buffered) == 0 &&
          buffered > fcntl(parked_out, F_GETPIPE_SZ) - page) {
        full = true;
        seen = Clock::now();
      }
    }
    if (armed && !signalled && (full || !options.signal_when_output_full) &&
        Clock::now() - seen >= std::chrono::milliseconds(options.signal_delay_ms)) {
      kill(pid, options.signal);
      if (options.then_signal) kill(pid, options.then_signal);
      signalled = true;
    }
  }
  if (in_fd >= 0) close(in_fd);
  if (held_fd >= 0) close(held_fd);
  for (int fd : {out_pipe[0], err_pipe[0], parked_out})
    if (fd >= 0) close(fd);
  int wstatus = 0;
  if (open_outputs > 0) kill(pid, SIGKILL);
  waitpid(pid, &wstatus, 0);
  if (WIFEXITED(wstatus))
    result.status = WEXITSTATUS(wstatus);
  else if (WIFSIGNALED(wstatus))
    result.status = 128 + WTERMSIG(wstatus);
  return result;
}

TempDir::TempDir() {
  char tmpl[] = "/tmp/fernwick-test-XXXXXX";
  const char* p = mkdtemp(tmpl);
  path_ = p ? p : "/tmp";
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool file_exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

int shell(const std::string& command, std::string* out) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int status = pclose(p);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool have_program(const std::string& program) {
  return shell("command -v " + program + " >/dev/null 2>&1") == 0;
}

std::string missing_program(const std::string& program, const std::string& package) {
  if (have_program(program)) return "";
  return program + " is not installed (Debian package " + package + ")";
}

std::string missing_intelhex() {
  if (shell("/usr/bin/python3 -c 'import intelhex' 2>/dev/null") == 0) return "";
  return "the intelhex module of /usr/bin/python3 is not installed (Debian package "
         "python3-intelhex)";
}

std::string missing_test_hooks() {
#ifdef FERNWICK_TEST_HOOKS
  return "";
#else
  return "the tool is built without its test hooks (cmake -DFERNWICK_TEST_HOOKS=ON)";
#endif
}

bool nobody_can_run_the_tool() {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgid(NOBODY) != 0 || setuid(NOBODY) != 0) _exit(1);
    _exit(access(FERNWICK_BIN, X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace fernwick::testing
