// Every file a run touches, end to end on the real binary: the write job's
// hex file, the simulator's chip file and the read job's output (and the
// trace file, which may be none of them), each reached
// by its own name, by a symbolic link and by a hard link, in folders and with
// owners, ACLs and limits that rule out the easy way of replacing it, and
// ended normally, by a break, by a refusal and by SIGKILL at the prompt. The
// user's file comes back either exactly as it was (content, owner, group,
// mode, extended attributes, links) or complete with the new content and
// nothing else changed; no temporary or lock file is left beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/run_tool.h"
#include "support/texts.h"

namespace fernwick::testing {
namespace {

constexpr unsigned USERS_GROUP = 100;

// What a user sees of a file, the content apart.
struct Metadata {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  nlink_t links = 0;
  std::map<std::string, std::string> attributes;  // the ACL is system.posix_acl_access
  bool operator==(const Metadata&) const = default;
};

Metadata metadata_of(const std::string& path) {
  Metadata m;
  struct stat st = {};
  if (stat(path.c_str(), &st) != 0) return m;
  m = {st.st_uid, st.st_gid, st.st_mode, st.st_nlink, {}};
  char list[4096];
  const ssize_t n = listxattr(path.c_str(), list, sizeof list);
  for (ssize_t at = 0; n > 0 && at < n;) {
    const std::string name = list + at;
    at += static_cast<ssize_t>(name.size()) + 1;
    char value[4096];
    const ssize_t v = getxattr(path.c_str(), name.c_str(), value, sizeof value);
    m.attributes[name] = v >= 0 ? std::string(value, static_cast<size_t>(v)) : "?";
  }
  return m;
}

std::string describe(const Metadata& m) {
  char text[128];
  std::snprintf(text, sizeof text, "uid %u gid %u mode %o links %lu", m.uid, m.gid, m.mode,
                static_cast<unsigned long>(m.links));
  std::string out = text;
  for (const auto& [name, value] : m.attributes)
    out += " " + name + "(" + std::to_string(value.size()) + ")";
  return out;
}

// A content in short, for a failure message.
std::string brief(const std::string& content) {
  return std::to_string(content.size()) + " bytes \"" + content.substr(0, 16) + "...\"";
}

int sysctl_value(const std::string& name) {
  const std::string text = read_file("/proc/sys/fs/" + name);
  return text.empty() ? -1 : std::atoi(text.c_str());
}

// Turns a link protection of the kernel on for one test, as Debian's
// default has it, where the machine has it off and root may change it; the
// old value comes back at the end.
class KernelSetting {
 public:
  KernelSetting(const std::string& name, int value) : path_("/proc/sys/fs/" + name) {
    old_ = sysctl_value(name);
    if (old_ >= 0 && old_ != value && write_value(value)) changed_ = true;
  }
  ~KernelSetting() {
    if (changed_) write_value(old_);
  }
  KernelSetting(const KernelSetting&) = delete;
  KernelSetting& operator=(const KernelSetting&) = delete;

 private:
  bool write_value(int value) {
    FILE* f = std::fopen(path_.c_str(), "w");
    if (!f) return false;
    const bool ok = std::fprintf(f, "%d\n", value) > 0;
    return std::fclose(f) == 0 && ok;
  }
  std::string path_;
  int old_ = -1;
  bool changed_ = false;
};

enum class Role { kHexFile, kChipFile, kReadOutput };
enum class Way { kSameName, kSymbolicLink, kHardLink };
enum class Ending { kComplete, kBreakAtPrompt, kRefused, kKilledAtPrompt };

const char* role_name(Role r) {
  return r == Role::kHexFile ? "hex file" : r == Role::kChipFile ? "chip file" : "read output";
}
const char* way_name(Way w) {
  return w == Way::kSameName       ? "by its name"
         : w == Way::kSymbolicLink ? "by a symlink"
                                   : "by a hard link";
}
const char* ending_name(Ending e) {
  switch (e) {
    case Ending::kComplete:
      return "complete";
    case Ending::kBreakAtPrompt:
      return "break at the prompt";
    case Ending::kRefused:
      return "refused";
    case Ending::kKilledAtPrompt:
      return "SIGKILL at the prompt";
  }
  return "";
}

// Where the user's file lies, whose it is and who runs the tool.
struct Setting {
  const char* name;
  int runner;   // -1: root
  uid_t owner;  // of the file
  gid_t group;
  mode_t mode;         // of the file
  mode_t folder_mode;  // of its folder, owned by root
  bool acl = false;    // an ACL entry for nobody on the file
  bool tmpfs_without_inodes = false;
  int max_files = 0;
  // How it may end: the kernel refuses the open ("Cannot open ...", nothing
  // touched), or either outcome is fine (nothing touched, or complete).
  bool refused;
  bool either;
  std::string skip;  // why it cannot run here, or empty
};

class EveryFile : public ::testing::Test {
 protected:
  void SetUp() override {
    chmod(dir_.path().c_str(), 0755);  // ordinary users run here too
    hex_ = dir_.file("blink.hex");
    write_file(hex_, read_file(std::string(FERNWICK_SOURCE_DIR) + "/examples/blink.hex"));
    chmod(hex_.c_str(), 0644);
    // The two contents a complete run writes: a blank chip read out, and the
    // chip file after blink.hex was programmed into a blank chip.
    const std::string ref = dir_.file("ref");
    mkdir(ref.c_str(), 0755);
    ToolResult r = run_tool({"/1", "-r", ref + "/read.hex"},
                            {.env = {"FERNWICK_LPT1=sim:" + ref + "/blank.hex"}, .input = "\r"});
    ASSERT_EQ(r.status, 0) << r.out;
    blank_read_ = read_file(ref + "/read.hex");
    r = run_tool({"/1", "-w", hex_},
                 {.env = {"FERNWICK_LPT1=sim:" + ref + "/chip.hex"}, .input = "\ry"});
    ASSERT_EQ(r.status, 0) << r.out;
    programmed_chip_ = read_file(ref + "/chip.hex");
    ASSERT_EQ(programmed_chip_.size(), 6178u);
    ASSERT_NE(programmed_chip_, blank_read_);
  }
  void TearDown() override {
    if (mounted_) umount2(mount_point_.c_str(), MNT_DETACH);
  }

