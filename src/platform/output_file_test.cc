#include "platform/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/run_tool.h"

namespace fernwick {
namespace {

using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Needs a successful open() first, as the stream is null before it. A true result means that the
// stream took every byte, not that anything is on disk.
bool put(OutputFile& out, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), out.stream()) == text.size();
}

// Follows symbolic links. When stat fails, the zeroed struct makes the result 0, which matches
// none of the modes expected here.
mode_t mode_of(const std::string& path) {
  struct stat st = {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Runs `body` in a child process, as an ordinary user when the tests run as
// root (root may write anything), and returns its exit status.
int as_ordinary_user(const std::function<int()>& body) {
  // A process cannot take back a change of user, so the body runs in a child and the test keeps
  // its own rights. _exit leaves out the exit handlers and the stdio buffers copied from the
  // parent, which would otherwise be written twice.
  const pid_t pid = fork();
  if (pid == 0) {
    // The group goes first: once the user is no longer root, setgid would be refused. Status 100
    // keeps a failed switch apart from the small numbers that the bodies return.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status; 200 stands for it, so a crash cannot pass for
  // the expected 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

TEST(OutputFile, NewFileAppearsCompleteAtCommitWithTheUmaskApplied) {
  for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
    TempDir dir;
    const std::string path = dir.file("out.hex");
    // The umask belongs to the whole process, so it is put back once commit() is done and before
    // the results are read.
    const mode_t old_mask = umask(mask);
    OutputFile out;
    ASSERT_TRUE(out.open(path));
    ASSERT_TRUE(put(out, ":00000001FF\r\n"));
    EXPECT_FALSE(testing::file_exists(path)) << "nothing under the name before commit";
    EXPECT_TRUE(out.commit());
    umask(old_mask);
    EXPECT_EQ(read_file(path), ":00000001FF\r\n");
    // Worked through: 0666 with mask 022 gives 0644, with 077 gives 0600, and with 0 stays 0666.
    EXPECT_EQ(mode_of(path), 0666 & ~mask) << "umask " << std::oct << mask;
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.hex"});
  }
}

TEST(OutputFile, ExistingFileIsReplacedOnlyAtCommitAndKeepsItsMode) {
  TempDir dir;
  const std::string path = dir.file("prog.hex");
  write_file(path, "old content\n");
  chmod(path.c_str(), 0640);
  const bool root = geteuid() == 0;
  // Only root may give a file away. With another owner and group on the old file, a replacement
  // that simply belonged to the running user would be noticed below.
  if (root) {
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  }

  OutputFile out;
  ASSERT_TRUE(out.open(path));
  ASSERT_TRUE(put(out, "new content\n"));
  // The flush moves the bytes into the memory stream's buffer; the read after it shows that even
  // flushed content stays off the disk until commit().
  std::fflush(out.stream());
  EXPECT_EQ(read_file(path), "old content\n");
  EXPECT_TRUE(out.commit());
  EXPECT_EQ(read_file(path), "new content\n");
  EXPECT_EQ(mode_of(path), 0640u);
  if (root) {
    struct stat st = {};
    stat(path.c_str(), &st);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"prog.hex"});
}

TEST(OutputFile, NothingIsMadeBeforeCommitAndAbandonLeavesTheOldState) {
  // The two ways to drop the content: an explicit abandon(), and destruction without any call.
  // They take the unique_ptr itself so that the second can destroy the object.
  const std::function<void(std::unique_ptr<OutputFile>&)> ways_out[] = {
      [](std::unique_ptr<OutputFile>& out) { out->abandon(); },
      [](std::unique_ptr<OutputFile>& out) { out.reset(); },
  };
  for (const auto& way_out : ways_out) {
    TempDir dir;
    const std::string existing = dir.file("kept.hex");
    write_file(existing, "precious\n");
    auto over_existing = std::make_unique<OutputFile>();
    auto fresh = std::make_unique<OutputFile>();
    ASSERT_TRUE(over_existing->open(existing));
    ASSERT_TRUE(fresh->open(dir.file("never.hex")));
    put(*over_existing, "half a fi");
    put(*fresh, "half a fi");
    std::fflush(over_existing->stream());
    std::fflush(fresh->stream());
    // Third case: a link to nothing, where a plain creating open would already have made
    // target.hex.
    auto through_link = std::make_unique<OutputFile>();
    std::filesystem::create_symlink("target.hex", dir.file("link.hex"));
    ASSERT_TRUE(through_link->open(dir.file("link.hex")));
    put(*through_link, "half a fi");
    // A run killed now leaves nothing behind: no temporary, no new name, not
    // even at the end of a link to nothing.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"kept.hex", "link.hex"}));
    EXPECT_EQ(read_file(existing), "precious\n");
    way_out(over_existing);
    way_out(fresh);
    way_out(through_link);
    EXPECT_EQ(read_file(existing), "precious\n");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"kept.hex", "link.hex"}));
  }
}

