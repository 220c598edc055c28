/*
 * Checks path splitting on plain strings, then file identities on a real folder of files, hard
 * links and symbolic links. Names are compared in pairs, both those that must agree and those that
 * must differ, and lookups that cannot succeed come last.
 */
#include "platform/path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/run_tool.h"

namespace fernwick {
namespace {

// The case "d/" shows that a trailing slash gives an empty name, not "d" in ".".
TEST(Path, FolderAndName) {
  struct Case {
    const char* path;
    const char* folder;
    const char* name;
  } cases[] = {
      {"a.hex", ".", "a.hex"},         {"/a.hex", "/", "a.hex"}, {"d/a.hex", "d", "a.hex"},
      {"/d/e/a.hex", "/d/e", "a.hex"}, {"d/", "d", ""},          {"./a", ".", "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(folder_of(c.path), c.folder) << c.path;
    EXPECT_EQ(name_of(c.path), c.name) << c.path;
  }
}

TEST(Path, IdentityIsTheSameByEveryName) {
  testing::TempDir dir;
  const std::string file = dir.file("a.hex");
  testing::write_file(file, "x\n");
  // Same content as a.hex, so equality cannot come from comparing what the files hold.
  testing::write_file(dir.file("b.hex"), "x\n");
  ASSERT_EQ(symlink("a.hex", dir.file("sym.hex").c_str()), 0);
  ASSERT_EQ(link(file.c_str(), dir.file("hard.hex").c_str()), 0);
  // Links to names that do not exist yet, one of them a chain, one into a
  // folder below.
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("new.hex", dir.file("dangling.hex").c_str()), 0);
  ASSERT_EQ(symlink("dangling.hex", dir.file("chain.hex").c_str()), 0);
  ASSERT_EQ(symlink("sub/new.hex", dir.file("down.hex").c_str()), 0);
  // Resolved from "sub", where the link lies, this leads up to new.hex beside a.hex.
  ASSERT_EQ(symlink("../new.hex", dir.file("sub/up.hex").c_str()), 0);
  // The pairs that differ matter as much: down.hex and new.hex both end in the name "new.hex", and
  // only the folder's inode tells them apart.
  struct Case {
    std::string one, other;
    bool same;
  } cases[] = {
      {file, dir.file("sym.hex"), true},
      {file, dir.file("hard.hex"), true},
      {file, dir.path() + "/./a.hex", true},
      {file, dir.file("b.hex"), false},
      {dir.file("new.hex"), dir.path() + "/./new.hex", true},
      {dir.file("new.hex"), dir.file("new2.hex"), false},
      {dir.file("new.hex"), file, false},
      {dir.file("dangling.hex"), dir.file("new.hex"), true},
      {dir.file("chain.hex"), dir.file("new.hex"), true},
      {dir.file("sub/up.hex"), dir.file("new.hex"), true},
      {dir.file("down.hex"), dir.file("sub/new.hex"), true},
      {dir.file("down.hex"), dir.file("new.hex"), false},
      {dir.file("dangling.hex"), dir.file("new2.hex"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.one + " / " + c.other);
    FileIdentity a, b;
    // Both lookups must succeed first, as two failed ones could leave equal, empty identities.
    ASSERT_TRUE(identify_file(c.one, a));
    ASSERT_TRUE(identify_file(c.other, b));
    EXPECT_EQ(a == b, c.same);
  }
  // With no folder to make the file in, or a chain that never ends, there is nothing to identify,
  // whether the name is given directly or reached through a link.
  FileIdentity none;
  EXPECT_FALSE(identify_file(dir.file("no/such/a.hex"), none));
  ASSERT_EQ(symlink("no/such/a.hex", dir.file("nowhere.hex").c_str()), 0);
  EXPECT_FALSE(identify_file(dir.file("nowhere.hex"), none));
  ASSERT_EQ(symlink("loop.hex", dir.file("loop.hex").c_str()), 0);
  EXPECT_FALSE(identify_file(dir.file("loop.hex"), none));
}

}  // namespace
}  // namespace fernwick
