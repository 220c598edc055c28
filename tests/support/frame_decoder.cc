#include "support/frame_decoder.h"

#include "ports/lines.h"

namespace fernwick::testing {

bool FrameDecoder::loads(unsigned code) {
  return code == 0 || code == 2 || code == 3;  // configuration, program, data
}

bool FrameDecoder::reads(unsigned code) {
  return code == 4 || code == 5;  // program, data
}

bool FrameDecoder::begins_cycle(unsigned code) {
  return code == 8 || code == 24 || code == 9 || code == 11;
}

FrameDecoder::Event FrameDecoder::next(uint8_t pattern) {
  constexpr uint8_t SUPPLY = LINE_POWER | LINE_RESET;
  const uint8_t before = last_;
  last_ = pattern;
  rose_ = fell_ = false;
  // Out of reset while powered, or powered and out of reset at once (VDD and
  // VPP rising together).
  const bool entry = ((before & SUPPLY) == SUPPLY || (before & LINE_POWER) == 0) &&
                     (pattern & SUPPLY) == LINE_POWER;
  if (entry || (pattern & SUPPLY) != LINE_POWER) {
    frame_ = Frame::kCommand;
    bits_ = count_ = 0;
    return entry ? Event::kModeEntry : Event::kNone;
  }
  rose_ = !(before & LINE_CLOCK) && (pattern & LINE_CLOCK);
  fell_ = (before & LINE_CLOCK) && !(pattern & LINE_CLOCK);
  if (!fell_) return Event::kNone;
  const bool reading = pattern & LINE_READ;
  bits_ |= static_cast<unsigned>((pattern & LINE_DATA) != 0) << count_;
  ++count_;
  if (frame_ == Frame::kCommand) {
    if (reading) confused_ = true;
    if (count_ < 6) return Event::kNone;
    code_ = bits_;
    bits_ = count_ = 0;
    frame_ = loads(code_) ? Frame::kOut : reads(code_) ? Frame::kIn : Frame::kCommand;
    return Event::kCommand;
  }
  if (count_ < 16) return Event::kNone;
  const bool in = frame_ == Frame::kIn;
  if (reading != in) confused_ = true;
  data_ = static_cast<uint16_t>(bits_);
  bits_ = count_ = 0;
  frame_ = Frame::kCommand;
  return in ? Event::kFrameIn : Event::kFrameOut;
}

}  // namespace fernwick::testing
