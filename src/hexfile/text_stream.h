// Files in DOS text mode, as the hex reader and writer see them.
//
// TextReader drops every carriage return and ends the file at a Ctrl+Z (26);
// it gives one character of push-back, as formatted input needs. TextWriter
// stores every line feed as CR LF and remembers the first failure. Both are
// service points: while a break is pending (platform/signals.h) the reader
// gives EOF and the writer fails, so the job above returns at once and run
// control takes the break.
#pragma once

#include <cstdio>
#include <string_view>

namespace fernwick {

class TextReader {
 public:
  // REQUIRES: nothing has been read from `file` yet.
  explicit TextReader(FILE* file);
  // The next character, or EOF (-1) at the end of the file or at a Ctrl+Z.
  int get();
  // Pushes back the character just read (at most one; EOF is ignored).
  void unget(int c);

 private:
  // Waits until a read of the file would not block; false when a break
  // came first. For a pipe, a FIFO or a terminal, which are read unbuffered.
  bool wait_for_input();

  FILE* file_;
  int pushed_ = -2;  // -2: nothing pushed back
  bool ended_ = false;
  int wait_fd_ = -1;  // -1: reads never block
};

class TextWriter {
 public:
  explicit TextWriter(FILE* file) : file_(file) {}
  // False once any output has failed.
  bool put(std::string_view text);
  bool flush();
  bool failed() const { return failed_; }

 private:
  FILE* file_;
  bool failed_ = false;
};

}  // namespace fernwick