// A new name is held from open() to commit() or abandon(), by every name it
// has, without a name in the folder; a second open meanwhile is refused.
TEST(OutputFile, NewNameIsHeldAgainstOtherOpensWithoutBeingMade) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("sub"));
  std::filesystem::create_symlink("sub/new.hex", dir.file("link.hex"));
  std::filesystem::create_symlink("link.hex", dir.file("chain.hex"));
  // The abandoned pass leaves no file and the committed one does, so each pass starts by removing
  // new.hex; removing a missing file is no error here.
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "abandoned");
    std::filesystem::remove(dir.file("sub/new.hex"));
    OutputFile first;
    ASSERT_TRUE(first.open(dir.file("chain.hex")));
    // One identity comes from the folder and name that open() settled on, the other from looking
    // up the path afresh. Both must be the folder "sub" plus "new.hex", although the open went
    // through two links.
    FileIdentity held, by_name;
    ASSERT_TRUE(first.identify(held));
    ASSERT_TRUE(identify_file(dir.file("sub/new.hex"), by_name));
    EXPECT_EQ(held, by_name);
    for (const char* name : {"sub/new.hex", "link.hex", "chain.hex"}) {
      OutputFile second;
      // Cleared so that an EBUSY left by the previous name cannot satisfy the check.
      errno = 0;
      EXPECT_FALSE(second.open(dir.file(name))) << name;
      EXPECT_EQ(errno, EBUSY) << name;
    }
    OutputFile other;
    // The hold covers one name, not its folder: other.hex lies beside the held name and still
    // opens.
    EXPECT_TRUE(other.open(dir.file("sub/other.hex"))) << "another name is free";
    other.abandon();
    EXPECT_TRUE(names_in(dir.file("sub")).empty());
    put(first, "held\n");
    if (commit) {
      ASSERT_TRUE(first.commit());
      EXPECT_EQ(read_file(dir.file("sub/new.hex")), "held\n");
      EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.hex")));
    } else {
      first.abandon();
      EXPECT_TRUE(names_in(dir.file("sub")).empty());
    }
    // After a commit this opens an existing file, after an abandon a new name; neither may still
    // be refused.
    OutputFile after;
    EXPECT_TRUE(after.open(dir.file("sub/new.hex"))) << "free again";
  }
}

TEST(OutputFile, SymbolicLinksAreWrittenThroughAndStayLinks) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("real"));
  write_file(dir.file("real/target.hex"), "old\n");
  std::filesystem::create_symlink("real/target.hex", dir.file("link.hex"));
  std::filesystem::create_symlink("link.hex", dir.file("link2.hex"));  // a chain of two
  std::filesystem::create_symlink("real/new.hex", dir.file("dangling.hex"));

  // The first name ends at an existing file, the second at a name still to be made, so both the
  // overwriting and the creating path go through links.
  for (const char* name : {"link2.hex", "dangling.hex"}) {
    OutputFile out;
    ASSERT_TRUE(out.open(dir.file(name))) << name;
    put(out, "through\n");
    EXPECT_TRUE(out.commit());
  }
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.hex")));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link2.hex")));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("dangling.hex")));
  EXPECT_EQ(read_file(dir.file("real/target.hex")), "through\n");
  EXPECT_EQ(read_file(dir.file("real/new.hex")), "through\n");
  EXPECT_EQ(names_in(dir.file("real")), (std::vector<std::string>{"new.hex", "target.hex"}));
}

