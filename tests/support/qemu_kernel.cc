#include "support/qemu_kernel.h"

#include <sys/stat.h>

#include <cstdlib>
#include <utility>

#include "support/run_tool.h"

namespace fernwick::testing {

namespace {

bool is_dir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string qemu_kernel_dir(std::string& why) {
  if (const char* dir = std::getenv("FERNWICK_QEMU_KERNEL"); dir && *dir) {
    if (is_dir(std::string(dir) + "/boot")) return dir;
    why = std::string("FERNWICK_QEMU_KERNEL names no unpacked kernel package: ") + dir;
    return "";
  }
  if (const char* missing = std::getenv("FERNWICK_QEMU_KERNEL_MISSING"); missing && *missing) {
    why = missing;
    return "";
  }
  why =
      "no unpacked linux-image-amd64 (FERNWICK_QEMU_KERNEL is not set; tools/test.sh fetches "
      "it with apt-get download)";
  return "";
}

std::string missing_qemu_guest(const std::vector<std::string>& modules, std::string& kernel) {
  for (const auto& [program, package] :
       {std::pair{"qemu-system-x86_64", "qemu-system-x86"}, std::pair{"cpio", "cpio"}}) {
    const std::string why = missing_program(program, package);
    if (!why.empty()) return why;
  }
  if (!file_exists("/bin/busybox")) {
    return "/bin/busybox is not installed (Debian package busybox-static)";
  }
  std::string why;
  kernel = qemu_kernel_dir(why);
  if (kernel.empty()) return why;
  for (const std::string& module : modules) {
    std::string found;
    shell("find '" + kernel + "/lib/modules' -name '" + module + ".ko*' | head -n 1", &found);
    if (found.empty()) {
      return kernel + " has no module " + module +
             ": a kernel unpacked by an older tools/test.sh, which fetches it again";
    }
  }
  return "";
}

std::string qemu_kernel_headers(const std::string& kernel, std::string& why) {
  std::string vmlinuz;
  shell("find '" + kernel + "/boot' -maxdepth 1 -name 'vmlinuz-*' | sort | tail -n 1", &vmlinuz);
  const size_t at = vmlinuz.rfind("/vmlinuz-");
  if (at == std::string::npos) {
    why = "no boot/vmlinuz-* in " + kernel;
    return "";
  }
  std::string abi = vmlinuz.substr(at + 9);
  if (!abi.empty() && abi.back() == '\n') abi.pop_back();
  const std::string headers = "/usr/src/linux-headers-" + abi;
  if (!file_exists(headers + "/Makefile")) {
    why = "no headers of the guest's kernel " + abi + " (" + headers +
          ": Debian package linux-headers-" + abi +
          " at the kernel's version, which tools/test.sh installs as root)";
    return "";
  }
  why = missing_program("make", "make");
  return why.empty() ? headers : "";
}

}  // namespace fernwick::testing
