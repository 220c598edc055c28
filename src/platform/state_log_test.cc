#include "platform/state_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_tool.h"

namespace fernwick {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

mode_t mode_of(const std::string& path) {
  struct stat st = {};
  lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

std::vector<std::string> lines_of(const StateLog& log) {
  std::vector<std::string> lines;
  std::string error;
  EXPECT_TRUE(log.lines(lines, error)) << error;
  return lines;
}

// The folders missing on the way are made 0700, the file 0600; lines come
// back oldest first, and a log not made yet has none.
TEST(StateLog, AppendsToAFileOnlyTheUserMayRead) {
  TempDir dir;
  const std::string folder = dir.file("state/fernwick");
  const StateLog log(folder, "calibration");
  EXPECT_TRUE(lines_of(log).empty());
  EXPECT_FALSE(std::filesystem::exists(folder)) << "reading makes nothing";
  std::string error;
  ASSERT_TRUE(log.append("first", error)) << error;
  ASSERT_TRUE(log.append("second\nwith a line feed", error)) << error;
  EXPECT_EQ(lines_of(log), (std::vector<std::string>{"first", "second with a line feed"}));
  EXPECT_EQ(mode_of(dir.file("state")), 0700u);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder + "/calibration"), 0600u);
  EXPECT_EQ(read_file(folder + "/calibration"), "first\nsecond with a line feed\n");
}

// Past its bound the file is turned over once: the newest records stay,
// the two files together never hold much more than twice the bound.
TEST(StateLog, SizeIsBounded) {
  TempDir dir;
  const StateLog log(dir.path(), "log");
  const std::string record(99, 'x');  // 100 bytes with its line feed
  std::string error;
  const int records = 3 * StateLog::MAX_BYTES / 100;
  for (int i = 0; i < records; ++i) {
    ASSERT_TRUE(log.append(record.substr(0, 90) + std::to_string(100000 + i), error)) << error;
  }
  const auto size = [&](const std::string& name) {
    return static_cast<long>(std::filesystem::file_size(dir.file(name)));
  };
  EXPECT_LE(size("log"), StateLog::MAX_BYTES);
  EXPECT_LE(size("log.1"), StateLog::MAX_BYTES);
  const std::vector<std::string> lines = lines_of(log);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), record.substr(0, 90) + std::to_string(100000 + records - 1));
  EXPECT_GE(static_cast<long>(lines.size()) * 100, StateLog::MAX_BYTES) << "a bound's worth kept";
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_LT(lines[i - 1], lines[i]) << "in order";
}

// What another user could have put in the way is refused, never followed or
// written: a symbolic link in the file's place, a hard link, a folder that
// others may write, a folder that is a symbolic link.
TEST(StateLog, RefusesWhatItCannotTrust) {
  struct Case {
    const char* name;
    void (*plant)(const TempDir& dir);
    std::string error;  // after the log's folder
  } cases[] = {
      {"a symbolic link in the file's place",
       [](const TempDir& dir) {
         std::filesystem::create_directory(dir.file("f"));
         chmod(dir.file("f").c_str(), 0700);
         symlink(dir.file("target").c_str(), dir.file("f/log").c_str());
       },
       "/log is a symbolic link, which is not followed"},
      {"a hard link",
       [](const TempDir& dir) {
         std::filesystem::create_directory(dir.file("f"));
         chmod(dir.file("f").c_str(), 0700);
         write_file(dir.file("target"), "");
         link(dir.file("target").c_str(), dir.file("f/log").c_str());
       },
       "/log is not a plain file of the user's"},
      {"a folder others may write",
       [](const TempDir& dir) {
         std::filesystem::create_directory(dir.file("f"));
         chmod(dir.file("f").c_str(), 0777);
       },
       " is not the user's own folder"},
      {"a folder that is a symbolic link",
       [](const TempDir& dir) {
         std::filesystem::create_directory(dir.file("elsewhere"));
         chmod(dir.file("elsewhere").c_str(), 0700);
         symlink(dir.file("elsewhere").c_str(), dir.file("f").c_str());
       },
       ": Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.plant(dir);
    const StateLog log(dir.file("f"), "log");
    std::string error;
    EXPECT_FALSE(log.append("values", error));
    EXPECT_EQ(error, dir.file("f") + c.error);
    std::vector<std::string> lines;
    EXPECT_FALSE(log.lines(lines, error));
    EXPECT_FALSE(std::filesystem::exists(dir.file("target")) &&
                 std::filesystem::file_size(dir.file("target")) > 0)
        << "nothing written through a link";
    EXPECT_FALSE(std::filesystem::exists(dir.file("elsewhere/log")));
  }
}

// $XDG_STATE_HOME when it is an absolute path, else the home folder's
// .local/state.
TEST(StateLog, TheUsersStateFolder) {
  const char* state = std::getenv("XDG_STATE_HOME");
  const std::string saved_state = state ? state : "";
  const char* home = std::getenv("HOME");
  const std::string saved_home = home ? home : "";
  struct Case {
    const char* state;  // null: unset
    const char* home;
    std::string folder;
  } cases[] = {
      {"/var/state", "/home/u", "/var/state/fernwick"},
      {"relative/state", "/home/u", "/home/u/.local/state/fernwick"},
      {"", "/home/u", "/home/u/.local/state/fernwick"},
      {nullptr, "/home/u", "/home/u/.local/state/fernwick"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state ? c.state : "unset");
    if (c.state) {
      setenv("XDG_STATE_HOME", c.state, 1);
    } else {
      unsetenv("XDG_STATE_HOME");
    }
    setenv("HOME", c.home, 1);
    EXPECT_EQ(state_folder(), c.folder);
  }
  if (state) {
    setenv("XDG_STATE_HOME", saved_state.c_str(), 1);
  } else {
    unsetenv("XDG_STATE_HOME");
  }
  if (home) {
    setenv("HOME", saved_home.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
}

}  // namespace
}  // namespace fernwick
