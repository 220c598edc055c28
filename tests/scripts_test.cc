// The README's scripts against what the README says of them: FERNWICK_JOBS
// sets how many jobs the demo's build runs, and a value it does not take
// stops it before anything is built. A stand-in cmake on PATH notes how it
// was called and stops the demo at its build.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/run_tool.h"

namespace fernwick::testing {
namespace {

const std::string SOURCE_DIR = FERNWICK_SOURCE_DIR;

TEST(Scripts, FernwickJobsSetsTheDemosBuildJobs) {
  TempDir dir;
  write_file(dir.file("cmake"), "#!/bin/sh\necho \"$*\" >>'" + dir.file("calls") +
                                    "'\ncase \"$*\" in *--build*) exit 1;; esac\nexit 0\n");
  chmod(dir.file("cmake").c_str(), 0755);
  std::string cores;
  ASSERT_EQ(shell("nproc", &cores), 0);
  const struct {
    const char* jobs;   // FERNWICK_JOBS, or null for unset
    std::string build;  // the build's call, or empty for none
    std::string err;
  } cases[] = {
      {"3", "--build build-demo -j 3", ""},
      {nullptr, "--build build-demo -j " + lines_of(cores).at(0), ""},
      {"", "--build build-demo -j " + lines_of(cores).at(0), ""},
      {"0", "", "FERNWICK_JOBS takes a whole number of jobs, 1 to 9999 ('0').\n"},
      {"four", "", "FERNWICK_JOBS takes a whole number of jobs, 1 to 9999 ('four').\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.jobs ? c.jobs : "unset");
    std::remove(dir.file("calls").c_str());
    std::string out;
    const int status =
        shell(std::string(c.jobs ? "FERNWICK_JOBS='" + std::string(c.jobs) + "' "
                                 : "unset FERNWICK_JOBS; ") +
                  "PATH='" + dir.path() + "':$PATH bash '" + SOURCE_DIR + "/tools/demo.sh' 2>&1",
              &out);
    if (c.build.empty()) {
      EXPECT_EQ(status, 2);
      EXPECT_EQ(out, c.err);
      EXPECT_FALSE(file_exists(dir.file("calls"))) << "nothing was built";
    } else {
      EXPECT_NE(status, 0) << "the stand-in stops the demo at its build";
      const std::vector<std::string> calls = lines_of(read_file(dir.file("calls")));
      ASSERT_EQ(calls.size(), 2u);
      EXPECT_EQ(calls[1], c.build);
    }
  }
}

}  // namespace
}  // namespace fernwick::testing
