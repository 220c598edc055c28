// The PIC16F873A, 16F874A, 16F876A and 16F877A: as the 16F87x
// (families/f87x/f87x.h) but for the erase and program memory:
//
// - Chip Erase (31) from the configuration space, the row's erase wait:
//   program memory, EEPROM, user IDs and the configuration word, protected
//   or not;
// - program memory an aligned block of eight words a cycle. Each of the
//   block's words is loaded into its latch (Load Data, Increment Address),
//   0x3FFF for those the file leaves blank: the latches keep what they were
//   last loaded with, and the cycle writes all eight whatever the counter's
//   low three bits. Begin Programming Only (24) on the block's last word,
//   the row's program wait, End Programming (23), the discharge wait, then
//   Increment Address. A block blank after the erase gets only its
//   increments.
#include <algorithm>

#include "families/f87x/f87x.h"

namespace fernwick {

namespace {

// After End Programming the chip discharges its programming voltage for
// 100 us (TDIS) before it takes the next command: the port waits whole ms.
constexpr unsigned DISCHARGE_MS = 1;

class F87xaFamily : public F87xFamily {
 public:
  F87xaFamily()
      : F87xFamily({.entry = Entry::kVddFirst,
                    .erase = CHIP_ERASE_FROM_CONFIG_SPACE,
                    .program_command = CMD_BEGIN_PROGRAMMING_ONLY,
                    .end_command = CMD_END_PROGRAMMING,
                    .latches = 8,
                    .skip_blank = true},
                   0) {}

  bool program_area(Link& link, const ChipRow& row, Area area, const uint16_t* words, int count,
                    JobEvents& events) const override {
    if (area != Area::kProgram)
      return F87xFamily::program_area(link, row, area, words, count, events);
    const MidrangeRecipe& r = recipe();
    if (!enter(link)) return false;
    for (int first = 0; first < count; first += r.latches) {
      const int end = std::min(count, first + r.latches);
      const bool blank =
          std::all_of(words + first, words + end, [](uint16_t w) { return w == BLANK_WORD; });
      for (int i = first; i < end; ++i) {
        if (!blank && (!link.send_command(CMD_LOAD_PROGRAM) || !link.send_data(words[i])))
          return false;
        if (!blank && i == end - 1 &&
            (!link.send_command(r.program_command) || !link.wait_ms(row.waits.program_ms) ||
             !link.send_command(r.end_command) || !link.wait_ms(DISCHARGE_MS)))
          return false;
        if (!link.send_command(CMD_INCREMENT_ADDRESS)) return false;
        events.progress(static_cast<unsigned>(i + 1), static_cast<unsigned>(count));
      }
    }
    return true;
  }
};

}  // namespace

const Family& f87xa_family() {
  static const F87xaFamily family;
  return family;
}

}  // namespace fernwick
