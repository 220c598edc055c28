#include "control/file_lines.h"

#include <errno.h>
#include <sys/stat.h>

#include "platform/path.h"
#include "platform/printable.h"

namespace fernwick {

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool is_folder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string line(const char* verb, const std::string& path, const std::string& reason,
                 const std::string& next) {
  return std::string("Cannot ") + verb + " " + printable(path) + ": " + reason + "." +
         (next.empty() ? "" : " " + next);
}

std::string write_line(const char* verb, const std::string& path, int e) {
  const std::string folder = printable(folder_of(path));
  std::string reason = system_text(e);
  std::string next;
  switch (e) {
    case ENOENT:
      if (!is_folder(folder_of(path))) {
        next = "The folder " + folder + " does not exist: make it (mkdir -p " + folder +
               ") or choose another.";
      }
      break;
    case EACCES:
    case EPERM:
      next = exists(path) ? "The user may not write to it: ls -l " + printable(path) +
                                " shows who may; choose another name."
                          : "The user may not make files in " + folder +
                                ": choose another folder, such as the home folder.";
      break;
    case EISDIR:
      next = "It is a folder: name a file in it.";
      break;
    case EROFS:
      next = "Choose a place on a file system that can be written.";
      break;
    case EBUSY:
      reason = "another run is about to make this file";
      next = "Wait for it to end, or choose another name.";
      break;
    default:
      break;
  }
  return line(verb, path, reason, next);
}

}  // namespace

std::string input_file_line(const std::string& path, int e) {
  std::string next;
  switch (e) {
    case ENOENT:
      next = is_folder(folder_of(path))
                 ? "Check the name (ls " + printable(folder_of(path)) + ")."
                 : "The folder " + printable(folder_of(path)) + " does not exist: check the path.";
      break;
    case EACCES:
      next = "The user may not read it: ls -l " + printable(path) + " shows who may.";
      break;
    case EISDIR:
      next = "It is a folder: name the hex file in it.";
      break;
    default:
      break;
  }
  return line("read", path, system_text(e), next);
}

std::string output_file_line(const std::string& path, int e) {
  return write_line("write", path, e);
}

std::string chip_file_line(const std::string& path, int e) {
  return write_line("write the chip file", path, e);
}

}  // namespace fernwick
