// The tool in a real terminal (tmux): what the user sees and types, the echo,
// and the terminal's settings after every way out.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "support/run_tool.h"
#include "support/socket_runs.h"
#include "support/text_scan.h"
#include "support/texts.h"
#include "support/vcd.h"

namespace fernwick::testing {
namespace {

class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = missing_program("tmux", "tmux"); !why.empty()) GTEST_SKIP() << why;
  }
  void TearDown() override { stop_terminal(); }

  void stop_terminal() {
    if (!socket_.empty()) shell("tmux -L " + socket_ + " kill-server >/dev/null 2>&1");
    socket_.clear();
  }

  // Starts the tool in a fresh terminal; `sim_options` follow the chip file.
  // The tool's process ID goes to the file "pid", its trace to "run.vcd".
  void start(const std::string& args, const std::string& sim_options = "") {
    start_script(sim_options,
                 "(echo $BASHPID > $D/pid; exec " + std::string(FERNWICK_BIN) + " " + args + ")\n");
  }
  // Runs `run`, shell lines that start the tool and leave its status in $?.
  void start_script(const std::string& sim_options, const std::string& run) {
    // Each start gets a terminal (a tmux server) of its own.
    stop_terminal();
    std::remove(dir_.file("status").c_str());
    // Not named for the tool: a test that no socket of the tool is left
    // behind looks for its name in /proc/net/unix, where tmux's appear.
    socket_ = "term-test-" + std::to_string(getpid()) + "-" + std::to_string(counter_++);
    const std::string script = dir_.file("run.sh");
    write_file(script, "D=" + dir_.path() + "\n" + "export FERNWICK_LPT1=sim:$D/chip.hex" +
                           sim_options + "\nexport FERNWICK_TRACE=$D/run.vcd\n" +
                           "stty -g > $D/before\n" + run + R"(
echo $? > $D/status.tmp
stty -g > $D/after
# Whatever the tool left unread in the terminal's input.
stty -icanon -echo min 0 time 3; dd bs=256 count=1 2>/dev/null > $D/rest
mv $D/status.tmp $D/status
sleep 60
)");
    ASSERT_EQ(shell("tmux -L " + socket_ + " -f /dev/null new-session -d -x " +
                    std::to_string(width_) + " -y 40 'bash --norc --noprofile " + script + "'"),
              0);
  }
  // From the start of a write job to its question.
  void reach_question() {
    ASSERT_TRUE(wait_for_screen("Press ENTER when ready."));
    keys("Enter");
    ASSERT_TRUE(wait_for_screen("Continue (Y/N)?"));
  }
  void keys(const std::string& tmux_keys) {
    shell("tmux -L " + socket_ + " send-keys " + tmux_keys);
  }
  std::string screen() {
    std::string out;
    shell("tmux -L " + socket_ + " capture-pane -p" + (join_lines_ ? " -J" : ""), &out);
    return out;
  }
  bool wait_for_screen(const std::string& text, int seconds = 20) {
    for (int i = 0; i < seconds * 20; ++i) {
      if (screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Waits for the tool to end; returns its exit status.
  int wait_for_end(int seconds = 30) {
    for (int i = 0; i < seconds * 20; ++i) {
      if (file_exists(dir_.file("status"))) return std::stoi(read_file(dir_.file("status")));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }
  pid_t tool_pid() {
    for (int i = 0; i < 100 && !file_exists(dir_.file("pid")); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return static_cast<pid_t>(std::stol("0" + read_file(dir_.file("pid"))));
  }
  unsigned last_pattern() {
    const VcdTrace t = parse_vcd(read_file(dir_.file("run.vcd")));
    EXPECT_TRUE(t.ok);
    return t.patterns.empty() ? 0xFF : t.patterns.back().second;
  }
  void expect_terminal_restored() {
    EXPECT_EQ(read_file(dir_.file("after")), read_file(dir_.file("before")));
    EXPECT_EQ(read_file(dir_.file("rest")), "") << "the tool left input behind";
  }

  TempDir dir_;
  std::string socket_;
  int width_ = 100;          // of the next terminal
  bool join_lines_ = false;  // screen() joins wrapped lines (and keeps trailing blanks)
  static inline int counter_ = 0;
};

TEST_F(Terminal, PromptKeysAreNotEchoedAndCtrlCIsSwallowed) {
  write_file(dir_.file("in.hex"), ":00000001FF\n");
  start("/1 -w " + dir_.file("in.hex"));
  ASSERT_TRUE(wait_for_screen("Press ENTER when ready."));
  keys("a b c C-c C-z");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(file_exists(dir_.file("status"))) << "Ctrl+C at the prompt ended the run";
  keys("Enter");
  ASSERT_TRUE(wait_for_screen("Continue (Y/N)?"));
  keys("n");
  EXPECT_EQ(wait_for_end(), 2);
  const std::string s = screen();
  EXPECT_NE(s.find("Operation aborted."), std::string::npos) << s;
  EXPECT_EQ(s.find("abc"), std::string::npos) << s;
  EXPECT_EQ(s.find("^C"), std::string::npos) << s;
  EXPECT_EQ(s.find("n\n"), std::string::npos) << s;
  expect_terminal_restored();
}

TEST_F(Terminal, CursorKeyAtTheQuestionAbortsAndLeavesNothing) {
  write_file(dir_.file("in.hex"), ":00000001FF\n");
  for (const char* key : {"Up", "F5", "Escape"}) {
    SCOPED_TRACE(key);
    start("/1 -w " + dir_.file("in.hex"));
    reach_question();
    keys(key);
    EXPECT_EQ(wait_for_end(), 2);
    EXPECT_NE(screen().find("Operation aborted."), std::string::npos);
    expect_terminal_restored();
  }
}

TEST_F(Terminal, BreakDuringAWriteJobRestoresTheTerminal) {
  start("/1 -w " + std::string(FERNWICK_SOURCE_DIR) + "/examples/blink.hex", ",realtime");
  reach_question();
  keys("y");
  ASSERT_TRUE(wait_for_screen("Writing PIC program memory..."));
  keys("x y z");  // typed while the chip is worked on: not shown
  keys("C-c");
  EXPECT_EQ(wait_for_end(), 0);
  const std::string s = screen();
  EXPECT_NE(s.find("Ctrl+Break pressed. Program aborting..."), std::string::npos) << s;
  EXPECT_NE(s.find("Now it is safe time to pull PIC out."), std::string::npos) << s;
  EXPECT_EQ(s.find("xyz"), std::string::npos) << s;
  EXPECT_EQ(read_file(dir_.file("after")), read_file(dir_.file("before")));
}

TEST_F(Terminal, VerifyingIsReplacedByDone) {
  start("/1 -w " + std::string(FERNWICK_SOURCE_DIR) + "/examples/blink.hex");
  reach_question();
  keys("Y");
  EXPECT_EQ(wait_for_end(), 0);
  const std::string s = screen();
  for (const char* line :
       {"Erasing PIC memory... Done.\n", "Writing PIC program memory... Done.\n",
        "Writing PIC data memory... Done.\n", "Writing PIC configuration memory... Done.\n\n",
        "Now it is safe time to pull PIC out.\n"}) {
    EXPECT_NE(s.find(line), std::string::npos) << line << "\n---\n" << s;
  }
  EXPECT_EQ(s.find("ying"), std::string::npos) << s;
  expect_terminal_restored();
}

// A verify error keeps its whole line on the screen, "Done." below it; the
// same run through a pipe gives the bytes it always gave.
TEST_F(Terminal, VerifyErrorLineKeepsItsValue) {
  const std::string blink = std::string(FERNWICK_SOURCE_DIR) + "/examples/blink.hex";
  start("/1 -w " + blink, ",bad=10");
  reach_question();
  keys("y");
  EXPECT_EQ(wait_for_end(), 2);
  const std::string s = screen();
  EXPECT_NE(s.find("Writing PIC program memory... Verifying...\n"
                   "Error! Word at address 10h bad (3FFFh).\n"
                   "Done.\n"
                   "Writing PIC data memory... Done.\n"),
            std::string::npos)
      << s;
  expect_terminal_restored();

  std::remove(dir_.file("chip.hex").c_str());
  ToolResult r =
      run_tool({"/1", "-w", blink},
               {.env = {"FERNWICK_LPT1=sim:" + dir_.file("chip.hex") + ",bad=10"}, .input = "\ry"});
  const std::string back = "\b\b\b\b\b\b\b\b\b\b\b\b";
  EXPECT_EQ(r.out, BANNER +
                       "Pull PIC into the socket. Press ENTER when ready.\n"
                       "All PIC data will be lost. Continue (Y/N)?\n\n"
                       "Erasing PIC memory... Done.\n"
                       "Writing PIC program memory... Verifying...\n\a"
                       "Error! Word at address 10h bad (3FFFh)." +
                       back + "Done.       \nWriting PIC data memory... Verifying..." + back +
                       "Done.\t\t\t \nWriting PIC configuration memory... Verifying..." + back +
                       "Done.\t\t\t \n\nNow it is safe time to pull PIC out.\n");
  EXPECT_EQ(r.status, 2);
}

// Ctrl+Z while the chip is powered does not stop the run: the job goes on
// and ends as usual. The shell runs it as a job of its own (job control on),
// as an interactive shell does: a stop would end the shell's wait with 148.
// The terminal's SIGTSTP comes from the test hook, at a port call in the
// middle of the program pass (half of the calls of a whole job), so the job
// runs on the simulator's virtual clock.
TEST_F(Terminal, CtrlZDuringAWriteJobIsIgnored) {
  if (const std::string why = missing_test_hooks(); !why.empty()) GTEST_SKIP() << why;
  const std::string blink = std::string(FERNWICK_SOURCE_DIR) + "/examples/blink.hex";
  const ToolResult count =
      run_tool({"/1", "-w", blink}, {.env = {"FERNWICK_LPT1=sim:" + dir_.file("count.hex"),
                                             "FERNWICK_TEST_SIGNAL=SIGHUP@999999999"},
                                     .input = "\ry"});
  const std::string tag = "test hook: ";
  const size_t at = count.err.rfind(tag);
  ASSERT_NE(at, std::string::npos) << count.err;
  const long calls = std::stol(count.err.substr(at + tag.size()));
  start_script("", "set -m\nFERNWICK_TEST_SIGNAL=SIGTSTP@" + std::to_string(calls / 2) + " " +
                       std::string(FERNWICK_BIN) + " /1 -w " + blink + "\n");
  reach_question();
  keys("y");
  EXPECT_EQ(wait_for_end(), 0);
  const std::string s = screen();
  EXPECT_NE(
      s.find("Writing PIC configuration memory... Done.\n\nNow it is safe time to pull PIC out."),
      std::string::npos)
      << s;
  EXPECT_EQ(last_pattern(), 0x00u);
  expect_terminal_restored();
}

// A terminal paused with Ctrl+S takes no output. SIGTERM ends the run all the
// same: the text that cannot be written is dropped, the lines go low, the
// chip file is saved.
TEST_F(Terminal, PausedTerminalDoesNotHoldATerminatedRun) {
  start("/1 -w " + std::string(FERNWICK_SOURCE_DIR) + "/examples/blink.hex", ",realtime");
  reach_question();
  keys("y");
  ASSERT_TRUE(wait_for_screen("Writing PIC program memory..."));
  keys("C-s");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const pid_t pid = tool_pid();
  ASSERT_GT(pid, 0);
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_for_end(20), 128 + SIGTERM);
  EXPECT_EQ(last_pattern(), 0x00u);
  EXPECT_EQ(read_file(dir_.file("chip.hex")).size(), 6178u) << "the chip file is saved";
  keys("C-q");
  expect_terminal_restored();
}

// The README shows a write job's screen at the end, the chip line and the
// configuration word on standard error among it: the screen the tool leaves
// on a terminal, each line's trailing blanks (where "Done." covers the rest
// of "Verifying...") taken off.
TEST_F(Terminal, TheReadmesWriteScreenIsTheTools) {
  const std::string readme = read_file(std::string(FERNWICK_SOURCE_DIR) + "/README.md");
  const std::string marker =
      "<!-- the screen of a write job, as tests/terminal_test.cc captures it -->\n```\n";
  const size_t at = readme.find(marker);
  ASSERT_NE(at, std::string::npos);
  const size_t begin = at + marker.size();
  const std::string shown = readme.substr(begin, readme.find("```\n", begin) - begin);
  join_lines_ = true;  // the configuration line is wider than the terminal
  width_ = 80;
  start("/1 -w " + std::string(FERNWICK_SOURCE_DIR) + "/examples/blink.hex");
  reach_question();
  keys("y");
  ASSERT_EQ(wait_for_end(), 0);
  std::string screen_text;
  for (std::string line : lines_of(screen())) {
    line.erase(line.find_last_not_of(' ') + 1);
    screen_text += line + "\n";
  }
  screen_text.erase(screen_text.find_last_not_of('\n') + 1);
  EXPECT_EQ(screen_text + "\n", shown);
}

// A run in the background (its own process group, not the terminal's) sets
// and restores the terminal without being stopped by SIGTTOU: SIGTERM at its
// prompt ends it, with the terminal as it was.
TEST_F(Terminal, RunInTheBackgroundEndsWithoutBeingStopped) {
  start_script("", "set -m\n" + std::string(FERNWICK_BIN) + " /1 -r $D/out.hex &\n" +
                       "echo $! > $D/pid\nwait -f $!\n");
  ASSERT_TRUE(wait_for_screen("Press ENTER when ready."));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const pid_t pid = tool_pid();
  ASSERT_GT(pid, 0);
  kill(pid, SIGTERM);
  kill(pid, SIGCONT);
  EXPECT_EQ(wait_for_end(20), 128 + SIGTERM);
  EXPECT_NE(screen().find("Terminated. Program aborting..."), std::string::npos) << screen();
  EXPECT_EQ(last_pattern(), 0x00u);
  expect_terminal_restored();
}

// A program of `words` words (word i holds i), a record a word: on a chip
// that leaves blank words alone, a write job takes about as long as the
// words it programs.
std::string counting_program(int words) {
  std::string cells;
  for (int i = 0; i < words; ++i) {
    char cell[16];
    std::snprintf(cell, sizeof cell, "%04X %04X\n", i, i);
    cells += cell;
  }
  return socket_as_hex(cells);
}

// The progress tests write a 16F628A, which skips blank words: 256 words of
// 4 ms cycles make a program pass of about a second in real time, long
// enough for counts every quarter of a second.
constexpr char COUNTED_CHIP[] = ",chip=16F628A";
constexpr int COUNTED_WORDS = 256;

// While a real-time write job programs, a count follows the phase's text; it
// is gone before the text goes on, so that the screen at the end is the one
// a run too short for any count leaves.
TEST_F(Terminal, ProgressShowsDuringAWriteAndTheScreenEndsAsWithout) {
  const std::string program = dir_.file("program.hex");
  write_file(program, counting_program(COUNTED_WORDS));
  start("/1 -w " + program, COUNTED_CHIP);
  reach_question();
  keys("y");
  ASSERT_EQ(wait_for_end(), 0);
  const std::string without = screen();
  ASSERT_NE(without.find("Now it is safe time to pull PIC out."), std::string::npos) << without;

  std::remove(dir_.file("chip.hex").c_str());
  start("/1 -w " + program, std::string(COUNTED_CHIP) + ",realtime");
  reach_question();
  keys("y");
  // "Writing PIC program memory... N/2048" at the end of a line.
  const auto counting = [](const std::string& screen) {
    const std::string count = between(screen, "Writing PIC program memory... ", "/2048\n");
    return !count.empty() && count.find_first_not_of("0123456789") == std::string::npos;
  };
  bool seen = false;
  std::string middle;
  for (int i = 0; i < 30 * 20 && !seen; ++i) {
    middle = screen();
    seen = counting(middle);
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(seen) << middle;
  EXPECT_EQ(wait_for_end(60), 0);
  EXPECT_EQ(screen(), without);
  expect_terminal_restored();
}

// On a terminal too narrow for the count beside the phase's text, no count is
// shown: a line that wrapped could not be taken back.
TEST_F(Terminal, NoProgressWhereTheLineWouldWrap) {
  width_ = 38;         // "Writing PIC program memory... " and "10/1024" need 38
  join_lines_ = true;  // the prompts wrap
  start("/1 -w " + std::string(FERNWICK_SOURCE_DIR) + "/examples/blink.hex", ",realtime");
  reach_question();
  keys("y");
  ASSERT_TRUE(wait_for_screen("Writing PIC program memory..."));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::string middle = screen();
  keys("C-c");
  EXPECT_EQ(wait_for_end(), 0);
  EXPECT_NE(middle.find("Writing PIC program memory... \n"), std::string::npos) << middle;
  EXPECT_EQ(middle.find("/1024"), std::string::npos) << middle;
  expect_terminal_restored();
}

// Standard output into a file, the keys from the terminal: the file gets the
// job's bytes and nothing else, however long the job runs.
TEST_F(Terminal, NoProgressWhenStandardOutputIsNotATerminal) {
  const std::string program = dir_.file("program.hex");
  write_file(program, counting_program(COUNTED_WORDS));
  start_script(std::string(COUNTED_CHIP) + ",realtime", "(echo $BASHPID > $D/pid; exec " +
                                                            std::string(FERNWICK_BIN) + " /1 -w " +
                                                            program + " > $D/out.txt)\n");
  const std::string out = dir_.file("out.txt");
  auto wait_for_file = [&](const std::string& text) {
    for (int i = 0; i < 20 * 20; ++i) {
      if (file_exists(out) && read_file(out).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  ASSERT_TRUE(wait_for_file("Press ENTER when ready."));
  keys("Enter");
  ASSERT_TRUE(wait_for_file("Continue (Y/N)?"));
  keys("y");
  EXPECT_EQ(wait_for_end(60), 0);
  EXPECT_EQ(read_file(out), BANNER + PROMPT + QUESTION + WRITE_TEXT + RELEASE);
  expect_terminal_restored();
}

}  // namespace
}  // namespace fernwick::testing