// A checkpoint puts the content in place whole, as a commit does, and the
// object goes on working on the file now behind the name: a new name, an
// existing file (replaced by a new file, its mode kept), a dangling link and
// a hard-linked file (written in place, the links kept). A file renamed into
// place is locked before it has the name, so another open of the name never
// finds it unlocked. Nothing is made beside it; the commit then writes the
// stream's content.
TEST(OutputFile, CheckpointsPutTheContentInPlaceAndKeepTheFile) {
  struct Case {
    const char* name;
    bool existed;
    const char* link;  // "symbolic" to a new file, "hard" to the file, or none
    bool locked;       // a checkpoint renames a new file into place
  } cases[] = {
      {"a new name", false, "", true},
      {"an existing file", true, "", true},
      {"a dangling symbolic link", false, "symbolic", true},
      {"a hard-linked file", true, "hard", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("chip.hex");
    std::string file = path;  // where the content lands
    if (c.existed) {
      write_file(path, "old\n");
      chmod(path.c_str(), 0640);
    }
    if (std::string(c.link) == "symbolic") {
      std::filesystem::create_symlink("target.hex", path);
      file = dir.file("target.hex");
    } else if (std::string(c.link) == "hard") {
      ASSERT_EQ(link(path.c_str(), dir.file("other.hex").c_str()), 0);
    }
    const std::vector<std::string> names = [&] {
      std::vector<std::string> n = names_in(dir.path());
      if (!c.existed) n.push_back(name_of(file));
      std::sort(n.begin(), n.end());
      return n;
    }();
    OutputFile out;
    ASSERT_TRUE(out.open(path));
    for (const std::string content : {"one\n", "two, longer\n", "3\n"}) {
      ASSERT_TRUE(out.checkpoint(content)) << out.failure();
      EXPECT_EQ(read_file(file), content);
      EXPECT_EQ(names_in(dir.path()), names);
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      if (c.locked) {
        EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0) << "the file in place is locked";
        EXPECT_EQ(flock(out.descriptor(), LOCK_EX | LOCK_NB), 0) << "by the object's own";
      }
      ::close(fd);
    }
    if (c.existed) {
      EXPECT_EQ(mode_of(path), 0640u);
    }
    if (std::string(c.link) == "hard") {
      EXPECT_EQ(read_file(dir.file("other.hex")), "3\n");
    }
    put(out, "final\n");
    EXPECT_TRUE(out.commit()) << out.failure();
    EXPECT_EQ(read_file(file), "final\n");
    EXPECT_EQ(names_in(dir.path()), names);
  }
}

TEST(OutputFile, SpecialFilesAreWrittenDirectlyAndNeverRenamedOver) {
  {
    OutputFile out;
    ASSERT_TRUE(out.open("/dev/null"));
    put(out, "discarded\n");
    EXPECT_TRUE(out.commit());
    // The type is checked again because a rename over the name would leave a regular file where
    // the device was, which is possible when the tests run as root.
    struct stat st = {};
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
  TempDir dir;
  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The reading end is opened first and without blocking: a plain open would wait for a writer,
  // and the writer in turn needs a reader to be there.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  OutputFile out;
  ASSERT_TRUE(out.open(fifo));
  put(out, "through the pipe\n");
  EXPECT_TRUE(out.commit());
  char buffer[64] = {};
  // The text is 17 bytes with its newline. The buffer is larger and zeroed, so it is also
  // terminated for the string comparison.
  EXPECT_EQ(::read(reader, buffer, sizeof buffer), 17);
  EXPECT_STREQ(buffer, "through the pipe\n");
  ::close(reader);
  struct stat st = {};
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"pipe"});
}

