// The device steps' wire as words, for the tests of the jobs and the
// families: a recording fake port decoded from its patterns alone, and a
// simulated chip in the socket of one.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "chips/chips.h"
#include "families/midrange/midrange.h"
#include "image/memory_image.h"
#include "link/link.h"
#include "ports/sim/chip.h"
#include "support/chip_wiring.h"
#include "support/fake_port.h"

namespace fernwick::testing {

// The wire as a list of words: "entry 18" (the pattern the entry came
// from), "cmd 9", "out 3FFF", "in", "wait 6".
std::vector<std::string> wire(const FakePort& port);

// How often each word comes; the first `n` words.
std::map<std::string, int> counts(const std::vector<std::string>& events);
std::vector<std::string> head(const std::vector<std::string>& events, size_t n);

// The table's row of a chip; a test that names no row fails.
const ChipRow& row(const char* name);

// An image blank everywhere (BLANK_WORD, data included).
memory_image blank();

// The wire of a write job of `image` on a chip of `chip`, with no chip in
// the socket.
std::vector<std::string> write_wire(const ChipRow& chip, memory_image image);

// The recipe of a midrange chip's family, to be changed.
MidrangeRecipe recipe_of(const ChipRow& chip);

// A simulated chip of `chip_row` in the socket of a fake port, in the
// insertion pattern, and the link over it.
struct Socket {
  explicit Socket(const ChipRow& chip_row);
  // A command and its data frame; Increment Address `times` times; a read
  // command and the word its frame brings.
  void load(uint16_t command, uint16_t value);
  void increment(int times = 1);
  uint16_t read(uint16_t command = CMD_READ_PROGRAM);

  Chip chip;
  ChipWiring wiring;
  FakePort port;
  Link link;
};

}  // namespace fernwick::testing