  // A tmpfs with no inode left once the case's files are made; empty when
  // that needs what the machine lacks.
  std::string small_tmpfs(std::string& why) {
    if (mounted_) return mount_point_;
    if (geteuid() != 0) {
      why = "mounting a tmpfs needs root";
      return "";
    }
    mount_point_ = dir_.file("tmpfs");
    mkdir(mount_point_.c_str(), 0755);
    if (mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, "size=1m,nr_inodes=64") != 0) {
      why = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
      return "";
    }
    mounted_ = true;
    return mount_point_;
  }

  TempDir dir_;
  std::string hex_, blank_read_, programmed_chip_;
  std::string mount_point_;
  bool mounted_ = false;
};

void fill_inodes(const std::string& folder) {
  for (int i = 0; i < 1000; ++i) {
    const std::string name = folder + "/filler" + std::to_string(i);
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return;
    close(fd);
  }
}

TEST_F(EveryFile, ComesBackAsItWasOrCompleteWithNothingElseChanged) {
  const bool root = geteuid() == 0;
  const std::string no_root = root ? "" : "needs root to set owners and run as another user";
  const std::string no_nobody = !root ? no_root
                                : nobody_can_run_the_tool()
                                    ? ""
                                    : "user nobody cannot reach the built binary";
  const bool acl_tools = have_program("setfacl");
  // name, runner, owner, group, mode, folder mode, ACL, tmpfs without inodes,
  // open files, refused, either outcome, why skipped
  const std::vector<Setting> settings = {
      {"own file", -1, 0, 0, 0640, 0755, false, false, 0, false, false, ""},
      {"another user's file, run by root", -1, NOBODY, NOBODY, 0640, 0755, false, false, 0, false,
       false, no_root},
      {"a file with an ACL", -1, 0, 0, 0640, 0755, true, false, 0, false, false,
       !acl_tools ? "setfacl (Debian package acl) is not installed" : no_root},
      {"an ordinary user's file in a group of theirs", NOBODY, NOBODY, USERS_GROUP, 0660, 0777,
       false, false, 0, false, false, no_nobody},
      {"a file the running user does not own", NOBODY, 0, 0, 0666, 0777, false, false, 0, false,
       false, no_nobody},
      // The folder's owner owns the file: fs.protected_regular lets it be
      // opened (AnotherUsersFileInASharedStickyFolderIsRefused has one it
      // does not).
      {"another user's file in a sticky folder", NOBODY, 0, 0, 0666, 01777, false, false, 0, false,
       false, no_nobody},
      {"a folder that takes no new file", NOBODY, NOBODY, NOBODY, 0644, 0555, false, false, 0,
       false, false, no_nobody},
      {"a file system without free inodes", -1, 0, 0, 0644, 0755, false, true, 0, false, false,
       no_root},
      {"four open files at most", -1, 0, 0, 0644, 0755, false, false, 4, false, true, ""},
  };
  int case_number = 0;
  for (const Setting& setting : settings) {
    if (!setting.skip.empty()) {
      std::printf("[ NOT RUN  ] %s: %s\n", setting.name, setting.skip.c_str());
      continue;
    }
    std::string base = dir_.path();
    if (setting.tmpfs_without_inodes) {
      std::string why;
      base = small_tmpfs(why);
      if (base.empty()) {
        std::printf("[ NOT RUN  ] %s: %s\n", setting.name, why.c_str());
        continue;
      }
    }
    for (Role role : {Role::kReadOutput, Role::kChipFile, Role::kHexFile}) {
      if (role == Role::kHexFile && setting.owner != 0) continue;  // only ever read
      for (Way way : {Way::kSameName, Way::kSymbolicLink, Way::kHardLink}) {
        for (Ending ending : {Ending::kComplete, Ending::kBreakAtPrompt, Ending::kRefused,
                              Ending::kKilledAtPrompt}) {
          SCOPED_TRACE(std::string(setting.name) + ", " + role_name(role) + " " + way_name(way) +
                       ", " + ending_name(ending));
          const std::string folder = base + "/case" + std::to_string(++case_number);
          const std::string sim = dir_.file("sim" + std::to_string(case_number));
          ASSERT_EQ(mkdir(folder.c_str(), 0700), 0) << std::strerror(errno);
          mkdir(sim.c_str(), 0777);
          chmod(sim.c_str(), 0777);
          // The user's file, with content that must not get lost.
          const std::string file = folder + "/prog.hex";
          const std::string old_content = role == Role::kHexFile    ? read_file(hex_)
                                          : role == Role::kChipFile ? blank_read_
                                                                    : "my own work\n";
          write_file(file, old_content);
          ASSERT_EQ(chown(file.c_str(), setting.owner, setting.group), 0);
          ASSERT_EQ(chmod(file.c_str(), setting.mode), 0);
          if (setting.acl) {
            ASSERT_EQ(shell("setfacl -m u:nobody:rw " + file), 0) << "no ACLs on this file system";
          }
          std::string name = file;
          if (way == Way::kSymbolicLink) {
            name = folder + "/link.hex";
            ASSERT_EQ(symlink("prog.hex", name.c_str()), 0);
          } else if (way == Way::kHardLink) {
            name = folder + "/other.hex";
            ASSERT_EQ(link(file.c_str(), name.c_str()), 0);
          }
          ASSERT_EQ(chmod(folder.c_str(), setting.folder_mode), 0);
          if (setting.tmpfs_without_inodes) fill_inodes(base);
          const Metadata before = metadata_of(file);
          const std::vector<std::string> entries = names_in(folder);

          std::vector<std::string> args;
          std::string chip;
          switch (role) {
            case Role::kReadOutput:
              args = {"/1", "-r", name};
              chip = sim + "/chip.hex";
              break;
            case Role::kChipFile:
              args = {"/1", "-w", hex_};
              chip = name;
              break;
            case Role::kHexFile:
              args = {"/1", "-w", name};
              chip = sim + "/chip.hex";
              break;
          }
          ToolOptions options = {.env = {"FERNWICK_LPT1=sim:" + chip},
                                 .user = setting.runner,
                                 .max_files = setting.max_files};
          if (setting.runner >= 0 && setting.group == USERS_GROUP) options.groups = {USERS_GROUP};
          switch (ending) {
            case Ending::kComplete:
              options.input = role == Role::kReadOutput ? "\r" : "\ry";
              break;
            case Ending::kBreakAtPrompt:
            case Ending::kKilledAtPrompt:
              options.keep_input_open = true;
              options.signal = ending == Ending::kBreakAtPrompt ? SIGINT : SIGKILL;
              options.signal_after = PROMPT;
              break;
            case Ending::kRefused:
              options.input = role == Role::kReadOutput ? "" : "\rn";
              break;
          }
          const ToolResult r = run_tool(args, options);
          if (setting.tmpfs_without_inodes) {
            for (int i = 0; i < 1000; ++i)
              std::remove((base + "/filler" + std::to_string(i)).c_str());
          }

          const std::string new_content = role == Role::kChipFile ? programmed_chip_ : blank_read_;
          const std::string now = read_file(file);
          const bool complete =
              ending == Ending::kComplete && role != Role::kHexFile && !setting.refused;
          if (setting.either) {
            EXPECT_TRUE(now == old_content || now == new_content) << brief(now) << "\n" << r.out;
          } else if (complete) {
            EXPECT_TRUE(now == new_content) << brief(now) << "\n" << r.out << r.err;
            EXPECT_EQ(r.status, 0) << r.out << r.err;
          } else {
            EXPECT_TRUE(now == old_content) << brief(now) << "\n" << r.out << r.err;
          }
          if (setting.refused && ending == Ending::kComplete && role != Role::kHexFile) {
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out.find(PROMPT), std::string::npos) << r.out;
          }
          const Metadata after = metadata_of(file);
          EXPECT_EQ(after, before)
              << "before: " << describe(before) << "\nafter:  " << describe(after);
          if (way != Way::kSameName) {
            EXPECT_TRUE(read_file(name) == now) << "both names lead to the same content";
          }
          if (way == Way::kSymbolicLink) {
            EXPECT_TRUE(std::filesystem::is_symlink(name)) << "the link is written through";
          }
          // Nothing beside it: no temporary file, no lock, no new name.
          EXPECT_EQ(names_in(folder), entries);
          chmod(folder.c_str(), 0755);
          std::filesystem::remove_all(folder);
          std::filesystem::remove_all(sim);
        }
      }
    }
  }
}