TEST(OutputFile, NamesThatCannotBeWrittenFailAtOpenAndDestroyNothing) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("folder"));
  std::filesystem::create_symlink("missing/out.hex", dir.file("to-missing"));
  std::filesystem::create_symlink("new/", dir.file("to-slash"));
  std::filesystem::create_symlink("loop", dir.file("loop"));
  // Each case fails for a different reason in the lookup. The listing afterwards also shows that
  // no attempt created "new" or "missing" on its way to failing.
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"a link into a missing folder", dir.file("to-missing")},
      {"a link to a name with a slash", dir.file("to-slash")},
      {"a link to itself", dir.file("loop")},
      {"a folder", dir.file("folder")},
      {"a folder, with a slash", dir.file("folder") + "/"},
      {"a missing folder", dir.file("missing/out.hex")},
      {"a file as a folder", "/dev/null/out.hex"},
      {"the empty name", ""},
  };
  for (const auto& c : cases) {
    OutputFile out;
    EXPECT_FALSE(out.open(c.path)) << c.name;
    EXPECT_EQ(out.stream(), nullptr) << c.name;
  }
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"folder", "loop", "to-missing", "to-slash"}));
  EXPECT_TRUE(names_in(dir.file("folder")).empty());
}

TEST(OutputFile, ReadOnlyFileFailsAtOpenAndIsLeftAlone) {
  TempDir dir;
  // Anyone may add names to this folder, so a rename over the file would succeed. The refusal must
  // therefore come from the file's own mode, 0444.
  chmod(dir.path().c_str(), 0777);
  const std::string path = dir.file("readonly.hex");
  write_file(path, "keep me\n");
  chmod(path.c_str(), 0444);
  EXPECT_EQ(as_ordinary_user([&] {
              OutputFile out;
              return out.open(path) ? 1 : 0;
            }),
            0);
  EXPECT_EQ(read_file(path), "keep me\n");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"readonly.hex"});
}

TEST(OutputFile, FolderThatTakesNoNewFileWritesAWritableFileInPlace) {
  TempDir dir;
  const std::string path = dir.file("inplace.hex");
  write_file(path, "a much longer old content\n");
  chmod(path.c_str(), 0666);
  // Nobody but root can add a name here, which rules out a temporary file, while the file itself
  // at 0666 can still be written.
  chmod(dir.path().c_str(), 0555);
  TempDir elsewhere;
  chmod(elsewhere.path().c_str(), 0777);
  // The link lies in a folder open to all but leads into the closed one; the folder at the end of
  // the link has to decide.
  std::filesystem::create_symlink(dir.file("linked.hex"), elsewhere.file("link.hex"));
  const int status = as_ordinary_user([&] {
    OutputFile fresh;
    if (fresh.open(dir.file("new.hex"))) return 1;  // no new file possible here
    OutputFile through;
    if (through.open(elsewhere.file("link.hex"))) return 4;  // nor through a link
    OutputFile out;
    if (!out.open(path)) return 2;
    // Shorter than the 26 bytes of old content, so a file that was overwritten but not cut to
    // length would show the old tail.
    put(out, "short\n");
    return out.commit() ? 0 : 3;
  });
  // Write permission is restored so that the folder can be cleaned up by an ordinary user too.
  chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(path), "short\n");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"inplace.hex"});
}

