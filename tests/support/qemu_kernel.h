// For the tests that boot Debian's kernel in QEMU: where tools/test.sh keeps
// the unpacked kernel package, and why a guest cannot be booted here.
#pragma once

#include <string>
#include <vector>

namespace fernwick::testing {

// The unpacked kernel package's folder, or empty with `why` set.
std::string qemu_kernel_dir(std::string& why);

// Why the guest cannot boot here (for GTEST_SKIP): QEMU, cpio or busybox
// missing, no kernel, or one of `modules` missing from the kernel's folder.
// Empty when it can; `kernel` then names the folder.
std::string missing_qemu_guest(const std::vector<std::string>& modules, std::string& kernel);

}  // namespace fernwick::testing
