#include "platform/path.h"

#include <sys/stat.h>

#include <cstring>

namespace fernwick {

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool identify_file(const std::string& path, FileIdentity& identity) {
  struct stat st;
  identity = {};
  if (stat(path.c_str(), &st) != 0) {
    if (stat(folder_of(path).c_str(), &st) != 0) return false;
    identity.name = name_of(path);
  }
  identity.device = st.st_dev;
  identity.inode = st.st_ino;
  return true;
}

bool identify_open_file(int fd, FileIdentity& identity) {
  struct stat st;
  identity = {};
  if (fstat(fd, &st) != 0) return false;
  identity.device = st.st_dev;
  identity.inode = st.st_ino;
  return true;
}

std::string system_text(int error_number) {
  return std::strerror(error_number);
}

}  // namespace fernwick
