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

// The headers of the kernel in the folder `kernel` (/usr/src/linux-headers-
// ABI, from its boot/vmlinuz-ABI), to build a module that it loads; empty
// with `why` set when they, or make, are not installed.
std::string qemu_kernel_headers(const std::string& kernel, std::string& why);

}  // namespace fernwick::testing
