// The programmer's serial frames decoded from the line patterns alone, as
// the chip latches them: in program mode (powered, out of reset) a bit at
// each falling clock edge, six for a command, then sixteen for the data
// frame of a command that carries one (the host drives the data line for a
// load, releases it with the read line for a read). The tests keep their own
// list of the command codes, apart from the code under test, so a wrong
// code there shows as a wrong count here.
//
//   data frame:  bit 0 start (0)  bits 1-14 the word, LSB first  bit 15 stop (0)
#pragma once

#include <cstdint>

namespace fernwick::testing {

class FrameDecoder {
 public:
  enum class Event {
    kNone,
    kModeEntry,  // reset released while powered, or power and VPP at once: program mode
    kCommand,    // six bits: code()
    kFrameOut,   // sixteen bits the host drove: data()
    kFrameIn,    // sixteen clocks with the data line released to the chip
  };

  // The next pattern on the lines.
  Event next(uint8_t pattern);

  unsigned code() const { return code_; }
  // The last frame out, as the host drove it.
  uint16_t data() const { return data_; }
  // What the last pattern did to the clock while in program mode.
  bool rose() const { return rose_; }
  bool fell() const { return fell_; }
  // A bit was latched with the read line the wrong way for its frame.
  bool confused() const { return confused_; }

  // The command codes that carry a data frame out (loads), in (reads), and
  // that begin a programming or erase cycle.
  static bool loads(unsigned code);
  static bool reads(unsigned code);
  static bool begins_cycle(unsigned code);

 private:
  enum class Frame { kCommand, kOut, kIn };
  uint8_t last_ = 0;
  Frame frame_ = Frame::kCommand;
  unsigned bits_ = 0, count_ = 0, code_ = 0;
  uint16_t data_ = 0;
  bool rose_ = false, fell_ = false, confused_ = false;
};

}  // namespace fernwick::testing
