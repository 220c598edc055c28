// The chip file the simulated programmer saves (Intel HEX), read back for a
// test: a missing file or one without a record fails the test.
#pragma once

#include <string>

#include "image/memory_image.h"

namespace fernwick::testing {

// The chip's memory as the file at `path` holds it, over a blank chip.
memory_image load_chip_file(const std::string& path, const AddressMap& map = MAP_16X84);

}  // namespace fernwick::testing
