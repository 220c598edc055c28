// The tool in a real terminal (tmux): what the user sees and types, the echo,
// and the terminal's settings after every way out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/run_tool.h"

namespace fernwick::testing {
namespace {

class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_program("tmux")) GTEST_SKIP() << "tmux (Debian package tmux) is not installed";
  }
  void TearDown() override { stop_terminal(); }

  void stop_terminal() {
    if (!socket_.empty()) shell("tmux -L " + socket_ + " kill-server >/dev/null 2>&1");
    socket_.clear();
  }

  // Starts the tool in a fresh terminal; `sim_options` follow the chip file.
  void start(const std::string& args, const std::string& sim_options = "") {
    // Each start gets a terminal (a tmux server) of its own.
    stop_terminal();
    std::remove(dir_.file("status").c_str());
    socket_ = "fernwick-test-" + std::to_string(getpid()) + "-" + std::to_string(counter_++);
    const std::string script = dir_.file("run.sh");
    write_file(script, "D=" + dir_.path() + "\n" + "export FERNWICK_LPT1=sim:$D/chip.hex" +
                           sim_options + "\n" + "stty -g > $D/before\n" + FERNWICK_BIN + " " +
                           args + "\n" + R"(
echo $? > $D/status.tmp
stty -g > $D/after
# Whatever the tool left unread in the terminal's input.
stty -icanon -echo min 0 time 3; dd bs=256 count=1 2>/dev/null > $D/rest
mv $D/status.tmp $D/status
sleep 60
)");
    ASSERT_EQ(
        shell("tmux -L " + socket_ +
              " -f /dev/null new-session -d -x 100 -y 40 'bash --norc --noprofile " + script + "'"),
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
    shell("tmux -L " + socket_ + " capture-pane -p", &out);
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
  void expect_terminal_restored() {
    EXPECT_EQ(read_file(dir_.file("after")), read_file(dir_.file("before")));
    EXPECT_EQ(read_file(dir_.file("rest")), "") << "the tool left input behind";
  }

  TempDir dir_;
  std::string socket_;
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

}  // namespace
}  // namespace fernwick::testing
