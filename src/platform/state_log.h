// A small log of the user's own that outlives the runs: lines of text
// appended one at a time, each in one write, so that what a run has
// appended is there whatever becomes of the run afterwards (SIGKILL, a
// power cut of the programmer). Kept in the user's state folder,
// $XDG_STATE_HOME/fernwick/ ($XDG_STATE_HOME taken only when it is an
// absolute path), else ~/.local/state/fernwick/.
//
// Made safely: missing folders are created 0700, the log file 0600; the
// folder must be the user's own and writable by no one else, and the file a
// regular file of the user's with one link, opened without following a
// symbolic link (a link planted in its place is refused, never written
// through). Lines are only ever appended. Its size is bounded: once the
// file holds MAX_BYTES, it becomes NAME.1 (replacing the older one) and a
// new file takes its place, so the two hold the newest records, at most
// twice MAX_BYTES. Several runs may append at once; an flock keeps their
// turn-overs apart, and is never waited for long.
#pragma once

#include <string>
#include <vector>

namespace fernwick {

class StateLog {
 public:
  static constexpr long MAX_BYTES = 64 * 1024;

  // The log `name` in `folder`; for the user's own, state_folder().
  StateLog(std::string folder, std::string name)
      : folder_(std::move(folder)), name_(std::move(name)) {}

  // Appends `line` (no line feed in it; one is added). False, with the
  // reason in `error`, when the log cannot be had or written.
  bool append(const std::string& line, std::string& error) const;
  // Every line, oldest first (the turned-over file's first). A log that
  // does not exist yet has none; false, with the reason, when one that does
  // cannot be read or is not safe to read.
  bool lines(std::vector<std::string>& out, std::string& error) const;

  std::string path() const { return folder_ + "/" + name_; }

 private:
  std::string folder_;
  std::string name_;
};

// The user's state folder for the tool, as above; empty when neither
// $XDG_STATE_HOME nor a home folder is known.
std::string state_folder();

}  // namespace fernwick
