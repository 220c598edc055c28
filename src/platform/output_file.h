// The read job's output file, which never ends up empty or partial.
//
// A regular file (or a name that does not exist yet) is written to a
// temporary file in the same folder and renamed over the name only when it is
// complete, flushed and synced; an existing file keeps its permissions, a
// symbolic link is written through. A device, FIFO or other special file is
// opened and written directly. Where the folder allows no new file but the
// file itself is writable, the file is written in place.
//
// Until commit() the named file is untouched; abandon() (or the destructor)
// removes the temporary file on every other way out.
#pragma once

#include <cstdio>
#include <string>

namespace fernwick {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // False when the name cannot be written (a folder, a missing folder, a
  // read-only file): "Cannot open output file!".
  bool open(const std::string& path);
  FILE* stream() const { return stream_; }
  // The file the content is meant for, links followed; empty for a special
  // file, which is written directly.
  const std::string& target() const { return final_path_; }

  // Flush, fsync, close and rename into place. False on any failure, in which
  // case the named file is as it was and no temporary file is left.
  bool commit();
  // Drops what was written; the named file stays as it was. Harmless when
  // there is nothing to drop.
  void abandon();

 private:
  FILE* stream_ = nullptr;
  std::string final_path_;  // the file the content is meant for
  std::string temp_path_;   // empty when writing directly
};

}  // namespace fernwick
