// A hold on a name that does not exist yet, against the other runs of the
// same user: while one run holds a name in a folder, another run of that
// user that asks for it is told it is busy. The file itself appears only
// later, when its content is complete (OutputFile).
//
// The hold is an flock on a file in a folder that belongs to the user alone,
// so no other user can take it, see it or block it:
//   /run/user/UID/fernwick/   (the user's runtime folder, where there is one)
//   /tmp/fernwick-UID/        (otherwise; made 0700 on first use)
// Either is used only when it is a folder (not a link) owned by the user
// with no access for anyone else. In it, a folder per folder of the held
// names (named by that folder's device and inode) holds one empty file per
// held name, named by the name itself: no hash, nothing that two names can
// share. The kernel lets go of the flock when the process ends, however it
// ends; the file and its folder are removed on release, and one left behind
// by a killed run is taken over at once by the next run on that name, and
// removed by the next run of the user on any name. Being files, holds work across
// network namespaces; they do not reach across mount namespaces that see
// different /run or /tmp.
//
// Runs of different users do not hold against each other: two of them
// writing one new name are kept apart by the kernel when the file is made
// (a rename or link that never replaces), and the later one is told so.
#pragma once

#include <string>

namespace fernwick {

class NameHold {
 public:
  enum class Taken {
    kHeld,         // held until release()
    kBusy,         // another run of this user holds it
    kUnavailable,  // no private folder can be had here: nothing is held
  };

  NameHold() = default;
  ~NameHold() { release(); }
  NameHold(const NameHold&) = delete;
  NameHold& operator=(const NameHold&) = delete;

  // Holds `name` (one component) in the folder `folder` (a descriptor).
  Taken take(int folder, const std::string& name);
  // Lets go; harmless when nothing is held.
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;       // the hold's file, flocked
  int group_ = -1;    // the folder of the holds for the held name's folder
  std::string name_;  // of the hold's file in group_
  std::string group_name_;
};

// The private folder the holds are kept in, as a path, or empty where none
// can be had; made on first use.
std::string name_hold_folder();

}  // namespace fernwick
