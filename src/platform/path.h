// Names and identities of files.
//
// folder_of and name_of split a path at its last slash, as the kernel would
// look the name up: "a" lies in ".", "/a" in "/", "a/b/c" in "a/b".
//
// A FileIdentity is a file as the kernel knows it, the same by every name
// (symbolic links followed, hard links alike): its device and inode. A name
// that does not exist yet is known by where creating it would make the file:
// at the end of its chain of symbolic links, the folder's identity and the
// name in it. Two spellings of one new name, and a dangling link and the
// name it leads to, are then the same file too.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace fernwick {

std::string folder_of(const std::string& path);
std::string name_of(const std::string& path);

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;  // empty for an existing file; else the new name in that folder

  bool operator==(const FileIdentity&) const = default;
};

// False when neither the file nor the folder it would be made in can be
// looked up.
bool identify_file(const std::string& path, FileIdentity& identity);
// Of `name` in the folder `folder` (a descriptor), links followed the same
// way.
bool identify_file_at(int folder, const std::string& name, FileIdentity& identity);
// Of a file the run holds open.
bool identify_open_file(int fd, FileIdentity& identity);

// Where `path` (looked up from the folder `at`, or AT_FDCWD) ends once the
// symbolic links of its last component are followed, as the kernel follows
// them when it creates a file through them: a path (from `at` too) whose
// last component is not a symbolic link (it is a file, or nothing yet).
// Empty, with errno, when a link cannot be read or the chain is too long
// (ELOOP).
std::string follow_links(int at, const std::string& path);
// The same as the folder, an O_PATH descriptor the caller closes, and the
// name in it; -1 with errno when the folder cannot be opened either.
int locate_name(int at, const std::string& path, std::string& name);

// Whether two stat results are one file.
inline bool same_inode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The system's text for an errno value: "No such file or directory".
std::string system_text(int error_number);

}  // namespace fernwick