// Nothing the lock uses is a user's file, and nothing of it blocks the next
// run; two runs on one chip file by any name do not both run.
// The trace file is none of the run's files, by whatever name it is given:
// the run ends where the port opens, with the reason, and every file is as
// it was (a name that did not exist is still not there).
TEST_F(EveryFile, TraceFileIsNoneOfTheRunsOwnFiles) {
  int case_number = 0;
  for (Role role : {Role::kReadOutput, Role::kChipFile, Role::kHexFile}) {
    for (bool exists : {true, false}) {
      if (!exists && role == Role::kHexFile) continue;  // a write job needs its file
      for (Way way : {Way::kSameName, Way::kSymbolicLink, Way::kHardLink}) {
        if (!exists && way != Way::kSameName) continue;  // nothing to link to
        for (char job : {'r', 'w'}) {
          if (role == Role::kReadOutput && job == 'w') continue;
          if (role == Role::kHexFile && job == 'r') continue;
          SCOPED_TRACE(std::string("trace is the ") + role_name(role) + (exists ? "" : " (new)") +
                       " " + way_name(way) + (job == 'r' ? ", read job" : ", write job"));
          const std::string folder = dir_.file("trace" + std::to_string(++case_number));
          ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
          const std::string hex = folder + "/in.hex", chip = folder + "/chip.hex",
                            out = folder + "/out.hex";
          write_file(hex, read_file(hex_));
          write_file(chip, programmed_chip_);
          write_file(out, "my own work\n");
          const std::string file = role == Role::kHexFile    ? hex
                                   : role == Role::kChipFile ? chip
                                                             : out;
          if (!exists) std::remove(file.c_str());
          std::string trace = file;
          if (way == Way::kSymbolicLink) {
            trace = folder + "/link.vcd";
            ASSERT_EQ(symlink(file.c_str(), trace.c_str()), 0);
          } else if (way == Way::kHardLink) {
            trace = folder + "/hard.vcd";
            ASSERT_EQ(link(file.c_str(), trace.c_str()), 0);
          }
          const std::map<std::string, std::string> contents = {
              {hex, read_file(hex)}, {chip, read_file(chip)}, {out, read_file(out)}};
          const Metadata before = metadata_of(file);
          const std::vector<std::string> entries = names_in(folder);

          const ToolResult r =
              run_tool({"/1", job == 'r' ? "-r" : "-w", job == 'r' ? out : hex},
                       {.env = {"FERNWICK_LPT1=sim:" + chip, "FERNWICK_TRACE=" + trace},
                        .input = job == 'r' ? "\r" : "\ry"});
          const std::string reason = role == Role::kChipFile
                                         ? "the trace file is the chip file"
                                         : "the trace file is the job's hex file";
          EXPECT_EQ(r.out, BANNER + BEL + "Error: Cannot open trace file (" + trace +
                               "): " + reason + "!\n");
          EXPECT_EQ(r.status, 2);
          for (const auto& [name, content] : contents) {
            EXPECT_EQ(read_file(name), content) << name;
          }
          EXPECT_EQ(metadata_of(file), before);
          EXPECT_EQ(names_in(folder), entries) << "nothing made, nothing removed";
          std::filesystem::remove_all(folder);
        }
      }
    }
  }
}

