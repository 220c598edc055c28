// Runs started at the same instant on one name that does not exist yet: a
// new chip file, or a new output name, some of them naming it through a
// symbolic link to it. Exactly one run gets past the opening and holds it;
// every other one is refused at once with the exact text, and no name is
// left behind by any of them, however they interleave. Each round is
// checked on every run, for as many rounds as FERNWICK_RACE_ROUNDS says
// (the stress form: FERNWICK_RACE_ROUNDS=200; the suite runs a few dozen).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/run_tool.h"
#include "support/texts.h"

extern char** environ;

namespace fernwick::testing {
namespace {

constexpr int RUNS = 8;

int rounds() {
  const char* value = std::getenv("FERNWICK_RACE_ROUNDS");
  const int n = value ? std::atoi(value) : 0;
  return n > 0 ? n : 25;
}

// One run of the tool: its standard input, and its standard output and
// error together, as read so far.
struct Child {
  pid_t pid = -1;
  int input = -1;
  int output = -1;
  std::string text;
  bool ended = false;  // its output is closed
  int status = -1;
};

// Starts the runs, each with its arguments and FERNWICK_LPT1, held at a gate
// until all of them are forked, then let go together.
std::vector<Child> start_together(const std::vector<std::vector<std::string>>& args,
                                  const std::vector<std::string>& ports) {
  std::vector<Child> children(args.size());
  int gate[2];
  if (pipe(gate) != 0) return {};
  for (size_t i = 0; i < args.size(); ++i) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      if (std::strncmp(*e, "FERNWICK_", 9) != 0) env.push_back(*e);
    }
    env.push_back("FERNWICK_LPT1=" + ports[i]);
    std::vector<char*> envp, argv;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = FERNWICK_BIN;
    std::vector<std::string> words = args[i];
    argv.push_back(program.data());
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(out[1], 2);
      close(gate[1]);
      char c;
      while (read(gate[0], &c, 1) < 0 && errno == EINTR) {
      }
      for (int fd : {in[0], in[1], out[0], out[1], gate[0]}) close(fd);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    children[i].pid = pid;
    children[i].input = in[1];
    children[i].output = out[0];
  }
  close(gate[0]);
  close(gate[1]);  // every run goes now
  return children;
}

// Reads every run's output until it shows `until` or ends.
void read_until(std::vector<Child>& children, const std::string& until) {
  for (;;) {
    std::vector<pollfd> waiting;
    std::vector<Child*> who;
    for (auto& c : children) {
      if (!c.ended && c.text.find(until) == std::string::npos) {
        waiting.push_back({c.output, POLLIN, 0});
        who.push_back(&c);
      }
    }
    if (waiting.empty()) return;
    // A run that neither ends nor prompts is a fault the checks then show.
    if (poll(waiting.data(), waiting.size(), 20000) <= 0) return;
    for (size_t i = 0; i < waiting.size(); ++i) {
      if (!waiting[i].revents) continue;
      char buffer[4096];
      const ssize_t n = read(who[i]->output, buffer, sizeof buffer);
      if (n > 0) {
        who[i]->text.append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        who[i]->ended = true;
      }
    }
  }
}

