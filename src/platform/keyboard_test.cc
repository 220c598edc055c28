#include "platform/keyboard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/shutdown.h"
#include "platform/signals.h"

namespace fernwick {
namespace {

// Puts `fd` in place of standard input for the life of the object.
class StdinSwap {
 public:
  explicit StdinSwap(int fd) : saved_(dup(STDIN_FILENO)) { dup2(fd, STDIN_FILENO); }
  ~StdinSwap() {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

std::vector<int> keys_until_end(int limit = 16) {
  std::vector<int> keys;
  for (int i = 0; i < limit; ++i) {
    const int key = read_key();
    keys.push_back(key);
    if (key == KEY_END_OF_INPUT) break;
  }
  return keys;
}

std::vector<int> keys_from_pipe(const std::string& bytes) {
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  EXPECT_EQ(write(p[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(p[1]);
  StdinSwap swap(p[0]);
  close(p[0]);
  return keys_until_end();
}

TEST(KeyboardPipe, LineEndsAreOneEnterEachAndEndOfInputIsReported) {
  constexpr int E = KEY_ENTER;
  constexpr int END = KEY_END_OF_INPUT;
  const struct {
    std::string bytes;
    std::vector<int> keys;
  } cases[] = {
      {"\r", {E, END}},
      {"\n", {E, END}},
      {"\r\n", {E, END}},
      {"\r\r\n", {E, E, END}},
      {"\n\r", {E, E, END}},
      {"\n\n", {E, E, END}},
      {"y\r\nx", {'y', E, 'x', END}},
      {std::string("\x03\x1a\x1b", 3), {3, 26, 27, END}},
      {"", {END}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keys_from_pipe(c.bytes), c.keys) << "input of " << c.bytes.size() << " bytes";
  }
}

TEST(KeyboardPipe, EndOfInputStaysAndForgetsAPendingCarriageReturn) {
  // A CR at the very end must not swallow the LF of whatever is read later.
  EXPECT_EQ(keys_from_pipe("\r"), (std::vector<int>{KEY_ENTER, KEY_END_OF_INPUT}));
  EXPECT_EQ(keys_from_pipe("\n"), (std::vector<int>{KEY_ENTER, KEY_END_OF_INPUT}));
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  close(p[1]);
  StdinSwap swap(p[0]);
  close(p[0]);
  EXPECT_EQ(read_key(), KEY_END_OF_INPUT);
  EXPECT_EQ(read_key(), KEY_END_OF_INPUT);
}

// A pseudo-terminal as standard input; the master side types the keys.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_name_ = ptsname(master_);
  }
  ~Pty() {
    if (master_ >= 0) close(master_);
  }
  bool ok() const { return !slave_name_.empty(); }
  int master() const { return master_; }
  const std::string& slave_name() const { return slave_name_; }

  termios settings() const {
    termios t = {};
    tcgetattr(master_, &t);  // the master reads the terminal's (slave's) settings
    return t;
  }

  // Types `bytes` once a key read has put the terminal into raw mode, so the
  // line discipline treats them as the read will see them.
  std::thread type_when_raw(std::string bytes) {
    return std::thread([this, bytes] {
      for (int i = 0; i < 5000 && (settings().c_lflag & ICANON); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      // Never raw: a line feed at least ends a canonical read, and the test fails.
      const std::string out = (settings().c_lflag & ICANON) ? bytes + "\n" : bytes;
      if (write(master_, out.data(), out.size()) < 0) return;
    });
  }

 private:
  int master_ = -1;
  std::string slave_name_;
};

class KeyboardTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pty_.ok()) GTEST_SKIP() << "no pseudo-terminal";
    slave_ = open(pty_.slave_name().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
    swap_ = std::make_unique<StdinSwap>(slave_);
  }
  void TearDown() override {
    swap_.reset();
    if (slave_ >= 0) close(slave_);
  }

  std::vector<int> type(const std::string& bytes, size_t count) {
    std::thread typist = pty_.type_when_raw(bytes);
    std::vector<int> keys;
    for (size_t i = 0; i < count; ++i) keys.push_back(read_key());
    typist.join();
    return keys;
  }

  Pty pty_;
  int slave_ = -1;
  std::unique_ptr<StdinSwap> swap_;
};

TEST_F(KeyboardTerminal, EscapeSequencesAreOneKeyWithNothingLeftBehind) {
  const struct {
    const char* name;
    std::string bytes;
    std::vector<int> keys;
  } cases[] = {
      {"cursor up (CSI)", "\x1b[Ax", {KEY_EXTENDED, 'x'}},
      {"F5 with parameters", "\x1b[15~y", {KEY_EXTENDED, 'y'}},
      {"ctrl+right", "\x1b[1;5C\r", {KEY_EXTENDED, KEY_ENTER}},
      {"F1 (SS3)", "\x1bOPz", {KEY_EXTENDED, 'z'}},
      {"F1 on the Linux console", "\x1b[[Aq", {KEY_EXTENDED, 'q'}},
      {"alt+x", "\x1bxY", {KEY_EXTENDED, 'Y'}},
      {"lone ESC", "\x1b", {27}},
      {"ENTER is CR, untranslated", "\r", {KEY_ENTER}},
      {"Ctrl+C and Ctrl+Z are plain codes", "\x03\x1a", {3, 26}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(type(c.bytes, c.keys.size()), c.keys) << c.name;
  }
}

TEST_F(KeyboardTerminal, EachReadLeavesTheTerminalAsItFoundIt) {
  const termios before = pty_.settings();
  type("a", 1);
  const termios after = pty_.settings();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_cc[VINTR], before.c_cc[VINTR]);
  EXPECT_EQ(after.c_cc[VSUSP], before.c_cc[VSUSP]);
}

TEST_F(KeyboardTerminal, SessionTurnsEchoOffUntilItEnds) {
  const termios before = pty_.settings();
  ASSERT_TRUE(before.c_lflag & ECHO);
  keyboard_begin_session();
  termios during = pty_.settings();
  EXPECT_FALSE(during.c_lflag & ECHO);
  EXPECT_TRUE(during.c_lflag & ISIG) << "Ctrl+C must still break outside the prompts";
  EXPECT_TRUE(during.c_lflag & ICANON);
  EXPECT_EQ(type("k", 1), std::vector<int>{'k'});
  during = pty_.settings();
  EXPECT_FALSE(during.c_lflag & ECHO) << "a key read must return to the session's settings";
  EXPECT_EQ(during.c_cc[VINTR], before.c_cc[VINTR]);
  keyboard_end_session();
  EXPECT_EQ(pty_.settings().c_lflag, before.c_lflag);
  keyboard_end_session();
  EXPECT_EQ(pty_.settings().c_lflag, before.c_lflag) << "a second end changes nothing";
}

// In a child that has the pseudo-terminal as its controlling terminal, so the
// terminal's signal keys reach it: Ctrl+C at a prompt is a key, Ctrl+\ breaks
// the wait, and ending the session on the way out restores the terminal.
TEST(KeyboardControllingTerminal, CtrlCIsAKeyCtrlBackslashBreaksAndTheWayOutRestores) {
  Pty pty;
  if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal";
  const termios before = pty.settings();
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    setsid();
    const int tty = open(pty.slave_name().c_str(), O_RDWR);  // becomes the controlling tty
    if (tty < 0) _exit(10);
    dup2(tty, STDIN_FILENO);
    install_signal_handlers();
    keyboard_begin_session();
    const unsigned char key = static_cast<unsigned char>(read_key());
    if (write(report[1], &key, 1) < 0) _exit(11);
    if (read_key() != KEY_BREAK) _exit(12);  // broken by Ctrl+\ .
    const unsigned char s = static_cast<unsigned char>(take_break());
    if (write(report[1], &s, 1) < 0) _exit(11);
    keyboard_end_session();
    end_process(40);
  }
  close(report[1]);
  auto wait_for = [&](tcflag_t lflag_clear) {
    for (int i = 0; i < 5000 && (pty.settings().c_lflag & lflag_clear); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  wait_for(ICANON);
  ASSERT_EQ(write(pty.master(), "\x03", 1), 1);
  unsigned char got = 0;
  ASSERT_EQ(read(report[0], &got, 1), 1);
  EXPECT_EQ(got, 3);
  // The report came after the first read had restored the terminal: the next
  // switch to raw is the second read's.
  wait_for(ICANON);
  ASSERT_EQ(write(pty.master(), "\x1c", 1), 1);
  ASSERT_EQ(read(report[0], &got, 1), 1);
  EXPECT_EQ(got, SIGQUIT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 40);
  const termios after = pty.settings();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  close(report[0]);
}

}  // namespace
}  // namespace fernwick