// The file size limit makes the final flush fail: the buffered content only
// reaches the disk there.
TEST(OutputFile, FailingFinalFlushFailsTheCommitAndKeepsTheOldFile) {
  TempDir dir;
  const std::string path = dir.file("prog.hex");
  write_file(path, "old\n");
  const pid_t pid = fork();
  if (pid == 0) {
    // The default action of SIGXFSZ ends the process. Ignored, it lets a write past the limit fail
    // with EFBIG, which commit() can report.
    signal(SIGXFSZ, SIG_IGN);
    // 2000 bytes against a limit of 100: the memory stream is no file and takes them all, so the
    // failure can only come in commit(). The limit is set in the child to spare the test run's own
    // output.
    const rlimit limit = {100, 100};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
    OutputFile out;
    if (!out.open(path)) _exit(11);
    if (!put(out, std::string(2000, 'x'))) _exit(12);  // still in the buffer
    _exit(out.commit() ? 13 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(path), "old\n");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"prog.hex"});

  OutputFile full;
  // This device opens normally and fails each write with ENOSPC, so the error appears at commit()
  // on the direct path as well.
  ASSERT_TRUE(full.open("/dev/full"));
  put(full, "no room\n");
  EXPECT_FALSE(full.commit());
}

// What happens to the name between open() and commit() is not overwritten,
// and the failure says what happened: a new name that another program took
// is left to it, and a file that was replaced, removed or moved away (by
// its own name or by one of its links) is not written, wherever it is now.
TEST(OutputFile, ChangesAtTheNameInTheMeantimeAreKept) {
  const std::string taken = "another program made a file of this name meanwhile";
  const std::string replaced = "another program replaced or removed the file meanwhile";
  struct Case {
    const char* name;
    bool existed;
    bool hard_linked;  // a second name, so that it would be written in place
    std::function<void(const std::string& path)> meanwhile;
    std::string left;  // at the name afterwards; empty: nothing there
    std::string failure;
  } cases[] = {
      {"a new name taken by another file", false, false,
       [](const std::string& path) { write_file(path, "theirs\n"); }, "theirs\n", taken},
      {"a file replaced by rename, as editors save", true, false,
       [](const std::string& path) {
         write_file(path + ".new", "edited\n");
         std::rename((path + ".new").c_str(), path.c_str());
       },
       "edited\n", replaced},
      {"a hard-linked file replaced by rename", true, true,
       [](const std::string& path) {
         write_file(path + ".new", "edited\n");
         std::rename((path + ".new").c_str(), path.c_str());
       },
       "edited\n", replaced},
      {"a file removed", true, false, [](const std::string& path) { std::remove(path.c_str()); },
       "", replaced},
      {"a hard-linked file removed by this name", true, true,
       [](const std::string& path) { std::remove(path.c_str()); }, "", replaced},
      {"a file moved away", true, false,
       [](const std::string& path) { std::rename(path.c_str(), (path + ".moved").c_str()); }, "",
       replaced},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("prog.hex");
    const std::string other = dir.file("other.hex");
    if (c.existed) write_file(path, "old\n");
    if (c.hard_linked) {
      ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
    }
    OutputFile out;
    ASSERT_TRUE(out.open(path));
    put(out, "new\n");
    c.meanwhile(path);
    const std::vector<std::string> names = names_in(dir.path());
    EXPECT_FALSE(out.commit());
    EXPECT_EQ(out.failure(), c.failure);
    EXPECT_EQ(testing::file_exists(path), !c.left.empty());
    if (!c.left.empty()) {
      EXPECT_EQ(read_file(path), c.left);
    }
    EXPECT_EQ(names_in(dir.path()), names) << "nothing made, nothing removed";
    for (const std::string& name : names) {
      if (name != "prog.hex") {
        EXPECT_EQ(read_file(dir.file(name)), "old\n") << name;
      }
    }
  }
}