// A name that does not exist yet is the file its link chain leads to: a
// trace or a chip file that would be made where one of the run's files will
// be is refused before anything is opened for writing, and nothing is made
// anywhere.
TEST_F(EveryFile, NewNamesAreKnownByWhereTheirLinksLead) {
  const std::string trace_is_hex = "the trace file is the job's hex file";
  const std::string trace_is_chip = "the trace file is the chip file";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // name, target
    char job;
    std::string file, chip, trace;  // in the case's folder
    std::string error;              // "trace: REASON" or "port: REASON"
  } cases[] = {
      {"the output through a link, the trace by the target's name",
       {{"link.hex", "target.hex"}},
       'r',
       "link.hex",
       "chip.hex",
       "target.hex",
       "trace: " + trace_is_hex},
      {"the output through a chain of links into a folder below, the trace by the name",
       {{"l2.hex", "l1.hex"}, {"l1.hex", "sub/target.hex"}},
       'r',
       "l2.hex",
       "chip.hex",
       "sub/target.hex",
       "trace: " + trace_is_hex},
      {"the trace through a link to the new output",
       {{"trace.vcd", "out.hex"}},
       'r',
       "out.hex",
       "chip.hex",
       "trace.vcd",
       "trace: " + trace_is_hex},
      {"the chip file through a link, the trace by the target's name",
       {{"clink.hex", "ctarget.hex"}},
       'w',
       "prog.hex",
       "clink.hex",
       "ctarget.hex",
       "trace: " + trace_is_chip},
      {"the trace through a link to the new chip file",
       {{"trace.vcd", "chip.hex"}},
       'w',
       "prog.hex",
       "chip.hex",
       "trace.vcd",
       "trace: " + trace_is_chip},
      {"the chip file through a link to the new output",
       {{"clink.hex", "out.hex"}},
       'r',
       "out.hex",
       "clink.hex",
       "",
       "port: the chip file is the job's hex file"},
      {"the output through a link to the new chip file",
       {{"link.hex", "chip.hex"}},
       'r',
       "link.hex",
       "chip.hex",
       "",
       "port: the chip file is the job's hex file"},
  };
  int case_number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir_.file("named" + std::to_string(++case_number));
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((folder + "/sub").c_str(), 0755), 0);
    write_file(folder + "/prog.hex", read_file(hex_));
    for (const auto& [name, target] : c.links) {
      ASSERT_EQ(symlink(target.c_str(), (folder + "/" + name).c_str()), 0);
    }
    const std::vector<std::string> entries = names_in(folder);
    const std::string chip = "sim:" + folder + "/" + c.chip;
    std::vector<std::string> env = {"FERNWICK_LPT1=" + chip};
    if (!c.trace.empty()) env.push_back("FERNWICK_TRACE=" + folder + "/" + c.trace);
    const ToolResult r = run_tool({"/1", c.job == 'r' ? "-r" : "-w", folder + "/" + c.file},
                                  {.env = env, .input = c.job == 'r' ? "\r" : "\ry"});
    const std::string expected =
        c.error.compare(0, 7, "trace: ") == 0
            ? "Error: Cannot open trace file (" + folder + "/" + c.trace + "): " + c.error.substr(7)
            : "Error: Cannot open LPT1 (" + chip + "): " + c.error.substr(6);
    EXPECT_EQ(r.out, BANNER + BEL + expected + "!\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(names_in(folder), entries) << "nothing made, nothing removed";
    EXPECT_TRUE(names_in(folder + "/sub").empty());
    EXPECT_EQ(read_file(folder + "/prog.hex"), read_file(hex_));
    std::filesystem::remove_all(folder);
  }
}

