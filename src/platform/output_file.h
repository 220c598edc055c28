// A file that a run replaces with new content: the read job's output and the
// simulator's chip file. The file is never left empty, partial or changed in
// any other way; it ends up either as it was or complete with the new content.
//
// open() is the check made before anything is asked of the user. The kernel
// opens the name as a plain open for writing would (creation allowed, nothing
// truncated), so its own checks decide: permissions, read-only file systems,
// a symbolic link in a sticky folder, another user's file in one. A name that
// does not exist yet (also at the end of a dangling symbolic link, once the
// kernel has shown that it follows the link) is not created: the folder it
// would be made in is asked for an unnamed file instead, so the kernel's
// checks for creating a file there apply, and no name appears that another
// run could see, take or be left with. The new name is held (NameHold) until
// commit() or abandon(): another run of the same user that opens it
// meanwhile, by any name, is refused with EBUSY. An existing regular file's
// content is read at that point, to put it back should writing in place fail.
//
// The new content is collected in memory (stream()) and reaches the disk only
// in commit(), in one of three ways:
//   - by rename: a temporary file in the folder of the name, complete and
//     synced, renamed over the name. Only where that changes nothing else: the
//     name is the file itself (not a symbolic link), it has a single link,
//     and its owner, group, mode, ACL and other extended attributes are all
//     carried over. A new name is made this way too (at the end of the
//     dangling link it was named through), with the permissions a plain open
//     would give it, and never replaces a file that appeared there in the
//     meantime (another user's run, another program): the kernel's rename
//     without replacing, or a hard link, decides.
//   - in place, everywhere else (a symbolic link is written through to the
//     file it led to, a hard-linked file keeps its names in step, another
//     user's file keeps its owner): new content over the old, cut to length
//     and synced in one go; if any step fails, the old content is written
//     back. Should that fail too, the file is damaged: its old content is
//     saved beside it (or in /tmp), and failure() says so and where.
//   - directly, for a device, FIFO or other special file.
// The file written is always the one that open() reached: links to a file
// are followed by the kernel only, never by name here; a dangling link is
// followed here only to the folder the kernel would make its file in, once
// the kernel has followed it.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/name_hold.h"
#include "platform/path.h"

namespace fernwick {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // False, with errno, when the name cannot be written (a folder, a missing
  // folder, a read-only file or folder; EBUSY: a new name that another run
  // holds): "Cannot open output file!".
  bool open(const std::string& path);
  // Collects the new content; null until open() succeeds.
  FILE* stream() const { return stream_; }

  // Puts the content in place as described above. False, with errno, on any
  // failure; the file is then as it was unless failure() says it is damaged.
  // A file that was replaced or removed since open() is not written, nor is
  // a new name that another program took meanwhile. Ends the use of the
  // object.
  bool commit();
  // Why the last commit() failed, for the user: the system's text ("No
  // space left on device"), "another program made a file of this name
  // meanwhile", "another program replaced or removed the file meanwhile", or
  // for a damaged file what failed and where its old content was saved.
  const std::string& failure() const { return failure_; }
  // Drops the content; the file stays as it was. Harmless when there is
  // nothing to drop.
  void abandon();

  // Puts `content` in place as commit() would, but without waiting for the
  // disk (nothing is synced), and keeps the file open: later checkpoints and
  // the commit go to the file now behind the name, and the stream still
  // collects the content of the commit. What survives the process, however
  // it ends, is the last content put in place whole: a file renamed into
  // place (a new name's file included) is flocked before it takes the name
  // and stays flocked, so a lock taken on the file behind the name keeps
  // covering it (descriptor() then is that file's). False, with errno and
  // failure(), when the content was not put in place; the file is then as
  // before, unless failure() says it is damaged.
  bool checkpoint(const std::string& content);
  // Writes `bytes` over the content at `offset`, in place, as a checkpoint
  // does: nothing synced, the file kept open. Only for an existing regular
  // file whose content is known (read by open() or put there by a
  // checkpoint), and a range that lies within that content and within one
  // page of the file (within_page()): the range then reaches the file in a
  // single write, which the end of the process, whatever ends it, either
  // finds done or not begun (the kernel copies a write into the page cache
  // page by page and looks for a fatal signal only between pages), and the
  // page cache keeps it once the process is gone. False, with errno and
  // failure(), when it was not written: EINVAL for a range or file it does
  // not take, ENOENT for a file that was replaced or removed since open().
  bool patch(size_t offset, std::string_view bytes);
  // [offset, offset + size) lies within one page of a file.
  static bool within_page(size_t offset, size_t size);