// The hold on a new name is kept by name, not by a hash of it: names whose
// 64-bit FNV-1a hashes are equal are held apart. It is seen by no other
// user: no socket address in /proc/net/unix, nothing in the folder, and the
// hold's own folder is closed to everyone else.
TEST(OutputFile, NewNamesAreHeldByNameWhereOnlyTheUserSeesThem) {
  TempDir dir;
  chmod(dir.path().c_str(), 0777);  // ordinary users write here too
  OutputFile first, second;
  ASSERT_TRUE(first.open(dir.file("49a02311f663050b")));
  EXPECT_TRUE(second.open(dir.file("ccd2130eac9c70a4"))) << "an FNV-1a collision is no clash";
  OutputFile again;
  EXPECT_FALSE(again.open(dir.file("49a02311f663050b")));
  EXPECT_EQ(errno, EBUSY);
  EXPECT_EQ(read_file("/proc/net/unix").find("@fernwick"), std::string::npos)
      << "no abstract socket";
  EXPECT_TRUE(names_in(dir.path()).empty());
  const std::string holds = name_hold_folder();
  ASSERT_FALSE(holds.empty());
  struct stat st = {};
  ASSERT_EQ(lstat(holds.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_mode & 077, 0u) << holds;
  if (geteuid() == 0) {
    // Another user neither sees the holds nor is held back by them.
    EXPECT_EQ(as_ordinary_user([&] {
                if (::open(holds.c_str(), O_RDONLY | O_DIRECTORY) >= 0) return 1;
                OutputFile theirs;
                return theirs.open(dir.file("49a02311f663050b")) ? 0 : 2;
              }),
              0);
  }
  first.abandon();
  EXPECT_TRUE(again.open(dir.file("49a02311f663050b")));
}

// A run killed while it holds a new name leaves nothing in the way: the
// next one takes the name at once, and the next run of the tool removes what
// it left in the holds' folder.
TEST(OutputFile, HoldOfAKilledRunIsTakenOverAtOnce) {
  TempDir dir;
  const std::string path = dir.file("new.hex");
  struct stat st = {};
  ASSERT_EQ(stat(dir.path().c_str(), &st), 0);
  char group[64];
  std::snprintf(group, sizeof group, "/%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  const std::string stale = name_hold_folder() + group + "/new.hex";
  // The holds' folder is the machine's: any run of the tool that starts in
  // between (another test's, side by side) removes what the killed run left
  // there before this test can see it. Then the kill is made again.
  bool left = false;
  for (int attempt = 0; attempt < 20 && !left; ++attempt) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      OutputFile out;
      const char held = out.open(path) ? 'y' : 'n';
      if (::write(ready[1], &held, 1) != 1) _exit(1);
      pause();
      _exit(0);
    }
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    EXPECT_EQ(held, 'y');
    {
      OutputFile busy;
      EXPECT_FALSE(busy.open(path));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_TRUE(names_in(dir.path()).empty()) << "nothing left in the folder";
    // What it left in the holds' folder goes with the next run of the tool,
    // whatever name that one holds.
    left = testing::file_exists(stale);
  }
  ASSERT_TRUE(left) << "a killed run leaves its hold behind";
  TempDir other;
  const testing::ToolResult r = testing::run_tool(
      {"/1", "-r", other.file("out.hex")},
      {.env = {"FERNWICK_LPT1=sim:" + other.file("chip.hex"), "FERNWICK_TRACE="}, .input = "\r"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(testing::file_exists(stale));
  OutputFile next;
  EXPECT_TRUE(next.open(path));
}

#ifdef FERNWICK_TEST_HOOKS
// A commit that fails at any of its calls that change the disk, once or
// from there on, by every way a file is written: the file is as it was, or
// complete, or (only when the old content could not be put back in place,
// where a failed rename goes on too) the failure says it is damaged and
// names a copy that holds the old content exactly. Nothing else is left in the folder. A file
// system whose every cut fails gets the new content whole where no cut is needed, and the old
// content back exactly where one would be.
TEST(OutputFile, CommitThatFailsAtAnyCallPutsTheOldContentBackOrSaysWhereItIs) {
  enum class Way { kNew, kRename, kHardLink, kSymbolicLink };
  struct Fault {
    const char* name;
    bool persistent;
    const char* only;
  } faults[] = {{"one call fails", false, nullptr},
                {"every call from there fails", true, nullptr},
                {"every cut fails", true, "ftruncate"}};
  const std::string old_content = "the old content, 33 bytes long.\n";
  for (const Way way : {Way::kNew, Way::kRename, Way::kHardLink, Way::kSymbolicLink}) {
    for (const std::string& content : {std::string(70, 'L'), std::string("short\n")}) {
      for (const Fault& fault : faults) {
        for (unsigned long call = 1;; ++call) {
          SCOPED_TRACE(std::string("way ") + std::to_string(static_cast<int>(way)) + ", " +
                       std::to_string(content.size()) + " bytes, " + fault.name + ", call " +
                       std::to_string(call));
          TempDir dir;
          const std::string path = dir.file("prog.hex");
          std::string named = path;
          if (way != Way::kNew) write_file(path, old_content);
          if (way == Way::kHardLink) {
            ASSERT_EQ(link(path.c_str(), dir.file("b.hex").c_str()), 0);
          }
          if (way == Way::kSymbolicLink) {
            named = dir.file("link.hex");
            ASSERT_EQ(symlink("prog.hex", named.c_str()), 0);
          }
          const std::vector<std::string> names = names_in(dir.path());
          OutputFile out;
          ASSERT_TRUE(out.open(named));
          put(out, content);
          inject_commit_faults(call, fault.persistent, EIO, fault.only);
          const bool ok = out.commit();
          const unsigned long calls = commit_calls();
          inject_commit_faults(0, false, 0);
          std::vector<std::string> left = names_in(dir.path());
          const std::string now = testing::file_exists(path) ? read_file(path) : "(none)";
          const size_t damaged = out.failure().find("the file is damaged");
          if (ok) {
            EXPECT_EQ(now, content);
            EXPECT_EQ(left, way == Way::kNew ? std::vector<std::string>{"prog.hex"} : names);
          } else if (damaged == std::string::npos) {
            EXPECT_EQ(now, way == Way::kNew ? "(none)" : old_content) << out.failure();
            EXPECT_EQ(left, names);
          } else {
            // A rename that fails goes on in place.
            EXPECT_NE(way, Way::kNew) << out.failure();
            std::string copy;
            for (const std::string& name : left)
              if (name.rfind(named.substr(dir.path().size() + 1) + ".fernwick-old-", 0) == 0)
                copy = name;
            ASSERT_FALSE(copy.empty()) << out.failure();
            EXPECT_EQ(read_file(dir.file(copy)), old_content);
            EXPECT_NE(out.failure().find("its old content is in " + dir.file(copy)),
                      std::string::npos)
                << out.failure();
            left.erase(std::find(left.begin(), left.end(), copy));
            EXPECT_EQ(left, names);
          }
          if (fault.only != nullptr && call == 1 && way != Way::kNew && way != Way::kRename) {
            EXPECT_EQ(now, content.size() > old_content.size() ? content : old_content);
          }
          if (calls < call) break;  // the commit ended before the call that was to fail
        }
      }
    }
  }
}
#endif

TEST(OutputFile, ReplacementKeepsExtendedAttributes) {
  TempDir dir;
  const std::string path = dir.file("prog.hex");
  write_file(path, "old\n");
  // The value is stored as three bytes without a terminator. File systems without user attributes
  // refuse the call, and the test is then skipped.
  if (setxattr(path.c_str(), "user.origin", "lab", 3, 0) != 0)
    GTEST_SKIP() << "no user extended attributes here: " << std::strerror(errno);
  OutputFile out;
  ASSERT_TRUE(out.open(path));
  put(out, "new\n");
  ASSERT_TRUE(out.commit());
  EXPECT_EQ(read_file(path), "new\n");
  char value[16] = {};
  EXPECT_EQ(getxattr(path.c_str(), "user.origin", value, sizeof value), 3);
  EXPECT_STREQ(value, "lab");
}

}  // namespace
}  // namespace fernwick