TEST_F(EveryFile, LocksAreTheToolsOwnAndNeverBlock) {
  const std::string blink = read_file(hex_);
  auto write_job = [&](const std::string& hex, const std::string& chip) {
    return run_tool({"/1", "-w", hex}, {.env = {"FERNWICK_LPT1=sim:" + chip}, .input = "\ry"});
  };
  {
    SCOPED_TRACE("the job's hex file is named like the chip file's lock");
    TempDir dir;
    write_file(dir.file("prog.hex.lock"), blink);
    ToolResult r = write_job(dir.file("prog.hex.lock"), dir.file("prog.hex"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(dir.file("prog.hex.lock")), blink);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"prog.hex", "prog.hex.lock"}));
  }
  {
    SCOPED_TRACE("the read job's output is named like the chip file's lock");
    TempDir dir;
    ToolResult r = run_tool({"/1", "-r", dir.file("c.hex.lock")},
                            {.env = {"FERNWICK_LPT1=sim:" + dir.file("c.hex")}, .input = "\r"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(dir.file("c.hex.lock")), blank_read_);
  }
  {
    SCOPED_TRACE("a link where the lock used to be");
    TempDir dir;
    mkdir(dir.file("elsewhere").c_str(), 0755);
    ASSERT_EQ(symlink(dir.file("elsewhere/made").c_str(), dir.file("chip.hex.lock").c_str()), 0);
    ToolResult r = write_job(hex_, dir.file("chip.hex"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(names_in(dir.file("elsewhere")).empty()) << "nothing made through the link";
  }
  {
    SCOPED_TRACE("a run killed at the prompt, then the next one");
    TempDir dir;
    ToolResult r =
        run_tool({"/1", "-w", hex_}, {.env = {"FERNWICK_LPT1=sim:" + dir.file("chip.hex")},
                                      .keep_input_open = true,
                                      .signal = SIGKILL,
                                      .signal_after = PROMPT});
    EXPECT_EQ(r.status, 128 + SIGKILL);
    EXPECT_TRUE(names_in(dir.path()).empty()) << "nothing left beside the chip file's name";
    r = write_job(hex_, dir.file("chip.hex"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(dir.file("chip.hex")), programmed_chip_);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"chip.hex"});
  }
  {
    SCOPED_TRACE("a chip file name of 252 characters");
    TempDir dir;
    const std::string name(252, 'n');
    ToolResult r = write_job(hex_, dir.file(name));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(dir.file(name)), programmed_chip_);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{name});
  }
  for (const bool exists : {false, true}) {
    for (const auto& [first_name, second_name] :
         std::vector<std::pair<std::string, std::string>>{{"chip.hex", "chip.hex"},
                                                          {"chip.hex", "hard.hex"},
                                                          {"chip.hex", "sym.hex"},
                                                          {"sym.hex", "chip.hex"}}) {
      SCOPED_TRACE("two runs at once, the first by " + first_name + ", the second by " +
                   second_name + (exists ? "" : ", on a new chip file"));
      if (!exists && second_name == "hard.hex") continue;  // no hard links to nothing
      TempDir dir;
      const std::string chip = dir.file(first_name);
      // A new chip file named through a link is the same chip file.
      ASSERT_EQ(symlink("chip.hex", dir.file("sym.hex").c_str()), 0);
      if (exists) {
        write_file(dir.file("chip.hex"), programmed_chip_);
        ASSERT_EQ(link(dir.file("chip.hex").c_str(), dir.file("hard.hex").c_str()), 0);
      }
      // The first run waits at its prompt until it is told to go on.
      const std::string go = dir.file("go");
      ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
      ASSERT_EQ(shell("(FERNWICK_LPT1=sim:" + chip + " " + FERNWICK_BIN + " /1 -r " +
                      dir.file("a.hex") + " < " + go + " > " + dir.file("first.out") +
                      " 2>&1; echo $? > " + dir.file("first.status") + ") >/dev/null 2>&1 &"),
                0);
      const int feed = open(go.c_str(), O_WRONLY);
      ASSERT_GE(feed, 0);
      for (int i = 0; i < 500 && read_file(dir.file("first.out")).find(PROMPT) == std::string::npos;
           ++i)
        usleep(10000);
      const std::string second = "sim:" + dir.file(second_name);
      ToolResult r = run_tool({"/1", "-r", dir.file("b.hex")},
                              {.env = {"FERNWICK_LPT1=" + second}, .input = "\r"});
      EXPECT_EQ(r.out, BANNER + BEL + "Error: Cannot open LPT1 (" + second +
                           "): in use by another run!\n");
      EXPECT_EQ(r.status, 2);
      ASSERT_EQ(write(feed, "\r", 1), 1);
      close(feed);
      // The shell makes the file before it writes the status into it.
      for (int i = 0;
           i < 500 && read_file(dir.file("first.status")).find('\n') == std::string::npos; ++i)
        usleep(10000);
      EXPECT_EQ(read_file(dir.file("first.status")), "0\n");
      EXPECT_EQ(read_file(dir.file("a.hex")).size(), 6178u);
      EXPECT_FALSE(file_exists(dir.file("b.hex")));
      EXPECT_EQ(read_file(dir.file("chip.hex")).size(), 6178u);
      EXPECT_TRUE(std::filesystem::is_symlink(dir.file("sym.hex")));
      for (const std::string& name : names_in(dir.path())) {
        EXPECT_EQ(name.find("fernwick-lock"), std::string::npos) << name << " left";
      }
    }
  }
}

// The chip file is the simulator's result: one that could not take it back
// is refused before the prompt, and a save that fails all the same fails the
// run.
TEST_F(EveryFile, ChipFileThatCannotBeSavedIsAFailure) {
  const std::string blink = read_file(hex_);
  if (geteuid() != 0 || !nobody_can_run_the_tool()) {
    std::printf("[ NOT RUN  ] read-only chip files: needs root and a binary user nobody can run\n");
  } else {
    struct Case {
      const char* name;
      mode_t file_mode;  // 0: no chip file yet
      mode_t folder_mode;
    } cases[] = {
        {"a read-only chip file", 0444, 0777},
        {"a chip file that cannot be read", 0200, 0777},
        {"a new chip file in a read-only folder", 0, 0555},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string folder = dir_.file("ro");
      mkdir(folder.c_str(), 0755);
      const std::string chip = folder + "/chip.hex";
      if (c.file_mode != 0) {
        write_file(chip, blank_read_);
        ASSERT_EQ(chown(chip.c_str(), NOBODY, NOBODY), 0);
        chmod(chip.c_str(), c.file_mode);
      }
      chmod(folder.c_str(), c.folder_mode);
      const std::vector<std::string> before = names_in(folder);
      ToolResult r =
          run_tool({"/1", "-w", hex_},
                   {.env = {"FERNWICK_LPT1=sim:" + chip}, .input = "\ry", .user = NOBODY});
      EXPECT_EQ(r.out,
                BANNER + BEL + "Error: Cannot open LPT1 (sim:" + chip + "): Permission denied!\n");
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(names_in(folder), before);
      if (c.file_mode != 0) {
        EXPECT_TRUE(read_file(chip) == blank_read_);
      }
      std::filesystem::remove_all(folder);
    }
  }

  std::string why;
  const std::string disk = small_tmpfs(why);
  if (disk.empty()) {
    std::printf("[ NOT RUN  ] a full disk: %s\n", why.c_str());
    return;
  }
  shell("dd if=/dev/zero of=" + disk + "/filler bs=4k count=1000 2>/dev/null");
  const std::string chip = disk + "/chip.hex";
  ToolResult r =
      run_tool({"/1", "-w", hex_}, {.env = {"FERNWICK_LPT1=sim:" + chip}, .input = "\ry"});
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find(RELEASE), std::string::npos) << r.out;
  EXPECT_EQ(without_configuration(r.err), NO_ID_LINE + BEL + "Error: Cannot save the chip file (" +
                                              chip + "): No space left on device!\n");
  EXPECT_EQ(names_in(disk), std::vector<std::string>{"filler"});
}

