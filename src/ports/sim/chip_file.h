// The simulated chip's file: an Intel HEX file in the layout the read job
// writes, which holds the chip's memory between runs (a missing file is a
// blank chip), kept by one run at a time.
//
// open() takes custody of it before the chip is powered: it refuses a
// special file and one of the run's own files (by any name), opens it as its
// save will write it (a read-only file or folder is refused now, not when
// the chip's content is at stake) and keeps other runs away. An existing
// file is flocked (every name of it is covered: a symbolic or hard link, a
// bind mount), and once the lock is granted the name must still lead to the
// locked file (a save renames a new file into place); a new one is held as
// any new name of a run is (OutputFile, NameHold). Nothing is made beside
// it. save() replaces it as the read job replaces its output: complete, and
// changing nothing else about it.
//
// checkpoint() puts the chip as it is now in the file without waiting for
// the disk, at a cost that follows what changed: the writer lays a chip's
// file out the same way whatever it holds (hexfile/hex_writer.h), so once
// the file is laid out so (as the writer left it, or after a checkpoint
// that put the whole file in place), the records that changed are written
// over their old text in place, in one write when all the bytes that
// change lie within one page of the file, which the end of the process
// cannot cut (OutputFile::patch). Changes spread over more than a page (an
// erase) replace the whole file as the save does, unsynced; the lock then
// moves on to the file put in place. Either way the file is always one that
// the reader takes, holding the chip as it was after some completed cycle,
// the last one checkpointed or the one before.
//
// Errors, as reasons for "Cannot open LPTn (...): REASON!": "in use by
// another run", "the chip file is the job's hex file", "the chip file is not
// a regular file", "the chip file is not a valid hex file", or the system's
// text.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hexfile/hex_writer.h"
#include "image/address_map.h"
#include "image/memory_image.h"
#include "platform/output_file.h"
#include "ports/port.h"

namespace fernwick {

class ChipFile {
 public:
  ChipFile() = default;
  ~ChipFile() { close(); }
  ChipFile(const ChipFile&) = delete;
  ChipFile& operator=(const ChipFile&) = delete;

  // Takes custody of `path` and reads the chip's memory from it into
  // `image` (left as it is for a new file), placed by the chip's `map`, the
  // one the save writes.
  bool open(const std::string& path, const AddressMap& map, const RunFiles& run_files,
            memory_image& image, std::string& error);
  // Puts `image` in place at once, as the chip holds it now, without
  // waiting for the disk and keeping the custody: however the run ends
  // (SIGKILL included; a power cut of the host aside), the file holds at
  // least the last checkpoint. False when it failed (the file is then as it
  // was, and the next checkpoint puts the whole file in place).
  bool checkpoint(const memory_image& image);
  // Writes `image` back, synced to the disk; the reason of a failure in
  // `error`. Ends the custody.
  bool save(const memory_image& image, std::string& error);
  // Gives the file up unchanged; harmless when there is nothing to give up.
  void close();
  // After open() failed: the system's error of opening the file as its save
  // will write it, or 0 when it failed for another reason.
  int open_error() const { return open_error_; }

 private:
  enum class Lock { kHeld, kInUse, kRetry, kError };
  // What the file holds, as checkpoint() knows it.
  enum class Laid { kUnknown, kOther, kAsWritten };

  Lock lock(std::string& error);
  bool load(memory_image& image, std::string& error);
  bool put_whole(const memory_image& image);

  std::string path_;
  AddressMap map_ = MAP_16X84;
  OutputFile file_;  // open from the start, so that the save cannot be refused
  int lock_fd_ = -1;
  int open_error_ = 0;
  // kAsWritten: the file's bytes are content_, the writer's file of kept_.
  // kUnknown until the first checkpoint has looked at what open() found.
  Laid laid_ = Laid::kUnknown;
  std::unique_ptr<memory_image> kept_;
  std::string content_;
  std::vector<HexLine> lines_;  // the data records of a file of map_
};

}  // namespace fernwick
