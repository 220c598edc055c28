// The port calls of a run, as the test hook logs them (FERNWICK_TEST_PORT_LOG,
// ports/signal_hook.h), turned into a transcript a person can read and a
// test can compare line by line.
//
// Frames of the link's exact shape become one token each: a command by its
// name ("INC", "BEGIN", "CMD_2a" for a code without one), a data frame out by
// its value ("LD_PGM 3fff"), a data frame in by the word the chip sent
// ("RD_PGM 3fff"). Everything else stays as it was logged: "P 18" a pattern,
// "S c8" a sample, "W 10" a wait of 10 ms, "X" the release. A frame's
// samples that the word does not carry are shown only when they differ
// from the chip's usual answer, so a token stands for exactly one run of
// calls and the transcript for exactly one log.
//
// A line ends after each Increment Address; a pattern outside a frame and
// the release stand on lines of their own, a wait joins the line before it.
// A mode entry's last pattern reads "P 10 enter". Runs of identical lines
// are one line with their count: "INC x1023".
#pragma once

#include <string>
#include <vector>

namespace fernwick::testing {

struct Transcript {
  std::vector<std::string> lines;
  size_t calls = 0;  // the log's lines
};

Transcript transcript_of(const std::string& log);

// The lines after a leading read-only probe: everything from the first mode
// entry up to and including the first return to the insertion pattern ("P
// 08") after it is dropped. A read job that begins with the probe compares
// with a golden recorded before it had one as
//   drop_leading_probe(new) == golden
// The lines stay as they are when there is no such segment.
std::vector<std::string> drop_leading_probe(const std::vector<std::string>& lines);

}  // namespace fernwick::testing