void finish(std::vector<Child>& children) {
  for (auto& c : children) {
    close(c.input);
    c.input = -1;
  }
  read_until(children, std::string(1, '\0'));  // to the end of every output
  for (auto& c : children) {
    close(c.output);
    int status = 0;
    waitpid(c.pid, &status, 0);
    c.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
}

class RacingRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string chip = dir_.file("ref-chip.hex");
    ToolResult r = run_tool({"/1", "-r", dir_.file("ref-read.hex")},
                            {.env = {"FERNWICK_LPT1=sim:" + chip}, .input = "\r"});
    ASSERT_EQ(r.status, 0) << r.out;
    blank_read_ = read_file(dir_.file("ref-read.hex"));
    blank_chip_ = read_file(chip);
    ASSERT_EQ(blank_read_.size(), 6178u);
  }

  // One run of a round: its arguments, its FERNWICK_LPT1 and all it may
  // print when it is refused.
  struct Racer {
    std::vector<std::string> args;
    std::string port;
    std::string refusal;
  };
  using Setup = std::function<std::vector<Racer>(const std::string& folder)>;
  // What is wrong with the folder once the run `holder` is done, or empty.
  using Check = std::function<std::string(const std::string& folder, int holder)>;

  // Each round in a fresh folder: the runs start together; exactly one waits
  // at the prompt and the others end with their refusal; the one is then let
  // go and ends well.
  void race_rounds(const std::string& what, const Setup& setup, const Check& check) {
    const int n = rounds();
    int faulty = 0;
    std::string first_fault;
    for (int r = 0; r < n; ++r) {
      const std::string folder = dir_.file("round" + std::to_string(r));
      std::filesystem::create_directory(folder);
      const std::string fault = race(folder, setup(folder), check);
      if (!fault.empty() && faulty++ == 0)
        first_fault = "round " + std::to_string(r) + ": " + fault;
      std::filesystem::remove_all(folder);
    }
    std::printf("[ RACE     ] %d rounds of %d runs on %s, %d with a fault\n", n, RUNS, what.c_str(),
                faulty);
    EXPECT_EQ(faulty, 0) << first_fault;
  }

  std::string race(const std::string& folder, const std::vector<Racer>& racers,
                   const Check& check) {
    std::vector<std::vector<std::string>> args;
    std::vector<std::string> ports;
    for (const Racer& racer : racers) {
      args.push_back(racer.args);
      ports.push_back(racer.port);
    }
    std::vector<Child> children = start_together(args, ports);
    if (children.size() != RUNS) return "cannot start the runs";
    read_until(children, PROMPT);
    int holder = -1, holders = 0;
    for (int i = 0; i < RUNS; ++i) {
      if (children[i].text.find(PROMPT) != std::string::npos) {
        holder = i;
        ++holders;
      }
    }
    if (holder >= 0) {
      (void)!write(children[holder].input, "\r", 1);
    }
    finish(children);
    std::string fault;
    if (holders != 1) fault += std::to_string(holders) + " runs got past the opening; ";
    for (int i = 0; i < RUNS; ++i) {
      const Child& c = children[i];
      const std::string expected =
          i == holder ? BANNER + PROMPT + READ_TEXT + NO_ID_LINE + BLANK_READ_LINE + RELEASE
                      : racers[i].refusal;
      if (c.status != (i == holder ? 0 : 2) || without_configuration(c.text) != expected) {
        fault += "run " + std::to_string(i) + " (" + ports[i] + ") ended " +
                 std::to_string(c.status) + ": " + c.text + "; ";
      }
    }
    if (holder >= 0) fault += check(folder, holder);
    return fault;
  }

  TempDir dir_;
  std::string blank_read_, blank_chip_;
};

std::string left_in(const std::string& folder, std::vector<std::string> expected) {
  std::sort(expected.begin(), expected.end());
  const std::vector<std::string> names = names_in(folder);
  return names == expected ? "" : "left in the folder: " + ::testing::PrintToString(names) + "; ";
}

// Half the runs name the new chip file by its name, half by a symbolic link
// to it; each reads into an output of its own.
TEST_F(RacingRuns, OnANewChipFileOneRunHoldsItAndTheOthersAreRefused) {
  race_rounds(
      "a new chip file",
      [](const std::string& d) {
        std::filesystem::create_symlink("chip.hex", d + "/link.hex");
        std::vector<Racer> racers;
        for (int i = 0; i < RUNS; ++i) {
          const std::string port = "sim:" + d + (i % 2 ? "/link.hex" : "/chip.hex");
          racers.push_back(
              {{"/1", "-r", d + "/out" + std::to_string(i) + ".hex"},
               port,
               BANNER + BEL + "Error: Cannot open LPT1 (" + port + "): in use by another run!\n"});
        }
        return racers;
      },
      [&](const std::string& d, int holder) {
        const std::string out = "out" + std::to_string(holder) + ".hex";
        std::string f = left_in(d, {"chip.hex", "link.hex", out});
        if (read_file(d + "/chip.hex") != blank_chip_) f += "the chip file is not complete; ";
        if (read_file(d + "/" + out) != blank_read_) f += "the output is not complete; ";
        if (!std::filesystem::is_symlink(d + "/link.hex")) f += "the link is gone; ";
        return f;
      });
}

// Every run has a chip file of its own; half name the new output by its
// name, half by a symbolic link to it.
TEST_F(RacingRuns, OnANewOutputNameOneRunHoldsItAndTheOthersAreRefused) {
  race_rounds(
      "a new output name",
      [](const std::string& d) {
        std::filesystem::create_symlink("out.hex", d + "/link.hex");
        std::vector<Racer> racers;
        for (int i = 0; i < RUNS; ++i) {
          const std::string name = d + (i % 2 ? "/link.hex" : "/out.hex");
          // Standard error goes the same way here: the line that says why.
          racers.push_back({{"/1", "-r", name},
                            "sim:" + d + "/chip" + std::to_string(i) + ".hex",
                            BANNER + BEL + "Error: Cannot open output file!\nCannot write " + name +
                                ": another run is about to make this file. Wait for it to end, or "
                                "choose another name.\n"});
        }
        return racers;
      },
      [&](const std::string& d, int holder) {
        std::string f =
            left_in(d, {"chip" + std::to_string(holder) + ".hex", "link.hex", "out.hex"});
        if (read_file(d + "/out.hex") != blank_read_) f += "the output is not complete; ";
        return f;
      });
}

}  // namespace
}  // namespace fernwick::testing