// The read job's file may be neither standard output nor standard error,
// by any name and whatever they are: the hex would be mixed with the
// messages, which write over it at their own offset. Such a run is refused
// before the prompt, and the file (or the log appended to) is left as it
// was.
TEST_F(EveryFile, OutputMayNotBeStandardOutputOrError) {
  const std::string out_line = "it is standard output, where the messages go. Name another file.\n";
  const std::string err_line = "it is standard error, where the errors go. Name another file.\n";
  const std::string chip = "FERNWICK_LPT1=sim:" + dir_.file("chip.hex");
  {
    SCOPED_TRACE("/dev/stdout and /dev/stderr, pipes");
    for (const std::string name : {"/dev/stdout", "/dev/stderr", "/proc/self/fd/1"}) {
      const ToolResult r = run_tool({"/1", "-r", name}, {.env = {chip}, .input = "\r"});
      EXPECT_EQ(r.out, BANNER + BEL + "Error: Cannot open output file!\n") << name;
      EXPECT_EQ(r.err,
                "Cannot write " + name + ": " + (name == "/dev/stderr" ? err_line : out_line))
          << name;
      EXPECT_EQ(r.status, 2) << name;
    }
  }
  struct Case {
    const char* name;
    std::string file;      // named on the command line, in the case's folder
    std::string redirect;  // of the shell, in the case's folder
    std::string line;
  } cases[] = {
      {"/dev/stdout into a file", "/dev/stdout", "> out.hex", out_line},
      {"/dev/stdout appended to a log", "/dev/stdout", ">> log", out_line},
      {"the file standard output goes to, by its name", "out.hex", "> out.hex", out_line},
      {"by a hard link", "hard.hex", "> out.hex", out_line},
      {"the file standard error goes to", "log", "2> log", err_line},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file("out.hex"), "earlier content\n");
    write_file(dir.file("log"), "earlier log\n");
    ASSERT_EQ(link(dir.file("out.hex").c_str(), dir.file("hard.hex").c_str()), 0);
    const std::string file = c.file[0] == '/' ? c.file : dir.file(c.file);
    std::string output;
    const int status =
        shell("cd " + dir.path() + " && printf '\\r' | " + chip + " " + FERNWICK_BIN + " /1 -r " +
                  file + " " + c.redirect + (c.redirect[0] == '2' ? "" : " 2> err"),
              &output);
    EXPECT_EQ(status, 2);
    const std::string err = read_file(dir.file(c.redirect[0] == '2' ? "log" : "err"));
    EXPECT_EQ(err.substr(std::min(err.find("Cannot write"), err.size())),
              "Cannot write " + file + ": " + c.line)
        << err;
    if (c.redirect == ">> log") {
      EXPECT_EQ(read_file(dir.file("log")),
                "earlier log\n" + BANNER + BEL + "Error: Cannot open output file!\n");
      EXPECT_EQ(read_file(dir.file("out.hex")), "earlier content\n");
    } else if (c.redirect == "> out.hex") {
      EXPECT_EQ(read_file(dir.file("out.hex")), BANNER + BEL + "Error: Cannot open output file!\n")
          << "the shell emptied it; the run put only its messages there";
    }
  }
}

// A read job that waits at its prompt until `meanwhile` (a shell command,
// run in `folder`) is done; its standard output and error, and its status.
ToolResult read_job_with_a_pause(const std::string& folder, const std::string& output,
                                 const std::string& port, const std::string& meanwhile,
                                 int user = -1) {
  ToolResult r;
  const std::string go = folder + "/.go", log = folder + "/.out", err = folder + "/.err",
                    status = folder + "/.status";
  if (mkfifo(go.c_str(), 0666) != 0) return r;
  chmod(go.c_str(), 0666);
  const std::string as = user < 0 ? ""
                                  : "setpriv --reuid=" + std::to_string(user) +
                                        " --regid=" + std::to_string(user) + " --clear-groups ";
  if (shell("(FERNWICK_LPT1=" + port + " " + as + FERNWICK_BIN + " /1 -r " + output + " < " + go +
            " > " + log + " 2> " + err + "; echo $? > " + status + ") >/dev/null 2>&1 &") != 0)
    return r;
  const int feed = open(go.c_str(), O_WRONLY);
  if (feed < 0) return r;
  for (int i = 0; i < 500 && read_file(log).find(PROMPT) == std::string::npos; ++i) usleep(10000);
  if (!meanwhile.empty()) shell("cd " + folder + " && " + meanwhile);
  if (write(feed, "\r", 1) != 1) r.out = "(no prompt)";
  close(feed);
  // The shell makes the file before it writes the status into it.
  for (int i = 0; i < 500 && read_file(status).find('\n') == std::string::npos; ++i) usleep(10000);
  r.out += read_file(log);
  r.err = read_file(err);
  r.status = std::atoi(read_file(status).c_str());
  for (const std::string& f : {go, log, err, status}) unlink(f.c_str());
  return r;
}