  // What open() found behind the name.
  bool exists() const { return kind_ == Kind::kExisting || kind_ == Kind::kSpecial; }
  bool special() const { return kind_ == Kind::kSpecial; }
  // The file that open() reached (-1 for a new name); for a new name, the
  // folder it will be made in and the name in it, at the end of its links.
  int descriptor() const { return fd_; }
  int new_folder() const { return new_folder_; }
  const std::string& new_name() const { return new_name_; }
  // An existing regular file's content as open() read it; false, with errno,
  // when it could not be read.
  bool old_content(std::string& content) const;
  // The file open() reached, or for a new name the folder and name it will
  // be made as.
  bool identify(FileIdentity& identity) const;
  // The name still leads where open() found it led (symbolic links
  // followed): to the same file, or still to nothing.
  bool still_named() const;
  // The file open() reached is the one `fd` is open on (whatever its kind:
  // a pipe, a terminal, a regular file).
  bool same_file_as(int fd) const;

 private:
  enum class Kind { kNone, kNew, kExisting, kSpecial };
  enum class Found { kOpen, kAgain, kFailed };

  Found open_name();
  Found open_new(int folder, const std::string& name);
  Found open_existing(const struct stat& named);
  bool take_content(std::string& content);
  void drop_stream();
  bool put(const std::string& content);
  bool create(const std::string& content);
  bool replace(const std::string& content);
  bool replace_by_rename(const std::string& content);
  bool write_in_place(const std::string& content);
  bool sync(int fd);
  void adopt(int fd, const std::string& content);
  void save_old_content(int restore_error);
  void close_all();

  Kind kind_ = Kind::kNone;
  FILE* stream_ = nullptr;
  char* buffer_ = nullptr;  // the memory stream's content
  size_t size_ = 0;
  int folder_ = -1;      // O_PATH descriptor of the folder of the name
  std::string name_;     // the last component of the path
  std::string path_;     // as given
  int new_folder_ = -1;  // for a new name: where it will be made
  std::string new_name_;
  NameHold hold_;              // a new name, against other runs
  int fd_ = -1;                // the existing file, open for writing
  struct stat found_ = {};     // what fd_ is
  bool name_is_file_ = false;  // the name is not a symbolic link to it
  std::string old_;
  int old_error_ = 0;  // errno of reading the old content, 0 when it was read
  std::string failure_;
  bool checkpointing_ = false;  // within checkpoint(): no syncs, the new file kept
  int kept_fd_ = -1;            // the file a checkpoint renamed into place
};

#ifdef FERNWICK_TEST_HOOKS
// Test hook: from now on, the Nth call that changes the disk in a commit
// (opening, writing, cutting, syncing, closing, renaming, linking, setting
// owner, mode or attributes; counted over every commit from here, from 1)
// fails with `error`, and with `persistent` every call after it as well; 0
// turns the faults off. `only` ("ftruncate", "pwrite", ...: the system
// call's name) counts that call alone. The old content's copy of a damaged
// file is written without faults. The end-to-end tests set it with
// FERNWICK_TEST_COMMIT_FAULT=[CALL:]N[+] (+: from N on), with EIO.
void inject_commit_faults(unsigned long call, bool persistent, int error,
                          const char* only = nullptr);
// The calls counted since inject_commit_faults.
unsigned long commit_calls();
#endif

}  // namespace fernwick