#ifdef FERNWICK_TEST_HOOKS
// A commit that fails says what happened, on standard error after the
// writing error: a name that another program took meanwhile, a file that
// was replaced or removed meanwhile, a file system that fails, and a file
// written in place whose old content could not be put back (damaged, and
// where its copy is).
TEST_F(EveryFile, FailedCommitsSayWhatHappened) {
  const std::string writing_error = BEL + "Writing error! Check for free disk space.\n\n";
  const std::string old_content = "the old content\n";
  struct Case {
    const char* name;
    bool existed;
    bool hard_linked;
    const char* meanwhile;  // a shell command in the folder while the run waits at its prompt
    const char* fault;      // FERNWICK_TEST_COMMIT_FAULT, or empty
    std::string reason;     // how it starts; empty: the run succeeds
    std::string left;       // at the name afterwards: "new" for the read-out
  } cases[] = {
      {"a new name that another program made", false, false, "echo theirs > out.hex", "",
       "another program made a file of this name meanwhile", "theirs\n"},
      {"a file that was replaced", true, false, "echo edited > x && mv x out.hex", "",
       "another program replaced or removed the file meanwhile", "edited\n"},
      {"a file that was removed", true, false, "rm out.hex", "",
       "another program replaced or removed the file meanwhile", ""},
      {"a disk that fails", false, false, "", "1+", "Input/output error", ""},
      {"a disk that fails under a hard-linked file", true, true, "", "1+",
       "Input/output error, and its old content could not be put back (Input/output error): "
       "the file is damaged; its old content is in ",
       "?"},
      {"a hard-linked file whose every cut fails, grown", true, true, "", "ftruncate:1+", "",
       "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string out = dir.file("out.hex");
    if (c.existed) write_file(out, old_content);
    if (c.hard_linked) {
      ASSERT_EQ(link(out.c_str(), dir.file("b.hex").c_str()), 0);
    }
    const std::string port = "sim:" + dir_.file("chip.hex");
    ToolResult r;
    if (*c.fault) {
      r = run_tool(
          {"/1", "-r", out},
          {.env = {"FERNWICK_LPT1=" + port, std::string("FERNWICK_TEST_COMMIT_FAULT=") + c.fault},
           .input = "\r"});
    } else {
      r = read_job_with_a_pause(dir.path(), out, port, c.meanwhile);
    }
    if (c.reason.empty()) {
      EXPECT_EQ(r.out, BANNER + PROMPT + READ_TEXT + RELEASE);
      EXPECT_EQ(without_configuration(r.err), NO_ID_LINE + BLANK_READ_LINE);
      EXPECT_EQ(r.status, 0);
    } else {
      EXPECT_EQ(r.out, BANNER + PROMPT + READ_TEXT + writing_error + RELEASE);
      const std::string start =
          NO_ID_LINE + BLANK_READ_LINE + "Cannot write " + out + ": " + c.reason;
      EXPECT_EQ(without_configuration(r.err).substr(0, start.size()), start) << r.err;
      EXPECT_EQ(r.status, 2);
    }
    if (c.left == "new") {
      EXPECT_EQ(read_file(out), blank_read_);
    } else if (c.left == "?") {
      // The chip file's save fails after it, on a line of its own.
      const std::string err =
          without_configuration(r.err).substr((NO_ID_LINE + BLANK_READ_LINE).size());
      const std::string line = err.substr(0, err.find('\n') + 1);
      const size_t at = line.rfind(' ') + 1;
      const std::string copy = line.substr(at, line.size() - at - 2);
      EXPECT_EQ(read_file(copy), old_content) << copy;
      EXPECT_EQ(line.substr(line.size() - 2), ".\n");
    } else {
      EXPECT_EQ(file_exists(out) ? read_file(out) : "", c.left);
    }
  }
}

#endif

// The simulator's chip file is saved as the read job's file is, and a save
// that another program got in the way of says so.
TEST_F(EveryFile, ChipFileSavesThatFailSayWhatHappened) {
  struct Case {
    const char* name;
    bool existed;
    const char* meanwhile;
    std::string reason;
    std::string left;
  } cases[] = {
      {"a new chip file that another program made", false, "echo theirs > chip.hex",
       "another program made a file of this name meanwhile", "theirs\n"},
      {"a chip file that another program replaced", true, "echo edited > x && mv x chip.hex",
       "another program replaced or removed the file meanwhile", "edited\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string chip = dir.file("chip.hex");
    if (c.existed) write_file(chip, blank_read_);
    const ToolResult r =
        read_job_with_a_pause(dir.path(), dir.file("out.hex"), "sim:" + chip, c.meanwhile);
    EXPECT_EQ(r.out, BANNER + PROMPT + READ_TEXT + RELEASE);
    EXPECT_EQ(without_configuration(r.err), NO_ID_LINE + BLANK_READ_LINE + BEL +
                                                "Error: Cannot save the chip file (" + chip +
                                                "): " + c.reason + "!\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(read_file(chip), c.left);
    EXPECT_EQ(read_file(dir.file("out.hex")), blank_read_);
  }
}

// The hold on a new name is a file lock, which a run in another network
// namespace (`unshare -n`, where abstract sockets are apart) meets as well.
TEST_F(EveryFile, NewNameIsHeldAcrossNetworkNamespaces) {
  if (shell("unshare -n true") != 0) GTEST_SKIP() << "cannot make a network namespace here";
  TempDir dir;
  const std::string out = dir.file("out.hex");
  const ToolResult first = read_job_with_a_pause(
      dir.path(), out, "sim:" + dir.file("chip1.hex"),
      "printf '\\r' | FERNWICK_LPT1=sim:" + dir.file("chip2.hex") + " unshare -n " + FERNWICK_BIN +
          " /1 -r " + out + " > second.out 2> second.err; echo $? > second.status");
  EXPECT_EQ(read_file(dir.file("second.out")), BANNER + BEL + "Error: Cannot open output file!\n");
  EXPECT_NE(read_file(dir.file("second.err")).find("another run is about to make this file"),
            std::string::npos)
      << read_file(dir.file("second.err"));
  EXPECT_EQ(read_file(dir.file("second.status")), "2\n");
  EXPECT_EQ(first.out, BANNER + PROMPT + READ_TEXT + RELEASE);
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(read_file(out), blank_read_);
}

// Two users' runs on one new name in a shared folder: neither holds the
// name against the other (another user cannot block a name), and the
// kernel keeps them apart when the file is made. The later one is told so,
// and the earlier one's file stays.
TEST_F(EveryFile, AnotherUsersRunNeitherBlocksANewNameNorIsWrittenOver) {
  if (geteuid() != 0 || !nobody_can_run_the_tool()) {
    GTEST_SKIP() << "needs root and a binary user nobody can run";
  }
  if (!have_program("setpriv")) GTEST_SKIP() << "needs setpriv (util-linux)";
  const std::string shared = dir_.file("shared");
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  chmod(shared.c_str(), 01777);
  const std::string out = shared + "/out.hex";
  // Nobody's run waits at its prompt, holding the name, while root's runs.
  const ToolResult theirs = read_job_with_a_pause(
      shared, out, "sim:" + shared + "/theirs-chip.hex",
      "printf '\\r' | FERNWICK_LPT1=sim:" + shared + "/our-chip.hex " + FERNWICK_BIN + " /1 -r " +
          out + " > " + dir_.file("ours.out") + " 2>&1; echo $? > " + dir_.file("ours.status"),
      NOBODY);
  EXPECT_EQ(without_configuration(read_file(dir_.file("ours.out"))),
            BANNER + PROMPT + READ_TEXT + NO_ID_LINE + BLANK_READ_LINE + RELEASE)
      << "root's run is not held back by nobody's";
  EXPECT_EQ(read_file(dir_.file("ours.status")), "0\n");
  EXPECT_EQ(theirs.out, BANNER + PROMPT + READ_TEXT + BEL +
                            "Writing error! Check for free disk space.\n\n" + RELEASE);
  EXPECT_EQ(without_configuration(theirs.err),
            NO_ID_LINE + BLANK_READ_LINE + "Cannot write " + out +
                ": another program made a file of this name meanwhile.\n");
  EXPECT_EQ(theirs.status, 2);
  struct stat st = {};
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u) << "root's file stays";
  EXPECT_EQ(read_file(out), blank_read_);
}

// Links are followed by the kernel's open alone: a special file behind one
// is written directly, and a link the kernel refuses to follow is refused.
TEST_F(EveryFile, SpecialFileBehindALinkIsWrittenDirectly) {
  TempDir dir;
  ASSERT_EQ(symlink("/dev/null", dir.file("null.hex").c_str()), 0);
  ToolResult r = run_tool({"/1", "-r", dir.file("null.hex")},
                          {.env = {"FERNWICK_LPT1=sim:" + dir_.file("chip.hex")}, .input = "\r"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, BANNER + PROMPT + READ_TEXT + RELEASE);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("null.hex")));
}

TEST_F(EveryFile, LinksTheKernelDoesNotFollowAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's links needs root";
  const KernelSetting protect("protected_symlinks", 1);
  if (sysctl_value("protected_symlinks") <= 0) {
    GTEST_SKIP() << "fs.protected_symlinks is off here and cannot be turned on";
  }
  // Another user's links in a sticky, world-writable folder, which root's
  // run may not follow: to a private file elsewhere, and to nothing.
  const std::string sticky = dir_.file("sticky");
  const std::string private_file = dir_.file("private.hex");
  mkdir(sticky.c_str(), 01777);
  chmod(sticky.c_str(), 01777);
  write_file(private_file, "secret\n");
  chmod(private_file.c_str(), 0600);
  ASSERT_EQ(symlink(private_file.c_str(), (sticky + "/out.hex").c_str()), 0);
  ASSERT_EQ(symlink(dir_.file("made.hex").c_str(), (sticky + "/chip.hex").c_str()), 0);
  ASSERT_EQ(lchown((sticky + "/out.hex").c_str(), NOBODY, NOBODY), 0);
  ASSERT_EQ(lchown((sticky + "/chip.hex").c_str(), NOBODY, NOBODY), 0);
  ToolResult r = run_tool({"/1", "-r", sticky + "/out.hex"},
                          {.env = {"FERNWICK_LPT1=sim:" + dir_.file("chip.hex")}, .input = "\r"});
  EXPECT_EQ(r.out, BANNER + BEL + "Error: Cannot open output file!\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(read_file(private_file), "secret\n");
  r = run_tool({"/1", "-w", hex_},
               {.env = {"FERNWICK_LPT1=sim:" + sticky + "/chip.hex"}, .input = "\ry"});
  EXPECT_EQ(r.out, BANNER + BEL + "Error: Cannot open LPT1 (sim:" + sticky +
                       "/chip.hex): Permission denied!\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(file_exists(dir_.file("made.hex")));
}

// The name is opened as a plain open for writing would open it, creation
// allowed: another user's file in a shared sticky folder is then refused
// under fs.protected_regular, even to root, and left as it was.
TEST_F(EveryFile, AnotherUsersFileInASharedStickyFolderIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's file needs root";
  const KernelSetting protect("protected_regular", 1);
  if (sysctl_value("protected_regular") <= 0) {
    GTEST_SKIP() << "fs.protected_regular is off here and cannot be turned on";
  }
  const std::string sticky = dir_.file("shared");
  mkdir(sticky.c_str(), 01777);
  chmod(sticky.c_str(), 01777);
  const std::string theirs = sticky + "/theirs.hex";
  write_file(theirs, blank_read_);
  ASSERT_EQ(chown(theirs.c_str(), NOBODY, NOBODY), 0);
  chmod(theirs.c_str(), 0666);
  ToolResult r = run_tool({"/1", "-r", theirs},
                          {.env = {"FERNWICK_LPT1=sim:" + dir_.file("chip.hex")}, .input = "\r"});
  EXPECT_EQ(r.out, BANNER + BEL + "Error: Cannot open output file!\n");
  EXPECT_EQ(r.status, 2);
  r = run_tool({"/1", "-w", hex_}, {.env = {"FERNWICK_LPT1=sim:" + theirs}, .input = "\ry"});
  EXPECT_EQ(r.out,
            BANNER + BEL + "Error: Cannot open LPT1 (sim:" + theirs + "): Permission denied!\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(read_file(theirs) == blank_read_);
  EXPECT_EQ(names_in(sticky), std::vector<std::string>{"theirs.hex"});
}

}  // namespace
}  // namespace fernwick::testing
